#!/usr/bin/env python3
"""A TCP relay to a PostgreSQL server that can cut a connection right after
a COMMIT went through it, before the server's answer comes back: the
client is left not knowing whether its transaction is in.

  relay.py --to HOST:PORT [--listen HOST] --port-file FILE [--status FILE]
           [--cut-every K] [--cut-next N] [--max-cuts M] [--how ack|abort|mix]

It reads the frontend protocol far enough to see each message: a simple
query ('Q') whose text holds COMMIT, or an extended-protocol Parse of one
followed by its Sync, is a commit. Commit number K, 2K, ... (--cut-every),
the next N (--cut-next, and one more for each SIGUSR1) are cut, up to
--max-cuts in all (0: no limit); SIGUSR2 turns cutting off and on. A cut
forwards the commit, lets nothing the server says after it reach the
client, and closes both sides:
  ack    the server side gets an orderly end after the commit, so the
         server commits and its answer is lost;
  abort  the server side is reset at once, racing the commit;
  mix    the two by turns.
Without any cut flag it only relays (the partition drill uses it so).
The status file holds "commits N cuts M connections C", rewritten on
every change.
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading

SSL_REQUEST, GSS_REQUEST, CANCEL_REQUEST = 80877103, 80877104, 80877102


class Counters:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.commits = self.cuts = self.connections = 0
        self.armed = args.cut_next
        self.every = args.cut_every
        self.max_cuts = args.max_cuts
        self.how = args.how
        self.enabled = True
        self.status = args.status
        self.write()

    def write(self):
        if not self.status:
            return
        tmp = self.status + ".tmp"
        with open(tmp, "w") as f:
            f.write("commits %d cuts %d connections %d\n" % (self.commits, self.cuts, self.connections))
        os.replace(tmp, self.status)

    def connected(self):
        with self.lock:
            self.connections += 1
            self.write()

    def commit(self):
        """Counts a commit; the way to cut it, or None to let it through."""
        with self.lock:
            self.commits += 1
            cut = self.enabled and (self.max_cuts == 0 or self.cuts < self.max_cuts) and (
                self.armed > 0 or (self.every > 0 and self.commits % self.every == 0))
            how = None
            if cut:
                if self.armed > 0:
                    self.armed -= 1
                self.cuts += 1
                how = self.how if self.how != "mix" else ("ack" if self.cuts % 2 else "abort")
            self.write()
            return how


def is_commit(query):
    return b"COMMIT" in query.upper()


class Link:
    """One client connection and its server connection."""

    def __init__(self, client, server, counters):
        self.client, self.server, self.counters = client, server, counters
        self.lock = threading.Lock()  # held while anything is sent to the client
        self.cut = False
        self.closed = False

    def close(self, how="ack"):
        with self.lock:
            if self.closed:
                return
            self.closed = True
        try:
            if how == "abort":
                self.server.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.server.close()
            else:
                # The server reads the commit, then the end: it commits and
                # answers into nothing.
                self.server.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        for s in (self.client,):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        if how != "abort":
            threading.Timer(1.0, self.server.close).start()

    def server_to_client(self):
        try:
            while True:
                data = self.server.recv(65536)
                if not data:
                    break
                with self.lock:
                    if self.cut or self.closed:
                        continue  # after a cut commit: the answer must not arrive
                    self.client.sendall(data)
        except OSError:
            pass
        self.close()

    def client_to_server(self):
        buf = bytearray()
        startup = True  # untyped messages until the startup packet
        raw = False  # a protocol we do not read (an encrypted link): relay only
        ext_commit = False
        try:
            while True:
                data = self.client.recv(65536)
                if not data:
                    break
                if raw:
                    self.server.sendall(data)
                    continue
                buf += data
                pos, cut_at, how = 0, None, None
                while True:
                    if startup:
                        if len(buf) - pos < 8:
                            break
                        (n,) = struct.unpack_from("!I", buf, pos)
                        if n < 8 or n > 10000:
                            raw = True
                            break
                        if len(buf) - pos < n:
                            break
                        (code,) = struct.unpack_from("!I", buf, pos + 4)
                        pos += n
                        if code not in (SSL_REQUEST, GSS_REQUEST):
                            startup = False
                        continue
                    if len(buf) - pos < 5:
                        break
                    kind = buf[pos:pos + 1]
                    (n,) = struct.unpack_from("!I", buf, pos + 1)
                    if n < 4 or n > (1 << 30):
                        raw = True
                        break
                    if len(buf) - pos < 1 + n:
                        break
                    body = bytes(buf[pos + 5:pos + 1 + n])
                    pos += 1 + n
                    if kind == b"Q" and is_commit(body):
                        how = self.counters.commit()
                    elif kind == b"P" and is_commit(body):
                        ext_commit = True
                    elif kind == b"S" and ext_commit:
                        ext_commit = False
                        how = self.counters.commit()
                    if how:
                        cut_at = pos
                        break
                if raw:
                    self.server.sendall(bytes(buf))
                    buf.clear()
                    continue
                if cut_at is not None:
                    with self.lock:
                        self.cut = True
                    self.server.sendall(bytes(buf[:cut_at]))
                    self.close(how)
                    return
                if pos:
                    self.server.sendall(bytes(buf[:pos]))
                    del buf[:pos]
        except OSError:
            pass
        self.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--to", required=True, metavar="HOST:PORT")
    ap.add_argument("--listen", default="127.0.0.1")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--status")
    ap.add_argument("--cut-every", type=int, default=0)
    ap.add_argument("--cut-next", type=int, default=0)
    ap.add_argument("--max-cuts", type=int, default=0)
    ap.add_argument("--how", choices=("ack", "abort", "mix"), default="mix")
    args = ap.parse_args()
    host, _, port = args.to.rpartition(":")
    counters = Counters(args)

    def arm(*_):
        with counters.lock:
            counters.armed += 1

    def toggle(*_):
        with counters.lock:
            counters.enabled = not counters.enabled

    signal.signal(signal.SIGUSR1, arm)
    signal.signal(signal.SIGUSR2, toggle)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.listen, 0))
    listener.listen(64)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.replace(tmp, args.port_file)
    while True:
        client, _ = listener.accept()
        try:
            server = socket.create_connection((host, int(port)))
        except OSError as e:
            print("relay: cannot reach %s: %s" % (args.to, e), file=sys.stderr)
            client.close()
            continue
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        counters.connected()
        link = Link(client, server, counters)
        threading.Thread(target=link.client_to_server, daemon=True).start()
        threading.Thread(target=link.server_to_client, daemon=True).start()


if __name__ == "__main__":
    main()
