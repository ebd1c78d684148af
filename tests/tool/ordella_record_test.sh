#!/usr/bin/env bash
# Runs one case against the built sample host: ordella_record_test.sh CASE TOOL.
# Each case works in its own temporary folder and checks the exit status,
# what the tool says and the bytes that land in the record sets.
set -euo pipefail
case_name=$1
tool=$2
work=$(mktemp -d)
# Background tools and writers go first, so that nothing writes into the
# folder while it is removed.
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

fail() {
  echo "FAIL ($case_name): $*" >&2
  for f in "$work"/out "$work"/err; do
    [ -f "$f" ] && { echo "--- $(basename "$f"):" >&2; cat "$f" >&2; }
  done
  exit 1
}

# run ARGS...: runs the tool, keeps its status in $status and its output in
# $work/out and $work/err.
run() {
  set +e
  "$tool" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
}

expect_line() {  # expect_line FILE TEXT: FILE holds the line TEXT
  grep -qxF -- "$2" "$1" || fail "$(basename "$1") lacks the line: $2"
}

gbk() { printf '%s' "$1" | iconv -f UTF-8 -t CP936; }

# record_lines FILE...: the whole record lines in record-set files (each
# begins with one header line).
record_lines() {
  local total=0 f n
  for f in "$@"; do
    n=$(LC_ALL=C grep -c $'\r$' "$f" || true)
    total=$((total + n - 1))
  done
  echo "$total"
}

# wait_until WHAT COMMAND...: polls until COMMAND succeeds (a minute at most).
wait_until() {
  local what=$1 i
  shift
  for ((i = 0; i < 600; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "never: $what"
}

has_record_sets() {  # has_record_sets FOLDER N: N files or more in FOLDER
  [ "$(ls "$1" 2>/dev/null | wc -l)" -ge "$2" ]
}

# A process that waits in a read: sleeping, and the tool itself (not the
# shell that starts it).
waits_for_input() {
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = ordella-record ] &&
    [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = S ]
}

case "$case_name" in
simulate)
  # 25 hours of plant time in 2-hour windows: 13 made, 5 kept, 8 pruned.
  run --path "$work/rec" --prefix T --period 2 --keep 5 --simulate 30000 --step 3
  [ "$status" -eq 0 ] || fail "exit status $status"
  expect_line "$work/out" "records written: 30000"
  expect_line "$work/out" "record sets made: 13"
  expect_line "$work/out" "record sets pruned: 8"
  expect_line "$work/out" "record sets in the folder: 5"
  [ "$(ls "$work/rec" | grep -c '^T[0-9]\{14\}_[0-9]\{14\}_000\.KRB$')" -eq 5 ] || fail "not 5 files"
  current=$(sed -n 's/^current record set: //p' "$work/out")
  [ -s "$current" ] || fail "current record set $current is not there"
  # Chinese names land as code page 936 bytes.
  LC_ALL=C grep -qF "$(gbk 泵启停)" "$current" || fail "no code page 936 event name in $current"
  # A run inside the window of the one before continues its record set.
  run --path "$work/again" --prefix T --simulate 9
  first=$(sed -n 's/^current record set: //p' "$work/out")
  run --path "$work/again" --prefix T --simulate 9
  [ "$status" -eq 0 ] || fail "second run: exit status $status"
  expect_line "$work/out" "record sets made: 0"
  expect_line "$work/out" "current record set: $first"
  [ "$(LC_ALL=C grep -c P101.RUN "$first")" -eq 2 ] || fail "the second run did not append to $first"
  # --quiet prints nothing but errors: no summary, and a failure still says why.
  run --quiet --path "$work/quiet" --prefix T --simulate 9
  [ "$status" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "--quiet printed something"
  : >"$work/plain-file"
  run --quiet --path "$work/plain-file/rec" --simulate 3
  [ "$status" -ne 0 ] && grep -q "^ordella-record: " "$work/err" || fail "--quiet hid an error"
  ;;

bad_flags)
  while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run $args
    [ "$status" -eq 2 ] || fail "$args: exit status $status, expected 2"
    grep -qF -- "$message" "$work/err" || fail "$args: no \"$message\""
  done <<'CASES'
