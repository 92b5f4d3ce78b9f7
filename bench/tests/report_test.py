#!/usr/bin/env python3
"""Checks of the figures report.

report_test.py collects          the report collects figures it has never seen from any program,
                                 sets each beside its minimum, and names a program that failed
report_test.py lines PROGRAM...  PROGRAM --figures prints well-formed figure lines among the lines
                                 it prints without the option, and those lines unchanged
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(os.path.dirname(HERE), "report.py")

FAN_PROGRAM = r'''
import sys
assert sys.argv[1:] == ["--mode", "manual", "--figures"], sys.argv
print("fan mode change: 9 port accesses")
print('{not a figure, a line for people}')
print('{"figure": "fan.mode_set.port_accesses", "value": 9, "unit": "accesses", "item": "04060018", "name": "CPU \\"fan\\" PWM-DC"}')
print('{"figure": "fan.mode_set.port_accesses.minimum", "value": 6, "unit": "accesses", "item": "04060018", "name": "CPU \\"fan\\" PWM-DC"}')
print('{"figure": "fan.mode_set.lock_holds", "value": 1, "unit": "holds", "item": "04060018", "name": "CPU \\"fan\\" PWM-DC"}')
print('{"figure": "catalogue.load.items", "value": 3, "unit": "items"}')
'''

BROKEN_PROGRAM = r'''
import sys
print("half a table")
sys.stderr.write("cannot open the board\n")
sys.exit(3)
'''

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def collects():
    with tempfile.TemporaryDirectory() as tmp:
        programs = {}
        for name, text in (("fan", FAN_PROGRAM), ("broken", BROKEN_PROGRAM)):
            programs[name] = os.path.join(tmp, name + ".py")
            with open(programs[name], "w") as f:
                f.write(text)
        listing = os.path.join(tmp, "benchmarks.jsonl")
        with open(listing, "w") as f:
            f.write(json.dumps({"name": "fan_control", "title": "Fan modes", "preset": "native32",
                                "command": [sys.executable, programs["fan"], "--mode", "manual"]}) + "\n")
            f.write(json.dumps({"name": "broken", "title": "Fails", "preset": "native64",
                                "command": [sys.executable, programs["broken"]]}) + "\n")
        out = os.path.join(tmp, "out")
        done = subprocess.run([sys.executable, REPORT, "--out", out, "--list", listing], capture_output=True, text=True)
        check(done.returncode == 1, "exit status 1 when a program failed (got %d: %s)" % (done.returncode, done.stderr))
        report = open(os.path.join(out, "report.md")).read()
        for text in ["**Programs that failed: broken**",
                     '| fan_control | fan.mode_set.port_accesses | item=04060018, name=CPU "fan" PWM-DC | 9 | 6 | 1.50 |',
                     "Figures fan.mode_set.*:",
                     '| 04060018 | CPU "fan" PWM-DC | 9 | 6 | 1 |',
                     "{not a figure, a line for people}",
                     "cannot open the board",
                     "exit status 3 (failed)",
                     "Not measured (the update cost benchmark did not run).",
                     "| load (process attach) | 3 |"]:
            check(text in report, "report.md holds %r" % text)
        check('"figure": "fan.mode_set.port_accesses"' not in report.split("### fan_control")[1].split("```")[1],
              "figure lines are not among the lines for people")
        figures = [json.loads(line) for line in open(os.path.join(out, "figures.jsonl"))]
        check(len(figures) == 4 and all(f["program"] == "fan_control" for f in figures),
              "figures.jsonl has the four figures with their program")
        again = subprocess.run([sys.executable, REPORT, "--out", out, "--list", listing, "--again"],
                               capture_output=True, text=True)
        check(again.returncode == 1 and "9 | 6 | 1.50" in open(os.path.join(out, "report.md")).read(),
              "--again rebuilds the same report from what the programs printed")


def lines(programs):
    for program in programs:
        plain = subprocess.run([program], capture_output=True, text=True)
        figured = subprocess.run([program, "--figures"], capture_output=True, text=True)
        check(plain.returncode == 0 and figured.returncode == 0, "%s runs" % program)
        people = []
        count = 0
        for line in figured.stdout.splitlines():
            if line.startswith('{"figure"'):
                f = json.loads(line)
                count += 1
                check(isinstance(f["value"], (int, float)) and isinstance(f["unit"], str) and
                      all(isinstance(v, str) for k, v in f.items() if k not in ("value",)),
                      "%s: figure line %s" % (program, line))
            else:
                people.append(line)
        check(count > 0, "%s --figures prints figures" % program)
        check(people == plain.stdout.splitlines(), "%s prints the same lines for people with --figures" % program)


def main():
    if sys.argv[1:] == ["collects"]:
        collects()
    elif len(sys.argv) > 2 and sys.argv[1] == "lines":
        lines(sys.argv[2:])
    else:
        sys.exit(__doc__)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
