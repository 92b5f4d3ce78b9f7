#!/usr/bin/env python3
"""`kestrel serve` under abuse: idle and slow connections, oversized requests, a long load.

    limits_test.py ROM_DIR KESTREL_COMMAND...

KESTREL_COMMAND is the native tool or `wine kestrel.exe`; ROM_DIR holds the board images the rom
preset builds. Every case talks plain sockets to a server on a fresh board; the timeouts are
generous, since the machine may be loaded.
"""
import http.client
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROM_DIR, KESTREL = sys.argv[1], sys.argv[2:]
del sys.argv[1:]
# Under Wine a request costs about ten times as much: fewer of them a round.
ROUND = 200 if KESTREL[0] == "wine" else 400
CAPSULE = 0x1001000
SMALL_BODY = 0x10000
# A leak must still show: a small quarantine so that freed memory is given back, leaks reported
# at the exit.
ASAN = "detect_leaks=1:quarantine_size_mb=4:malloc_context_size=4"


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def status_of(s):
    """The status of the answer read from socket S; None when it closed without one."""
    answer = b""
    while b"\r\n" not in answer:
        more = s.recv(4096)
        if not more:
            break
        answer += more
    match = re.match(rb"^HTTP/1\.[01] (\d{3}) ", answer)
    return int(match.group(1)) if match else None


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


