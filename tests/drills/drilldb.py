#!/usr/bin/env python3
"""The drills' databases through their command-line clients (psql, mariadb,
sqlite3), as the test suites read them.

  drilldb.py (--pg FILE | --mariadb FILE | --sqlite DB) -c SQL           runs SQL, prints what it returns
  drilldb.py (--pg FILE | --mariadb FILE | --sqlite DB) --drop PREFIX    drops the prefix's record sets

FILE holds a connection string of the store. Exits non-zero, with the
client's message, when the statement fails.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

INT_COLUMN = "位号值(整型)"
# prefix + "YYYYMMDDHHMMSS_YYYYMMDDHHMMSS_NNN": the store's names; the
# progress table and any other table are not record sets.
NAME_TAIL = re.compile(r"^\d{14}_\d{14}_\d{3,}$")


def parse_connection(text):
    """'A=1; b = "x;y" ;C=''q''' => {'a': '1', 'b': 'x;y', 'c': "'q'"}: keys
    lower-case and trimmed, values quoted with " or ' (a doubled quote
    inside stands for one), a repeated key takes its last value."""
    pairs, i, n = {}, 0, len(text)
    while i < n:
        j = text.find("=", i)
        if j < 0:
            break
        key = text[i:j].strip().lower()
        i = j + 1
        while i < n and text[i] == " ":
            i += 1
        if i < n and text[i] in "\"'":
            q, i, value = text[i], i + 1, []
            while i < n:
                if text[i] == q:
                    if i + 1 < n and text[i + 1] == q:
                        value.append(q)
                        i += 2
                        continue
                    i += 1
                    break
                value.append(text[i])
                i += 1
            value = "".join(value)
            k = text.find(";", i)
            i = n if k < 0 else k + 1
        else:
            k = text.find(";", i)
            value = (text[i:] if k < 0 else text[i:k]).strip()
            i = n if k < 0 else k + 1
        if key:
            pairs[key] = value
    return pairs


def first(props, *keys):
    for k in keys:
        if k in props:
            return props[k]
    return ""


def read_connection_file(path):
    with open(path, encoding="utf-8") as f:
        return parse_connection(f.read().strip())


def quote_name(name):
    return '"' + name.replace('"', '""') + '"'


def run(cmd, env_extra, sql):
    env = dict(os.environ)
    env.update(env_extra)
    p = subprocess.run(cmd, input=sql.encode("utf-8"), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if p.returncode != 0:
        raise RuntimeError(" ".join(cmd[:1]) + ": " + p.stderr.decode("utf-8", "replace").strip())
    return p.stdout.decode("utf-8", "replace")


class Postgres:
    def __init__(self, conn_file):
        p = read_connection_file(conn_file)
        self.env = {"PGPASSWORD": first(p, "password", "pwd"), "PGCLIENTENCODING": "UTF8"}
        self.conninfo = " ".join("%s='%s'" % (k, v.replace("\\", "\\\\").replace("'", "\\'")) for k, v in (
            ("host", first(p, "host", "server")), ("port", first(p, "port")),
            ("dbname", first(p, "database", "initial catalog")), ("user", first(p, "user id", "uid", "user")),
            # A failover pair: whichever of its nodes is the primary now.
            ("target_session_attrs", first(p, "target session attrs") or "any")))

    def query(self, sql):
        return run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", self.conninfo], self.env, sql)

    def tables(self):
        return self.query("SELECT tablename FROM pg_tables WHERE schemaname = current_schema();").split("\n")


class MariaDb:
    def __init__(self, conn_file):
        p = read_connection_file(conn_file)
        self.env = {"MYSQL_PWD": first(p, "pwd", "password")}
        self.args = ["-h", first(p, "server", "host"), "-P", first(p, "port"), "-u", first(p, "uid", "user id", "user"),
                     first(p, "database", "initial catalog")]

    def query(self, sql):
        return run(["mariadb", "--no-defaults", "--batch", "--skip-column-names",
                    "--init-command=SET SESSION sql_mode = 'ANSI_QUOTES'"] + self.args, self.env, sql)

    def tables(self):
        return self.query("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE();").split(
            "\n")


class Sqlite:
    def __init__(self, file):
        self.file = file

    def query(self, sql):
        return run(["sqlite3", "-batch", "-noheader", self.file], {}, sql)

    def tables(self):
        return self.query("SELECT name FROM sqlite_master WHERE type = 'table';").split("\n")


def record_sets(db, prefix):
    """The tables the store made for the prefix, by name."""
    return sorted(t.strip() for t in db.tables() if t.strip().startswith(prefix)
                  and NAME_TAIL.match(t.strip()[len(prefix):]))


def stored_values(db, prefix):
    """The integer column of every table of the prefix: (Counter of values,
    table count)."""
    names = record_sets(db, prefix)
    found = collections.Counter()
    for k in range(0, len(names), 200):
        part = names[k:k + 200]
        sql = " UNION ALL ".join("SELECT %s FROM %s" % (quote_name(INT_COLUMN), quote_name(t)) for t in part) + ";"
        for line in db.query(sql).split("\n"):
            line = line.strip()
            if line and line.lstrip("-").isdigit():
                found[int(line)] += 1
    return found, len(names)


def open_database(pg=None, mariadb=None, sqlite=None):
    return Postgres(pg) if pg else MariaDb(mariadb) if mariadb else Sqlite(sqlite)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--pg", metavar="CONN_FILE")
    src.add_argument("--mariadb", metavar="CONN_FILE")
    src.add_argument("--sqlite", metavar="DB_FILE")
    what = ap.add_mutually_exclusive_group(required=True)
    what.add_argument("-c", dest="sql")
    what.add_argument("--drop", metavar="PREFIX")
    a = ap.parse_args()
    db = open_database(a.pg, a.mariadb, a.sqlite)
    try:
        if a.drop:
            for t in record_sets(db, a.drop):
                db.query("DROP TABLE %s;" % quote_name(t))
        else:
            sys.stdout.write(db.query(a.sql))
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
