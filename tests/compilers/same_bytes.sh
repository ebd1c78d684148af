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
  # Each run also makes the empty set that covers the moment it started:
  # its name carries that moment, so it is compared under one name.
  # The store's progress mark is keyed by its spool's random id: left out.
  sqlite3 "$2/rec.db" .dump | grep -v ordella_spool_progress | sed -E "s/$now_set/SAME-NOW/g" >"$2/rec.sql"
  rm -f "$2"/rec.db*
}
# A set named after a time other than the simulated records' 2008.
now_set='SAME(19[0-9]{2}|20(0[0-79]|[1-9][0-9])|2[1-9][0-9]{2})[0-9]{10}_[0-9]{14}_[0-9]{3}'

record "$a" "$work/a"
record "$b" "$work/b"

listed() { (cd "$1" && ls | sed -E "s/^$now_set/SAME-NOW/"); }
files=$(listed "$work/a/text")
[ -n "$files" ] || { echo "no record sets written" >&2; exit 1; }
[ "$(listed "$work/b/text")" = "$files" ] || { echo "the builds named their record sets differently" >&2; exit 1; }
paste <(ls -d "$work"/a/text/*) <(ls -d "$work"/b/text/*) | while read -r fa fb; do
  cmp "$fa" "$fb"
done
files=$(echo "$files" | grep -v SAME-NOW)
# The texts that must be code page 936 bytes are there: the header's first word.
head -c 6 "$work/a/text/$(echo "$files" | head -1)" | cmp - <(printf '\xca\xc2\xbc\xfe\xc3\xfb')
cmp "$work/a/rec.sql" "$work/b/rec.sql"
echo "$(echo "$files" | wc -l) record-set files and the SQLite tables are the same bytes"