--bogus|unknown flag --bogus
--peroid 2|unknown flag --peroid (did you mean --period?)
--mode paper|--mode: expected text, db, 1 or 2
--period two|--period: expected a number of hours
--period 0|--period: a record set lasts at least one hour
--keep|--keep needs a value
--encoding latin1|--encoding: expected utf-8 or cp936
--simulate -5|--simulate: expected a number of records
--start 2008-02-30T08:00:00|--start: expected
--simulate 3 extra.csv|either --simulate or an input file
--path a --path-file b|give only one of --path, --path-file and --path-env
--path-env X --path-file b|give only one of --path, --path-file and --path-env
--path-env=|--path-env: expected a name
--check --skip-bad|give either --check or --skip-bad
--check --simulate 3|--check reads CSV input, not --simulate
--skip-bad --simulate 3|--skip-bad reads CSV input, not --simulate
--check --settings|--check records nothing
--check=yes|--check takes no value
CASES
  run --help
  [ "$status" -eq 0 ] && grep -q -- "--simulate N" "$work/out" || fail "--help"
  grep -qF "1000 means no automatic" "$work/out" || fail "--help does not say what a keep count of 1000 means"
  grep -q -- "--path-file FILE" "$work/out" && grep -q -- "--path-env NAME" "$work/out" ||
    fail "--help lacks --path-file or --path-env"
  grep -q -- "--check  " "$work/out" && grep -q -- "--skip-bad  " "$work/out" && grep -qF "a pipe or terminal, read once" "$work/out" ||
    fail "--help lacks --check, --skip-bad or what standard input does"
  ;;

bad_save_path)
  # A save folder below a regular file cannot be made.
  : >"$work/file"
  run --path "$work/file/rec" --simulate 3
  [ "$status" -ne 0 ] || fail "exit status 0 for a folder below a file"
  grep -q "^ordella-record: " "$work/err" || fail "no message"
  # The library's own refusal reaches the terminal as UTF-8.
  run --path "$work/rec" --mode 3 --simulate 3
  [ "$status" -ne 0 ] || fail "exit status 0 for record mode 3"
  grep -qF "信息保存的库类型错误" "$work/err" || fail "no UTF-8 text of the refusal"
  ;;

csv_bytes)
  # Seconds since 1970 for a local time, so that the record stays in the
  # window of the others whatever the zone.
  epoch=$(date -d '2008-03-18 08:00:08' +%s)
  cat >"$work/in.csv" <<CSV
event,tag,type,time,value
ALM1,流量计101,int,2008-03-18 08:00:05,25
"ALM,2","FIC""101""",string,2008.03.18 08:00:06,"a,b"
报警,P101,bool,2008-03-18 08:00:07,on
ALM4,TI201,real,$epoch,-3.5
CSV
  run --path "$work/utf8" --prefix C "$work/in.csv"
  [ "$status" -eq 0 ] || fail "exit status $status"
  expect_line "$work/out" "records written: 4"
  pad() { printf "%-$2s" "$1"; }  # ASCII only: widths are bytes
  at() { printf '2008.03.18 08:00:0%s      ' "$1"; }
  {
    printf '%s\r\n' "$(pad ALM1 50)$(gbk 流量计101)$(pad '' 21)$(gbk 整型)$(pad '' 6)$(at 5)25"
    printf '%s\r\n' "$(pad ALM,2 50)$(pad 'FIC"101"' 30)$(gbk 字符型)$(pad '' 4)$(at 6)a,b"
    printf '%s\r\n' "$(gbk 报警)$(pad '' 46)$(pad P101 30)$(gbk 布尔型)$(pad '' 4)$(at 7)ON"
    printf '%s\r\n' "$(pad ALM4 50)$(pad TI201 30)$(gbk 实型)$(pad '' 6)$(at 8)-3.500000"
  } >"$work/expected"
  tail -n +2 "$work"/utf8/C20080318080005_*.KRB | cmp - "$work/expected" ||
    fail "record lines differ from the expected bytes"
  # The same records in code page 936 give the same bytes.
  iconv -f UTF-8 -t CP936 "$work/in.csv" >"$work/in.gbk"
  run --path "$work/gbk" --prefix C --encoding cp936 - <"$work/in.gbk"
  [ "$status" -eq 0 ] || fail "cp936 input: exit status $status"
  tail -n +2 "$work"/gbk/C20080318080005_*.KRB | cmp - "$work/expected" || fail "cp936 input differs"
  ;;

