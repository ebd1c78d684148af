#!/usr/bin/env python3
"""Matches what drill hosts were told against what landed.

  check.py --name DRILL --prefix P (--pg FILE | --mariadb FILE | --sqlite DB | --text FOLDER)
           --log LOG[:CLOSE_WAIT_S] ... [--spool ROOT] [--results TSV] [policy flags]

Reads every log of ordella_drill_host (one a host run), every record set
of the prefix (the integer column of each table, or the value of each text
line) and the rejected files under the spool root, and counts:

  handed      calls of AddFields        TRUE / FALSE / raised   their results
  found       rows of the prefix        missing    TRUE rows neither stored nor rejected
  duplicated  values stored twice or more, or stored and also rejected
  found_false FALSE rows that were stored anyway
  rejected    TRUE rows in a rejected file (accounted for, not missing)
  foreign     stored values no host handed over

A host that was killed (its log has no close line) may lose the rows of
its last second; those are told apart and allowed. So may the row of the
call the kill cut short be stored without a line in the log. A missing row that is
still in a spool segment is named as such: the backlog did not drain.
Exits 0 when the drill passed, 1 when it failed, 2 on a usage error.
"""

import argparse
import collections
import csv
import glob
import os
import struct
import sys

import drilldb


def text_values(folder, prefix):
    """The value of every integer line of the prefix's text record sets."""
    found, files = collections.Counter(), 0
    for path in sorted(glob.glob(os.path.join(glob.escape(folder), glob.escape(prefix) + "*.KRB"))):
        files += 1
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        for line in lines[1:]:
            if line.startswith(b"drill") and len(line) > 115 and line[115:].strip().lstrip(b"-").isdigit():
                found[int(line[115:].strip())] += 1
    return found, files


def rejected_values(root):
    """(Counter of integer values, rows, files) of every rejected.csv under root."""
    values, rows, files = collections.Counter(), 0, 0
    if not root:
        return values, rows, files
    for path in glob.glob(os.path.join(glob.escape(root), "**", "rejected.csv"), recursive=True):
        files += 1
        with open(path, encoding="latin-1", newline="") as f:
            for rec in csv.DictReader(f):
                rows += 1
                if rec.get("type") == "2" and (rec.get("value") or "").lstrip("-").isdigit():
                    values[int(rec["value"])] += 1
    return values, rows, files


def spooled_values(root):
    """Integer values of the frames left in spool segments under root (the
    frame layout of src/SpoolFormat.h), or None when a segment does not
    read as frames."""
    values = set()
    if not root:
        return values
    for path in glob.glob(os.path.join(glob.escape(root), "**", "*.seg"), recursive=True):
        with open(path, "rb") as f:
            data = f.read()
        pos = 0
        while pos + 20 <= len(data):
            magic, length, _seq, _crc = struct.unpack_from("<IIQI", data, pos)
            if magic != 0x4C50534F or pos + 20 + length > len(data):
                break
            p = pos + 20
            kind = data[p]
            q = p + 9
            for _ in range(2):  # event, tag
                (m,) = struct.unpack_from("<I", data, q)
                q += 4 + m
            if kind == 2:
                values.add(struct.unpack_from("<i", data, q)[0])
            pos += 20 + length
    return values


def spool_folders(root):
    """The spool folders under root that a store made (they hold its id)."""
    if not root or not os.path.isdir(root):
        return []
    return sorted(f for f in os.listdir(root) if os.path.exists(os.path.join(root, f, "id")))


