#!/bin/bash
# bash completion of sorvexfs and sorvexfs-searchd as a person at the prompt
# meets it: each row types a command line, presses Tab after its last word,
# and names a word that must be offered and one that must not.
set -euo pipefail
completion=$1 sorvexfs=$2 searchd=$3
[ -r /usr/share/bash-completion/bash_completion ] || { echo "skipped: no bash-completion"; exit 77; }
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(realpath "$sorvexfs")" "$bin/sorvexfs"
ln -s "$(realpath "$searchd")" "$bin/sorvexfs-searchd"
export PATH=$bin:$PATH
source /usr/share/bash-completion/bash_completion
source "$completion"

# offers LINE: the words offered for the last word of LINE (which may be empty),
# its words split at spaces and around "=" as bash splits them.
offers() {
	read -r -a COMP_WORDS <<<"${1//=/ = }"
	[[ $1 == *[\ =] ]] && COMP_WORDS+=("")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE=$1 COMP_POINT=${#1}
	COMPREPLY=()
	local function
	function=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')
	"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	printf '%s\n' "${COMPREPLY[@]}"
}

# In a folder holding files and a folder, so that offering their names shows.
mkdir "$bin/folder"
cd "$bin"
failures=0
# name | typed line | offered | not offered (an empty field: nothing at all)
while IFS='|' read -r name line offered absent; do
	got=$(offers "$line" 2>&1)
	if ! grep -qx -- "$offered" <<<"$got" || grep -qx -- "$absent" <<<"$got"; then
		echo "FAIL $name: '$line' offered: $(tr '\n' ' ' <<<"$got")"
		failures=$((failures + 1))
	fi
done <<'ROWS'
subcommands|sorvexfs |mount|--json
subcommand by its start|sorvexfs qu|query|mount
options of mount|sorvexfs mount --se|--server-port|--json
options of search|sorvexfs search --|--json|--foreground
commands for help|sorvexfs help |search|--json
every subcommand its help lists|sorvexfs o|open|mount
settings after -o|sorvexfs mount -o serv|server_port=|ro
timeout after -o|sorvexfs mount -o ti|timeout=|ro
no_reclaim after -o|sorvexfs mount -o no_|no_reclaim|ro
no_excerpts after -o|sorvexfs mount -o no_|no_excerpts|timeout=
a later item of an -o list|sorvexfs mount -o allow_other,no_r|allow_other,no_reclaim|no_reclaim
formats after bookmarks=|sorvexfs mount -o bookmarks=|desktop|bookmarks=desktop
a format by its start|sorvexfs mount -o ro,bookmarks=ht|html|desktop
files after settings=|sorvexfs mount -o settings=sorvexfs-s|sorvexfs-searchd|sorvexfs
no names after a number setting|sorvexfs mount -o reuse=||folder
no names after --timeout|sorvexfs mount --timeout ||folder
no names after --timeout=|sorvexfs mount --timeout=||folder
no names after --searches|sorvexfs mount --searches ||folder
no names after --reuse|sorvexfs mount --reuse ||folder
no names after --server-port|sorvexfs mount --server-port ||folder
formats after --bookmarks|sorvexfs mount --bookmarks |none|folder
a folder to mount at|sorvexfs mount --no-reclaim |folder|sorvexfs
long options of mount|sorvexfs mount --no-r|--no-reclaim|--no-excerpts
service subcommands|sorvexfs-searchd |serve|mount
log levels|sorvexfs-searchd serve --log-level d|debug|info
options of serve|sorvexfs-searchd serve --|--listen|--format
formats|sorvexfs-searchd index --format j|jsonl|files
ROWS
# Every setting of ours that -o takes, as sorvexfs(1) lists them.
for setting in server= server_port= settings= searches= timeout= bookmarks= reuse= no_excerpts \
	no_reclaim; do
	grep -qx -- "$setting" <<<"$(offers "sorvexfs mount -o " 2>&1)" ||
		{ echo "FAIL -o does not offer $setting"; failures=$((failures + 1)); }
done
exit $((failures > 0))
