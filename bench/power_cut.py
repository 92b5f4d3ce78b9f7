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

With --rerun, every cut point whose board still starts runs the update again with the tool, as
its owner would, boots the result and checks the board's own data: the serial in the BSA_ block
and the NVRAM record block must be the ones the board had before the cut, and the flash what an
update without a cut leaves. A re-run ends as

  restored       boots the newer firmware with the board's serial and NVRAM records
  data lost      boots, but the serial or the NVRAM records are not the board's
  not new        does not boot the newer firmware
  cannot re-run  the board did not start after the cut (the boot block was being rewritten)

It prints the matrix as a table with the count in each class and plots the result by cut point
(matplotlib, SVG). Exit status: 0 done (with --check: and the results hold together), 1
otherwise, 2 bad usage.

usage: power_cut.py [--sample N] [--jobs J] [--out DIR] [--timeout SECONDS] [--rerun] [--check]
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
RERUN_CLASSES = ["restored", "data lost", "not new", "cannot re-run"]
COLOURS = {"new": "#2e7d32", "old": "#1565c0", "interrupted": "#ef6c00", "no start": "#c62828", "unknown": "#616161",
           "restored": "#2e7d32", "data lost": "#6a1b9a", "not new": "#ef6c00", "cannot re-run": "#c62828"}
ME_SIZE = 0x500000
NVRAM_RECORDS = (0x564000, 0x4000)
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
    # The updater keeps its backup and history beside the board's state, one set per cut point.
    env = dict(os.environ, BOARD_STATE_DIR=state, KESTREL_UPDATE_STATE=state + "-updater",
               BOARD_SET=f"flash.rom_image={ROMS}/board.rom;flash.power_cut_at={cut}")
    env.pop("BOARD_FILE", None)
    env.pop("BOARD_ACCESS_LOG", None)
    if log:
        env["BOARD_ACCESS_LOG"] = log
    return env


