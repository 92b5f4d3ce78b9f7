#!/usr/bin/env python3
"""Power cuts during a firmware update, at every flash request in turn.

For each cut point N the board installs the newer capsule with the updater while its power is
lost at the Nth flash service request (the board's knob flash.power_cut_at); the flash the board
is left with is exported and booted in QEMU, with the board's CMOS handed to the emulated
machine, and the boot is classified:

  new          boots the newer firmware, no unfinished update reported
  old          boots the current firmware, no unfinished update reported
  interrupted  boots and reports an unfinished update (CMOS byte 0x6E, or FV_US_MAIN without
               its volume signature)
  no start     never reaches the PEI stand-in

It prints the matrix as a table with the count in each class and writes an SVG plot of result by
cut point. Exit status: 0 done (with --check: and the results hold together), 1 otherwise,
2 bad usage.

usage: power_cut.py [--sample N] [--jobs J] [--out DIR] [--timeout SECONDS] [--check]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "out", "native64")
ROMS = os.path.join(ROOT, "out", "rom")
FLASH_SIZE = 0x1000000
BLOCK = 0x1000
FLASH_REQUESTS = {0x20: "begin", 0x21: "read", 0x22: "erase", 0x23: "write", 0x24: "end"}
# What the updater writes after each POST code it sends.
PHASES = {
    0xF0: "NVRAM erase", 0xFE: "FV_US_MAIN", 0xF1: "FV_BB", 0xF2: "FV_FSP_S/M/T",
    0xF3: "FV_BB_AFTER_MEMORY_WRAPPER", 0xF4: "FV_DATA", 0xF5: "FV_US_MR_ROM", 0xF8: "FV_MAIN",
    0xE1: "merged NVRAM block", 0xE2: "FV_BACKUP", 0xF9: "FV_RESERVED", 0xFA: "NVRAM_BACKUP",
    0xFB: "NVRAM", 0xFC: "signature commit", 0xFF: "done",
}
CLASSES = ["new", "old", "interrupted", "no start"]
COLOURS = {"new": "#2e7d32", "old": "#1565c0", "interrupted": "#ef6c00", "no start": "#c62828", "unknown": "#616161"}
# The region table of the board's flash (identity/flash_layout.h).
REGIONS = [
    (0x000000, 0x500000, "ME"), (0x500000, 0x030000, "NVRAM"), (0x530000, 0x030000, "NVRAM_BACKUP"),
    (0x560000, 0x010000, "FV_BACKUP"), (0x570000, 0x010000, "FV_EVENT_LOG"), (0x580000, 0x010000, "IGD"),
    (0x590000, 0x100000, "FV_DATA"), (0x690000, 0x040000, "FV_US_MAIN"), (0x6D0000, 0x5F0000, "FV_MAIN"),
    (0xCC0000, 0x010000, "FV_US_MR_ROM"), (0xCD0000, 0x0C0000, "FV_BB_AFTER_MEMORY_WRAPPER"),
    (0xD90000, 0x080000, "FV_FSP_S"), (0xE10000, 0x0E0000, "FV_FSP_M"), (0xEF0000, 0x010000, "FV_FSP_T"),
    (0xF00000, 0x100000, "FV_BB"),
]


def fail_usage(message):
    print(f"power_cut: {message}", file=sys.stderr)
    sys.exit(2)


def board_env(state, cut=0, log=None):
    env = dict(os.environ, BOARD_STATE_DIR=state,
               BOARD_SET=f"flash.rom_image={ROMS}/board.rom;flash.power_cut_at={cut}")
    env.pop("BOARD_FILE", None)
    env.pop("BOARD_ACCESS_LOG", None)
    if log:
        env["BOARD_ACCESS_LOG"] = log
    return env


def install(state, cut=0, log=None):
    """Runs the updater on a fresh board; its exit status."""
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)
    return subprocess.run([f"{NATIVE}/update", "--no-progress", "update", f"{ROMS}/board-newer.cap"],
                          env=board_env(state, cut, log), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def request_sequence(work):
    """The flash requests of an update that is not cut: (command, phase POST code) for each."""
    state, log = os.path.join(work, "reference"), os.path.join(work, "reference.log")
    if install(state, 0, log) != 0:
        sys.exit("power_cut: the update without a power cut failed")
    requests, post = [], None
    with open(log) as f:
        for line in f:
            w = line.split()
            if w[:2] == ["port.write", "0x80"]:
                post = int(w[3], 16)
            elif w[:2] == ["smi", "0xb2"] and int(w[3], 16) in FLASH_REQUESTS:
                requests.append((int(w[3], 16), post))
    shutil.rmtree(state)
    os.remove(log)
    return requests


def sample(requests, count):
    """Cut points spread over every phase: each phase's first, middle and last request, then evenly
    spaced ones, and one past the last request (an update the cut never reaches)."""
    total = len(requests)
    points = {total + 1}
    phases = {}
    for n, (_, post) in enumerate(requests, 1):
        phases.setdefault(post, []).append(n)
    for ns in phases.values():
        points.update({ns[0], ns[len(ns) // 2], ns[-1]})
    step = max(1, total // max(1, count - len(points)))
    n = 1
    while len(points) < count and n <= total:
        points.add(n)
        n += step
    return sorted(points)


def block_state(flash, old, new):
    """Per region, the 4 KB blocks that are neither the current nor the newer image's: erased or mixed."""
    notes = []
    for offset, size, name in REGIONS:
        erased = mixed = 0
        first = None
        for at in range(offset, offset + size, BLOCK):
            block = flash[at:at + BLOCK]
            if block == old[at:at + BLOCK] or block == new[at:at + BLOCK]:
                continue
            if block.count(0xFF) == BLOCK:
                erased += 1
            else:
                mixed += 1
            first = at if first is None else first
        if erased or mixed:
            parts = ([f"{erased} erased"] if erased else []) + ([f"{mixed} other"] if mixed else [])
            notes.append(f"{name} {'+'.join(parts)} from {first:#08x}")
    return notes