csv_blanks)
  # A text field's blanks are its own, quoted or not; the type, time and
  # numbers may stand between blanks. The value ends its record line, so
  # the bytes before its CR LF show what was stored.
  while IFS='|' read -r line stored; do
    printf '%s\n' "$line" >"$work/in.csv"
    rm -rf "$work/rec"
    run --path "$work/rec" --prefix B "$work/in.csv"
    [ "$status" -eq 0 ] || fail "$line: exit status $status"
    LC_ALL=C grep -qF -- "$stored"$'\r' "$work"/rec/B*.KRB || fail "$line: no \"$stored\" at a line end"
  done <<'CASES'
A,B,string,2008-03-18 08:00:05, lead space|08:00:05       lead space
A,B,string,2008-03-18 08:00:05,trail space |08:00:05      trail space 
A,B,string,2008-03-18 08:00:05," quoted both "|08:00:05       quoted both 
A,B,string,2008-03-18 08:00:05,  "padding outside the quotes"  |08:00:05      padding outside the quotes
A,B, int , 2008-03-18 08:00:05 , 25 |08:00:05      25
A,B,real,2008-03-18 08:00:05,	-3.5	|08:00:05      -3.500000
A,B,bool,2008-03-18 08:00:05, on |08:00:05      ON
CASES
  # A leading blank of a name stays at the start of its line.
  printf ' lead,TI201,int,2008-03-18 08:00:05,1\n' >"$work/in.csv"
  rm -rf "$work/rec"
  run --path "$work/rec" --prefix B "$work/in.csv"
  LC_ALL=C grep -q '^ lead  ' "$work"/rec/B*.KRB || fail "the event name lost its leading blank"
  ;;

bad_csv_line)
  printf 'ALM1,FIC101,int,2008-03-18 08:00:05,25\nALM1,FIC101,int\nALM1,FIC101,int,2008-03-18 08:00:06,26\n' \
    >"$work/in.csv"
  # Standard input from a file is checked whole first: nothing recorded.
  run --path "$work/rec" - <"$work/in.csv"
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -qF "standard input: line 2: 3 fields, expected 5" "$work/err" || fail "the bad line is not named"
  expect_line "$work/out" "records written: 0"
  [ ! -e "$work/rec" ] || fail "a record set was made for a file with a bad line"
  # A pipe is read once: the record before the bad line is stored, and the
  # message says so and where to go on from.
  set +e
  "$tool" --path "$work/rec" - < <(cat "$work/in.csv") >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "pipe: exit status $status, expected 1"
  grep -qF "standard input: line 2: 3 fields, expected 5" "$work/err" || fail "pipe: the bad line is not named"
  grep -qF "stopped at line 2 of standard input, which is read once: the 1 record before it is stored, nothing from line 2 on" \
    "$work/err" || fail "pipe: what was stored is not said"
  expect_line "$work/out" "records written: 1"
  expect_line "$work/out" "lines read: 2"
  expect_line "$work/out" "bad lines: 1"
  while IFS='|' read -r line message; do
    printf '%s\n' "$line" >"$work/in.csv"
    run --path "$work/rec" "$work/in.csv"
    [ "$status" -eq 1 ] || fail "$line: exit status $status"
    grep -qF -- "line 1: $message" "$work/err" || fail "$line: no \"line 1: $message\""
  done <<'CASES'
A,B,float4,2008-03-18 08:00:05,1|unknown type "float4"
A,B,int,2008-03-18 25:00:00,1|bad time "2008-03-18 25:00:00"
A,B,int,2008-03-18 08:00:05,99999999999|bad integer "99999999999"
A,B,bool,2008-03-18 08:00:05,maybe|bad boolean "maybe"
A,"B"x,int,2008-03-18 08:00:05,1|text after the closing quote of field 2
A,B"C,int,2008-03-18 08:00:05,1|a quote inside unquoted field 2
A,"B,int,2008-03-18 08:00:05,1|field 2 opens a quote that is never closed
CASES
  ;;