class Server:
    """One `kestrel serve --port 0`, its request log read as it comes."""

    def __init__(self, work, descriptors=None, settings=""):
        state = os.path.join(work, "state")
        os.makedirs(state, exist_ok=True)
        env = dict(os.environ, BOARD_STATE_DIR=state, KESTREL_UPDATE_STATE=state, ASAN_OPTIONS=ASAN, BOARD_SET=settings)
        self.history = os.path.join(state, "history.jsonl")
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))) if descriptors else None
        self.process = subprocess.Popen(KESTREL + ["serve", "--port", "0"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, preexec_fn=limit)
        url = self.process.stdout.readline().strip()
        assert re.match(r"^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}$", url), url
        self.port = int(url.split(":")[2].split("/")[0])
        self.token = url.rsplit("=", 1)[1]
        self.host = "127.0.0.1:%d" % self.port
        self.log, self.errors = [], []
        self.readers = [threading.Thread(target=lambda: self.log.extend(self.process.stdout), daemon=True),
                        threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True)]
        for reader in self.readers:
            reader.start()

    def get(self, path, timeout=60):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("GET", path)
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def raw(self, head, body=b"", timeout=60):
        """Sends HEAD (the request line and headers) and BODY, and returns the answer's status."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            try:
                s.sendall(head.encode() + b"\r\n\r\n" + body)
            except OSError:
                pass  # refused before all was read: the answer is there all the same
            return status_of(s)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """SIGINT, as Ctrl-C sends it; the exit status, once all the server wrote is read (its last
        lines, a leak report among them, may still be in the pipes when it exits)."""
        self.process.send_signal(signal.SIGINT)
        status = self.process.wait(timeout=120)
        for reader in self.readers:
            reader.join(timeout=60)
        return status


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_stream(server):
    """A sensor stream that sends an event a minute: the socket and the answer's status."""
    s = socket.create_connection(("127.0.0.1", server.port), timeout=60)
    s.sendall(b"GET /api/v1/sensors/stream?interval=60000 HTTP/1.1\r\nHost: %s\r\n\r\n" % server.host.encode())
    return s, status_of(s)


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.hard = raise_descriptor_limit()
        cls.server = Server(cls.work.name)

    @classmethod
    def tearDownClass(cls):
        if cls.server.alive():
            cls.server.process.kill()
            cls.server.process.wait()
        cls.work.cleanup()

    def test_idle_and_slow_clients_leave_room_for_a_real_request(self):
        self.assertGreater(self.hard, 1100, "the descriptor limit allows too few connections for this test")
        idle = []
        for _ in range(1000):
            idle.append(socket.create_connection(("127.0.0.1", self.server.port), timeout=60))
        stop = threading.Event()
        ended = []

        # Headers one byte a second: the server must not wait for them for good.
        def slow():
            request = b"GET /api/v1/fans HTTP/1.1\r\nHost: %s\r\nX-Padding: %s\r\n\r\n" % (
                self.server.host.encode(), b"x" * 60)
            try:
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
                    for byte in request:
                        if stop.is_set():
                            return
                        s.sendall(bytes([byte]))
                        time.sleep(1)
            except OSError:
                ended.append(True)  # closed by the server
        slow_clients = [threading.Thread(target=slow, daemon=True) for _ in range(20)]
        for t in slow_clients:
            t.start()
        time.sleep(2)
        try:
            status, body = self.server.get("/api/v1/fans", timeout=30)
            self.assertEqual(status, 200)
            self.assertIn(b'"fans"', body)
            # The slow clients are cut off well before their headers are complete (80 s).
            deadline = time.time() + 60
            while len(ended) < 20 and time.time() < deadline:
                time.sleep(1)
            self.assertEqual(len(ended), 20)
        finally:
            stop.set()
            for s in idle:
                s.close()
        self.assertTrue(self.server.alive())
        self.assertEqual(self.server.get("/api/v1/items/Fast%20Boot")[0], 200)

    def test_a_kept_alive_connection_is_closed_once_idle(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            s.sendall(b"GET /api/v1 HTTP/1.1\r\nHost: %s\r\n\r\n" % self.server.host.encode())
            self.assertEqual(status_of(s), 200)
            start = time.time()
            while s.recv(4096):
                pass  # the rest of the answer, then the end the server puts to the idle connection
            self.assertLess(time.time() - start, 60)

    def test_oversized_requests_are_refused_per_route(self):
        host, token = self.server.host, self.server.token

        def post(path, length=None, body=b""):
            head = "POST %s HTTP/1.1\r\nHost: %s\r\nX-Kestrel-Token: %s\r\nContent-Length: %d" % (
                path, host, token, len(body) if length is None else length)
            return head, body
        cases = [
            # a body past the route's limit: only its length is sent, the body is never read
            post("/api/v1/items/Fast%20Boot", SMALL_BODY + 1) + (413,),
            post("/api/v1/profile", 1 << 20) + (413,),
            post("/api/v1/fans/1/sources", 15 << 20) + (413,),
            post("/api/v1/firmware/check", CAPSULE + 1) + (413,),
            post("/api/v1/firmware/update", 64 << 20) + (413,),
            # within the limit: the route's own answer
            post("/api/v1/items/Fast%20Boot", body=b"{") + (400,),
            post("/api/v1/firmware/check", body=bytes(CAPSULE)) + (200,),
            # the token is checked before the length
            ("POST /api/v1/firmware/check HTTP/1.1\r\nHost: %s\r\nContent-Length: %d" % (host, CAPSULE + 1), b"",
             401),
            # headers past the limit, one large or many small
            ("GET /api/v1/items HTTP/1.1\r\nHost: %s\r\nX-Big: %s" % (host, "x" * (1 << 20)), b"", 431),
            ("GET /api/v1/items HTTP/1.1\r\nHost: %s\r\n%s" % (host, "\r\n".join("X-%d: y" % i for i in range(20000))),
             b"", 431),
            # a Host missing, empty or given twice
            ("GET /api/v1/items HTTP/1.0", b"", 403),
            ("GET /api/v1/items HTTP/1.1\r\nHost:", b"", 403),
            ("GET /api/v1/items HTTP/1.1\r\nHost: evil.example:%d\r\nHost: %s" % (self.server.port, host), b"", 403),
            # a path parameter of its type only, and any fan index the board may have
            post("/api/v1/fans/12/sources", body=b'{"sources": ["CPU"]}') + (400,),
            post("/api/v1/fans/x/sources", body=b"{}") + (404,),
            ("GET /api/v1/firmware/check HTTP/1.1\r\nHost: %s" % host, b"", 405),
        ]
        for head, body, status in cases:
            self.assertEqual(self.server.raw(head, body), status, head[:90])
        self.assertTrue(self.server.alive())

    def test_event_streams_have_their_own_limit_and_end_with_their_client(self):
        streams = [open_stream(self.server) for _ in range(16)]
        self.assertEqual({status for _, status in streams}, {200})
        extra, status = open_stream(self.server)
        extra.close()
        self.assertEqual(status, 503)
        # A stream that sends nothing for a minute still notices its client leaving.
        for s, _ in streams[:4]:
            s.close()
        deadline, status = time.time() + 60, None
        while status != 200 and time.time() < deadline:
            again, status = open_stream(self.server)
            again.close()
            time.sleep(0.5)
        for s, _ in streams[4:]:
            s.close()
        self.assertEqual(status, 200)
        self.assertEqual(self.server.get("/api/v1/fans")[0], 200)

    def test_z_memory_levels_off_under_load_and_the_server_stops_cleanly(self):
        # A page's sensor stream runs throughout, at the page's fastest interval.
        stream = socket.create_connection(("127.0.0.1", self.server.port), timeout=60)
        stream.sendall(b"GET /api/v1/sensors/stream?interval=250 HTTP/1.1\r\nHost: %s\r\n\r\n" %
                       self.server.host.encode())
        events = []

        def read_events():
            try:
                events.extend(iter(lambda: stream.recv(65536), b""))
            except OSError:
                pass  # closed below
        threading.Thread(target=read_events, daemon=True).start()

        statuses = set()

        def round_of(requests, clients=4):
            def client():
                connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=120)
                for i in range(requests // clients):
                    connection.request("GET", "/api/v1/items" if i % 2 else "/api/v1/sensors")
                    answer = connection.getresponse()
                    answer.read()
                    statuses.add(answer.status)
                connection.close()
            threads = [threading.Thread(target=client) for _ in range(clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return rss_kb(self.server.process.pid)

        round_of(ROUND)  # warm-up: caches, pools, the allocator's own
        sizes = [round_of(ROUND) for _ in range(5)]
        growth = [b - a for a, b in zip(sizes, sizes[1:])]
        print("RSS after each round (KB):", sizes, "growth:", growth, file=sys.stderr)
        self.assertEqual(statuses, {200})
        # A leak of even 1 KB a request would add 200 to 400 KB a round.
        self.assertLess(growth[-1], max(sizes[0] // 100, 256), sizes)
        self.assertLess(sizes[-1] - sizes[0], max(sizes[0] // 25, 1024), sizes)
        self.assertTrue(b"".join(events).startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertGreater(b"".join(events).count(b"\ndata: {"), 10)
        stream.shutdown(socket.SHUT_RDWR)
        stream.close()
        # Ctrl-C (SIGINT, which Wine turns into the console's Ctrl-C) stops it through its event loop.
        self.assertEqual(self.server.stop(), 0, "".join(self.server.errors))
        self.assertIn("kestrel serve: stopped\n", self.server.errors)
        self.assertNotIn("LeakSanitizer", "".join(self.server.errors))


class StopDuringAnUpdate(unittest.TestCase):
    def test_ctrl_c_waits_for_the_update_to_finish(self):
        with tempfile.TemporaryDirectory() as work:
            server = Server(work, settings="flash.rom_image=" + os.path.join(ROM_DIR, "board.rom"))
            try:
                with open(os.path.join(ROM_DIR, "board-newer.cap"), "rb") as f:
                    capsule = f.read()
                connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
                connection.request("POST", "/api/v1/firmware/update", capsule, {"X-Kestrel-Token": server.token})
                answer = connection.getresponse()
                self.assertEqual((answer.status, b'"started": true' in answer.read()), (202, True))
                connection.close()
                self.assertEqual(server.stop(), 0, "".join(server.errors))
                self.assertEqual(server.errors[:2], ["kestrel serve: waiting for the firmware update to finish\n",
                                                     "kestrel serve: stopped\n"])
                with open(server.history) as f:
                    entry = json.loads(f.readlines()[-1])
                self.assertEqual((entry["result"], entry["after"]["version"]), (0, "01.05"))
            finally:
                if server.alive():
                    server.process.kill()


# The connections a server takes leave descriptors for the rest of the process, so that a flood of
# them neither stops it nor makes it spin.
@unittest.skipIf(KESTREL[0] == "wine", "Wine's processes keep descriptors of their own")
class FewDescriptors(unittest.TestCase):
    def test_a_flood_of_connections_on_a_low_descriptor_limit(self):
        with tempfile.TemporaryDirectory() as work:
            server = Server(work, descriptors=64)
            try:
                waiting = [socket.create_connection(("127.0.0.1", server.port), timeout=60) for _ in range(300)]
                cpu, start = cpu_seconds(server.process.pid), time.time()
                time.sleep(5)
                cpu, wall = cpu_seconds(server.process.pid) - cpu, time.time() - start
                status, _ = server.get("/api/v1/fans", timeout=60)
                for s in waiting:
                    s.close()
                print("CPU %.2f s in %.2f s with 300 connections on 64 descriptors" % (cpu, wall), file=sys.stderr)
                self.assertEqual(status, 200)
                # A loop that retried a failed accept at once would take all the time it was given.
                self.assertLess(cpu, wall / 2)
                self.assertEqual(server.stop(), 0, "".join(server.errors))
            finally:
                if server.alive():
                    server.process.kill()


if __name__ == "__main__":
    unittest.main(verbosity=2)
