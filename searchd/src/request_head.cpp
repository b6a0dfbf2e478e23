// Request heads judged as they arrive: see request_head.h. Lines end in LF
// or CRLF; a CR anywhere else is refused, as is every byte the grammar has
// no place for, so that a head passed on means one thing to every reader.
// A line still arriving is judged as far as it goes, so a fault near its
// start is answered at once rather than when the client gives up.
#include "request_head.h"

#include "input_bounds.h"

namespace searchd {

namespace {

const std::string_view VERSION_SHAPE = "HTTP/#.#";  // '#': a digit
const size_t VERSION_MAJOR_AT = 5;
// More than any body anyone sends; the service takes none anyway.
const size_t LENGTH_DIGITS_MAX = 18;

bool is_token_byte(unsigned char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
		std::string_view::npos;
}

// Visible ASCII, or bytes past it (UTF-8 a client left unescaped).
bool is_target_byte(unsigned char c)
{
	return c > 0x20 && c != 0x7f;
}

bool is_value_byte(unsigned char c)
{
	return c == '\t' || (c >= 0x20 && c != 0x7f);
}

bool is_all(std::string_view text, bool (*allowed)(unsigned char))
{
	for (char c : text)
		if (!allowed(static_cast<unsigned char>(c)))
			return false;
	return true;
}

bool same_name(std::string_view name, std::string_view lower)
{
	if (name.size() != lower.size())
		return false;
	for (size_t i = 0; i < name.size(); ++i)
		if ((name[i] | 0x20) != lower[i])
			return false;
	return true;
}

// One line of the head, without its line end; `whole` when its end came.
struct head_line {
	std::string_view text;
	bool whole = false;
	bool bare_cr = false;  // a CR not right before the line feed
};

head_line next_line(std::string_view received, size_t &at)
{
	head_line line;
	size_t end = received.find('\n', at);
	line.whole = end != std::string_view::npos;
	line.text = received.substr(at, line.whole ? end - at : std::string_view::npos);
	at = line.whole ? end + 1 : received.size();
	std::string_view before_end = line.text;
	if (!before_end.empty() && before_end.back() == '\r')
		before_end.remove_suffix(1);  // a CRLF's, or one whose LF is still to come
	line.bare_cr = before_end.find('\r') != std::string_view::npos;
	line.text = before_end;
	return line;
}

bool refuse(head_reading &reading, int status, std::string_view reason)
{
	reading.state = head_state::refused;
	reading.status = status;
	reading.reason = reason;
	return false;
}

// The version as far as it came; false when refused.
bool judge_version(std::string_view version, bool whole, head_reading &reading)
{
	if (version.size() > VERSION_SHAPE.size())
		return refuse(reading, 400, "the request line does not end in an HTTP version");
	for (size_t i = 0; i < version.size(); ++i) {
		bool digit = version[i] >= '0' && version[i] <= '9';
		if (VERSION_SHAPE[i] == '#' ? !digit : version[i] != VERSION_SHAPE[i])
			return refuse(reading, 400,
				"the request line does not end in an HTTP version");
	}
	if (whole && version.size() < VERSION_SHAPE.size())
		return refuse(reading, 400, "the request line does not end in an HTTP version");
	if (whole && version[VERSION_MAJOR_AT] != '1')
		return refuse(reading, 505, "only HTTP/1.0 and HTTP/1.1 are served");
	return true;
}

std::string field_or_dash(std::string_view field)
{
	return field.empty() ? "-" : std::string(field);
}

// The request line's words as they came, split at its first two spaces,
// for the access line: a faulty line is logged as it was sent.
void note_request_line(std::string_view text, head_reading &reading)
{
	size_t first = text.find(' ');
	reading.method = field_or_dash(text.substr(0, first));
	if (first == std::string_view::npos)
		return;
	size_t second = text.find(' ', first + 1);
	reading.target = field_or_dash(text.substr(first + 1, second - first - 1));
	if (second != std::string_view::npos)
		reading.version = field_or_dash(text.substr(second + 1));
}

// METHOD SP TARGET SP HTTP/1.x, as far as it came; false when refused.
bool judge_request_line(const head_line &line, head_reading &reading)
{
	std::string_view text = line.text;
	size_t method_end = 0;
	while (method_end < text.size() &&
		is_token_byte(static_cast<unsigned char>(text[method_end])))
		++method_end;
	if (method_end == 0)
		return refuse(reading, 400, "the request line does not start with a method");
	if (method_end == text.size())
		return !line.whole ||
			refuse(reading, 400, "the request line has no target after its method");
	if (text[method_end] != ' ')
		return refuse(reading, 400,
			"the method holds a byte other than letters, digits and !#$%&'*+-.^_`|~");
	size_t target_start = method_end + 1, target_end = target_start;
	while (target_end < text.size() &&
		is_target_byte(static_cast<unsigned char>(text[target_end])))
		++target_end;
	if (target_end == text.size())
		return !line.whole ||
			refuse(reading, 400,
				"the request line has no HTTP version after its target");
	if (text[target_end] != ' ' || target_end == target_start)
		return refuse(reading, 400,
			"the target is empty, or holds a tab, control byte or second space");
	return judge_version(text.substr(target_end + 1), line.whole, reading);
}

// NAME ":" VALUE, as far as it came; false when refused.
bool judge_header_line(const head_line &line, head_reading &reading)
{
	std::string_view text = line.text;
	if (!text.empty() && (text[0] == ' ' || text[0] == '\t'))
		return refuse(reading, 400,
			"a header line starts with a space (folded lines are not taken)");
	size_t colon = text.find(':');
	std::string_view name = text.substr(0, colon);
	if (!is_all(name, is_token_byte))
		return refuse(reading, 400,
			"a header name holds a byte other than letters, digits and "
			"!#$%&'*+-.^_`|~");
	if (colon == std::string_view::npos)
		return !line.whole || refuse(reading, 400, "a header line has no colon");
	if (colon == 0)
		return refuse(reading, 400, "a header line has no name before its colon");
	std::string_view value = text.substr(colon + 1);
	if (!is_all(value, is_value_byte))
		return refuse(reading, 400, "a header value holds a control byte");
	if (!line.whole || !same_name(name, "content-length"))
		return true;
	size_t first = value.find_first_not_of(" \t"), last = value.find_last_not_of(" \t");
	std::string_view length =
		first == std::string_view::npos ? "" : value.substr(first, last - first + 1);
	if (length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos)
		return refuse(reading, 400, "Content-Length is not a number");
	if (length.size() > LENGTH_DIGITS_MAX)
		return refuse(reading, 413, "the body announced is too large");
	return true;
}

// Judges `line` by `judge`, as far as its first CR when a CR ends no line
// (a client that sent less would have had that judged), then refuses the CR.
bool judge_line(const head_line &line, bool (*judge)(const head_line &, head_reading &),
	head_reading &reading)
{
	if (!line.bare_cr)
		return judge(line, reading);
	head_line before{line.text.substr(0, line.text.find('\r')), false, false};
	return judge(before, reading) && refuse(reading, 400, "a CR that does not end a line");
}

const std::string TOO_LONG_LINE =
	"the request line is " + bound_text(REQUEST_HEAD_BYTES_MAX) + " long";
const std::string TOO_LONG_HEAD =
	"the request header is " + bound_text(REQUEST_HEAD_BYTES_MAX) + " long";
const std::string TOO_MANY_FIELDS =
	"the request header has more than " + std::to_string(REQUEST_HEADER_FIELDS_MAX) + " lines";

}  // namespace

head_reading read_request_head(std::string_view received)
{
	// What lies past the bound cannot change the verdict: it is never read.
	received = received.substr(0, REQUEST_HEAD_BYTES_MAX + 1);
	head_reading reading;
	size_t at = 0;
	// Blank lines before a request are passed over, as clients may send them.
	while (received.substr(at, 1) == "\n" || received.substr(at, 2) == "\r\n")
		at += received[at] == '\n' ? 1 : 2;
	head_line request_line = next_line(received, at);
	if (!request_line.whole && request_line.text.empty())
		return reading;  // nothing of it yet
	note_request_line(request_line.text, reading);
	if (!judge_line(request_line, judge_request_line, reading))
		return reading;
	bool too_long = at > REQUEST_HEAD_BYTES_MAX ||
		(!request_line.whole && received.size() > REQUEST_HEAD_BYTES_MAX);
	if (too_long) {
		refuse(reading, 414, TOO_LONG_LINE);
		return reading;
	}
	for (unsigned fields = 0; request_line.whole; ++fields) {
		head_line line = next_line(received, at);
		if (line.whole && line.text.empty()) {
			reading.state = head_state::whole;
			break;
		}
		if (!line.whole && line.text.empty())
			break;  // nothing of it yet
		if (fields == REQUEST_HEADER_FIELDS_MAX) {
			refuse(reading, 431, TOO_MANY_FIELDS);
			return reading;
		}
		if (!judge_line(line, judge_header_line, reading) || !line.whole)
			break;
	}
	size_t head_bytes = reading.state == head_state::whole ? at : received.size();
	if (reading.state != head_state::refused && head_bytes > REQUEST_HEAD_BYTES_MAX)
		refuse(reading, 431, TOO_LONG_HEAD);
	return reading;
}

}  // namespace searchd
