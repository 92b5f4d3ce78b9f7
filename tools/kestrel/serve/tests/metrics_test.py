#!/usr/bin/env python3
"""The board's metrics as Prometheus reads them, checked by Prometheus's own tools.

    metrics_test.py exposition ROM_DIR DOCS_DIR KESTREL_COMMAND...
    metrics_test.py server ROM_DIR DOCS_DIR KESTREL_COMMAND...

KESTREL_COMMAND is the native tool or `wine kestrel.exe`. `exposition`: GET /metrics of `kestrel
serve` and the file `kestrel metrics --textfile` writes pass `promtool check metrics`; the
server's checks apply to the route, scrapes share one sample, failed readings show no value and
count; the rules and dashboard in DOCS_DIR name only metrics the board exports. `server`: a real
Prometheus server scrapes two boards and its query API finds what each reports.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

MODE, ROM_DIR, DOCS, KESTREL = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
del sys.argv[1:]
START_TIMEOUT = 180  # a first Wine start in a fresh prefix is slow; the machine may be loaded
WINDOW_READ = re.compile(r"^port\.read 0xa[0-9a-f]{2} ", re.M)


def board_env(work, name, settings=""):
    state = os.path.join(work, name)
    os.makedirs(os.path.join(state, "updater"))
    rom = "flash.rom_image=" + os.path.join(ROM_DIR, "board.rom")
    return dict(os.environ, BOARD_STATE_DIR=state, KESTREL_UPDATE_STATE=os.path.join(state, "updater"),
                BOARD_SET=";".join(s for s in (rom, settings) if s))


class Serve:
    """A `kestrel serve --port 0` on its own board, stopped by stop()."""

    def __init__(self, env):
        self.process = subprocess.Popen(KESTREL + ["serve", "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        match = re.match(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$", line)
        assert match, "kestrel serve printed %r" % line
        self.port, self.token = int(match.group(1)), match.group(2)
        self.base = "http://127.0.0.1:%d" % self.port
        # It logs every request; a pipe nobody reads would stop it.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def get(self, path="/metrics", method="GET", headers=None):
        request = urllib.request.Request(self.base + path, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=START_TIMEOUT) as answer:
                return answer.status, answer.headers.get("Content-Type"), answer.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read().decode()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)


def promtool_check(text):
    done = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


def samples(text, family):
    """{labels text: value} of one family's samples."""
    found = {}
    for line in text.splitlines():
        match = re.match(r"^%s(\{[^}]*\})? (\S+)$" % re.escape(family), line)
        if match:
            found[match.group(1) or ""] = float(match.group(2))
    return found


def families(text):
    return set(re.findall(r"^# TYPE (\S+) ", text, re.M))


