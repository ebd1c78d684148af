#!/usr/bin/env bash
# includes.sh ROOT: fails when a library file under ROOT includes a header of
# a layer it must not see. Only framework/ may include OS and GUI toolkit
# headers; only dataaccess/ may include database client headers; tools/,
# tests/ and bench/ are hosts and are not read. Each file is judged on its own
# #include lines: what a project header includes is judged in that header.
# C and C++ standard headers (<ctime>, <time.h>, <signal.h>...) are allowed
# everywhere, so the lists below hold only what the OS, the toolkit or a
# database client adds.
set -euo pipefail
root=${1:?usage: includes.sh ROOT}
cd "$root" || exit 2
export LC_ALL=C

dirs=()
for d in src res include dataaccess framework; do
  [ -d "$d" ] && dirs+=("$d")
done
files=()
if [ ${#dirs[@]} -gt 0 ]; then
  mapfile -t files < <(find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' \
    -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.inl' -o -name '*.ipp' \) | sort)
fi
# A wrong ROOT must not pass for a clean one.
[ ${#files[@]} -gt 0 ] || { echo "no library sources under $root" >&2; exit 2; }

awk '
BEGIN {
  # POSIX headers beyond the C standard, then what glibc and Linux add.
  n = split("aio.h cpio.h dirent.h dlfcn.h fcntl.h fmtmsg.h fnmatch.h ftw.h glob.h grp.h iconv.h langinfo.h " \
            "libgen.h monetary.h mqueue.h ndbm.h netdb.h nl_types.h poll.h pthread.h pwd.h regex.h sched.h " \
            "search.h semaphore.h spawn.h strings.h stropts.h syslog.h tar.h termios.h ulimit.h unistd.h " \
            "utime.h utmp.h utmpx.h wordexp.h " \
            "alloca.h byteswap.h elf.h endian.h err.h error.h execinfo.h features.h getopt.h ifaddrs.h " \
            "link.h malloc.h mntent.h paths.h pty.h shadow.h stdio_ext.h xlocale.h", w, " ")
  for (i = 1; i <= n; i++) os[w[i]] = 1
  nosdir = split("sys/ arpa/ net/ netinet/ linux/ asm/ asm-generic/ gnu/ scsi/", osdir, " ")
  # Windows names are matched without case, as that file system does.
  n = split("windows.h winsock2.h ws2tcpip.h winbase.h winuser.h shlobj.h shellapi.h objbase.h comdef.h", w, " ")
  for (i = 1; i <= n; i++) win[w[i]] = 1
  ngui = split("wx/ gtk/ gdk/ glib/ gobject/ gio/ X11/ xcb/ glib.h glib-object.h", gui, " ")
  n = split("sqlite3.h sqlite3ext.h libpq-fe.h libpq-events.h postgres_ext.h sql.h sqlext.h sqltypes.h " \
            "sqlucode.h odbcinst.h odbcinstext.h mysql.h mysqld_error.h", w, " ")
  for (i = 1; i <= n; i++) db[w[i]] = 1
  ndbdir = split("libpq/ pqxx/ mysql/ mariadb/", dbdir, " ")
  bad = 0
}

function has_prefix(h, list, count,    i) {
  for (i = 1; i <= count; i++)
    if (substr(h, 1, length(list[i])) == list[i]) return 1
  return 0
}

# "sys/stat.h" => "os", "wx/wx.h" => "gui", "sqlite3.h" => "db", "cstdio" => ""
function kind_of(h) {
  if ((h in os) || has_prefix(h, osdir, nosdir) || (tolower(h) in win)) return "os"
  if (has_prefix(h, gui, ngui)) return "gui"
  if ((h in db) || has_prefix(h, dbdir, ndbdir)) return "db"
  return ""
}

# A quoted name is first looked for beside the including file, so a project
# header that shares a system name is not the system one.
function beside(file, h,    dir, path, line, found) {
  dir = file
  sub(/[^\/]*$/, "", dir)
  path = dir h
  found = (getline line < path) >= 0
  close(path)
  return found
}

FNR == 1 {
  top = FILENAME
  sub(/\/.*/, "", top)
}

{
  if (!match($0, /^[ \t]*#[ \t]*include(_next)?[ \t]*[<"][^>"]*[>"]/)) next
  spelled = substr($0, RSTART, RLENGTH)
  sub(/^[^<"]*/, "", spelled)
  h = substr(spelled, 2, length(spelled) - 2)
  if (substr(spelled, 1, 1) == "\"" && beside(FILENAME, h)) next
  k = kind_of(h)
  if (k == "") next
  if ((k == "os" || k == "gui") && top != "framework") {
    what = (k == "os") ? "an OS header" : "a GUI toolkit header"
    printf "%s:%d: %s is %s: only framework/ may include it\n", FILENAME, FNR, spelled, what
    bad++
  } else if (k == "db" && top != "dataaccess") {
    printf "%s:%d: %s is a database client header: only dataaccess/ may include it\n", FILENAME, FNR, spelled
    bad++
  }
}

END {
  if (bad > 0) {
    printf "%d include(s) break the layers\n", bad
    exit 1
  }
}
' "${files[@]}"
echo "${#files[@]} files checked, 0 includes break the layers"
