#!/usr/bin/env python3
"""Two updaters on one board: the one that holds the updater lock writes, the other is refused at
once naming it, the history says so, and the flash holds the one capsule installed.

    update_lock_test.py ROM_DIR NATIVE_UPDATE WINDOWS_UPDATE WINDOWS_KESTREL

The first updater is held still between two of its steps, outside any board request: its standard
output is a pipe that is full until the test drains it, so the second one meets the lock without
any timing. A lock file left by a process that died is taken over.
"""
import fcntl
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

ROM_DIR, NATIVE, WINDOWS, KESTREL = sys.argv[1:5]
del sys.argv[1:]
F_SETPIPE_SZ = 1031
UPDATERS = {"native": [NATIVE], "Wine": ["wine", WINDOWS]}
SYSTEMS = {"native": "Linux", "Wine": "Windows"}


class UpdaterLock(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.board = os.path.join(self.work.name, "board")
        self.home = os.path.join(self.work.name, "home")
        os.mkdir(self.board)
        os.mkdir(self.home)
        self.env = dict(os.environ, BOARD_STATE_DIR=self.board, KESTREL_UPDATE_STATE=self.home,
                        BOARD_SET="flash.rom_image=" + os.path.join(ROM_DIR, "board.rom"))
        self.env.pop("BOARD_ACCESS_LOG", None)

    def tearDown(self):
        self.work.cleanup()

    def run_updater(self, kind, *args):
        return subprocess.run(UPDATERS[kind] + ["--no-progress"] + list(args), env=self.env, capture_output=True,
                              text=True, timeout=300)

    def lock_record(self):
        try:
            with open(os.path.join(self.board, "update.lock")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # The holder, started with a full pipe as its standard output: it blocks at its first flush,
    # after the check, holding the lock. Returns the process and a function that lets it go on.
    def held_updater(self, kind, capsule):
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        os.set_blocking(write_end, False)
        try:
            while True:
                os.write(write_end, b"\n" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        holder = subprocess.Popen(UPDATERS[kind] + ["--no-progress", "update", capsule], env=self.env,
                                  stdout=write_end, stderr=subprocess.PIPE, text=True)
        os.close(write_end)
        deadline = time.monotonic() + 180
        while '"program":"update"' not in self.lock_record():
            self.assertIsNone(holder.poll(), "the holder ended before it held the lock")
            self.assertLess(time.monotonic(), deadline, "the holder never took the lock")
            time.sleep(0.1)
        output = []

        def drain():
            while chunk := os.read(read_end, 1 << 20):
                output.append(chunk)

        def go_on():
            reader = threading.Thread(target=drain)
            reader.start()
            _, err = holder.communicate(timeout=300)
            reader.join()
            os.close(read_end)
            return holder.returncode, b"".join(output).decode(errors="replace").strip(), err
        return holder, go_on

    def history(self):
        with open(os.path.join(self.home, "history.jsonl")) as f:
            return [json.loads(line) for line in f]

    def installed(self, kind="native"):
        out = self.run_updater(kind, "info", "--json")
        return json.loads(out.stdout)["installed"]["version"]

    def dashboard_update(self, capsule):
        server = subprocess.Popen(["wine", KESTREL, "serve", "--port", "0"], env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        try:
            url = server.stdout.readline().strip()
            threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
            base, token = url.split("/?token=")
            with open(capsule, "rb") as f:
                request = urllib.request.Request(base + "/api/v1/firmware/update?allowReinstall=1", data=f.read(),
                                                 headers={"X-Kestrel-Token": token,
                                                          "Content-Type": "application/octet-stream"})
            try:
                with urllib.request.urlopen(request, timeout=120) as answer:
                    return answer.status, json.load(answer).get("error", "")
            except urllib.error.HTTPError as e:
                return e.code, json.load(e).get("error", "")
        finally:
            server.terminate()
            server.wait(timeout=60)

    def test_the_second_updater_is_refused_and_the_first_installs(self):
        newer, current = (os.path.join(ROM_DIR, name) for name in ("board-newer.cap", "board.cap"))
        cases = [("native", "native"), ("native", "dashboard"), ("native", "Wine"), ("Wine", "native")]
        for holder_kind, second in cases:
            with self.subTest(holder=holder_kind, second=second):
                self.tearDown()
                self.setUp()
                holder, go_on = self.held_updater(holder_kind, newer)
                pattern = r"another update is running on this board: update, process \d+ \(%s\), since \d{4}-" % \
                    SYSTEMS[holder_kind]
                if second == "dashboard":
                    status, error = self.dashboard_update(current)
                    self.assertEqual(status, 409)
                    self.assertRegex(error, pattern)
                else:
                    refused = self.run_updater(second, "update", "--allow-reinstall", current)
                    self.assertEqual(refused.returncode, 1, refused.stderr)
                    self.assertRegex(refused.stderr, "(?m)^update: " + pattern)
                    self.assertNotIn("successfully", refused.stdout)
                status, out, err = go_on()
                self.assertEqual(status, 0, out + err)
                self.assertIn("BIOS update successfully completed.", out)
                entries = self.history()
                self.assertEqual([(e["code"], e["capsule"]["version"]) for e in entries],
                                 [("refused", "01.04"), ("0x00000000", "01.05")])
                self.assertRegex(entries[0]["message"], "^refused by the updater: " + pattern)
                self.assertEqual(entries[1]["after"]["version"], "01.05")
                self.assertEqual(self.installed(), "01.05")
                verify = self.run_updater("native", "verify", newer)
                self.assertEqual(verify.returncode, 0, verify.stdout)
                self.assertEqual(self.lock_record(), "")

    def test_a_lock_left_by_a_dead_updater_is_taken_over(self):
        for kind in ("native", "Wine"):
            with self.subTest(kind=kind):
                self.tearDown()
                self.setUp()
                with open(os.path.join(self.board, "update.lock"), "w") as f:
                    f.write('{"pid":999999,"program":"update","since":"2027-01-01T00:00:00Z","system":"Linux"}\n')
                done = self.run_updater(kind, "update", os.path.join(ROM_DIR, "board-newer.cap"))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertRegex(done.stdout, r"update: the updater lock left by update, process 999999 \(Linux\), "
                                              r"since 2027-01-01T00:00:00Z, which ended without releasing it")
                self.assertEqual(self.installed(), "01.05")


if __name__ == "__main__":
    unittest.main(verbosity=2)
