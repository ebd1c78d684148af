#!/usr/bin/env bash
# A tool's -h, --version and man page: -h is --help, --version names the
# tool and the version, and the man page renders without a warning and
# tells every flag the help text tells.
#   version_help.sh TOOL NAME VERSION MANPAGE
set -euo pipefail
tool=$1
name=$2
version=$3
page=$4
fail() { echo "FAIL ($name): $*" >&2; exit 1; }

help=$("$tool" --help) || fail "--help exits non-zero"
short=$("$tool" -h) || fail "-h exits non-zero"
[ "$help" = "$short" ] || fail "-h differs from --help"
[ "$("$tool" --version)" = "$name $version" ] || fail "--version says \"$("$tool" --version)\""

warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the man page has warnings: $warnings"
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
for flag in $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  printf '%s\n' "$text" | grep -- "$flag" >/dev/null || fail "the man page does not tell $flag"
done
echo "ok: $name"
