#!/usr/bin/env bash
# The record sets that two builds of the sample host write for the same
# records are the same bytes: text files compared with cmp, SQLite tables
# through their dump. Used with a GCC and a clang build, whose texts must not
# depend on the compiler.
#   same_bytes.sh TOOL_A TOOL_B
set -euo pipefail
a=$1
b=$2
work=$(mktemp -d /tmp/ordella-same-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TZ=Asia/Shanghai

record() {  # tool, folder
  "$1" --quiet --path "$2/text" --prefix SAME --period 1 --start "2008-03-18 08:00:00" --step 1 \
    --simulate 8000 >/dev/null
  "$1" --quiet --mode db --path "Provider=SQLite;Data Source=$2/rec.db" --prefix SAME --period 1 \
    --start "2008-03-18 08:00:00" --step 1 --simulate 3000 >/dev/null
  sqlite3 "$2/rec.db" .dump >"$2/rec.sql"
  rm -f "$2"/rec.db*
}
record "$a" "$work/a"
record "$b" "$work/b"

files=$(cd "$work/a/text" && ls)
[ -n "$files" ] || { echo "no record sets written" >&2; exit 1; }
[ "$(cd "$work/b/text" && ls)" = "$files" ] || { echo "the builds named their record sets differently" >&2; exit 1; }
for f in $files; do
  cmp "$work/a/text/$f" "$work/b/text/$f"
done
# The texts that must be code page 936 bytes are there: the header's first word.
head -c 6 "$work/a/text/$(echo "$files" | head -1)" | cmp - <(printf '\xca\xc2\xbc\xfe\xc3\xfb')
cmp "$work/a/rec.sql" "$work/b/rec.sql"
echo "$(echo "$files" | wc -l) record-set files and the SQLite tables are the same bytes"
