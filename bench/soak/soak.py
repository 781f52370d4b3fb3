#!/usr/bin/env python3
"""Soak test of tagmark-server on loopback.

Holds CONNECTIONS concurrent clients for SECONDS. Nine in ten send
well-formed requests one after another and check every reply; the tenth
sends random bytes, an oversized header, a header at one byte per second,
or nothing at all, or a burst of requests whose replies it leaves unread for
two seconds (greedy), or a burst after which it shuts down its sending side
(half-closed). A client the server drops connects again; a burst client
connects again once it has every reply. Beside them, TRICKLING clients send
a byte every 3 s and never a whole request in time, and GREEDY ones send
20,000 requests each and never read a reply, reconnecting once the server
drops them. At the end: every well-formed request was answered, the server
still runs and serves a new client, idle and trickling clients were dropped
in time, and its peak memory (VmHWM) stayed under a bound.

  soak.py [--server build/bin/tagmark-server] [--connections 1000] [--seconds 30]
          [--trickling 1000] [--greedy 3000]
"""
import argparse
import os
import random
import resource
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import time

IDLE_TIMEOUT = 5  # seconds, given to the server
FRAME_TIMEOUT = 10  # seconds, the server's default
MAX_HWM_KB = 96 * 1024  # the server's 64 MiB queue limit and what it runs on
TRICKLE_GAP = 3.0  # seconds between the bytes of a trickling client
HOG_REQUESTS = 20000  # sent by each greedy client that never reads
KINDS = ("random", "oversized", "slow", "idle", "greedy", "halfclose")
BURST = {"greedy": 2000, "halfclose": 500}  # requests in one burst
GREEDY_WAIT = 2.0  # seconds a greedy client leaves its replies unread
VERSION_TEXT = "v" * 4000
HOG_BURST = b"".join(struct.pack("<BBHI", 1, i & 255, 0, 8) for i in range(HOG_REQUESTS))


def packet(ptype, pid, payload=b"", length=None):
    return struct.pack("<BBHI", ptype, pid, 0, 8 + len(payload) if length is None else length) + payload