class Exposition(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kestrel-metrics-")
        cls.env = board_env(cls.work, "board")
        cls.env["BOARD_ACCESS_LOG"] = cls.access_log = os.path.join(cls.work, "access.log")
        cls.serve = Serve(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.serve.stop()
        shutil.rmtree(cls.work)

    def test_metrics_pass_promtool_with_readings_in_base_units(self):
        status, kind, text = self.serve.get(headers={"Accept": "text/plain"})
        self.assertEqual((status, kind), (200, "text/plain; version=0.0.4; charset=utf-8"))
        self.assertEqual(promtool_check(text), (0, ""))
        package = samples(text, "kestrel_temperature_celsius")['{id="06030015",sensor="CPU Package"}']
        self.assertTrue(20 < package < 100, package)  # degrees, not tenths
        rail = samples(text, "kestrel_voltage_volts")['{id="06020061",sensor="+12V"}']
        self.assertAlmostEqual(rail, 12.0, delta=0.2)  # volts, not millivolts
        self.assertEqual(samples(text, "kestrel_voltage_min_volts")['{id="06020061",sensor="+12V"}'], 10.8)
        self.assertEqual(samples(text, "kestrel_sensor_alarm")['{id="06020061",sensor="+12V"}'], 0)
        self.assertEqual(samples(text, "kestrel_fan_drive_mode")['{id="06040073",sensor="Chassis Fan 1",mode="PWM"}'], 1)
        self.assertEqual(samples(text, "kestrel_firmware_info"),
                         {'{version="01.04",date="11/02/2026",model="KESTREL K7 PRO"}': 1})
        self.assertEqual(samples(text, "kestrel_firmware_update_interrupted"), {"": 0})
        self.assertEqual(samples(text, "kestrel_firmware_update_in_progress"), {"": 0})

    def test_the_servers_checks_hold_for_metrics_but_no_token_is_asked(self):
        host = "127.0.0.1:%d" % self.serve.port
        cases = [
            ("GET", {"Host": "board.example:%d" % self.serve.port}, 403),
            ("GET", {"Host": host, "Origin": "http://elsewhere.example"}, 403),
            ("GET", {"Host": host, "Origin": "http://" + host}, 200),
            ("POST", {"Host": host}, 401),
            ("POST", {"Host": host, "X-Kestrel-Token": self.serve.token}, 405),
        ]
        for method, headers, expected in cases:
            with self.subTest(method=method, headers=headers):
                self.assertEqual(self.serve.get(method=method, headers=headers)[0], expected)

    def test_scrapes_at_once_share_one_sample(self):
        self.serve.get()  # the flash is read once, at the first scrape
        time.sleep(1.2)
        before = len(WINDOW_READ.findall(open(self.access_log).read()))
        self.serve.get()
        one = len(WINDOW_READ.findall(open(self.access_log).read())) - before
        self.assertGreaterEqual(one, 16)  # a sample reads every sensor's register(s)
        time.sleep(1.2)
        before += one
        answers = []
        threads = [threading.Thread(target=lambda: answers.append(self.serve.get()[2])) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        several = len(WINDOW_READ.findall(open(self.access_log).read())) - before
        self.assertEqual(several, one)
        readings = {json.dumps(samples(a, "kestrel_temperature_celsius"), sort_keys=True) for a in answers}
        self.assertEqual(len(readings), 1)

    def test_textfile_is_written_whole_and_passes_promtool(self):
        folder = os.path.join(self.work, "textfile")
        os.mkdir(folder)
        done = subprocess.run(KESTREL + ["metrics", "--textfile", folder], env=self.env, capture_output=True,
                              text=True, timeout=START_TIMEOUT)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
        self.assertEqual(os.listdir(folder), ["kestrel.prom"])  # no temporary file left
        text = open(os.path.join(folder, "kestrel.prom")).read()
        self.assertEqual(promtool_check(text), (0, ""))
        printed = subprocess.run(KESTREL + ["metrics"], env=self.env, capture_output=True, text=True,
                                 timeout=START_TIMEOUT).stdout
        self.assertEqual(families(printed), families(text))
        refused = subprocess.run(KESTREL + ["metrics", "--textfile", os.path.join(self.work, "missing")],
                                 env=self.env, capture_output=True, text=True, timeout=START_TIMEOUT)
        self.assertEqual(refused.returncode, 2)

    def test_an_updater_in_another_process_shows_at_the_next_scrape(self):
        updater = KESTREL[:-1] + [os.path.join(os.path.dirname(KESTREL[-1]), "update" + (".exe" if KESTREL[0] == "wine" else ""))]
        newer = os.path.join(ROM_DIR, "board-newer.cap")
        env = board_env(self.work, "updated")
        serve = Serve(env)

        def update(settings=""):
            cut = dict(env, BOARD_SET=env["BOARD_SET"] + settings)
            return subprocess.run(updater + ["--no-progress", "update", newer], env=cut, capture_output=True,
                                  text=True, timeout=START_TIMEOUT)

        try:
            serve.get()
            self.assertEqual(update(";flash.power_cut_at=99").returncode, 1)
            cut = serve.get()[2]
            resumed = update()
            done = serve.get()[2]
        finally:
            serve.stop()
        self.assertEqual(samples(cut, "kestrel_firmware_update_interrupted"), {"": 1})
        self.assertEqual(samples(cut, "kestrel_firmware_updates_total"), {'{result="0x80000030"}': 1})
        self.assertEqual(resumed.returncode, 0, resumed.stdout + resumed.stderr)
        self.assertEqual(samples(done, "kestrel_firmware_update_interrupted"), {"": 0})
        self.assertEqual(samples(done, "kestrel_firmware_updates_total"),
                         {'{result="0x80000030"}': 1, '{result="0x00000000"}': 1})
        self.assertEqual(list(samples(done, "kestrel_firmware_info")),
                         ['{version="01.05",date="12/14/2026",model="KESTREL K7 PRO"}'])

    def test_rules_and_dashboard_name_only_exported_metrics(self):
        exported = families(self.serve.get()[2])
        for name in ("kestrel-alerts.yml", "kestrel-dashboard.json"):
            used = set(re.findall(r"\bkestrel_[a-z_]+", open(os.path.join(DOCS, name)).read()))
            with self.subTest(document=name):
                self.assertTrue(used)
                self.assertEqual(used - exported, set())

    def test_dashboard_repeats_one_row_per_board(self):
        dashboard = json.load(open(os.path.join(DOCS, "kestrel-dashboard.json")))
        rows = [p for p in dashboard["panels"] if p["type"] == "row"]
        self.assertEqual([r.get("repeat") for r in rows], ["board"])
        board = [v for v in dashboard["templating"]["list"] if v["name"] == "board"][0]
        self.assertIn(", board)", board["definition"])
        queries = [t["expr"] for p in dashboard["panels"] for t in p.get("targets", [])]
        self.assertTrue(queries)
        self.assertEqual([q for q in queries if 'board="$board"' not in q], [])  # each panel shows its row's board

    def test_alert_rules_pass_promtool_and_their_unit_tests(self):
        commands = [["check", "rules", "kestrel-alerts.yml"], ["check", "config", "prometheus.yml"],
                    ["test", "rules", "tests/kestrel-alerts-test.yml"]]
        for words in commands:
            with self.subTest(command=words):
                done = subprocess.run(["promtool"] + words, cwd=DOCS, capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class FailedReadings(unittest.TestCase):
    """The firmware keeps the monitor's lock: no reading succeeds."""

    def test_failed_readings_have_no_value_and_count(self):
        with tempfile.TemporaryDirectory() as work:
            serve = Serve(board_env(work, "board", "lock.firmware_holds=true"))
            try:
                first = serve.get()[2]
                time.sleep(1.2)
                second = serve.get()[2]
            finally:
                serve.stop()
        self.assertEqual(promtool_check(second), (0, ""))
        for family in ("kestrel_temperature_celsius", "kestrel_fan_speed_rpm", "kestrel_voltage_volts",
                       "kestrel_sensor_alarm"):
            self.assertEqual(samples(second, family), {}, family)
        cpu = '{id="06030012",sensor="CPU"}'
        self.assertEqual(samples(first, "kestrel_sensor_read_errors_total")[cpu], 1)
        self.assertEqual(samples(second, "kestrel_sensor_read_errors_total")[cpu], 2)
        self.assertEqual(len(samples(second, "kestrel_sensor_read_errors_total")), 12)
        self.assertEqual(samples(second, "kestrel_temperature_max_celsius")[cpu], 105)  # limits need no reading


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server(unittest.TestCase):
    """Prometheus itself scraping two boards, the second with its +12V rail at 9 V."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kestrel-prometheus-")
        cls.boards = {"board-a": Serve(board_env(cls.work, "a")),
                      "board-b": Serve(board_env(cls.work, "b", "hwm.rail.12v_mv=9000"))}
        shutil.copy(os.path.join(DOCS, "kestrel-alerts.yml"), cls.work)
        config = {
            "global": {"scrape_interval": "2s", "scrape_timeout": "2s", "evaluation_interval": "1s"},
            "rule_files": ["kestrel-alerts.yml"],
            "scrape_configs": [{
                "job_name": "kestrel",
                "static_configs": [{"targets": ["127.0.0.1:%d" % serve.port], "labels": {"board": name}}
                                   for name, serve in cls.boards.items()],
            }],
        }
        with open(os.path.join(cls.work, "prometheus.yml"), "w") as f:
            json.dump(config, f)  # YAML takes JSON
        cls.prometheus = None
        for _ in range(5):  # another program may take the free port first
            cls.port = free_port()
            cls.prometheus = subprocess.Popen(
                ["prometheus", "--config.file=" + os.path.join(cls.work, "prometheus.yml"),
                 "--storage.tsdb.path=" + os.path.join(cls.work, "data"),
                 "--web.listen-address=127.0.0.1:%d" % cls.port],
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(cls.work, "prometheus.log"), "w"))
            if cls.wait_ready():
                break
            cls.prometheus.kill()
            cls.prometheus.wait()
            cls.prometheus = None
        assert cls.prometheus, open(os.path.join(cls.work, "prometheus.log")).read()[-2000:]

    @classmethod
    def wait_ready(cls):
        deadline = time.time() + 60
        while time.time() < deadline and cls.prometheus.poll() is None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % cls.port, timeout=5) as r:
                    if r.status == 200:
                        return True
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                pass
            time.sleep(0.5)
        return False

    @classmethod
    def tearDownClass(cls):
        if cls.prometheus:
            cls.prometheus.terminate()
            cls.prometheus.wait(timeout=60)
        for serve in cls.boards.values():
            serve.stop()
        shutil.rmtree(cls.work)
        assert not os.path.exists(cls.work)

    def query(self, expression):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (self.port, urllib.parse.urlencode({"query": expression}))
        with urllib.request.urlopen(url, timeout=30) as r:
            answer = json.load(r)
        self.assertEqual(answer["status"], "success")
        return answer["data"]["result"]

    def poll(self, expression, wanted, timeout=180):
        """The query's result by board, once it has one series for every board; the last one after the deadline."""
        deadline = time.time() + timeout
        while True:
            found = {r["metric"].get("board"): r for r in self.query(expression)}
            if set(found) >= wanted or time.time() > deadline:
                return found
            time.sleep(1)

    def test_prometheus_finds_both_boards(self):
        boards = set(self.boards)
        up = self.poll("up == 1", boards)
        self.assertEqual(set(up), boards)
        package = self.poll('kestrel_temperature_celsius{sensor="CPU Package"}', boards)
        self.assertEqual(set(package), boards)
        for result in package.values():
            self.assertTrue(20 < float(result["value"][1]) < 100, result)
        rail = self.poll('kestrel_sensor_alarm{sensor="+12V"}', boards)
        self.assertEqual({b: rail[b]["value"][1] for b in rail}, {"board-a": "0", "board-b": "1"})
        volts = self.poll('kestrel_voltage_volts{sensor="+12V"}', boards)
        self.assertAlmostEqual(float(volts["board-b"]["value"][1]), 9.0, delta=0.2)
        versions = self.poll("count by (board, version) (kestrel_firmware_info)", boards)
        self.assertEqual({b: (r["metric"]["version"], r["value"][1]) for b, r in versions.items()},
                         {"board-a": ("01.04", "1"), "board-b": ("01.04", "1")})
        # The rules load and are evaluated on what was scraped.
        with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/rules" % self.port, timeout=30) as r:
            groups = json.load(r)["data"]["groups"]
        self.assertEqual({rule["health"] for g in groups for rule in g["rules"]}, {"ok"})
        pending = self.poll('ALERTS{alertname="KestrelRailOutsideLimits"}', {"board-b"}, timeout=60)
        self.assertEqual(set(pending), {"board-b"})
        # Boards at rest: no temperature over its limit, not even pending.
        self.assertEqual(self.query('ALERTS{alertname="KestrelTemperatureOverHighLimit"}'), [])


if __name__ == "__main__":
    # Under Wine every read of a held lock waits out its tries in real time, most of a minute a
    # sample: the failed readings run natively only.
    failed = [] if KESTREL[0] == "wine" else [FailedReadings]
    suites = {"exposition": [Exposition] + failed, "server": [Server]}[MODE]
    loader = unittest.TestLoader()
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in suites))
    sys.exit(0 if result.wasSuccessful() else 1)
