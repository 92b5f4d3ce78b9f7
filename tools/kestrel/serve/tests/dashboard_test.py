#!/usr/bin/env python3
"""The dashboard in a real browser: headless Chromium driven by Selenium over `kestrel serve`.

    dashboard_test.py ROM_DIR SCREENSHOT_DIR KESTREL_COMMAND...

KESTREL_COMMAND is the native tool or `wine kestrel.exe`. The board is a fresh one under load,
whose flash starts as the current firmware; `kestrel get` in another process reads what the
page changed through the state directory.
"""
import filecmp
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.expected_conditions import staleness_of
from selenium.webdriver.support.ui import Select, WebDriverWait

ROM_DIR, SHOTS, KESTREL = sys.argv[1], sys.argv[2], sys.argv[3:]
# The accessibility checks, from the npm package scripts/install-deps.sh installs beside this test.
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "axe-core", "axe.min.js")
del sys.argv[1:]
START_TIMEOUT = 120  # a first Wine start in a fresh prefix is slow
# A line of a history file as dashboards wrote them before they kept the updater's form.
EARLIER_LINE = {"time": "2026-11-02T09:00:00Z", "from": "01.03", "to": "01.04", "installed": "01.04",
                "result": "0x00000000", "message": "BIOS update successfully completed. "}


# Each page, and when it has drawn what it shows.
PAGES_LOADED = {
    "sensors": lambda b: b.find_elements(By.CSS_SELECTOR, ".sensor canvas"),
    "fans": lambda b: b.find_elements(By.CSS_SELECTOR, "#fans tbody tr select"),
    "settings": lambda b: b.find_elements(By.ID, "item-10080003"),
    "firmware": lambda b: "version" in b.find_element(By.ID, "installed").text,
}


def kestrel(*args, env):
    return subprocess.run(KESTREL + list(args), env=env, capture_output=True, text=True, timeout=180)


class Dashboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        state = os.path.join(cls.work.name, "state")
        os.mkdir(state)
        # With no --history the dashboard records into the updater's history.
        updater = os.path.join(cls.work.name, "updater")
        os.mkdir(updater)
        cls.env = dict(os.environ, BOARD_STATE_DIR=state, KESTREL_UPDATE_STATE=updater,
                       BOARD_SET="flash.rom_image=%s;hwm.load_percent=90;fan.chassis1.spin_up_ms=6000" % os.path.join(ROM_DIR, "board.rom"))
        cls.history = os.path.join(updater, "history.jsonl")
        with open(cls.history, "w") as f:
            f.write(json.dumps(EARLIER_LINE) + "\n")
        cls.server = subprocess.Popen(KESTREL + ["serve", "--port", "0"],
                                      env=cls.env, stdout=subprocess.PIPE, text=True)
        cls.url = cls.server.stdout.readline().strip()
        # The server logs each request it answers; a pipe nobody reads would stop it.
        cls.log = []
        threading.Thread(target=lambda: cls.log.extend(cls.server.stdout), daemon=True).start()
        assert re.match(r"^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}$", cls.url), cls.url
        cls.base, cls.token = cls.url.split("/?token=")
        options = webdriver.ChromeOptions()
        for arg in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--window-size=1280,1000",
                    "--user-data-dir=" + os.path.join(cls.work.name, "chromium")):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.get(cls.url)
        os.makedirs(SHOTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.terminate()
        cls.server.wait(timeout=30)
        cls.work.cleanup()

    # The page redraws its tables as answers come: an element found may be replaced before it is read.
    def wait(self, condition, timeout=60):
        return WebDriverWait(self.browser, timeout, ignored_exceptions=[StaleElementReferenceException]).until(
            lambda b: condition(b))

    def logged(self, line, timeout=60):
        """Whether the server logs LINE within TIMEOUT seconds. It logs a request before it answers,
        but the log reaches this process through a pipe and a thread of its own, which may come
        after the answer."""
        deadline = time.time() + timeout
        while line not in self.log and time.time() < deadline:
            time.sleep(0.1)
        return line in self.log

    def open(self, page):
        self.browser.find_element(By.ID, "tab-" + page).click()
        # Shown, and loaded for this visit: elements of an earlier visit are replaced by then.
        self.wait(lambda b: "active" in b.find_element(By.ID, "page-" + page).get_attribute("class")
                  and b.find_element(By.ID, "page-" + page).get_attribute("aria-busy") == "false")

    # The fans page draws its table again on opening: until the answer comes, the rows of an
    # earlier visit are there, and an element found in them goes stale.
    def open_fans(self):
        earlier = self.browser.find_elements(By.CSS_SELECTOR, "#fans tbody tr")
        self.open("fans")
        for row in earlier:
            self.wait(staleness_of(row))

    def message(self):
        return self.browser.find_element(By.ID, "message").text

    def test_every_page_loads_without_console_errors(self):
        self.browser.get_log("browser")  # what earlier tests' refusals logged
        self.browser.get(self.url)
        for page, loaded in PAGES_LOADED.items():
            self.open(page)
            self.wait(loaded)
            time.sleep(1)
            self.browser.save_screenshot(os.path.join(SHOTS, page + ".png"))
        errors = [e for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])
        self.assertEqual(self.message(), "")

    def test_every_page_is_usable_with_a_screen_reader_and_a_keyboard(self):
        self.assertTrue(os.path.exists(AXE), AXE + " is missing: scripts/install-deps.sh installs it")
        with open(AXE, encoding="utf-8") as f:
            axe = f.read()
        self.browser.get(self.url)
        found = {}
        for page, ready in PAGES_LOADED.items():
            self.open(page)
            self.wait(ready)
            self.browser.execute_script(axe)
            violations = self.browser.execute_async_script("""
                const done = arguments[arguments.length - 1];
                axe.run(document, { resultTypes: ['violations'] }).then(r => done(r.violations.map(v => ({
                    id: v.id, impact: v.impact, nodes: v.nodes.length,
                    first: v.nodes[0] && v.nodes[0].target.join(' ') }))));""")
            grave = [v for v in violations if v["impact"] in ("serious", "critical")]
            if grave:
                found[page] = grave
        self.assertEqual(found, {}, json.dumps(found, indent=1))

    def test_sensor_values_move_on_a_loaded_board(self):
        self.open("sensors")
        Select(self.browser.find_element(By.ID, "interval")).select_by_value("250")
        reading = lambda b, item: b.find_element(By.CSS_SELECTOR, "#sensor-%s .current" % item).text
        cpu = self.wait(lambda b: re.match(r"^(\d+\.\d) °C$", reading(b, "06030012")))
        self.assertGreaterEqual(float(cpu.group(1)), 85)  # the load's temperature, within the range
        self.assertIn("limits: high 105.0 °C", self.browser.find_element(By.ID, "sensor-06030012").text)
        # No alarm on a working board: not for the cool board sensor, not for the empty fan header.
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, ".sensor.alarm"), [])
        self.assertIn("(no fan)", reading(self.browser, "06040023"))
        # The samples the page holds, as the CSV its download button saves.
        csv = self.browser.execute_script("return samplesCsv()").splitlines()
        self.assertTrue(csv[0].startswith("time,CPU (°C),CPU Package (°C),"), csv[0])
        self.assertRegex(csv[1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,\d+(\.\d)?,")
        # The chassis fan follows the hot package once it is its source, over its spin-up time.
        self.open_fans()
        source = self.wait(lambda b: b.find_elements(By.ID, "fan-1-source-0"))[0]
        Select(source).select_by_value("06030015")
        self.browser.find_element(By.CSS_SELECTOR, "#fan-1 td:last-child button").click()
        self.wait(lambda b: "temperature sources set" in self.message())
        self.open("sensors")
        seen = set()

        def climbed(b):
            text = reading(b, "06040073")
            if re.match(r"^\d+ RPM", text):
                seen.add(int(text.split()[0]))
            return len(seen) >= 4
        self.wait(climbed, timeout=60)
        self.assertGreater(max(seen), min(seen))
        extremes = self.browser.find_element(By.CSS_SELECTOR, "#sensor-06040073 .extremes").text
        # The page saw every sample; this test only some of them.
        low, high = map(int, re.match(r"^min (\d+) RPM, max (\d+) RPM$", extremes).groups())
        self.assertLessEqual(low, min(seen))
        self.assertGreaterEqual(high, max(seen))
        self.browser.save_screenshot(os.path.join(SHOTS, "sensors-live.png"))

    def test_the_page_offers_only_what_does_something(self):
        self.open("settings")
        self.wait(lambda b: b.find_elements(By.ID, "item-030600FD"))
        # Counted in the page at once: the settings are drawn again as they are read.
        buttons = self.browser.execute_script("""return ['10080003', '030600FD'].map(id => [
            document.querySelectorAll('#item-' + id + ' button.apply').length,
            document.querySelectorAll('#item-' + id + ' button.save').length])""")
        self.assertEqual(buttons, [[0, 1], [1, 0]])
        self.open("fans")
        # Read in the page at once: the table is drawn again as the fans are read.
        names = self.wait(lambda b: b.execute_script(
            "return [...document.querySelectorAll('#fans tbody tr td:first-child')].map(td => td.textContent)"))
        self.assertEqual(names, ["CPU Fan", "SYS Fan", "AUX1 Fan"])
        self.open("sensors")
        self.wait(lambda b: b.find_elements(By.ID, "sensor-06030012"))
        self.assertEqual(self.browser.find_elements(By.ID, "sensor-030600F9"), [])  # a ratio, not a sensor

    def test_fan_mode_changed_on_the_page_is_read_by_another_process(self):
        self.assertRegex(kestrel("get", "SYS Fan", env=self.env).stdout, r"^04070070  SYS Fan  0 \(Auto\)$")
        self.open_fans()
        control = self.wait(lambda b: b.find_elements(By.ID, "fan-1-control"))[0]
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "#fan-1 .drive").text, "PWM")
        Select(control).select_by_visible_text("DC")
        self.browser.find_element(By.ID, "fan-1-set").click()
        self.wait(lambda b: "control mode set to DC" in self.message())
        self.wait(lambda b: b.find_element(By.CSS_SELECTOR, "#fan-1 .drive").text == "DC")
        self.assertRegex(kestrel("get", "SYS Fan", env=self.env).stdout, r"^04070070  SYS Fan  2 \(DC\)$")

    def test_a_setting_outside_its_range_is_refused(self):
        self.open("settings")
        cases = [
            ("0B070062", "300", "out of range (0..255)"),  # checked by the page
            ("030600FD", "99x", "takes 0..77 (8x to 85x), not '99x'"),  # checked by the server
        ]
        for item, value, refusal in cases:
            row = self.wait(lambda b: b.find_elements(By.ID, "item-" + item))[0]
            field = row.find_element(By.CSS_SELECTOR, "input")
            field.clear()
            field.send_keys(value)
            # A setting stored only when saved offers no "Apply now".
            (row.find_elements(By.CSS_SELECTOR, "button.apply") or row.find_elements(By.CSS_SELECTOR, "button.save"))[0].click()
            result = row.find_element(By.CSS_SELECTOR, "td.result")
            self.wait(lambda b: refusal in result.text)
            self.assertIn("error", result.get_attribute("class"))
        self.assertRegex(kestrel("get", "Package C State Limit", env=self.env).stdout, r"  8$")
        self.assertRegex(kestrel("get", "CPU Cache Ratio", env=self.env).stdout, r"\(40x\)$")

    def test_update_runs_to_the_end_and_shows_the_new_version(self):
        self.open("firmware")
        self.wait(lambda b: "version 01.04" in b.find_element(By.ID, "installed").text)
        self.assertIn("installs no firmware below 01.04", self.browser.find_element(By.ID, "installed").text)
        self.browser.find_element(By.ID, "capsule").send_keys(os.path.join(ROM_DIR, "board-newer.cap"))
        self.browser.find_element(By.ID, "capsule-check").click()
        result = lambda b: b.find_element(By.ID, "check-result").text
        self.wait(lambda b: "version 01.05" in result(b) and "0x00000000" in result(b), timeout=120)
        self.browser.find_element(By.ID, "capsule-update").click()
        self.wait(lambda b: "firmware updated" in self.message(), timeout=240)
        self.assertTrue(self.browser.find_element(By.ID, "progress-text").text.startswith("100 % done"))
        phases = self.browser.find_elements(By.CSS_SELECTOR, "#phases li")
        self.assertEqual([li.get_attribute("class") for li in phases], ["passed"] * 4)
        self.wait(lambda b: "version 01.05" in b.find_element(By.ID, "installed").text)
        self.wait(lambda b: "01.04" in b.find_element(By.CSS_SELECTOR, "#history tbody tr").text)
        self.browser.save_screenshot(os.path.join(SHOTS, "firmware-updated.png"))

    # The board's power cycled: the server started again over the same state, the page reloaded.
    @classmethod
    def stop(cls):
        cls.server.terminate()
        cls.server.wait(timeout=60)

    @classmethod
    def restart(cls, env):
        cls.stop()
        cls.server = subprocess.Popen(KESTREL + ["serve", "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
        cls.url = cls.server.stdout.readline().strip()
        threading.Thread(target=lambda: cls.log.extend(cls.server.stdout), daemon=True).start()
        cls.base, cls.token = cls.url.split("/?token=")
        cls.browser.get(cls.url)

    def update_from_page(self, capsule, ending, confirm=False):
        self.open("firmware")
        self.browser.find_element(By.ID, "capsule").clear()
        self.browser.find_element(By.ID, "capsule").send_keys(os.path.join(ROM_DIR, capsule))
        self.browser.find_element(By.ID, "capsule-check").click()
        self.wait(lambda b: "0x00000000" in b.find_element(By.ID, "check-result").text, timeout=120)
        if confirm:
            self.browser.find_element(By.ID, "capsule-confirm").click()
        self.browser.find_element(By.ID, "capsule-update").click()
        self.wait(lambda b: ending in self.message(), timeout=240)

    # Runs after the update to 01.05 above (the tests run in the order of their names).
    def test_update_then_a_downgrade_refused_confirmed_and_a_cut_resumed(self):
        self.update_from_page("board.cap", "update: the capsule holds 01.04, older than the installed 01.05; "
                              "confirm the downgrade (allowOlder) to install it")
        self.assertIn("older than the installed 01.05", self.browser.find_element(By.ID, "check-result").text)
        self.assertEqual(self.browser.find_element(By.ID, "confirm-text").text,
                         "install this older version (a downgrade)")
        with open(os.path.join(self.env["BOARD_STATE_DIR"], "flash.bin"), "rb") as f:
            before = f.read()
        self.update_from_page("board.cap", "firmware updated", confirm=True)
        self.wait(lambda b: "version 01.04" in b.find_element(By.ID, "installed").text)
        with open(self.history) as f:
            refused, downgrade = [json.loads(line) for line in f][-2:]
        self.assertEqual((refused["code"], downgrade["code"], downgrade["plan"]), ("refused", "0x00000000", "downgrade"))
        # The backup is the flash before the downgrade (the read-back leaves the ME region out).
        self.assertTrue(downgrade["backup"].endswith("backup.rom"), downgrade)
        with open(os.path.join(self.env["KESTREL_UPDATE_STATE"], "backup.rom"), "rb") as f:
            backup = f.read()
        self.assertEqual((len(backup), backup[0x500000:] == before[0x500000:]), (0x1000000, True))

        # What an update that is not cut leaves: the same board, its state copied, updated by the updater.
        state = self.env["BOARD_STATE_DIR"]
        reference = state + "-reference"
        self.stop()  # nothing of the board is held while it is copied
        shutil.copytree(state, reference)
        updater = KESTREL[:-1] + [os.path.join(os.path.dirname(KESTREL[-1]),
                                               "update.exe" if KESTREL[-1].endswith(".exe") else "update")]
        uncut = subprocess.run(updater + ["--no-progress", "update", os.path.join(ROM_DIR, "board-newer.cap")],
                               env=dict(self.env, BOARD_STATE_DIR=reference,
                                        KESTREL_UPDATE_STATE=os.path.join(self.work.name, "reference-home")),
                               capture_output=True, text=True, timeout=300)
        self.assertEqual(uncut.returncode, 0, uncut.stdout + uncut.stderr)

        self.restart(dict(self.env, BOARD_SET=self.env["BOARD_SET"] + ";flash.power_cut_at=99"))
        self.update_from_page("board-newer.cap", "the update failed")
        self.browser.save_screenshot(os.path.join(SHOTS, "firmware-cut.png"))
        self.restart(self.env)
        self.open("firmware")
        self.wait(lambda b: "update interrupted: yes (CMOS 0x6E is 0x5A)" in b.find_element(By.ID, "board-state").text)
        self.browser.save_screenshot(os.path.join(SHOTS, "firmware-interrupted.png"))
        self.update_from_page("board-newer.cap", "firmware updated")
        self.assertEqual(self.browser.find_element(By.ID, "capsule-update").text, "Resume")
        self.wait(lambda b: b.find_element(By.ID, "board-state").text == "update interrupted: no")
        with open(self.history) as f:
            resumed = [json.loads(line) for line in f][-1]
        self.assertEqual((resumed["plan"], resumed["resumed"], resumed["after"]["version"]), ("resume", True, "01.05"))
        self.stop()
        same = filecmp.cmp(os.path.join(state, "flash.bin"), os.path.join(reference, "flash.bin"), shallow=False)
        self.restart(self.env)
        self.assertTrue(same, "the resumed update left another flash than an uncut one")

    def api(self, path, data, headers=None, content="application/json"):
        request = urllib.request.Request(self.base + "/api/v1" + path, data=data,
                                         headers=dict({"Content-Type": content}, **(headers or {})))
        try:
            with urllib.request.urlopen(request, timeout=120) as answer:
                return answer.status, json.load(answer)
        except urllib.error.HTTPError as e:
            return e.code, json.load(e)

    def test_changes_need_the_token_and_this_machines_address(self):
        port = self.base.rsplit(":", 1)[1]
        cases = [
            ({}, 401),
            ({"X-Kestrel-Token": "0" * 32}, 401),
            ({"X-Kestrel-Token": self.token, "Host": "board.example:" + port}, 403),
            ({"X-Kestrel-Token": self.token, "Origin": "http://board.example"}, 403),
            ({"X-Kestrel-Token": self.token}, 200),
        ]
        for headers, status in cases:
            self.assertEqual(self.api("/items/Fast%20Boot", b'{"value": "Auto"}', headers)[0], status, headers)
        self.assertTrue(self.logged("POST /api/v1/items/Fast Boot 401\n"), self.log)

    def test_bad_input_is_refused_and_the_board_left_as_it_was(self):
        token = {"X-Kestrel-Token": self.token}
        cases = [
            ("/firmware/check", b"not a capsule", 400, "a firmware capsule is exactly 16781312"),
            ("/items/Nothing", b'{"value": 1}', 404, "no item 'Nothing'"),
            ("/items/Fast%20Boot", b"{", 400, "not a JSON object"),
            ("/profile", b'{"profile": 7, "items": []}', 400, "not a kestrel profile"),
            ("/fans/0/sources", b'{"sources": ["CPU"]}', 400, "takes no temperature sources"),
            # Taken, and not kept: the firmware owns LUMO WDL.
            ("/items/LUMO%20WDL", b'{"value": 1}', 422, "LUMO WDL reads back 0 after the write"),
        ]
        for path, body, status, error in cases:
            got, answer = self.api(path, body, token, "application/octet-stream")
            self.assertEqual((got, error in answer.get("error", "")), (status, True), (path, answer))
        last = self.failed_update()
        self.assertEqual(last["phase"], "failed")
        self.assertNotEqual(last["result"], "0x00000000")
        status, firmware = self.api("/firmware", None)
        self.assertEqual((status, firmware["installed"]["version"], firmware["installed"]["lowestVersion"]),
                         (200, "01.04", "01.04"))

    # A capsule-sized file that is none: the library refuses it, the update ends as failed. The
    # last progress event.
    def failed_update(self):
        token = {"X-Kestrel-Token": self.token}
        status, answer = self.api("/firmware/update", bytes(0x1001000), token, "application/octet-stream")
        self.assertEqual(status, 202)
        with urllib.request.urlopen(self.base + "/api/v1/firmware/progress", timeout=120) as events:
            return [json.loads(line[6:]) for line in events.read().decode().splitlines() if line.startswith("data: ")][-1]

    def test_history_shows_earlier_lines_and_records_as_the_updater_does(self):
        last = self.failed_update()
        with open(self.history) as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual(lines[0], EARLIER_LINE)
        entry = lines[-1]
        self.assertEqual({k: entry[k] for k in ("command", "sha256", "code", "result")},
                         {"command": "update", "sha256": hashlib.sha256(bytes(0x1001000)).hexdigest(),
                          "code": last["result"], "result": int(last["result"], 16)})
        self.assertEqual((entry["before"]["version"], entry["capsule"], entry["after"]["version"]),
                         ("01.04", None, "01.04"))
        self.assertGreaterEqual(entry["seconds"], 0)
        status, firmware = self.api("/firmware", None)
        self.assertEqual(firmware["history"][0], EARLIER_LINE)
        self.assertEqual(firmware["history"][-1],
                         {"time": entry["time"], "from": "01.04", "to": "", "installed": "", "result": last["result"],
                          "message": entry["message"]})

if __name__ == "__main__":
    unittest.main(verbosity=2)