def install(state, cut=0, log=None, fresh=True):
    """Runs the updater, on a fresh board unless `fresh` is false; its exit status."""
    if fresh:
        shutil.rmtree(state, ignore_errors=True)
        shutil.rmtree(state + "-updater", ignore_errors=True)
        os.makedirs(state)
    return subprocess.run([f"{NATIVE}/update", "--no-progress", "update", f"{ROMS}/board-newer.cap"],
                          env=board_env(state, cut, log), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def request_sequence(work):
    """The flash requests of an update that is not cut: (command, phase POST code) for each, and
    the flash that update leaves."""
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
    with open(os.path.join(state, "flash.bin"), "rb") as f:
        reference = f.read()
    shutil.rmtree(state)
    shutil.rmtree(state + "-updater", ignore_errors=True)
    os.remove(log)
    return requests, reference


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


def boot(d, state, name, old, new, timeout):
    """Exports the board's flash and CMOS into d, boots them in QEMU; (result, boot details, CMOS 0x6E,
    the blocks that are neither image's, the raw flash)."""
    env = board_env(state)
    rom, cmos = os.path.join(d, f"{name}.rom"), os.path.join(d, f"{name}-cmos.bin")
    for what, path in (("flash", rom), ("cmos", cmos)):
        # An erased NVRAM region gets no variables placed; the export says so, the table shows it.
        subprocess.run([f"{NATIVE}/board", what, "export", path], env=env, check=True, stderr=subprocess.DEVNULL)
    serial, post = os.path.join(d, f"{name}-serial.txt"), os.path.join(d, f"{name}-post.bin")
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
        flash = f.read()
    with open(cmos, "rb") as f:
        mark = f.read()[0x6E]
    result = classify(text, status)
    details = "timed out" if status is None else f"QEMU status {status}"
    if result == "no start":
        details += f", POST {posts or 'none'}, last serial line: {(text.strip().splitlines() or ['none'])[-1]!r}"
    return result, details, mark, block_state(flash, old, new), flash


def bsa_data(flash):
    """The data of the first BSA_ block in FV_US_MAIN, or None."""
    offset, size = 0x690000, 0x40000
    at = flash.find(b"BSA_", offset, offset + size)
    if at < 0:
        return None
    length = int.from_bytes(flash[at + 4:at + 8], "little")
    return flash[at + 8:at + 8 + length]


def board_data(flash, reference):
    """What of the board's own data the flash lost, against an update that was never cut."""
    lost = []
    if bsa_data(flash) != bsa_data(reference):
        lost.append("serial")
    at, size = NVRAM_RECORDS
    if flash[at:at + size] != reference[at:at + size]:
        lost.append("NVRAM records")
    if not lost and flash[ME_SIZE:] != reference[ME_SIZE:]:
        lost.append("other blocks")
    return lost


def run_cut(work, n, old, new, reference, timeout, keep, rerun):
    d = os.path.join(work, f"cut{n:05d}")
    state = os.path.join(d, "state")
    code = install(state, n)
    result, details, mark, notes, _ = boot(d, state, "cut", old, new, timeout)
    row = {"cut": n, "update": code, "result": result, "cmos": mark, "boot": details, "blocks": notes}
    if rerun:
        if result == "no start":
            row.update(rerun="cannot re-run", rerun_update=None, after="-", lost=[])
        else:
            row["rerun_update"] = install(state, fresh=False)
            after, after_details, _, _, flash = boot(d, state, "rerun", old, new, timeout)
            lost = board_data(flash, reference)
            row.update(after=after, lost=lost, rerun="not new" if after != "new" else "data lost" if lost else "restored")
            if after == "no start":
                row["boot"] += f"; after the re-run: {after_details}"
    if not keep:
        shutil.rmtree(d)
    return row


def phase_bands(requests):
    """(first request, last request + 1, phase name) for each run of requests in one phase."""
    bands, start = [], 1
    for n in range(2, len(requests) + 2):
        if n == len(requests) + 1 or requests[n - 1][1] != requests[start - 1][1]:
            post = requests[start - 1][1]
            bands.append((start, n, PHASES.get(post, f"POST {post:#x}")))
            start = n
    return bands


def plot(rows, requests, path, rerun):
    """Result by cut point over the phases of the write sequence: the boot after the cut and, with
    the re-run, what the re-run left."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.transforms

    panels = [("boot after the cut", "result", CLASSES + ["unknown"])]
    if rerun:
        panels.append(("after the re-run", "rerun", RERUN_CLASSES))
    fig, axes = plt.subplots(len(panels), 1, figsize=(12, 2.6 + 1.6 * len(panels)), sharex=True, squeeze=False)
    bands = phase_bands(requests)
    for ax, (title, key, classes) in zip(axes[:, 0], panels):
        for i, (first, end, _) in enumerate(bands):
            ax.axvspan(first - 0.5, end - 0.5, color="#e4e4e4" if i % 2 else "#f2f2f2", lw=0)
        shown = [c for c in classes if c != "unknown" or any(r[key] == c for r in rows)]
        for lane, c in enumerate(shown):
            xs = [r["cut"] for r in rows if r[key] == c]
            ax.scatter(xs, [lane] * len(xs), s=14, color=COLOURS[c], zorder=3)
        ax.set_yticks(range(len(shown)))
        ax.set_yticklabels([f"{c} ({sum(r[key] == c for r in rows)})" for c in shown])
        ax.set_ylim(-0.7, len(shown) - 0.3)
        ax.invert_yaxis()
        ax.set_title(title, fontsize=10, loc="left")
    bottom = axes[-1, 0]
    bottom.set_xlim(0.5, len(requests) + 1.5)
    # Each phase named below its band; narrow bands crowd, so their labels are pushed apart (from
    # the left, then back from the right end) and a leader line keeps each at its band.
    centres = [(first + end - 1) / 2 for first, end, _ in bands]
    gap, right = 0.022 * (len(requests) + 1), len(requests) + 1.5
    spots = []
    for c in centres:
        spots.append(max(c, spots[-1] + gap) if spots else c)
    for i in range(len(spots) - 1, -1, -1):
        spots[i] = min(spots[i], right if i == len(spots) - 1 else spots[i + 1] - gap)
    under = matplotlib.transforms.blended_transform_factory(bottom.transData, bottom.transAxes)
    bottom.set_xticks([])
    for (_, _, name), c, spot in zip(bands, centres, spots):
        bottom.annotate(name, xy=(c, 0), xycoords=under, xytext=(spot, -0.12), textcoords=under, rotation=60,
                        ha="right", va="top", fontsize=7, arrowprops={"arrowstyle": "-", "color": "#999", "lw": 0.5})
    fig.text(0.5, 0.01, f"cut point: flash request 1 to {len(requests)} of the update, {len(requests) + 1} = no cut",
             ha="center")
    fig.suptitle(f"Power cut during the update: {len(rows)} cuts of {len(requests)} flash requests", fontsize=12)
    fig.tight_layout(rect=(0, 0.2, 1, 1))  # the phase labels below the axes
    fig.savefig(path)
    plt.close(fig)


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
        if "rerun" in r and r["rerun"] not in ("restored", "cannot re-run"):
            lost = ", ".join(r["lost"]) or "no data"
            problems.append(f"cut {n}: the re-run ends '{r['rerun']}' (boots '{r['after']}', lost: {lost})")
    if first_us_main is None or commit is None:
        problems.append("the update sequence has no FV_US_MAIN write or no signature commit")
    return problems


def system_python_for_matplotlib():
    """Debian's matplotlib lives in the system's Python; a python3 of its own earlier on PATH lacks it.
    Re-runs this script there in that case (before any work), or says what is missing."""
    try:
        import matplotlib  # noqa: F401
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
        os.execv(system, [system] + sys.argv)
    print("power_cut: matplotlib is not installed (Debian's python3-matplotlib)", file=sys.stderr)
    sys.exit(1)


def main():
    system_python_for_matplotlib()
    p = argparse.ArgumentParser(description="Power cuts at every flash request of an update, booted in QEMU.")
    p.add_argument("--sample", type=int, default=0, help="cut at about N points spread over every phase (default: all)")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="cut points run at the same time")
    p.add_argument("--out", default=os.path.join(ROOT, "build", "power-cut"), help="work folder and results")
    p.add_argument("--timeout", type=float, default=8, help="seconds a boot may take")
    p.add_argument("--keep", action="store_true", help="keep each cut's flash, CMOS and serial output")
    p.add_argument("--rerun", action="store_true",
                   help="after each cut the board survives, run the update again and check the board's data")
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

    requests, reference = request_sequence(work)
    points = sample(requests, a.sample) if a.sample else list(range(1, len(requests) + 2))
    print(f"the update makes {len(requests)} flash requests; cutting the power at {len(points)} of them "
          f"({a.jobs} at a time)", flush=True)
    with open(f"{ROMS}/board.rom", "rb") as f:
        old = f.read()
    with open(f"{ROMS}/board-newer.rom", "rb") as f:
        new = f.read()
    rows = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        futures = [pool.submit(run_cut, work, n, old, new, reference, a.timeout, a.keep, a.rerun) for n in points]
        for i, future in enumerate(concurrent.futures.as_completed(futures), 1):
            rows.append(future.result())
            if sys.stderr.isatty():
                print(f"\r{i}/{len(points)} cut points booted", end="", file=sys.stderr, flush=True)
    if sys.stderr.isatty():
        print(file=sys.stderr)
    rows.sort(key=lambda r: r["cut"])

    rerun_head = f"  {'re-run':>6}  {'after':<11}  {'re-run ends':<13}" if a.rerun else ""
    lines = [f"{'cut':>5}  {'request':<7}  {'phase':<26}  {'update':>6}  {'CMOS 6e':>7}  {'result':<11}{rerun_head}  details"]
    for r in rows:
        n = r["cut"]
        command, post = requests[n - 1] if n <= len(requests) else (None, 0xFF)
        request = FLASH_REQUESTS.get(command, "none")
        phase = "(no cut)" if command is None else PHASES.get(post, f"POST {post:#x}")
        details = "; ".join(([r["boot"]] if r["result"] == "no start" or r.get("after") == "no start" else []) +
                            ([f"lost: {', '.join(r['lost'])}"] if r.get("lost") else []) + r["blocks"])
        rerun_cells = ""
        if a.rerun:
            code = "-" if r["rerun_update"] is None else r["rerun_update"]
            rerun_cells = f"  {code:>6}  {r['after']:<11}  {r['rerun']:<13}"
        lines.append(f"{n:>5}  {request:<7}  {phase:<26}  {r['update']:>6}  {r['cmos']:>#7x}  {r['result']:<11}"
                     f"{rerun_cells}  {details}")
    counts = {c: sum(r["result"] == c for r in rows) for c in CLASSES + ["unknown"]}
    lines.append("")
    lines.append("count: " + ", ".join(f"{c} {counts[c]}" for c in CLASSES + ["unknown"] if counts[c] or c != "unknown"))
    if a.rerun:
        lines.append("re-run: " + ", ".join(f"{c} {sum(r['rerun'] == c for r in rows)}" for c in RERUN_CLASSES))
    table = "\n".join(lines) + "\n"
    print(table, end="")
    with open(os.path.join(a.out, "power_cut.txt"), "w") as f:
        f.write(table)
    plot(rows, requests, os.path.join(a.out, "power_cut.svg"), a.rerun)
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