csv_check)
  # A file with three bad lines: --check lists all three with the file and
  # line and records nothing, as a plain run does; --skip-bad records the
  # good lines and counts the bad ones.
  fixture=$(dirname "$0")/three_bad_lines.csv
  cp "$fixture" "$work/in.csv"
  for flags in --check ""; do
    # shellcheck disable=SC2086
    run --path "$work/rec" $flags "$work/in.csv"
    [ "$status" -eq 1 ] || fail "$flags: exit status $status, expected 1"
    while IFS='|' read -r line message; do
      grep -qF -- "ordella-record: $work/in.csv: line $line: $message" "$work/err" ||
        fail "$flags: line $line is not listed as \"$message\""
    done <<'CASES'
3|bad real "abc"
5|3 fields, expected 5
7|bad boolean "maybe"
CASES
    [ "$(grep -c ': line [0-9]*: ' "$work/err")" -eq 3 ] || fail "$flags: not 3 bad lines listed"
    expect_line "$work/out" "lines read: 7"
    expect_line "$work/out" "bad lines: 3"
    [ ! -e "$work/rec" ] || fail "$flags: a record set was made"
  done
  expect_line "$work/out" "records written: 0"
  grep -qF "nothing recorded: 3 bad lines in $work/in.csv" "$work/err" || fail "no word that nothing was recorded"
  run --path "$work/rec" --check - <"$work/in.csv"
  expect_line "$work/out" "good records: 3"
  # Mended a line at a time, re-run after each: each record is stored once.
  for fix in 's/,abc$/,26/' 's/^ALM1,FIC101,int$/ALM1,FIC101,int,2008-03-18 08:00:08,28/' 's/,maybe$/,on/'; do
    sed -i "$fix" "$work/in.csv"
    run --path "$work/rec" "$work/in.csv"
  done
  [ "$status" -eq 0 ] || fail "the mended file: exit status $status"
  expect_line "$work/out" "records written: 6"
  expect_line "$work/out" "bad lines: 0"
  [ "$(record_lines "$work"/rec/REC20080318080005_*.KRB)" -eq 6 ] || fail "not 6 records after the rounds"
  [ "$(LC_ALL=C grep -c ' 25'$'\r''$' "$work"/rec/REC20080318080005_*.KRB)" -eq 1 ] ||
    fail "the first record is stored more than once"
  run --path "$work/rec2" --check "$work/in.csv"
  [ "$status" -eq 0 ] || fail "--check of the mended file: exit status $status"
  [ ! -e "$work/rec2" ] || fail "--check made a record set"
  # --skip-bad, from a file and from a pipe.
  for source in file pipe; do
    rm -rf "$work/skip"
    set +e
    if [ "$source" = file ]; then
      "$tool" --path "$work/skip" --skip-bad "$fixture" >"$work/out" 2>"$work/err"
    else
      "$tool" --path "$work/skip" --skip-bad < <(cat "$fixture") >"$work/out" 2>"$work/err"
    fi
    status=$?
    set -e
    [ "$status" -eq 0 ] || fail "--skip-bad from a $source: exit status $status"
    expect_line "$work/out" "records written: 3"
    expect_line "$work/out" "lines read: 7"
    expect_line "$work/out" "bad lines skipped: 3"
    [ "$(grep -c ': line [0-9]*: .*(skipped)$' "$work/err")" -eq 3 ] || fail "--skip-bad from a $source: not 3 listed"
    [ "$(record_lines "$work"/skip/REC20080318080005_*.KRB)" -eq 3 ] || fail "--skip-bad from a $source: not 3 stored"
  done
  ;;

bad_cp936)
  # Input declared as code page 936 that is not: the line and the byte are
  # named, and nothing of the file is recorded.
  while IFS='|' read -r bytes message; do
    printf 'A,FIC101,int,2008-03-18 08:00:05,1\nA,T%b,int,2008-03-18 08:00:06,2\n' "$bytes" >"$work/in.gbk"
    run --path "$work/rec" --prefix G --encoding cp936 "$work/in.gbk"
    [ "$status" -eq 1 ] || fail "$bytes: exit status $status, expected 1"
    grep -qF -- "line 2: the tag name is not code page 936 (GBK) text: $message" "$work/err" ||
      fail "$bytes: no \"line 2: ... $message\""
    expect_line "$work/out" "records written: 0"
    [ ! -e "$work/rec" ] || fail "$bytes: a record set was made for a file with a bad line"
    rm -rf "$work/rec"
  done <<'CASES'
