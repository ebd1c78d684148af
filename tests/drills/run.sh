#!/usr/bin/env bash
# The store-and-forward drills: a host records integer rows with unique
# values into a database while the database is stopped, frozen, cut off,
# locked or refusing; then the checker matches every call's result against
# what is stored (check.py). Each drill passes when every TRUE row is found
# once (or is in the spool's rejected file), no FALSE row is stored, nothing
# raised, and no call took over 1 s (InitializeData and AddFields; Close
# may take its Close Wait). Prints a table and exits non-zero when a drill
# failed.
#
#   tests/drills/run.sh BUILD_DIR [DRILL...]     (all drills without names)
#
# It stops, freezes and restarts the servers of scripts/pg-test-cluster and
# scripts/mariadb-test-cluster, found through their state files
# (ORDELLA_PG_STATE, ORDELLA_MARIADB_STATE, the scripts' defaults
# otherwise), and leaves them running; nothing else may use them meanwhile.
# Runs as root (network namespaces, the servers' users). Logs and spools
# stay in a temporary folder, removed when every drill passed.
#
# The drills, shortened so that the run takes about ten minutes:
#   text-kill       text mode, 10,000 rows/s, kill -9 after 3 s: the harness
#                   itself, on a store that needs no server (loses at most
#                   the last second)
#   pg-baseline     PostgreSQL up throughout, 10,000 rows/s for 5 s
#   pg-stop         PostgreSQL stopped (pg_ctl -m fast) for 40 s at 10,000
#                   rows/s (120 s in the plan)
#   pg-kill         the same, 30 s down, the host killed 15 s into it (60 s
#                   of 120 in the plan) and started again once the server
#                   is back
#   pg-frozen       the server and its processes SIGSTOPped for 20 s
#   pg-partition    the host in a network namespace of its own, reaching the
#                   server over veth; nftables drops every packet for 20 s
#                   (30 s in the plan)
#   pg-commit-cut   through relay.py, which cuts the link right after every
#                   second COMMIT, until 120 cuts (or 150 s)
#   sqlite-locked   another process holds BEGIN EXCLUSIVE for 30 s
#   mariadb-restart MariaDB through ODBC stopped for 20 s and started
#   spool-full      a 1 MiB spool while PostgreSQL is down: rows turn FALSE
#                   with a text, and TRUE again once the server is back and
#                   the spool drains
#   pg-check-7th    CHECK ("位号值(整型)" % 7 <> 0) on every table of the
#                   prefix for 8 s: the refused rows go to rejected.csv
#   pg-check-all    a CHECK that refuses every row, for 6 s
#   pg-column-drop  a column of the current table dropped for 8 s, then
#                   added back: the rows wait (none goes to rejected.csv)
# Through the failover pair of scripts/pg-ha-test-cluster (a primary, a
# synchronous standby, a monitor; found through ORDELLA_PG_HA_STATE), with
# the multi-host connection string, 5,000 rows/s; the rows are counted on
# whichever node is the primary at the end. failover_s is the time from the
# loss (or the switchover's start) to the first row committed on the new
# primary, as the new primary's progress table shows it:
#   ha-primary-lost the primary's keeper and postgres killed; the lost node
#                   rejoins after the drill
#   ha-switchover   a planned switchover, then one back
#   ha-rejoin       the primary lost, then its keeper started again while
#                   recording: it rejoins as the standby
#   ha-two-hosts    two hosts (processes, prefixes and spools of their own)
#                   through a loss of the primary
#   ha-standby-lost the standby lost: the primary goes on alone, and the
#                   host is told that the pair is unprotected
#   ha-commit-warned the primary's walsenders stopped, so that its commits
#                   wait for the standby, and those waits cancelled
#                   (pg_cancel_backend) as an operator would: "committed
#                   locally", with a warning. Then the primary is
#                   lost: the new one lacks those rows, and the old one's
#                   are discarded when it rejoins. The store must send them
#                   again, once.
# Every drill ends with a host run that records nothing: its InitializeData
# finds what the others left in the spool and its Close (Close Wait 120)
# forwards it; its connection string is the others' with Close Wait=120, a
# key of the store's that names the same spool.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || {
  echo "usage: $0 BUILD_DIR [DRILL...]" >&2
  exit 2
}
build=$(cd "$1" && pwd)
shift
host_bin=$build/tests/drills/ordella_drill_host
[ -x "$host_bin" ] || {
  echo "drills: no $host_bin (build the target ordella_drill_host)" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || {
  echo "drills: run as root" >&2
  exit 2
}

all_drills=(text-kill pg-baseline pg-stop pg-kill pg-frozen pg-partition pg-commit-cut sqlite-locked
  mariadb-restart spool-full pg-check-7th pg-check-all pg-column-drop
  ha-primary-lost ha-switchover ha-rejoin ha-two-hosts ha-standby-lost ha-commit-warned)
drills=("$@")
[ ${#drills[@]} -gt 0 ] || drills=("${all_drills[@]}")
for name in "${drills[@]}"; do
  [[ " ${all_drills[*]} " == *" $name "* ]] || {
    echo "drills: no drill $name (there are: ${all_drills[*]})" >&2
    exit 2
  }
done

pg_state=${ORDELLA_PG_STATE:-/tmp/ordella-pg-test.state}
ma_state=${ORDELLA_MARIADB_STATE:-/tmp/ordella-mariadb-test.state}
pg_bin=${ORDELLA_PG_BINDIR:-/usr/lib/postgresql/15/bin}
work=$(mktemp -d "${TMPDIR:-/tmp}/ordella-drills.XXXXXX")
results=$work/results.tsv
# Each run's tables get prefixes of their own: a spool's progress is kept
# in the database, and a new spool must not meet an old one's.
token=$(od -An -tx1 -N3 /dev/urandom | tr -d ' \n')
# Close Wait of the last run of a drill; the others keep the default (5 s).
drain_wait=120
started=$(date +%s)

say() { printf 'drills: %s\n' "$*"; }

# The state of a test server: its folder, port, connection string, pid.
read_state() { # FILE VAR_PREFIX
  local dir='' port='' conn='' pid=''
  [ -f "$1" ] || return 1
  # shellcheck disable=SC1090
  . "$1"
  printf -v "${2}_dir" '%s' "$dir"
  printf -v "${2}_port" '%s' "$port"
  printf -v "${2}_conn" '%s' "$conn"
  printf -v "${2}_pid" '%s' "$pid"
  [ -n "$dir" ] && [ -n "$conn" ]
}
pg_dir='' pg_port='' pg_conn='' ma_dir='' ma_port='' ma_conn='' ma_pid=''
wanted() { [[ " ${drills[*]} " == *" $1"* ]]; }  # PREFIX: a drill of it is to run
if wanted pg- || wanted spool- || wanted text-; then
  read_state "$pg_state" pg || say "no PostgreSQL test cluster ($pg_state): its drills fail"
fi
if wanted mariadb-; then
  read_state "$ma_state" ma || say "no MariaDB test server ($ma_state): its drill fails"
fi
ha_cluster=$here/../../scripts/pg-ha-test-cluster
ha_conn=''
if wanted ha-; then
  ha_conn=$(ORDELLA_PG_HA_STATE=${ORDELLA_PG_HA_STATE:-/tmp/ordella-pg-ha-test.state} "$ha_cluster" env 2>/dev/null |
    sed -n 's/^export ORDELLA_TEST_PG_HA=//p')
  [ -n "$ha_conn" ] && eval "ha_conn=$ha_conn"
  [ -n "$ha_conn" ] || say "no failover pair (scripts/pg-ha-test-cluster): its drills fail"
fi

as_user() { (cd / && runuser -u "$1" -- "${@:2}"); }

pg_ready() { "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" >/dev/null 2>&1; }

# The options the cluster's server was last started with (the file stays
# when it stops), but its folder: a restart listens where the tests expect it.
pg_server_options() {
  local -a words out=()
  eval "words=($(cat "$pg_dir/data/postmaster.opts"))"
  local i=1
  while [ $i -lt ${#words[@]} ]; do
    if [ "${words[$i]}" = -D ]; then
      i=$((i + 2))
      continue
    fi
    out+=("${words[$i]}")
    i=$((i + 1))
  done
  echo "${out[*]}"
}

pg_stop() {
  pg_down=1
  as_user postgres "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w -t 60 stop >/dev/null
}

pg_start() {
  as_user postgres "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 start \
    -o "$(pg_server_options)" >/dev/null
  local i
  for i in $(seq 1 100); do
    pg_ready && break
    sleep 0.1
  done
  pg_ready && pg_down=0
}

# The postmaster and every process of it, stopped in their tracks.
pg_freeze() {
  local pm
  pm=$(head -1 "$pg_dir/data/postmaster.pid")
  frozen=("$pm" $(ps -o pid= --ppid "$pm"))
  kill -STOP "${frozen[@]}"
}

pg_thaw() {
  [ ${#frozen[@]} -gt 0 ] && kill -CONT "${frozen[@]}" 2>/dev/null
  frozen=()
}

ma_admin() { as_user mysql mariadb --no-defaults -S "$ma_dir/mysqld.sock" -u mysql "$@"; }

ma_stop() {
  [ -n "$ma_pid" ] || ma_pid=$(cat "$ma_dir/mysqld.pid")
  mapfile -d '' -t ma_cmd <"/proc/$ma_pid/cmdline"
  ma_down=1
  kill -TERM "$ma_pid"
  local i
  for i in $(seq 1 300); do
    kill -0 "$ma_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Starts the server as it was started, and tells the cluster script its new
# pid so that its stop still finds it.
ma_start() {
  (cd / && setsid runuser -u mysql -- "${ma_cmd[@]}" </dev/null >/dev/null 2>&1 &)
  local i
  for i in $(seq 1 300); do
    if [ -f "$ma_dir/mysqld.pid" ] && ma_admin -e 'SELECT 1' >/dev/null 2>&1; then
      ma_pid=$(cat "$ma_dir/mysqld.pid")
      sed -i "s/^pid=.*/pid=$ma_pid/" "$ma_state"
      ma_down=0
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# What a drill changed goes back even when it fails half-way: servers
# running and thawed, its processes ended, its namespace gone.
restore() {
  pg_thaw
  [ "${pg_down:-0}" = 1 ] && pg_start
  [ "${ma_down:-0}" = 1 ] && ma_start
  local p
  for p in "${bg[@]}"; do
    kill -9 "$p" 2>/dev/null && wait "$p" 2>/dev/null
  done
  [ -n "${ns:-}" ] && ip netns del "$ns" 2>/dev/null
  [ "${ha_lost:-0}" = 1 ] && ha rejoin >/dev/null
  return 0
}

# A drill's folder, prefix and connection string: $d, $prefix, $d/conn
# (the base string, the spool under $d and any further pairs).
begin() { # NAME PREFIX_WORD BASE_CONNECTION [PAIRS]
  name=$1
  d=$work/$1
  mkdir -p "$d/spool"
  prefix=$2$token
  local conn=$3
  if [ "$spool_keys" = 1 ] && [ "$3" != text ]; then
    conn="$conn;Spool=$d/spool${4:+;$4}"
  fi
  (
    umask 077
    printf '%s\n' "$conn" >"$d/conn"
  )
  logs=()
  problems=()
  bg=()
  frozen=()
  in_ns=()
  say "$name: $prefix"
}

# One host run in the background ($host_pid); LOG names its log.
start_host() { # LOG FLAGS...
  local log=$1 conn=${host_conn:-$d/conn}
  shift
  "${in_ns[@]}" "$host_bin" --conn-file "$conn" --prefix "$prefix" --log "$d/$log.log" "$@" \
    >>"$d/host.out" 2>&1 &
  host_pid=$!
  bg+=("$host_pid")
  logs+=("$d/$log.log:${host_wait:-5}")
}

# Tells the running host to stop (it then closes) and waits for it.
stop_host() {
  touch "$d/stop"
  wait "$host_pid" 2>/dev/null
  rm -f "$d/stop"
}

# The run that finds and forwards what the others left: the same
# connection string with a long Close Wait, which names the same spool.
drain() {
  if [ "$spool_keys" = 1 ]; then
    printf '%s;Close Wait=%s\n' "$(cat "$d/conn")" "$drain_wait" >"$d/conn.drain"
    host_conn=$d/conn.drain host_wait=$drain_wait start_host drain --count 0
  else
    start_host drain --count 0
  fi
  wait "$host_pid" 2>/dev/null
}

# True once the last result in LOG is R (T or F), within S seconds.
wait_result() { # LOG R S
  local until=$(($(date +%s) + $3))
  while [ "$(date +%s)" -lt $until ]; do
    tail -c 4096 "$d/$1.log" 2>/dev/null | grep -E '^[0-9]+ [TFX] ' | tail -1 | grep -q " $2 " && return 0
    sleep 0.2
  done
  return 1
}

check() { # SOURCE_FLAG SOURCE [CHECK FLAGS...]
  local source=("$1" "$2")
  local args=(--name "$name" --prefix "$prefix" "${source[@]}" --spool "$d/spool" --results "$results")
  shift 2
  local l p
  for l in "${logs[@]}"; do args+=(--log "$l"); done
  for p in "${problems[@]}"; do args+=(--problem "$p"); done
  python3 "$here/check.py" "${args[@]}" "$@" | tee "$d/check.out"
  local rc=${PIPESTATUS[0]}
  # A failed drill's tables stay for a look; a passed one's go.
  if [ "$rc" = 0 ] && [ "${source[0]}" != --text ]; then python3 "$here/drilldb.py" "${source[@]}" --drop "$prefix"; fi
  return "$rc"
}

skip() { # REASON
  say "$name: SKIPPED: $1"
  printf '%s\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\tskipped: %s\n' "$name" "$1" >>"$results"
}

psql_db() { python3 "$here/drilldb.py" --pg "$work/pg.conn" -c "$1"; }
sql_error() { grep -m1 ERROR "$d/sql.err"; }

need_pg() {
  [ -n "$pg_conn" ] || {
    say "$name: FAILED: no PostgreSQL test cluster"
    return 1
  }
  pg_ready || pg_start
}

drill_text_kill() {
  begin text-kill TK text
  printf '%s\n' "$d/text" >"$d/conn"
  start_host run1 --mode 1 --rate 10000 --seconds 60
  sleep 3
  kill -9 "$host_pid"
  wait "$host_pid" 2>/dev/null
  check --text "$d/text"
}

drill_pg_baseline() {
  begin pg-baseline BASE "$pg_conn"
  need_pg || return 1
  start_host run1 --rate 10000 --seconds 5
  wait "$host_pid"
  drain
  check --pg "$work/pg.conn"
}

drill_pg_stop() {
  begin pg-stop STOP "$pg_conn"
  need_pg || return 1
  start_host run1 --rate 10000 --until "$d/stop"
  sleep 5
  pg_stop || problems+=("the server did not stop")
  sleep 40
  pg_start || problems+=("the server did not start again")
  sleep 5
  stop_host
  drain
  check --pg "$work/pg.conn"
}

drill_pg_kill() {
  begin pg-kill KILL "$pg_conn"
  need_pg || return 1
  start_host run1 --rate 10000 --until "$d/stop"
  sleep 5
  pg_stop || problems+=("the server did not stop")
  sleep 15
  kill -9 "$host_pid"
  wait "$host_pid" 2>/dev/null
  sleep 15
  pg_start || problems+=("the server did not start again")
  start_host run2 --rate 10000 --start 100000001 --seconds 3
  wait "$host_pid"
  drain
  check --pg "$work/pg.conn"
}

drill_pg_frozen() {
  begin pg-frozen FROZ "$pg_conn"
  need_pg || return 1
  start_host run1 --rate 2000 --until "$d/stop"
  sleep 5
  pg_freeze
  sleep 20
  pg_thaw
  sleep 5
  stop_host
  drain
  check --pg "$work/pg.conn"
}

drill_pg_partition() {
  begin pg-partition PART "$pg_conn"
  need_pg || return 1
  command -v nft >/dev/null || {
    skip "nftables is not installed (scripts/install-deps installs it)"
    return 0
  }
  ns=ordella-drill-$$
  local va=odr$$a vb=odr$$b net=10.$((200 + $$ % 50)).$((($$ / 50) % 250))
  local why
  if ! why=$({
    ip netns add "$ns" &&
      ip link add "$va" type veth peer name "$vb" &&
      ip link set "$vb" netns "$ns" &&
      ip addr add "$net.1/30" dev "$va" && ip link set "$va" up &&
      ip netns exec "$ns" ip addr add "$net.2/30" dev "$vb" &&
      ip netns exec "$ns" ip link set "$vb" up &&
      ip netns exec "$ns" nft list ruleset
  } 2>&1 >/dev/null); then
    ip netns del "$ns" 2>/dev/null
    ns=''
    skip "no network namespace can be made here: $why"
    return 0
  fi
  # The server listens on loopback only: a relay on the host's side of the
  # link takes the connection there.
  python3 "$here/relay.py" --listen "$net.1" --to "127.0.0.1:$pg_port" --port-file "$d/relay.port" &
  bg+=($!)
  local i
  for i in $(seq 1 50); do
    [ -s "$d/relay.port" ] && break
    sleep 0.1
  done
  local rport
  rport=$(cat "$d/relay.port")
  sed -i "s/Host=[^;]*/Host=$net.1/; s/Port=[^;]*/Port=$rport/" "$d/conn"
  in_ns=(ip netns exec "$ns")
  start_host run1 --rate 2000 --until "$d/stop"
  sleep 5
  ip netns exec "$ns" nft -f - <<EOF || problems+=("the partition could not be made")
table inet ordella_drill {
  chain input { type filter hook input priority 0; iifname "$vb" drop; }
  chain output { type filter hook output priority 0; oifname "$vb" drop; }
}
EOF
  sleep 20
  ip netns exec "$ns" nft delete table inet ordella_drill
  sleep 5
  stop_host
  drain
  check --pg "$work/pg.conn"
}

drill_pg_commit_cut() {
  begin pg-commit-cut CUT "$pg_conn"
  need_pg || return 1
  python3 "$here/relay.py" --to "127.0.0.1:$pg_port" --port-file "$d/relay.port" --status "$d/relay.status" \
    --cut-every 2 --max-cuts 120 --how mix &
  bg+=($!)
  local i
  for i in $(seq 1 50); do
    [ -s "$d/relay.port" ] && break
    sleep 0.1
  done
  sed -i "s/Port=[^;]*/Port=$(cat "$d/relay.port")/" "$d/conn"
  start_host run1 --rate 2000 --until "$d/stop"
  local t0 commits=0 cuts=0
  t0=$(date +%s)
  while [ $(($(date +%s) - t0)) -lt 150 ]; do
    sleep 1
    read -r _ commits _ cuts _ <"$d/relay.status"
    [ "$cuts" -ge 120 ] && break
    if [ "$commits" -eq 0 ] && [ $(($(date +%s) - t0)) -ge 20 ]; then
      break # the store sends no COMMIT of its own: nothing to cut
    fi
  done
  sleep 3
  stop_host
  drain
  read -r _ commits _ cuts _ connections <"$d/relay.status"
  [ "$cuts" -ge 100 ] || problems+=("only $cuts cuts of $commits commits (100 wanted)")
  check --pg "$work/pg.conn" --note "relay: $commits commits, $cuts cut, $connections connections"
}

drill_sqlite_locked() {
  local db=$work/sqlite-locked/rec.db
  begin sqlite-locked SQL "Provider=SQLite;Data Source=$db"
  start_host run1 --rate 2000 --until "$d/stop"
  sleep 5
  # Another writer takes the file's write lock, tells when it has it, and
  # holds it for 30 s.
  python3 - "$db" >"$d/locker.out" 2>&1 <<'EOF' &
import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], timeout=10, isolation_level=None)
c.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
time.sleep(30)
c.execute("COMMIT")
print("released", flush=True)
EOF
  local locker=$!
  bg+=("$locker")
  local i
  for i in $(seq 1 100); do
    grep -q locked "$d/locker.out" && break
    sleep 0.1
  done
  grep -q locked "$d/locker.out" || problems+=("the other writer did not get the lock: $(cat "$d/locker.out")")
  wait "$locker"
  sleep 5
  stop_host
  drain
  check --sqlite "$db"
}

drill_mariadb_restart() {
  begin mariadb-restart MARIA "$ma_conn"
  [ -n "$ma_conn" ] || {
    say "$name: FAILED: no MariaDB test server"
    return 1
  }
  start_host run1 --rate 2000 --until "$d/stop"
  sleep 5
  ma_stop || problems+=("the server did not stop")
  sleep 20
  ma_start || problems+=("the server did not start again")
  sleep 5
  stop_host
  drain
  check --mariadb "$work/ma.conn"
}

drill_spool_full() {
  begin spool-full FULL "$pg_conn" "Spool Size=1048576"
  need_pg || return 1
  start_host run1 --rate 5000 --until "$d/stop"
  sleep 3
  pg_stop || problems+=("the server did not stop")
  wait_result run1 F 60 || problems+=("no row turned FALSE within 60 s of the outage")
  sleep 3
  pg_start || problems+=("the server did not start again")
  wait_result run1 T 60 || problems+=("rows stayed FALSE for 60 s after the server was back")
  sleep 3
  stop_host
  drain
  check --pg "$work/pg.conn" --expect-false
}

# Adds CHECK (CONDITION) to each table of the prefix that lacks it, for
# SECONDS, so that the tables the store makes meanwhile refuse rows too;
# then drops it from all of them.
refuse_rows() { # CONDITION SECONDS
  local add drop condition=${1//%/%%}
  add=$(
    cat <<EOF
DO \$\$ DECLARE t text; BEGIN
FOR t IN SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = current_schema() AND c.relkind = 'r' AND starts_with(c.relname, '$prefix')
    AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid AND k.conname = 'drill_refuses')
LOOP
  EXECUTE format('ALTER TABLE %I ADD CONSTRAINT drill_refuses CHECK ($condition) NOT VALID', t);
END LOOP; END \$\$;
EOF
  )
  drop=$(
    cat <<EOF
DO \$\$ DECLARE t text; BEGIN
FOR t IN SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  JOIN pg_constraint k ON k.conrelid = c.oid AND k.conname = 'drill_refuses'
  WHERE n.nspname = current_schema() AND starts_with(c.relname, '$prefix')
LOOP
  EXECUTE format('ALTER TABLE %I DROP CONSTRAINT drill_refuses', t);
END LOOP; END \$\$;
EOF
  )
  local until=$(($(date +%s) + $2)) ok=0
  while [ "$(date +%s)" -lt $until ]; do
    psql_db "$add" >/dev/null 2>>"$d/sql.err" && ok=1
    sleep 0.5
  done
  [ $ok = 1 ] || problems+=("the check could not be added: $(sql_error)")
  psql_db "$drop" >/dev/null 2>>"$d/sql.err" || problems+=("the check could not be dropped: $(sql_error)")
}

drill_pg_check_7th() {
  begin pg-check-7th SEVEN "$pg_conn"
  need_pg || return 1
  start_host run1 --rate 2000 --until "$d/stop"
  sleep 4
  refuse_rows '"位号值(整型)" % 7 <> 0' 8
  sleep 3
  stop_host
  drain
  check --pg "$work/pg.conn" --expect-rejected
}

drill_pg_check_all() {
  begin pg-check-all ALLREF "$pg_conn"
  need_pg || return 1
  start_host run1 --rate 2000 --until "$d/stop"
  sleep 4
  refuse_rows '"位号值(整型)" < 0' 6
  sleep 3
  stop_host
  drain
  check --pg "$work/pg.conn"
}

drill_pg_column_drop() {
  begin pg-column-drop COLDROP "$pg_conn"
  need_pg || return 1
  # 8,000 rows before the drop: the first table (10,000) is still the
  # current one.
  start_host run1 --rate 2000 --until "$d/stop"
  sleep 4
  local table
  table=$(psql_db "SELECT max(tablename) FROM pg_tables WHERE schemaname = current_schema()
                   AND starts_with(tablename, '$prefix');")
  if [ -z "$table" ]; then
    problems+=("no table of the prefix to drop a column of")
  else
    psql_db "ALTER TABLE \"$table\" DROP COLUMN \"位号值(字符型)\";" 2>>"$d/sql.err" ||
      problems+=("the column could not be dropped: $(sql_error)")
    sleep 8
    psql_db "ALTER TABLE \"$table\" ADD COLUMN \"位号值(字符型)\" varchar(50);" 2>>"$d/sql.err" ||
      problems+=("the column could not be added back: $(sql_error)")
  fi
  sleep 4
  stop_host
  drain
  check --pg "$work/pg.conn" --no-rejected
}

# ---- The failover pair ----

ha() { "$ha_cluster" "$@"; }

need_ha() {
  [ -n "$ha_conn" ] || {
    say "$name: FAILED: no failover pair"
    return 1
  }
  ha status || ha rejoin >/dev/null
}

# The node that is not the primary now: "name port".
ha_other() {
  local p
  p=$(ha primary) || return 1
  . "${ORDELLA_PG_HA_STATE:-/tmp/ordella-pg-ha-test.state}"
  [ "${p%% *}" = node1 ] && echo "node2 $port2" || echo "node1 $port1"
}

# In the background from the moment of a loss: polls the node that is to
# become the primary until it takes writes and its progress table has moved
# past what it had replicated, then writes the seconds since T0 to FILE.
ha_watch_first_commit() { # PORT T0_NS FILE
  (
    . "${ORDELLA_PG_HA_STATE:-/tmp/ordella-pg-ha-test.state}"
    local base='' line recovery seq until=$(($(date +%s) + 60))
    while [ "$(date +%s)" -lt $until ]; do
      line=$(cd / && runuser -u postgres -- "$pg_bin/psql" -X -q -At -F ' ' -h "$dir" -p "$1" -U postgres \
        -d ordella_test -c "SELECT pg_is_in_recovery(), coalesce(sum(seq), 0) FROM ordella_spool_progress" \
        2>/dev/null) || {
        sleep 0.05
        continue
      }
      read -r recovery seq <<<"$line"
      # Only a node seen as a standby counts: its last replicated mark is
      # the base, and what comes after it was committed on it as primary.
      if [ "$recovery" = t ]; then
        base=$seq
      elif [ -n "$base" ] && [ "$seq" -gt "$base" ]; then
        local ms=$((($(date +%s%N) - $2) / 1000000))
        printf '%d.%03d\n' $((ms / 1000)) $((ms % 1000)) >"$3"
        return 0
      fi
      sleep 0.05
    done
    echo "-" >"$3"
  ) &
  bg+=($!)
}

# Loses the primary (keeper and postgres killed) while watching for the
# first commit on the other node: $d/failover.s.
ha_lose_primary() {
  local other
  other=$(ha_other) || {
    problems+=("no primary to lose")
    return 1
  }
  local t0
  t0=$(date +%s%N)
  ha_watch_first_commit "${other#* }" "$t0" "$d/failover.s"
  ha_lost=1
  ha failover 2>>"$d/ha.out" || problems+=("the pair did not fail over: $(tail -1 "$d/ha.out")")
}

ha_failover_s() {
  local i
  for i in $(seq 1 100); do
    [ -s "$d/failover.s" ] && break
    sleep 0.1
  done
  local s
  s=$(cat "$d/failover.s" 2>/dev/null)
  [ -n "$s" ] && [ "$s" != - ] || problems+=("no row was committed on the new primary within 60 s")
  echo "${s:--}"
}

drill_ha_primary_lost() {
  begin ha-primary-lost HALOST "$ha_conn"
  need_ha || return 1
  start_host run1 --rate 5000 --until "$d/stop"
  sleep 5
  ha_lose_primary
  sleep 5
  stop_host
  drain
  check --pg "$d/conn" --failover-s "$(ha_failover_s)"
}

drill_ha_switchover() {
  begin ha-switchover HASWITCH "$ha_conn"
  need_ha || return 1
  start_host run1 --rate 5000 --until "$d/stop"
  sleep 4
  local other t0
  other=$(ha_other)
  t0=$(date +%s%N)
  ha_watch_first_commit "${other#* }" "$t0" "$d/failover.s"
  ha switchover 2>>"$d/ha.out" || problems+=("the switchover failed: $(tail -1 "$d/ha.out")")
  sleep 3
  ha switchover 2>>"$d/ha.out" || problems+=("the switchover back failed: $(tail -1 "$d/ha.out")")
  sleep 3
  stop_host
  drain
  check --pg "$d/conn" --failover-s "$(ha_failover_s)"
}

drill_ha_rejoin() {
  begin ha-rejoin HAREJOIN "$ha_conn"
  need_ha || return 1
  start_host run1 --rate 5000 --until "$d/stop"
  sleep 4
  ha_lose_primary
  sleep 2
  ha rejoin 2>>"$d/ha.out" || problems+=("the lost node did not rejoin: $(tail -1 "$d/ha.out")")
  ha_lost=0
  sleep 3
  stop_host
  drain
  check --pg "$d/conn" --failover-s "$(ha_failover_s)"
}

drill_ha_two_hosts() {
  begin ha-two-hosts HATWO "$ha_conn"
  need_ha || return 1
  # Each host a prefix and a spool of its own, each checked on its own.
  local base=$prefix w pids=()
  for w in A B; do
    mkdir -p "$d/spool$w"
    (
      umask 077
      printf '%s;Spool=%s\n' "$ha_conn" "$d/spool$w" >"$d/conn$w"
    )
    prefix=$base$w host_conn=$d/conn$w start_host "run$w" --rate 2500 --until "$d/stop"
    pids+=("$host_pid")
  done
  sleep 4
  ha_lose_primary
  sleep 5
  touch "$d/stop"
  wait "${pids[@]}" 2>/dev/null
  rm -f "$d/stop"
  local failover_s rc=0 all=("${logs[@]}")
  failover_s=$(ha_failover_s)
  for w in A B; do
    logs=()
    printf '%s;Close Wait=%s\n' "$(cat "$d/conn$w")" "$drain_wait" >"$d/conn$w.drain"
    prefix=$base$w host_conn=$d/conn$w.drain host_wait=$drain_wait start_host "drain$w" --count 0
    wait "$host_pid" 2>/dev/null
    logs=("$(printf '%s\n' "${all[@]}" | grep "/run$w.log:")" "${logs[@]}")
    local args=(--name "ha-two-hosts-$w" --prefix "$base$w" --pg "$d/conn$w" --spool "$d/spool$w"
      --results "$results" --failover-s "$failover_s") l p
    for l in "${logs[@]}"; do args+=(--log "$l"); done
    for p in "${problems[@]}"; do args+=(--problem "$p"); done
    python3 "$here/check.py" "${args[@]}" | tee "$d/check$w.out"
    if [ "${PIPESTATUS[0]}" = 0 ]; then
      python3 "$here/drilldb.py" --pg "$d/conn$w" --drop "$base$w"
    else
      rc=1
    fi
  done
  return $rc
}

# Whether a host's log holds TEXT (its texts are code page 936).
told() { # LOG TEXT
  local needle
  needle=$(printf '%s' "$2" | iconv -f UTF-8 -t GBK) && grep -qF -- "$needle" "$1"
}

drill_ha_standby_lost() {
  begin ha-standby-lost HASOLO "$ha_conn"
  need_ha || return 1
  start_host run1 --rate 5000 --until "$d/stop"
  sleep 4
  ha_lost=1
  ha lose-standby 2>>"$d/ha.out" || problems+=("the standby could not be lost: $(tail -1 "$d/ha.out")")
  # The store asks the server every 5 s.
  sleep 7
  told "$d/run1.log" '没有同步备机' ||
    problems+=("the host was not told that the pair is unprotected")
  ha rejoin 2>>"$d/ha.out" || problems+=("the standby did not rejoin: $(tail -1 "$d/ha.out")")
  ha_lost=0
  sleep 6
  told "$d/run1.log" '同步备机已恢复' ||
    problems+=("the host was not told that the standby is back")
  stop_host
  drain
  check --pg "$d/conn"
}

drill_ha_commit_warned() {
  begin ha-commit-warned HAWARN "$ha_conn"
  need_ha || return 1
  start_host run1 --rate 1000 --until "$d/stop" --trace "$d/run1.trace"
  sleep 3
  local primary senders
  primary=$(ha primary)
  senders=$(
    . "${ORDELLA_PG_HA_STATE:-/tmp/ordella-pg-ha-test.state}"
    ps -o pid=,args= --ppid "$(head -1 "$dir/${primary%% *}/postmaster.pid")" | awk '/walsender/ {print $1}'
  )
  if [ -z "$senders" ]; then
    problems+=("the primary has no walsender to stop")
  else
    # shellcheck disable=SC2206
    frozen=($senders)
    kill -STOP "${frozen[@]}"
  fi
  # What an operator does to a primary whose standby has stopped taking
  # WAL: cancels the commits that wait for it. The server then answers
  # them "committed locally", with a warning.
  (
    . "${ORDELLA_PG_HA_STATE:-/tmp/ordella-pg-ha-test.state}"
    while (cd / && runuser -u postgres -- "$pg_bin/psql" -X -q -At -h "$dir" -p "${primary#* }" -U postgres \
      -d ordella_test -c "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity WHERE wait_event = 'SyncRep'") \
      >>"$d/cancels" 2>/dev/null; do
      sleep 0.2
    done
  ) &
  bg+=($!)
  sleep 3
  ha_lose_primary
  # Stopped, they would hold the old primary's shared memory, and it could
  # not start again.
  [ ${#frozen[@]} -gt 0 ] && kill -KILL "${frozen[@]}" 2>/dev/null
  frozen=()
  sleep 3
  ha rejoin 2>>"$d/ha.out" || problems+=("the lost node did not rejoin: $(tail -1 "$d/ha.out")")
  ha_lost=0
  sleep 2
  stop_host
  drain
  grep -q 'with a warning' "$d/run1.trace" || problems+=("no commit came with a warning")
  grep -q 'sent again' "$d/run1.trace" || problems+=("the new primary lacked no rows: nothing was sent again")
  check --pg "$d/conn" --failover-s "$(ha_failover_s)"
}

# Without a spool in the library the keys of ours reach the database and
# the connection fails: then drills run without them, and fail as the
# store without a spool fails.
spool_keys=1
if [ -n "$pg_conn" ] && pg_ready; then
  mkdir -p "$work/probe"
  printf '%s;Spool=%s;Spool Size=1073741824;Close Wait=1\n' "$pg_conn" "$work/probe" >"$work/probe/conn"
  "$host_bin" --conn-file "$work/probe/conn" --prefix PROBE$token --log "$work/probe/log" --count 0 >/dev/null 2>&1
  if ! grep -q '^init T' "$work/probe/log"; then
    spool_keys=0
    say "the library refuses the keys Spool, Spool Size, Close Wait" \
      "($(sed -n 's/^init F [0-9]* //p' "$work/probe/log")): drills run without them"
  fi
fi
(
  umask 077
  printf '%s\n' "$pg_conn" >"$work/pg.conn"
  printf '%s\n' "$ma_conn" >"$work/ma.conn"
)

trap 'exit 130' INT TERM
failed=0
for name in "${drills[@]}"; do
  (
    trap restore EXIT
    trap 'exit 130' INT TERM
    "drill_${name//-/_}"
  )
  rc=$?
  if [ $rc -ne 0 ]; then
    failed=1
    grep -q "^$name	" "$results" 2>/dev/null ||
      printf '%s\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\tFAIL (no check: see %s)\n' "$name" "$work/$name" >>"$results"
  fi
done

echo
column -t -s $'\t' "$results"
echo
say "$((($(date +%s) - started))) s; logs and spools in $work"
if [ $failed = 0 ]; then
  rm -rf "$work"
  say "all drills passed"
fi
exit $failed
