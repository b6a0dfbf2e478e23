// What the sorvexfs program tells its user, one line a message: on standard
// error as "sorvexfs: TEXT" ("sorvexfs: warning: TEXT" for a warning), or,
// once a mount has gone to the background where nobody reads its standard
// error, to the system log under the name sorvexfs, at the message's level.
// The switch is made once, before the mount serves, and holds for every thread.
#pragma once

#include <string>

enum class message_level {
	error,  // something asked for failed
	warning,  // done, but not quite as asked
	notice,  // worth knowing
};

void say(message_level level, const std::string &text);
// From now on every message goes to the system log instead of standard error.
void messages_to_system_log();