\x80|byte 2 of it is 0x80
\xff|byte 2 of it is 0xFF
x\xd6|byte 3 of it is 0xD6
\xd6\x7f|byte 2 of it is 0xD6
\xd6\x30|byte 2 of it is 0xD6
\xd6\xd0\x81\x20|byte 4 of it is 0x81
\xaa\xa1|byte 2 of it is 0xAA
CASES
  # A string value is checked too; the edges of the ranges are taken.
  printf 'A,T,string,2008-03-18 08:00:05,ok\x80\n' >"$work/in.gbk"
  run --path "$work/rec" --encoding cp936 "$work/in.gbk"
  grep -qF "line 1: the value is not code page 936 (GBK) text: byte 3 of it is 0x80" "$work/err" ||
    fail "a string value is not checked"
  printf 'A,\x81\x40\x81\x80\x81\xfe\xfe\x40\xfe\x4f,string,2008-03-18 08:00:05,\xd6\xd0\n' >"$work/in.gbk"
  run --path "$work/ok" --prefix K --encoding cp936 "$work/in.gbk"
  [ "$status" -eq 0 ] || fail "valid code page 936 refused: $(cat "$work/err")"
  LC_ALL=C grep -qF "$(printf '\x81\x40\x81\x80\x81\xfe\xfe\x40\xfe\x4f')" "$work"/ok/K20080318080005_*.KRB ||
    fail "the valid name did not land as it was"
  ;;

file_size_limit)
  # With a 32 KiB file-size limit the second buffer of lines cannot be
  # written: the host reports it and ends instead of being killed, and its
  # summary tells the records on disk from those that may be lost.
  (
    ulimit -f 32
    run --path "$work/rec" --simulate 5000 --start "2008-03-18 08:00:00"
    echo "$status" >"$work/status"
  )
  status=$(cat "$work/status")
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -qF "File too large" "$work/err" || fail "no file error"
  ! grep -q "^records written:" "$work/out" || fail "the summary claims the records were written"
  accepted=$(sed -n 's/^records accepted: //p' "$work/out")
  on_disk=$(record_lines "$work"/rec/REC20080318080000_*.KRB)
  [ -n "$accepted" ] && [ "$on_disk" -gt 0 ] && [ "$on_disk" -lt "$accepted" ] ||
    fail "accepted \"$accepted\", $on_disk on disk"
  expect_line "$work/out" "records stored: $on_disk"
  expect_line "$work/out" "a write failed: the last $((accepted - on_disk)) accepted records may not be on disk"
  ;;

stop_signals)
  # SIGINT while the tool waits for more input: what it took is closed into
  # the record set (beyond the 64 KiB buffer: some lines still buffered), a
  # line cut short is not recorded, and the status is 130 or 143.
  mkfifo "$work/in.fifo"
  for sig in INT TERM; do
    rm -rf "$work/rec" "$work/written" "$work/release"
    {
      for ((i = 1; i <= 1000; i++)); do echo "ALM1,FIC101,int,2008-03-18 08:00:05,$i"; done
      printf 'ALM1,FIC101,int,2008-03-18 08:00:06,12'
      : >"$work/written"
      while [ ! -e "$work/release" ]; do sleep 0.1; done
    } >"$work/in.fifo" &
    writer=$!
    "$tool" --path "$work/rec" --prefix S - <"$work/in.fifo" >"$work/out" 2>"$work/err" &
    pid=$!
    wait_until "the input is written" test -e "$work/written"
    wait_until "the tool waits for input" waits_for_input "$pid"
    kill -"$sig" "$pid"
    set +e
    wait "$pid"
    status=$?
    set -e
    : >"$work/release"
    wait "$writer" || true
    expected=$([ "$sig" = INT ] && echo 130 || echo 143)
    [ "$status" -eq "$expected" ] || fail "SIG$sig: exit status $status, expected $expected"
    grep -qF "stopped by SIG$sig" "$work/err" || fail "SIG$sig: no message"
    expect_line "$work/out" "records written: 1000"
    file=$(ls "$work"/rec/S20080318080005_*.KRB)
    [ "$(record_lines "$file")" -eq 1000 ] || fail "SIG$sig: $(record_lines "$file") of 1000 records on disk"
    LC_ALL=C grep -q ' 1000'$'\r''$' "$file" || fail "SIG$sig: the last record is not on disk"
    ! LC_ALL=C grep -q '08:00:06' "$file" || fail "SIG$sig: the line cut short was recorded"
  done
  # SIGTERM in a long simulation: every record it counts is on disk.
  "$tool" --path "$work/sim" --prefix M --start "2008-03-18 08:00:00" --simulate 100000000 \
    >"$work/out" 2>"$work/err" &
  pid=$!
  wait_until "three record sets" has_record_sets "$work/sim" 4
  kill -TERM "$pid"
  set +e
  wait "$pid"
  status=$?
  set -e
  [ "$status" -eq 143 ] || fail "simulation: exit status $status, expected 143"
  written=$(sed -n 's/^records written: //p' "$work/out")
  [ "$(record_lines "$work"/sim/M2008*.KRB)" -eq "$written" ] ||
    fail "simulation: $(record_lines "$work"/sim/M2008*.KRB) records on disk, $written written"
  ;;