class Client:
    def __init__(self, soak, number, kind=None):
        self.soak = soak
        self.number = number
        self.kind = kind or ("good" if number % 10 != 9 else KINDS[(number // 10) % len(KINDS)])
        self.connect()

    def connect(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.kind in ("halfclose", "hog"):
            # A small receive buffer and small segments keep the server's send
            # buffer small: replies are still queued in the server when it
            # sees the end of the input.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", self.soak.port))
        self.out = b""
        self.inbox = b""
        self.expected = None  # (type, id, payload) of the reply awaited
        self.opened = time.monotonic()
        self.next_byte = self.opened
        self.soak.sel.register(self.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, self)
        self.registered = True
        self.start()
        self.update()

    def start(self):
        rnd = self.soak.rnd
        if self.kind == "good":
            self.send_request()
        elif self.kind == "random":
            self.out = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 4096)))
        elif self.kind == "oversized":
            self.out = packet(rnd.choice((1, 3, 11)), 1, length=rnd.choice((5001, 6000, 0xFFFFFFFF)))
        elif self.kind == "slow":
            self.trickle = packet(1, 1)
            self.expected = (2, 1, None)
        elif self.kind == "trickling":
            # A byte every TRICKLE_GAP: the ping would take 33 s to arrive.
            self.trickle = packet(11, 1, struct.pack("<I", 0xDEADBEEF))
            self.next_byte = self.opened + rnd.random() * TRICKLE_GAP
        elif self.kind == "hog":
            self.out = memoryview(HOG_BURST)
        elif self.kind in BURST:
            self.burst = []
            self.got = 0
            self.shut = False
            for i in range(BURST[self.kind]):
                if self.kind == "greedy" or i % 2 == 0:
                    self.out += packet(1, i & 255)
                    self.burst.append((2, i & 255, None))
                else:
                    payload = struct.pack("<I", 0xDEADBEEF) + os.urandom(rnd.randint(0, 32))
                    self.out += packet(11, i & 255, payload)
                    self.burst.append((12, i & 255, payload))
            self.soak.sent += len(self.burst)
            self.read_from = self.opened + (GREEDY_WAIT if self.kind == "greedy" else 0)

    def send_request(self):
        rnd = self.soak.rnd
        pid = rnd.randint(0, 255)
        ptype = rnd.choice((1, 3, 11))
        if ptype == 11:
            payload = struct.pack("<I", 0xDEADBEEF) + os.urandom(rnd.randint(0, 64))
            self.out += packet(11, pid, payload)
            self.expected = (12, pid, payload)
        else:
            self.out += packet(ptype, pid)
            self.expected = (ptype + 1, pid, None)
        self.soak.sent += 1

    def tick(self, now):
        if self.kind == "slow" and self.trickle and now >= self.next_byte:
            self.out += self.trickle[:1]
            self.trickle = self.trickle[1:]
            self.next_byte = now + 1.0
            if not self.trickle:
                self.soak.sent += 1
        elif self.kind == "trickling" and self.trickle and now >= self.next_byte:
            self.out += self.trickle[:1]
            self.trickle = self.trickle[1:]
            self.next_byte = now + TRICKLE_GAP
        elif self.kind == "hog" and now - self.opened > IDLE_TIMEOUT + 2:
            # It never reads, so it never sees the server drop it: it starts
            # again once the server must have.
            self.soak.hog_rounds += 1
            return self.finish()
        self.update()

    def update(self):
        if self.sock is None:
            return
        if self.kind == "hog":
            reading = False
        else:
            reading = self.kind not in BURST or time.monotonic() >= self.read_from
        events = (selectors.EVENT_READ if reading else 0) | (selectors.EVENT_WRITE if self.out else 0)
        if events and self.registered:
            self.soak.sel.modify(self.sock, events, self)
        elif events:
            self.soak.sel.register(self.sock, events, self)
        elif self.registered:
            self.soak.sel.unregister(self.sock)
        self.registered = bool(events)

    def on_event(self, mask):
        if mask & selectors.EVENT_WRITE and self.out:
            try:
                n = self.sock.send(self.out)
                self.out = self.out[n:]
                if self.kind == "hog" and not self.out:
                    self.out = b""
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                return self.closed()
            if self.kind == "halfclose" and not self.out and not self.shut:
                self.sock.shutdown(socket.SHUT_WR)
                self.shut = True
        if mask & selectors.EVENT_READ:
            try:
                data = self.sock.recv(65536)
            except (BlockingIOError, InterruptedError):
                data = None
            except OSError:
                return self.closed()
            if data == b"":
                return self.closed()
            if data:
                self.inbox += data
                self.take_replies()
        self.update()

    def take_replies(self):
        if self.kind in ("random", "oversized", "trickling", "hog"):
            # Random bytes may happen to hold a request; its answer is no news.
            self.inbox = b""
            return
        if self.kind in BURST:
            return self.take_burst_replies()
        while len(self.inbox) >= 8:
            ptype, pid, _, length = struct.unpack_from("<BBHI", self.inbox)
            if len(self.inbox) < length:
                return
            body, self.inbox = self.inbox[8:length], self.inbox[length:]
            if self.expected is None or (ptype, pid) != self.expected[:2] or (
                self.expected[2] is not None and body != self.expected[2]
            ):
                self.soak.fail(f"client {self.number} ({self.kind}): unexpected reply {ptype}/{pid}")
                continue
            self.expected = None
            self.soak.answered += 1
            if self.kind == "slow":
                self.soak.slow_answered += 1
            if self.kind == "good" and not self.soak.stopping:
                self.send_request()

    def take_burst_replies(self):
        while len(self.inbox) >= 8 and self.got < len(self.burst):
            ptype, pid, _, length = struct.unpack_from("<BBHI", self.inbox)
            if len(self.inbox) < length:
                return
            body, self.inbox = self.inbox[8:length], self.inbox[length:]
            want = self.burst[self.got]
            if (ptype, pid) != want[:2] or (want[2] is not None and body != want[2]):
                self.soak.fail(f"client {self.number} ({self.kind}): reply {self.got} is {ptype}/{pid}")
            self.got += 1
            self.soak.answered += 1
        if self.got == len(self.burst) and self.kind == "greedy":
            self.soak.bursts[self.kind] += 1
            self.finish()

    def finish(self):
        """Closes on its own side and, unless the soak ends, starts again."""
        if self.registered:
            self.soak.sel.unregister(self.sock)
        self.sock.close()
        self.sock = None
        if not self.soak.stopping:
            self.connect()

    def awaiting(self):
        """A whole request is out and its reply has not come yet."""
        if self.sock is None:
            return False
        if self.kind in BURST:
            return self.got < len(self.burst)
        if self.expected is None:
            return False
        return self.kind == "good" or (self.kind == "slow" and not self.trickle)

    def closed(self):
        if self.registered:
            self.soak.sel.unregister(self.sock)
        self.sock.close()
        lived = time.monotonic() - self.opened
        if self.awaiting():
            self.soak.fail(f"client {self.number} ({self.kind}) dropped with a request unanswered")
        if self.kind == "idle":
            self.soak.idle_dropped += 1
            if lived > IDLE_TIMEOUT + 3:
                self.soak.fail(f"idle client {self.number} kept for {lived:.1f} s")
        elif self.kind == "trickling":
            self.soak.trickling_dropped += 1
            if lived > FRAME_TIMEOUT + 4:
                self.soak.fail(f"trickling client {self.number} kept for {lived:.1f} s")
        elif self.kind in ("random", "oversized"):
            self.soak.bad_dropped += 1
        elif self.kind == "halfclose" and self.got == len(self.burst):
            self.soak.bursts[self.kind] += 1
        if not self.soak.stopping:
            self.soak.reconnects += 1
            self.connect()
        else:
            self.sock = None


class Soak:
    def __init__(self, args):
        self.args = args
        self.rnd = random.Random(1)
        self.sel = selectors.DefaultSelector()
        self.failures = []
        self.sent = self.answered = self.slow_answered = 0
        self.idle_dropped = self.bad_dropped = self.reconnects = 0
        self.trickling_dropped = self.hog_rounds = 0
        self.bursts = {kind: 0 for kind in BURST}
        self.stopping = False

    def fail(self, text):
        if len(self.failures) < 20:
            print("FAIL:", text, file=sys.stderr)
        self.failures.append(text)

    def start_server(self):
        self.output = tempfile.TemporaryFile(mode="w+")
        self.server = subprocess.Popen(
            [self.args.server, "--port", "0", "--idle-timeout", str(IDLE_TIMEOUT),
             # Long, so that a greedy burst's replies run far past what the
             # server queues for one client.
             "--version-text", VERSION_TEXT],
            stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.output.seek(0)
            first = self.output.readline()
            if first.startswith("listening on 127.0.0.1:"):
                self.port = int(first.strip().rsplit(":", 1)[1])
                return
            time.sleep(0.05)
        sys.exit("the server did not start")

    def peak_memory_kb(self):
        with open(f"/proc/{self.server.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return -1

    def run(self):
        self.start_server()
        started = time.monotonic()
        clients = [Client(self, n) for n in range(self.args.connections)]
        number = self.args.connections
        for kind, count in (("trickling", self.args.trickling), ("hog", self.args.greedy)):
            clients += [Client(self, number + i, kind) for i in range(count)]
            number += count
        end = started + self.args.seconds
        while time.monotonic() < end:
            for key, mask in self.sel.select(timeout=0.2):
                key.data.on_event(mask)
            now = time.monotonic()
            for client in clients:
                if client.sock is not None:
                    client.tick(now)
        # Let the requests in flight be answered, then close.
        self.stopping = True
        drain = time.monotonic() + 10
        while time.monotonic() < drain and any(c.awaiting() for c in clients):
            for key, mask in self.sel.select(timeout=0.2):
                key.data.on_event(mask)
            for client in clients:
                if client.sock is not None and client.kind in BURST:
                    client.update()
        for client in clients:
            if client.awaiting():
                self.fail(f"client {client.number}: request unanswered at the end")
        concurrent = sum(1 for c in clients if c.sock is not None)
        hwm = self.peak_memory_kb()
        alive = self.server.poll() is None
        for client in clients:
            if client.sock is not None:
                if client.registered:
                    self.sel.unregister(client.sock)
                client.sock.close()
        served_after = self.check_fresh_client()
        self.server.terminate()
        self.server.wait(10)

        print(f"connections held:      {self.args.connections} for {self.args.seconds} s "
              f"({concurrent} open at the end)")
        print(f"requests answered:     {self.answered} of {self.sent} sent "
              f"({self.answered / self.args.seconds:.0f}/s)")
        print(f"slow headers answered: {self.slow_answered}")
        print(f"bursts answered whole: {self.bursts['greedy']} greedy ({BURST['greedy']} requests each), "
              f"{self.bursts['halfclose']} half-closed ({BURST['halfclose']} each)")
        print(f"bad clients dropped:   {self.bad_dropped}, idle clients dropped: {self.idle_dropped}, "
              f"reconnects: {self.reconnects}")
        print(f"trickling clients:     {self.args.trickling}, dropped {self.trickling_dropped} times "
              f"(each within {FRAME_TIMEOUT + 4} s)")
        print(f"greedy clients:        {self.args.greedy}, {HOG_REQUESTS} requests each, "
              f"{self.hog_rounds} rounds")
        print(f"server peak memory:    VmHWM {hwm} kB (bound {MAX_HWM_KB} kB)")
        print(f"server still up:       {'yes' if alive and served_after else 'NO'}")
        if not alive or not served_after:
            self.fail("the server did not survive")
        if hwm < 0 or hwm > MAX_HWM_KB:
            self.fail(f"peak memory {hwm} kB")
        if self.idle_dropped == 0:
            self.fail("no idle client was dropped")
        if self.args.trickling and self.trickling_dropped == 0:
            self.fail("no trickling client was dropped")
        if self.slow_answered == 0:
            self.fail("no slow header was answered")
        for kind, count in self.bursts.items():
            if count == 0:
                self.fail(f"no {kind} burst was answered whole")
        if self.sent != self.answered:
            self.fail(f"{self.sent - self.answered} requests unanswered")
        print("soak:", "FAILED" if self.failures else "passed")
        return 1 if self.failures else 0

    def check_fresh_client(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as sock:
                sock.sendall(packet(1, 7))
                reply = b""
                while len(reply) < 8:
                    chunk = sock.recv(4096)
                    if not chunk:
                        return False
                    reply += chunk
                return reply[0] == 2 and reply[1] == 7
        except OSError:
            return False


def raise_open_files(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= wanted:
        return
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(hard, wanted)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < wanted:
        sys.exit(f"cannot raise the open-files limit to {wanted}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=os.path.join(here, "..", "..", "build", "bin", "tagmark-server"))
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--trickling", type=int, default=1000)
    parser.add_argument("--greedy", type=int, default=3000)
    args = parser.parse_args()
    if not 1 <= args.connections <= 5000 or not 1 <= args.seconds <= 600:
        sys.exit("connections must be 1 to 5000 and seconds 1 to 600")
    if not 0 <= args.trickling <= 5000 or not 0 <= args.greedy <= 5000:
        sys.exit("trickling and greedy clients must be 0 to 5000")
    # Client sockets here, their peers in the server (which inherits this).
    raise_open_files(args.connections + args.trickling + args.greedy + 1024)
    sys.exit(Soak(args).run())


if __name__ == "__main__":
    main()
