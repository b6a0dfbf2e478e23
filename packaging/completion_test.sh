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

# offers LINE: the words offered for the last word of LINE (which may be empty).
offers() {
	read -r -a COMP_WORDS <<<"$1"
	[[ $1 == *" " ]] && COMP_WORDS+=("")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE=$1 COMP_POINT=${#1}
	COMPREPLY=()
	local function
	function=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')
	"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	printf '%s\n' "${COMPREPLY[@]}"
}

failures=0
# name | typed line | offered | not offered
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
service subcommands|sorvexfs-searchd |serve|mount
log levels|sorvexfs-searchd serve --log-level d|debug|info
options of serve|sorvexfs-searchd serve --|--listen|--format
formats|sorvexfs-searchd index --format j|jsonl|files
ROWS
exit $((failures > 0))