path_file_env)
  # The connection string, password included, comes from a file or from the
  # environment: it is not in the argument list while the tool runs, and
  # not in anything it prints.
  secret=s3cr3t-pw
  printf 'Provider=SQLite;Data Source=%s;Password="%s"\n' "$work/f.db" "$secret" >"$work/path"
  mkfifo "$work/in.fifo"
  export ORDELLA_TEST_PATH="Provider=SQLite;Data Source=$work/e.db;Password=$secret"
  for source in "--path-file $work/path" "--path-env ORDELLA_TEST_PATH"; do
    {
      echo "ALM1,FIC101,int,2008-03-18 08:00:05,1"
      : >"$work/written"
      # Holds the input open until the arguments have been looked at.
      while [ -e "$work/written" ]; do sleep 0.1; done
      echo "ALM1,FIC101,int,2008-03-18 08:00:06,2"
    } >"$work/in.fifo" &
    writer=$!
    # shellcheck disable=SC2086
    "$tool" --trace --mode db $source --prefix P - <"$work/in.fifo" >"$work/out" 2>"$work/err" &
    pid=$!
    wait_until "the first line is written" test -e "$work/written"
    wait_until "the tool waits for input" waits_for_input "$pid"
    ! tr '\0' ' ' <"/proc/$pid/cmdline" | grep -F "$secret" >/dev/null || fail "$source: the password is in the arguments"
    ! ps -o args= -p "$pid" | grep -F "$secret" >/dev/null || fail "$source: ps shows the password"
    # Nor in its environment once read (the file's run has the variable but
    # does not read it); and a process of another user than root can no
    # longer look into it (its /proc entries become root's).
    if [ "$(id -u)" -eq 0 ]; then
      environ=$(tr '\0' '\n' <"/proc/$pid/environ")
      grep -q '^PATH=' <<<"$environ" || fail "$source: the environment cannot be read"
      [ "$source" != "--path-env ORDELLA_TEST_PATH" ] || ! grep -qF "$secret" <<<"$environ" ||
        fail "$source: the environment shows the password"
    else
      [ "$(stat -c %u "/proc/$pid/environ")" -eq 0 ] || fail "$source: the process can be dumped"
    fi
    rm "$work/written"
    set +e
    wait "$pid"
    status=$?
    set -e
    wait "$writer"
    [ "$status" -eq 0 ] || fail "$source: exit status $status"
    expect_line "$work/out" "records written: 2"
    ! grep -qF "$secret" "$work/out" "$work/err" || fail "$source: the password was printed"
  done
  for db in f e; do
    table=$(sqlite3 "$work/$db.db" "select name from sqlite_master where type='table' and name like 'P2008%'")
    [ "$(sqlite3 "$work/$db.db" "select count(*) from \"$table\"")" -eq 2 ] || fail "$db.db: not 2 rows"
  done
  # What cannot be read is named, never shown.
  run --path-file "$work/missing" --simulate 1
  [ "$status" -eq 1 ] && grep -qF -- "--path-file: cannot read $work/missing" "$work/err" || fail "missing file"
  run --path-env ORDELLA_TEST_UNSET --simulate 1
  [ "$status" -eq 1 ] && grep -qF "ORDELLA_TEST_UNSET is not set" "$work/err" || fail "unset variable"
  ;;