class Run:
    """One host run as its log tells it."""

    def __init__(self, path, close_wait):
        self.path, self.close_wait = path, close_wait
        self.results = {}  # value => 'T' | 'F' | 'X'
        self.ms = {}  # value => ms since start
        self.msgs = {}  # value => text said with it
        self.longest_us = 0
        self.longest_value = None
        self.init = None  # (ok, us, text)
        self.close = None  # (result, us, text)
        self.order = []
        self.first = None
        with open(path, "rb") as f:
            for raw in f:
                if not raw.endswith(b"\n"):
                    continue  # the line a kill cut
                line = raw.decode("gbk", "replace").rstrip("\n")
                head, _, rest = line.partition(" ")
                if head == "start":
                    words = rest.split(" ")
                    if "first" in words:
                        self.first = int(words[words.index("first") + 1])
                elif head == "init":
                    ok, us, text = (rest.split(" ", 2) + ["", ""])[:3]
                    self.init = (ok, int(us), text)
                elif head == "close":
                    r, us, text = (rest.split(" ", 2) + ["", ""])[:3]
                    self.close = (r, int(us), text)
                elif head == "msg":
                    v, _, text = rest.partition(" ")
                    self.msgs[int(v)] = text
                elif head.lstrip("-").isdigit():
                    v, (r, us, ms) = int(head), rest.split(" ")
                    self.results[v] = r
                    self.ms[v] = int(ms)
                    self.order.append(v)
                    if int(us) > self.longest_us:
                        self.longest_us, self.longest_value = int(us), v
        self.killed = self.close is None

    def in_flight(self, grace_s):
        """The values handed over in the last grace_s before a kill."""
        if not self.killed or not self.order:
            return set()
        last = self.ms[self.order[-1]]
        return {v for v in self.order if self.ms[v] >= last - grace_s * 1000}

    def cut_short(self):
        """The value of the call a kill cut short, whose line never came."""
        if not self.killed or not self.init or self.init[0] != "T":
            return set()
        return {self.order[-1] + 1} if self.order else {self.first} if self.first is not None else set()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--name", required=True)
    ap.add_argument("--prefix", required=True)
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--pg", metavar="CONN_FILE")
    src.add_argument("--mariadb", metavar="CONN_FILE")
    src.add_argument("--sqlite", metavar="DB_FILE")
    src.add_argument("--text", metavar="FOLDER")
    ap.add_argument("--log", action="append", required=True, metavar="LOG[:CLOSE_WAIT_S]")
    ap.add_argument("--spool", metavar="ROOT")
    ap.add_argument("--results", metavar="TSV", help="append the table row here")
    ap.add_argument("--max-call-ms", type=float, default=1000)
    ap.add_argument("--kill-grace-s", type=float, default=1.0)
    ap.add_argument("--allow-false", action="store_true", help="FALSE rows are no failure")
    ap.add_argument("--expect-false", action="store_true",
                    help="some row must be FALSE, the first with a text, and TRUE rows must follow")
    ap.add_argument("--expect-rejected", action="store_true", help="some TRUE row must be in a rejected file")
    ap.add_argument("--no-rejected", action="store_true",
                    help="no TRUE row may be in a rejected file: a fault of the table keeps rows waiting")
    ap.add_argument("--note", default="", help="what the drill did, for the details")
    ap.add_argument("--failover-s", default="-", help="seconds from a node's loss to the first row committed after it")
    ap.add_argument("--problem", action="append", default=[], help="a failure the drill itself saw")
    a = ap.parse_args()

    runs = []
    for entry in a.log:
        path, _, wait = entry.rpartition(":") if ":" in entry else (entry, "", "")
        runs.append(Run(path, float(wait) if wait else 5.0))

    results, in_flight, cut_short = {}, set(), set()
    for r in runs:
        overlap = set(results) & set(r.results)
        if overlap:
            print("check: %s: %d values handed over twice across runs" % (a.name, len(overlap)), file=sys.stderr)
            return 2
        results.update(r.results)
        in_flight |= r.in_flight(a.kill_grace_s)
        cut_short |= r.cut_short()

    problems = list(a.problem)
    try:
        if a.text:
            found, sets = text_values(a.text, a.prefix)
        else:
            db = drilldb.open_database(pg=a.pg, mariadb=a.mariadb, sqlite=a.sqlite)
            found, sets = drilldb.stored_values(db, a.prefix)
    except RuntimeError as e:
        found, sets = collections.Counter(), 0
        problems.append("cannot read the record sets: %s" % e)
    rejected, rejected_rows, rejected_files = rejected_values(a.spool)
    spooled = spooled_values(a.spool)
    folders = spool_folders(a.spool)

    true = {v for v, c in results.items() if c == "T"}
    false = {v for v, c in results.items() if c == "F"}
    raised = {v for v, c in results.items() if c == "X"}
    stored = set(found)
    missing = true - stored - set(rejected)
    lost_at_kill = missing & in_flight
    missing -= lost_at_kill
    duplicated = {v for v, n in found.items() if n > 1} | {v for v, n in rejected.items() if n > 1} | (
        stored & set(rejected))
    found_false = (stored | set(rejected)) & (false | raised)
    foreign = (stored | set(rejected)) - set(results) - cut_short
    rejected_true = set(rejected) & true
    longest_us = max([r.longest_us for r in runs] + [r.init[1] for r in runs if r.init] + [0])
    longest_close_us = max([r.close[1] for r in runs if r.close] + [0])

    if missing:
        problems.append("%d TRUE rows missing (first %s)" % (len(missing), sorted(missing)[:5]))
        still = missing & spooled
        if still:
            problems.append("  of them %d still in the spool's segments: the backlog did not drain" % len(still))
    if duplicated:
        problems.append("%d values stored more than once (first %s)" % (len(duplicated), sorted(duplicated)[:5]))
    if found_false:
        problems.append("%d rows stored after FALSE or a raise (first %s)" % (len(found_false), sorted(found_false)[:5]))
    if len(folders) > 1:
        problems.append("the runs used %d spools (%s): their connection strings named different folders" % (
            len(folders), ", ".join(folders)))
    if foreign:
        problems.append("%d stored values no host handed over" % len(foreign))
    if raised:
        problems.append("%d calls raised" % len(raised))
    if false and not (a.allow_false or a.expect_false):
        problems.append("%d rows FALSE" % len(false))
    if longest_us > a.max_call_ms * 1000:
        which = max(runs, key=lambda r: max(r.longest_us, r.init[1] if r.init else 0))
        problems.append("a call took %.0f ms (over %.0f; %s)" % (longest_us / 1000, a.max_call_ms,
                                                                os.path.basename(which.path)))
    for r in runs:
        if r.init and r.init[0] != "T":
            problems.append("%s: InitializeData FALSE: %s" % (os.path.basename(r.path), r.init[2]))
        if r.close and r.close[1] > (r.close_wait + 2) * 1e6:
            problems.append("%s: Close took %.1f s, Close Wait %g s" % (os.path.basename(r.path), r.close[1] / 1e6,
                                                                     r.close_wait))
        if r.close and r.close[0] != "T":
            problems.append("%s: Close %s: %s" % (os.path.basename(r.path), r.close[0], r.close[2]))
    if a.expect_false:
        order = [v for r in runs for v in r.order]
        f_at = [i for i, v in enumerate(order) if results[v] == "F"]
        if not f_at:
            problems.append("no row was refused: the spool never filled")
        else:
            v = order[f_at[0]]
            text = next((r.msgs.get(v) for r in runs if v in r.msgs), "")
            if not text:
                problems.append("the first FALSE row (%d) came without a text" % v)
            if not any(results[w] == "T" for w in order[f_at[-1] + 1:]):
                problems.append("no TRUE row after the last FALSE: the store did not take rows again")
    if a.no_rejected and rejected_true:
        problems.append("%d TRUE rows went to the rejected file instead of waiting (first %s)" % (
            len(rejected_true), sorted(rejected_true)[:5]))
    if a.expect_rejected and not rejected_true:
        problems.append("no TRUE row in a rejected file: the database refused nothing, or it was not told")

    verdict = "FAIL" if problems else "pass"
    row = [a.name, len(results), len(true), sum(found.values()), len(missing), len(duplicated),
           "%.1f" % (longest_us / 1000), len(false), len(found_false), len(rejected_true), len(lost_at_kill),
           "%.1f" % (longest_close_us / 1e6), a.failover_s, verdict]
    if a.results:
        new = not os.path.exists(a.results)
        with open(a.results, "a", encoding="utf-8") as f:
            if new:
                f.write("\t".join(HEADER) + "\n")
            f.write("\t".join(str(x) for x in row) + "\n")

    print("%s: %s" % (a.name, verdict))
    if a.note:
        print("  " + a.note)
    print("  handed %d: TRUE %d, FALSE %d, raised %d; found %d rows in %d record sets; rejected file: %d rows "
          "in %d files (%d TRUE); lost in the last %.1f s before a kill: %d" % (
              len(results), len(true), len(false), len(raised), sum(found.values()), sets, rejected_rows,
              rejected_files, len(rejected_true), a.kill_grace_s, len(lost_at_kill)))
    for r in runs:
        said = [t for t in r.msgs.values() if t]
        print("  %s: %d calls, longest %.1f ms%s; init %s %.1f ms; %s; %d texts%s" % (
            os.path.basename(r.path), len(r.order), r.longest_us / 1000,
            " (value %d)" % r.longest_value if r.longest_value is not None else "",
            r.init[0] if r.init else "?", (r.init[1] / 1000) if r.init else 0,
            "killed" if r.killed else "close %s %.2f s %s" % (r.close[0], r.close[1] / 1e6, r.close[2]),
            len(said), (", first: " + said[0][:160]) if said else ""))
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


HEADER = ["drill", "handed", "TRUE", "found", "missing", "duplicated", "longest_ms", "FALSE", "found_FALSE",
          "rejected", "lost_at_kill", "close_s", "failover_s", "verdict"]

if __name__ == "__main__":
    sys.exit(main())
