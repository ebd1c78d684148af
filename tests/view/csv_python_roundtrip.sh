#!/usr/bin/env bash
# Texts with blanks at their ends, commas, quotes and line breaks, written
# as CSV by Python's csv module (which leaves " lead space" unquoted),
# recorded with ordella-record, exported with ordella-view query --format
# csv and read back by Python's csv module: every value comes back as it
# was. In text mode a name's trailing blanks are the fixed-width field's
# padding, so only there a name comes back without them.
#   csv_python_roundtrip.sh RECORD VIEW text|sqlite
set -euo pipefail
record=$1
view=$2
mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

if [ "$mode" = sqlite ]; then
  flags=(--mode db --path "Provider=SQLite;Data Source=$work/rec.db" --prefix P)
else
  flags=(--mode text --path "$work/rec" --prefix P)
fi

# The rows as recorded, and as query gives them back.
cat >"$work/rows.py" <<'PY'
import csv, sys
ROWS = [  # event, tag, type, time, value as written; the value as it comes back
    ([" lead space", "FIC101", "string", "2008-03-18 08:00:05", " lead space"], " lead space"),
    (["trail space ", " TI201 ", "string", "2008-03-18 08:00:06", "trail space "], "trail space "),
    (["a,b", 'say "hi"', "string", "2008-03-18 08:00:07", ' both , "quoted" '], ' both , "quoted" '),
    (["ALM", "T", "string", "2008-03-18 08:00:08", "two\nlines "], "two\nlines "),
    (["ALM", "T", "string", "2008-03-18 08:00:09", "  "], "  "),
    (["ALM", "T", "int", "2008-03-18 08:00:10", " 25 "], "25"),
]
PY

python3 -c '
import csv, sys
sys.path.insert(0, sys.argv[1])
from rows import ROWS
w = csv.writer(sys.stdout, lineterminator="\n")
w.writerow(["event", "tag", "type", "time", "value"])
w.writerows(r for r, _ in ROWS)
' "$work" >"$work/in.csv"

"$record" "${flags[@]}" "$work/in.csv" >"$work/rec.out" || { cat "$work/rec.out"; exit 1; }
"$view" query --format csv "${flags[@]}" >"$work/out.csv"

python3 -c '
import csv, sys
sys.path.insert(0, sys.argv[1])
from rows import ROWS
text_mode = sys.argv[3] == "text"
with open(sys.argv[2], newline="", encoding="utf-8") as f:
    got = list(csv.reader(f))
want = [["event", "tag", "type", "time", "value"]]
for (event, tag, kind, time, _), value in ROWS:
    if text_mode:
        event, tag = event.rstrip(" "), tag.rstrip(" ")
    want.append([event, tag, kind, time.replace("-", "."), value])
bad = [(i, g, w) for i, (g, w) in enumerate(zip(got, want)) if g != w]
for i, g, w in bad:
    print("row %d: got %r, expected %r" % (i, g, w))
if len(got) != len(want):
    print("%d rows, expected %d" % (len(got), len(want)))
sys.exit(1 if bad or len(got) != len(want) else 0)
' "$work" "$work/out.csv" "$mode" || { echo "FAIL ($mode): the values did not come back as recorded"; exit 1; }
echo "ok ($mode)"