sqlite)
  # 25 hours in 2-hour windows, 5 tables kept; then a full table (10000
  # rows) continues in _001 of the same window.
  db=$work/rec.db
  run --mode db --path "Provider=SQLite;Data Source=$db" --prefix T --period 2 --keep 5 \
    --simulate 30000 --step 3
  [ "$status" -eq 0 ] || fail "exit status $status"
  expect_line "$work/out" "records written: 30000"
  expect_line "$work/out" "record sets used: 13 (tables made or continued)"
  [ "$(sqlite3 "$db" "select count(*) from sqlite_master where type='table' and name like 'T%'")" -eq 5 ] ||
    fail "not 5 tables"
  run --mode db --path "Provider=SQLite;Data Source=$work/full.db" --prefix F --simulate 10001 --step 0
  [ "$status" -eq 0 ] || fail "full table: exit status $status"
  grep -q '^current record set: F[0-9]\{14\}_[0-9]\{14\}_001$' "$work/out" || fail "no _001 table"
  ;;

path_file_lines)
  # A hand-written file with a pair a line: its line ends stand for ";", so
  # that the password is read as one and never printed.
  secret=Secret123
  printf 'Provider=PostgreSQL;Port=1;Database=d;User ID=u;Host=127.0.0.1\nPassword=%s\n' "$secret" >"$work/pf"
  for ending in lf crlf; do
    [ "$ending" = lf ] || sed -i 's/$/\r/' "$work/pf"
    run --mode db --path-file "$work/pf" --simulate 1
    [ "$status" -eq 1 ] || fail "$ending: exit status $status"
    grep -qF '"127.0.0.1", port 1 failed' "$work/err" || fail "$ending: not the host and port of the file"
    ! grep -qF "$secret" "$work/out" "$work/err" || fail "$ending: the password was printed"
  done
  # The same string given whole is refused before anything is shown.
  ORDELLA_TEST_PATH=$(tr -d '\r' <"$work/pf")
  export ORDELLA_TEST_PATH
  for source in --path-env --path; do
    if [ "$source" = --path-env ]; then
      run --mode db --path-env ORDELLA_TEST_PATH --simulate 1
    else
      run --mode db --path "$ORDELLA_TEST_PATH" --simulate 1
    fi
    [ "$status" -eq 1 ] || fail "$source: exit status $status"
    grep -qF 'a control character in the unquoted value (key "host")' "$work/err" || fail "$source: no reason"
    ! grep -qF "$secret" "$work/out" "$work/err" || fail "$source: the password was printed"
  done
  # CR LF, an empty line and a line end inside quotes: the pairs reach the
  # library as written.
  printf 'Provider=SQLite\r\n\r\nData Source=%s\r\nPassword="a\nb;c"\r\n' "$work/l.db" >"$work/pf"
  run --mode db --path-file "$work/pf" --prefix L --simulate 3
  [ "$status" -eq 0 ] || fail "SQLite in lines: exit status $status"
  expect_line "$work/out" "records written: 3"
  table=$(sqlite3 "$work/l.db" "select name from sqlite_master where type='table' and name like 'L%'")
  [ "$(sqlite3 "$work/l.db" "select count(*) from \"$table\"")" -eq 3 ] || fail "l.db: not 3 rows"
  ;;

password_masked)
  run --mode db --path "Provider=NoSuchProvider;Data Source=$work/x.db;Password=s3cr3t-pw" --simulate 3
  [ "$status" -ne 0 ] || fail "exit status 0 for an unknown provider"
  grep -q "^ordella-record: " "$work/err" || fail "no message"
  ! grep -q "s3cr3t-pw" "$work/out" "$work/err" || fail "the password was printed"
  ;;

settings_without_display)
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$tool" --settings --path "$work/rec" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -qF "settings dialog was cancelled or could not be shown" "$work/err" || fail "no message"
  ;;

*)
  fail "unknown case"
  ;;
esac
echo "ok ($case_name)"
