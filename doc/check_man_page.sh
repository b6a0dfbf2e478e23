#!/bin/sh
# Renders one man page as man(1) would at 80 columns; fails on any warning or
# on a page that renders empty.
set -eu
page=$1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
	printf '%s: %s\n' "$page" "$warnings" >&2
	exit 1
fi
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' || { echo "$page: no NAME section" >&2; exit 1; }