def classify(serial, status):
    if status != 33 or "PEI: hand-off accepted" not in serial:
        return "no start"
    if "did not finish" in serial:
        return "interrupted"
    version = re.search(r"^PEI: firmware \S+ version (\S+)", serial, re.M)
    if not version:
        return "unknown"
    return {"01.05": "new", "01.04": "old"}.get(version.group(1), "unknown")


def run_cut(work, n, old, new, timeout, keep):
    d = os.path.join(work, f"cut{n:05d}")
    state = os.path.join(d, "state")
    code = install(state, n)
    env = board_env(state)
    rom, cmos = os.path.join(d, "flash.rom"), os.path.join(d, "cmos.bin")
    for what, path in (("flash", rom), ("cmos", cmos)):
        # An erased NVRAM region gets no variables placed; the export says so, the table shows it.
        subprocess.run([f"{NATIVE}/board", what, "export", path], env=env, check=True, stderr=subprocess.DEVNULL)
    serial, post = os.path.join(d, "serial.txt"), os.path.join(d, "post.bin")
    try:
        status = subprocess.run(
            ["qemu-system-i386", "-M", "pc", "-nodefaults", "-display", "none", "-no-reboot", "-bios", rom,
             "-device", "pci-testdev,addr=1f.5", "-serial", f"file:{serial}",
             "-device", "isa-debug-exit,iobase=0xf4,iosize=4", "-fw_cfg", f"name=opt/kestrel/cmos,file={cmos}",
             "-device", "isa-debugcon,iobase=0x80,chardev=post", "-chardev", f"file,id=post,path={post}"],
            timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    except subprocess.TimeoutExpired:
        status = None
    text = open(serial, errors="replace").read().replace("\r", "") if os.path.exists(serial) else ""
    posts = open(post, "rb").read().hex() if os.path.exists(post) else ""
    # The raw flash, without the variables the export places: the board's flash.bin, or the image
    # it started from when nothing was ever written.
    raw = os.path.join(state, "flash.bin")
    with open(raw if os.path.exists(raw) else f"{ROMS}/board.rom", "rb") as f:
        notes = block_state(f.read(), old, new)
    with open(cmos, "rb") as f:
        mark = f.read()[0x6E]
    result = classify(text, status)
    boot = "timed out" if status is None else f"QEMU status {status}"
    if result == "no start":
        boot += f", POST {posts or 'none'}, last serial line: {(text.strip().splitlines() or ['none'])[-1]!r}"
    if not keep:
        shutil.rmtree(d)
    return {"cut": n, "update": code, "result": result, "cmos": mark, "boot": boot, "blocks": notes}


def svg(rows, requests, path):
    total = len(requests) + 1
    width, left, right, top, lane = 1000, 110, 90, 40, 36
    height = top + lane * len(CLASSES) + 130
    bottom = top + lane * len(CLASSES)
    x = lambda n: left + (width - left - right) * (n - 1) / max(1, total - 1)
    y = {c: top + lane * i + lane / 2 for i, c in enumerate(CLASSES + ["unknown"])}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
           f'font-size="11">',
           f'<text x="{left}" y="20" font-size="14">Power cut during the update: boot result by cut point '
           f'({len(rows)} cuts of {len(requests)} flash requests)</text>']
    for c in CLASSES:
        count = sum(r["result"] == c for r in rows)
        out.append(f'<text x="{width - right + 8}" y="{y[c] + 4:.1f}" fill="{COLOURS[c]}">{count}</text>')
    # The phases of the sequence as bands behind the points.
    start, shade, label_x = 1, 0, 0
    for n in range(1, len(requests) + 2):
        post = requests[n - 1][1] if n <= len(requests) else None
        if n == len(requests) + 1 or post != requests[start - 1][1]:
            name = PHASES.get(requests[start - 1][1], f"POST {requests[start - 1][1]:#x}")
            x0, x1 = x(start) - 1, x(n) - 1
            out.append(f'<rect x="{x0:.1f}" y="{top}" width="{max(1, x1 - x0):.1f}" height="{bottom - top}" '
                       f'fill="{"#f2f2f2" if shade else "#e4e4e4"}"/>')
            # Narrow phases push their labels apart; a leader line keeps each at its band.
            centre = (x0 + x1) / 2
            label_x = max(centre, label_x + 11)
            out.append(f'<line x1="{centre:.1f}" y1="{bottom}" x2="{label_x:.1f}" y2="{bottom + 8}" stroke="#999"/>')
            out.append(f'<text transform="translate({label_x:.1f},{bottom + 12}) rotate(60)" '
                       f'font-size="9">{name}</text>')
            start, shade = n, 1 - shade
    for c in CLASSES:
        out.append(f'<text x="{left - 8}" y="{y[c] + 4:.1f}" text-anchor="end">{c}</text>')
    for r in rows:
        c = r["result"]
        out.append(f'<circle cx="{x(r["cut"]):.1f}" cy="{y[c]:.1f}" r="3" fill="{COLOURS[c]}">'
                   f'<title>cut {r["cut"]}: {c}</title></circle>')
    out.append(f'<text x="{left}" y="{height - 6}">cut point (flash request number; {total} = no cut)</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def check(rows, requests):
    """The results a sound update sequence must give; a list of what does not hold."""
    problems = []
    first_us_main = next((n for n, (_, post) in enumerate(requests, 1) if post == 0xFE), None)
    commit = next((n for n, (_, post) in enumerate(requests, 1) if post == 0xFC), None)
    for r in rows:
        n, c = r["cut"], r["result"]
        if c == "unknown":
            problems.append(f"cut {n}: the boot names no known firmware")
        if n > len(requests) and c != "new":
            problems.append(f"the update without a cut boots as '{c}', not the newer firmware")
        if first_us_main and commit and first_us_main <= n <= commit and c in ("new", "old"):
            problems.append(f"cut {n}: between the FV_US_MAIN write and the signature commit, yet boots '{c}' "
                            "without reporting the unfinished update")
    if first_us_main is None or commit is None:
        problems.append("the update sequence has no FV_US_MAIN write or no signature commit")
    return problems


def main():
    p = argparse.ArgumentParser(description="Power cuts at every flash request of an update, booted in QEMU.")
    p.add_argument("--sample", type=int, default=0, help="cut at about N points spread over every phase (default: all)")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="cut points run at the same time")
    p.add_argument("--out", default=os.path.join(ROOT, "build", "power-cut"), help="work folder and results")
    p.add_argument("--timeout", type=float, default=8, help="seconds a boot may take")
    p.add_argument("--keep", action="store_true", help="keep each cut's flash, CMOS and serial output")
    p.add_argument("--check", action="store_true", help="exit 1 when the results do not hold together")
    a = p.parse_args()
    if a.sample < 0 or a.jobs < 1 or a.timeout <= 0:
        fail_usage("--sample, --jobs and --timeout take positive numbers")
    for tool in (f"{NATIVE}/update", f"{NATIVE}/board", f"{ROMS}/board.rom", f"{ROMS}/board-newer.rom",
                 f"{ROMS}/board-newer.cap"):
        if not os.path.exists(tool):
            print(f"power_cut: {tool} is missing (run make first)", file=sys.stderr)
            return 1
    if not shutil.which("qemu-system-i386"):
        print("power_cut: qemu-system-i386 is not installed", file=sys.stderr)
        return 1
    os.makedirs(a.out, exist_ok=True)
    work = os.path.join(a.out, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    requests = request_sequence(work)
    points = sample(requests, a.sample) if a.sample else list(range(1, len(requests) + 2))
    print(f"the update makes {len(requests)} flash requests; cutting the power at {len(points)} of them "
          f"({a.jobs} at a time)", flush=True)
    with open(f"{ROMS}/board.rom", "rb") as f:
        old = f.read()
    with open(f"{ROMS}/board-newer.rom", "rb") as f:
        new = f.read()
    rows = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        futures = [pool.submit(run_cut, work, n, old, new, a.timeout, a.keep) for n in points]
        for i, future in enumerate(concurrent.futures.as_completed(futures), 1):
            rows.append(future.result())
            if sys.stderr.isatty():
                print(f"\r{i}/{len(points)} cut points booted", end="", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    rows.sort(key=lambda r: r["cut"])

    lines = [f"{'cut':>5}  {'request':<7}  {'phase':<26}  {'update':>6}  {'CMOS 6e':>7}  {'result':<11}  details"]
    for r in rows:
        n = r["cut"]
        command, post = requests[n - 1] if n <= len(requests) else (None, 0xFF)
        request = FLASH_REQUESTS.get(command, "none")
        phase = "(no cut)" if command is None else PHASES.get(post, f"POST {post:#x}")
        details = "; ".join(([r["boot"]] if r["result"] == "no start" else []) + r["blocks"])
        lines.append(f"{n:>5}  {request:<7}  {phase:<26}  {r['update']:>6}  {r['cmos']:>#7x}  {r['result']:<11}  {details}")
    counts = {c: sum(r["result"] == c for r in rows) for c in CLASSES + ["unknown"]}
    lines.append("")
    lines.append("count: " + ", ".join(f"{c} {counts[c]}" for c in CLASSES + ["unknown"] if counts[c] or c != "unknown"))
    table = "\n".join(lines) + "\n"
    print(table, end="")
    with open(os.path.join(a.out, "power_cut.txt"), "w") as f:
        f.write(table)
    svg(rows, requests, os.path.join(a.out, "power_cut.svg"))
    print(f"table: {a.out}/power_cut.txt, plot: {a.out}/power_cut.svg")
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    if a.check:
        problems = check(rows, requests)
        for problem in problems:
            print(f"power_cut: {problem}", file=sys.stderr)
        return 1 if problems else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
