#!/usr/bin/env python3
"""Runs every benchmark program the build trees list and writes the figures report.

usage: report.py [--out DIR] [--list FILE]... [--again] [NAME ...]

Each build tree lists its benchmarks in build/<preset>/bench/benchmarks.jsonl (bench/CMakeLists.txt,
add_benchmark); --list reads the given lists instead. Every program runs from the top of the
repository with --figures on a board of factory settings (the BOARD_* variables removed), and
prints lines for people and figures as JSON lines (bench/figures.h). The report collects the figures whatever program printed them:

  DIR/report.md        the ratios, every figure against its minimum, each program's own output and
                       its figures in tables
  DIR/*.svg            plots: flash cost by image pair, Halvek calls per item operation by group
  DIR/figures.jsonl    every figure, with the program that printed it
  DIR/raw/NAME.out     what each program printed (--again rebuilds the report from these)

NAME limits the run to those benchmarks. Exit status 0 when every program ran and exited 0, 1 when
one failed or none was found (the report is written all the same), 2 for bad usage.
"""
import datetime
import glob
import json
import math
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRESET_ORDER = ["native32", "native64", "win32", "win64", "rom"]
TIMEOUT_S = 1800


# ---------------------------------------------------------------------------------------------
# Running the programs and collecting their figures


def benchmark_list(lists=None):
    found = []
    for path in lists or sorted(glob.glob(os.path.join(ROOT, "build", "*", "bench", "benchmarks.jsonl"))):
        with open(path) as f:
            found += [json.loads(line) for line in f if line.strip()]
    found.sort(key=lambda b: (PRESET_ORDER.index(b["preset"]) if b["preset"] in PRESET_ORDER else 99, b["name"]))
    return found


def clean_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("BOARD_")}
    return env


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


def run(bench, raw_dir):
    command = bench["command"] + ["--figures"]
    print("bench: %-16s %s" % (bench["name"], bench["title"]), flush=True)
    try:
        done = subprocess.run(command, cwd=ROOT, env=clean_environment(), capture_output=True, text=True,
                              timeout=TIMEOUT_S)
        status, out, err = done.returncode, done.stdout, done.stderr
    except FileNotFoundError as e:
        status, out, err = 127, "", "cannot run: %s\n" % e
    except subprocess.TimeoutExpired as e:
        status, out = 124, (e.stdout or b"").decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
        err = "stopped after %d s\n" % TIMEOUT_S
    record = dict(bench, status=status, stdout=out, stderr=err, measured=utc_now())
    with open(os.path.join(raw_dir, bench["name"] + ".out"), "w") as f:
        json.dump(record, f)
    return record


def split_output(text):
    """Lines for people, and the figures among the lines."""
    people, figures = [], []
    for line in text.splitlines():
        if line.startswith("{"):
            try:
                item = json.loads(line)
                if isinstance(item, dict) and "figure" in item and "value" in item:
                    figures.append(item)
                    continue
            except ValueError:
                pass
        people.append(line)
    while people and not people[-1].strip():
        people.pop()
    return people, figures


def tags_of(fig):
    return {k: v for k, v in fig.items() if k not in ("figure", "value", "unit", "program")}


# ---------------------------------------------------------------------------------------------
# Formatting


def number(value):
    if value is None:
        return "-"
    if not isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, float) and not value.is_integer():
        return "%.2f" % value if abs(value) < 1000 else "%.1f" % value
    return "%d" % value


def ratio(a, b):
    return None if a is None or not b else a / b


def ratio_text(a, b):
    r = ratio(a, b)
    return "-" if r is None else "%.2f" % r


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    for row in rows:
        lines.append("| " + " | ".join(str(c) for c in row) + " |")
    return lines


def find(figures, name, **tags):
    """The value of the one figure of that name whose tags include these."""
    for fig in figures:
        if fig["figure"] == name and all(fig.get(k) == v for k, v in tags.items()):
            return fig["value"]
    return None


# ---------------------------------------------------------------------------------------------
# Plots: hand-written SVG, grouped bars


COLOURS = ["#3b6ea5", "#e08a2e", "#5a9e4b", "#b5454b", "#7c5ea8", "#8c6d3f"]


def nice_ceiling(value):
    if value <= 0:
        return 1
    exponent = 10 ** math.floor(math.log10(value))
    for step in (1, 2, 2.5, 5, 10):
        if value <= step * exponent:
            return step * exponent
    return 10 * exponent


def svg_escape(text):
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def grouped_bars(path, title, unit, categories, series, note="", log=False):
    """series: [(name, [value or None per category])]. Writes an SVG with one group of bars per
    category, each bar labelled with its value, and a legend. log: a logarithmic axis, for values
    that span decades (a 0 then shows as a label on the axis)."""
    width, height = 820, 420
    left, right, top, bottom = 70, 20, 50, 80
    plot_w, plot_h = width - left - right, height - top - bottom
    values = [v for _, vs in series for v in vs if v is not None]
    if log:
        positive = [v for v in values if v > 0] or [1]
        low, high = math.floor(math.log10(min(positive))), math.ceil(math.log10(max(positive)))
        high = max(high, low + 1)
        ticks = [10 ** e for e in range(low, high + 1)]

        def height_of(v):
            return 0 if v <= 0 else plot_h * (math.log10(v) - low) / (high - low)
    else:
        peak = nice_ceiling(max(values) if values else 1)
        ticks = [peak * i / 5 for i in range(6)]

        def height_of(v):
            return plot_h * v / peak
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
           'font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="15" font-weight="bold">%s</text>' % (left, svg_escape(title))]
    if note:
        out.append('<text x="%d" y="38" fill="#555">%s</text>' % (left, svg_escape(note)))
    for value in ticks:
        y = top + plot_h - height_of(value)
        out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>' % (left, left + plot_w, y, y))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' %
                   (left - 6, y + 4, ("%g" % value) if log else number(value)))
    out.append('<text transform="translate(16,%d) rotate(-90)" text-anchor="middle">%s</text>' %
               (top + plot_h // 2, svg_escape(unit + (" (log scale)" if log else ""))))
    group_w = plot_w / max(len(categories), 1)
    bar_w = group_w * 0.8 / max(len(series), 1)
    for c, category in enumerate(categories):
        x0 = left + c * group_w + group_w * 0.1
        for s, (name, vs) in enumerate(series):
            v = vs[c]
            x = x0 + s * bar_w
            if v is None:
                out.append('<text x="%.1f" y="%d" font-size="10" text-anchor="middle" fill="#999">n/a</text>' %
                           (x + bar_w / 2, top + plot_h - 4))
                continue
            h = height_of(v)
            out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"><title>%s, %s: %s %s</title>'
                       '</rect>' % (x, top + plot_h - h, bar_w - 2, h, COLOURS[s % len(COLOURS)],
                                    svg_escape(category), svg_escape(name), number(v), svg_escape(unit)))
            out.append('<text x="%.1f" y="%.1f" font-size="10" text-anchor="middle">%s</text>' %
                       (x + bar_w / 2 - 1, top + plot_h - h - 3, ("%.1f" % v).rstrip("0").rstrip(".")))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' %
                   (left + c * group_w + group_w / 2, top + plot_h + 18, svg_escape(category)))
    out.append('<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="#333"/>' %
               (left, left + plot_w, top + plot_h, top + plot_h))
    for s, (name, _) in enumerate(series):
        x = left + s * 170
        out.append('<rect x="%d" y="%d" width="12" height="12" fill="%s"/>' %
                   (x, height - 30, COLOURS[s % len(COLOURS)]))
        out.append('<text x="%d" y="%d">%s</text>' % (x + 18, height - 20, svg_escape(name)))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------------------------------------
# The sections of the report. Each takes every figure and says "not measured" for what is absent,
# so that a program that prints more (or less) than when this was written still gives a report.


def headlines(figs):
    """The few ratios worth a line each, for the top of the report and the terminal."""
    out = []
    items, load = find(figs, "catalogue.load.items"), find(figs, "catalogue.load.halvek_calls")
    gets = [f["value"] for f in figs if f["figure"] == "catalogue.get.halvek_calls" and "item" in f]
    sets = [f["value"] for f in figs if f["figure"] == "catalogue.set.halvek_calls" and "item" in f]
    if items is not None:
        out.append("Halvek calls per item: %s at load, %s per get, %s per set" %
                   (ratio_text(load, items), ratio_text(sum(gets), len(gets)), ratio_text(sum(sets), len(sets))))
    reads, least = find(figs, "sample.window_reads"), find(figs, "sample.window_reads.minimum")
    if reads is not None:
        out.append("sensor sample: %s monitor reads for a minimum of %s, %s lock holds" %
                   (number(reads), number(least), number(find(figs, "sample.lock_holds"))))
    scrape = find(figs, "metrics.scrape.driver_calls")
    if scrape is not None:
        out.append("metrics scrape: %s driver calls for one watch sample's %s, 8 scrapes at once %s" %
                   (number(scrape), number(find(figs, "metrics.scrape.driver_calls.minimum")),
                    number(find(figs, "metrics.concurrent_scrapes.driver_calls"))))
    for f in figs:
        if f["figure"] != "flash.busy_ms" or f.get("writer") != "minimum":
            continue
        pair, least_ms = f["pair"], f["value"]
        update_ms = find(figs, "flash.busy_ms", pair=pair, writer="update")
        peers = "%s x flashrom, %s with a layout" % (
            ratio_text(update_ms, find(figs, "flash.busy_ms", pair=pair, writer="flashrom")),
            ratio_text(update_ms, find(figs, "flash.busy_ms", pair=pair, writer="flashrom layout")))
        writes_ms = (find(figs, "flash.erase_ms", pair=pair, writer="minimum") or 0) + \
            (find(figs, "flash.program_ms", pair=pair, writer="minimum") or 0)
        if not writes_ms:
            out.append("update flash time, %s: %s ms, %s ms over the minimum's reads (%s)" % (
                pair, number(update_ms), number(None if update_ms is None else round(update_ms - least_ms, 1)), peers))
        else:
            out.append("update flash time, %s: %s x the minimum (%s)" % (pair, ratio_text(update_ms, least_ms), peers))
    rate = find(figs, "serve.requests_per_s", route="/api/v1/items", clients="20")
    if rate is not None:
        out.append("kestrel serve: /api/v1/items at %s requests/s by 20 clients; resident memory %s %% after "
                   "20,000 requests against 1,000 (kestrel watch: %s %% after 4,000 samples against 100)" % (
                       number(rate), number(find(figs, "serve.rss_growth_percent")),
                       number(find(figs, "watch.rss_growth_percent"))))
    code = find(figs, "boot.module.code_bytes", module="corvid")
    if code is not None:
        out.append("boot block: %s bytes of code, %s of the %s instructions from reset to the SEC entry" % (
            number(code), number(find(figs, "boot.instructions", scope="in the boot block")),
            number(find(figs, "boot.instructions", scope="reset to SEC entry"))))
    return out


def kestrel_section(figs, out_dir):
    lines = ["## Kestrel: Halvek calls per item operation", ""]
    items = find(figs, "catalogue.load.items")
    if items is None:
        return lines + ["Not measured (the catalogue benchmark did not run).", ""]
    load = find(figs, "catalogue.load.halvek_calls")
    gets = [f for f in figs if f["figure"] == "catalogue.get.halvek_calls" and "item" in f]
    sets = [f for f in figs if f["figure"] == "catalogue.set.halvek_calls" and "item" in f]
    get_total, set_total = sum(f["value"] for f in gets), sum(f["value"] for f in sets)
    lines += table(["operation", "items", "Halvek calls", "per item"], [
        ["load (process attach)", items, number(load), ratio_text(load, items)],
        ["get of every item", len(gets), number(get_total), ratio_text(get_total, len(gets))],
        ["set of every writable item (its own value, not saved)", len(sets), number(set_total),
         ratio_text(set_total, len(sets))],
    ])
    lines += ["", "Arena bytes after the load: %s; trace lines of the load: %s." %
              (number(find(figs, "catalogue.load.arena_bytes")), number(find(figs, "catalogue.load.trace_lines"))), ""]

    groups = sorted({f.get("group") for f in gets if f.get("group")})
    rows, per_get, per_set = [], [], []
    for g in groups:
        g_gets = [f["value"] for f in gets if f.get("group") == g]
        g_sets = [f["value"] for f in sets if f.get("group") == g]
        pg = ratio(sum(g_gets), len(g_gets))
        ps = ratio(sum(g_sets), len(g_sets))
        per_get.append(pg)
        per_set.append(ps)
        rows.append([g, len(g_gets), number(sum(g_gets)), ratio_text(sum(g_gets), len(g_gets)), len(g_sets),
                     number(sum(g_sets)) if g_sets else "-", ratio_text(sum(g_sets), len(g_sets))])
    lines += ["By group:", ""]
    lines += table(["group", "items", "get calls", "per get", "writable", "set calls", "per set"], rows)
    if groups:
        grouped_bars(os.path.join(out_dir, "halvek_calls_by_group.svg"), "Halvek calls per item operation, by group",
                     "Halvek calls per operation", groups, [("get", per_get), ("set", per_set)],
                     "mean over the group's items; set: writable items only")
        lines += ["", "![Halvek calls per item operation by group](halvek_calls_by_group.svg)"]
    lines.append("")

    costly = sorted(gets + sets, key=lambda f: -f["value"])[:5]
    if costly and costly[0]["value"]:
        lines += ["Costliest single operations:", ""]
        lines += table(["operation", "item", "name", "Halvek calls"],
                       [[f["figure"].split(".")[1], f.get("item"), f.get("name"), number(f["value"])]
                        for f in costly if f["value"]])
        lines.append("")
    return lines


def sensor_section(figs, out_dir):
    lines = ["## Sensors: port accesses and lock holds per reading", ""]
    sensors = find(figs, "sample.sensors")
    if sensors is None:
        return lines + ["Not measured (the sensor benchmark did not run).", ""]
    reads, least = find(figs, "sample.window_reads"), find(figs, "sample.window_reads.minimum")
    ports, holds = find(figs, "sample.port_accesses"), find(figs, "sample.lock_holds")
    lines += table(["one full sample", "value", "per sensor", "against the minimum"], [
        ["sensors read", number(sensors), "", ""],
        ["monitor window reads", number(reads), ratio_text(reads, sensors),
         "%s (minimum %s)" % (ratio_text(reads, least), number(least))],
        ["port accesses in all", number(ports), ratio_text(ports, sensors), ""],
        ["global lock holds", number(holds), ratio_text(holds, sensors), ""],
    ])
    return lines + [""]


def update_section(figs, out_dir):
    lines = ["## Tamarack: update flash cost against the minimum and flashrom", ""]
    flash = [f for f in figs if f["figure"].startswith("flash.") and "pair" in f]
    if not flash:
        return lines + ["Not measured (the update cost benchmark did not run).", ""]
    pairs = []
    for f in flash:
        if f["pair"] not in pairs:
            pairs.append(f["pair"])
    writers = ["update", "minimum", "flashrom", "flashrom layout"]
    rows = []
    for p in pairs:
        least = find(figs, "flash.busy_ms", pair=p, writer="minimum")
        other = find(figs, "flash.busy_ms", pair=p, writer="flashrom")
        layout = find(figs, "flash.busy_ms", pair=p, writer="flashrom layout")
        for w in writers:
            got = lambda name: find(figs, name, pair=p, writer=w)
            if got("flash.busy_ms") is None:
                rows.append([p, w] + ["-"] * 12)
                continue
            mib = got("flash.read_bytes")
            rows.append([p, w, number(got("flash.requests")), number(got("flash.reads")),
                         "-" if mib is None else "%.2f" % (mib / 1048576), "%.1f" % (got("flash.read_ms") or 0),
                         number(got("flash.erases")), "%.1f" % (got("flash.erase_ms") or 0),
                         number(got("flash.pages_programmed")), "%.1f" % (got("flash.program_ms") or 0),
                         "%.1f" % got("flash.busy_ms"), ratio_text(got("flash.busy_ms"), least),
                         ratio_text(got("flash.busy_ms"), other), ratio_text(got("flash.busy_ms"), layout)])
    lines += table(["image pair", "writer", "requests", "reads", "read MiB", "read ms", "erases", "erase ms",
                    "page programs", "program ms", "total ms", "against the minimum", "against flashrom",
                    "against flashrom layout"], rows)
    clock = find(figs, "flash.spi_clock")
    lines += ["", "Modelled flash time of the part: 4 KB sector erase 45 ms, 64 KB block erase 150 ms, 256-byte "
              "page program 0.7 ms, and every read (the update's through the memory-mapped window, a 4 KB page at "
              "a time, and through the flash service; flashrom's read commands) its command, address and data at "
              "%s MHz. Requests are the update's flash service requests, the minimum's as the service would take "
              "them, flashrom's SPI commands. The minimum is the part's physical limit over the ranges the update "
              "writes: each byte read once; for each aligned 64 KB block the cheaper of one block erase and the "
              "4 KB erases of the pieces that need one (a bit that must go from 0 to 1); each page that must "
              "change and is not all 0xFF programmed once and read back once. flashrom writes the same pair with "
              "its dummy programmer, the whole chip, and with a layout (`-l`, `-i`, `-N`) only the ranges the "
              "update writes, to the flash the update leaves; costed with the same model; \"-\" where a column "
              "was not measured." % number(clock), ""]
    grouped_bars(os.path.join(out_dir, "flash_cost.svg"), "Flash cost of an update by image pair", "seconds of flash time",
                 pairs, [(w, [None if find(figs, "flash.busy_ms", pair=p, writer=w) is None else
                              find(figs, "flash.busy_ms", pair=p, writer=w) / 1000 for p in pairs])
                         for w in writers],
                 "update through the library, the part's physical limit, flashrom on an emulated part (whole chip, "
                 "layout)", log=True)
    lines += ["![Flash cost by image pair](flash_cost.svg)", ""]
    return lines


def serve_section(figs, out_dir):
    lines = ["## kestrel serve and kestrel watch: throughput, latency, memory", ""]
    rows = [f for f in figs if f["figure"] == "serve.requests_per_s"]
    if not rows:
        return lines + ["Not measured (the serve benchmark did not run).", ""]
    lines += table(["route", "clients", "requests/s", "p50 ms", "p99 ms"], [
        [f["route"], f["clients"], number(f["value"]),
         number(find(figs, "serve.latency_p50_ms", route=f["route"], clients=f["clients"])),
         number(find(figs, "serve.latency_p99_ms", route=f["route"], clients=f["clients"]))] for f in rows])
    lines.append("")
    memory = [["kestrel serve", "after %s requests" % f["requests"], number(f["value"])]
              for f in figs if f["figure"] == "serve.rss_kb"]
    memory += [["kestrel watch (peak)", "after %s samples" % f["samples"], number(f["value"])]
               for f in figs if f["figure"] == "watch.peak_rss_kb"]
    lines += table(["process", "when", "resident KB"], memory)
    lines += ["", "Growth: kestrel serve %s %% from 1,000 to 20,000 requests, kestrel watch %s %% from 100 to 4,000 "
              "samples (the sanitizer build, its quarantine kept at 4 MB)." % (
                  number(find(figs, "serve.rss_growth_percent")), number(find(figs, "watch.rss_growth_percent"))), ""]
    return lines


def boot_section(figs, out_dir):
    lines = ["## Corvid: boot block size and instructions", ""]
    total = find(figs, "boot.instructions", scope="reset to SEC entry")
    if total is None:
        return lines + ["Not measured (the boot block benchmark did not run).", ""]
    own = find(figs, "boot.instructions", scope="in the boot block")
    ports, own_ports = find(figs, "boot.port_accesses", scope="reset to SEC entry"), \
        find(figs, "boot.port_accesses", scope="in the boot block")
    rows = []
    for module, label in (("corvid", "boot block module"), ("fsp_t", "TempRamInit stand-in"), ("pei", "PEI stand-in")):
        rows.append([label, number(find(figs, "boot.module.code_bytes", module=module)),
                     number(find(figs, "boot.module.placed_bytes", module=module))])
    lines += table(["module", "code bytes", "placed bytes"], rows)
    lines += [""]
    lines += table(["reset vector to SEC entry (QEMU -M pc, cold boot)", "instructions", "port accesses"], [
        ["everything executed", number(total), number(ports)],
        ["in the boot block module", number(own), number(own_ports)],
        ["boot block share", "%.1f %%" % (100.0 * own / total) if total else "-",
         "%.1f %%" % (100.0 * own_ports / ports) if ports else "-"],
    ])
    return lines + [""]


def minimum_section(figs):
    """Every NAME printed beside NAME.minimum with the same tags."""
    rows = []
    for fig in figs:
        if not fig["figure"].endswith(".minimum"):
            continue
        base = fig["figure"][:-len(".minimum")]
        tags = tags_of(fig)
        for other in figs:
            if other["figure"] == base and other.get("program") == fig.get("program") and tags_of(other) == tags:
                rows.append([fig.get("program", ""), base, ", ".join("%s=%s" % kv for kv in tags.items()) or "-",
                             number(other["value"]), number(fig["value"]), ratio_text(other["value"], fig["value"])])
    if not rows:
        return []
    return ["## Every figure against its minimum", ""] + \
        table(["program", "figure", "for", "value", "minimum", "ratio"], rows) + [""]


def pivot(figs):
    """Tables of one program's figures: one per set of tag keys, one row per set of tag values, one
    column per figure; columns that are 0 throughout are named below the table instead."""
    blocks = []
    by_keys = {}
    for fig in figs:
        by_keys.setdefault(tuple(tags_of(fig).keys()), []).append(fig)
    for keys, group in by_keys.items():
        if not keys:
            blocks += table(["figure", "value", "unit"], [[f["figure"], number(f["value"]), f.get("unit", "")]
                                                          for f in group]) + [""]
            continue
        names, rows = [], {}
        for fig in group:
            if fig["figure"] not in names:
                names.append(fig["figure"])
            rows.setdefault(tuple(tags_of(fig).values()), {})[fig["figure"]] = fig
        zero = [n for n in names if all(r.get(n, {}).get("value", 0) == 0 for r in rows.values())]
        shown = [n for n in names if n not in zero] if len(zero) < len(names) else names
        units = {}
        for fig in group:
            units.setdefault(fig["figure"], fig.get("unit", ""))
        # Columns named without the dotted prefix they all share.
        prefix = os.path.commonprefix([n + "." for n in shown])
        prefix = prefix[:prefix.rfind(".") + 1] if len(shown) > 1 else ""
        header = list(keys) + ["%s (%s)" % (n[len(prefix):], units[n])
                               if units[n] and not n.endswith(units[n]) else n[len(prefix):] for n in shown]
        if prefix:
            blocks += ["Figures %s*:" % prefix, ""]
        body = [list(values) + [number(r[n]["value"]) if n in r else "" for n in shown] for values, r in rows.items()]
        blocks += table(header, body)
        if shown is not names and zero:
            blocks += ["", "0 throughout: " + ", ".join(zero) + "."]
        blocks.append("")
    return blocks


def program_section(record, people, figs):
    status = record["status"]
    lines = ["### %s" % record["name"], "", record.get("title", ""), "",
             "`%s` (%s build), exit status %d%s." % (
                 " ".join(os.path.relpath(w, ROOT) if w.startswith(ROOT) else w for w in record["command"]),
                 record.get("preset", "?"), status, "" if status == 0 else " (failed)"), ""]
    lines += ["```"] + (people or ["(nothing printed)"]) + ["```", ""]
    err = record.get("stderr", "").strip()
    if err:
        lines += ["On its error output:", "", "```"] + err.splitlines()[-20:] + ["```", ""]
    if figs:
        lines += ["Its figures:", ""] + pivot(figs)
    return lines


# ---------------------------------------------------------------------------------------------


def git_describe():
    try:
        return subprocess.run(["git", "describe", "--always", "--dirty"], cwd=ROOT, capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main(argv):
    out_dir, again, names, lists = os.path.join(ROOT, "out", "bench"), False, [], []
    args = iter(argv)
    for a in args:
        if a == "--out":
            out_dir = os.path.abspath(next(args, ""))
        elif a == "--list":
            lists.append(os.path.abspath(next(args, "")))
        elif a == "--again":
            again = True
        elif a in ("-h", "--help"):
            print(__doc__.strip())
            return 0
        elif a.startswith("-"):
            print("report.py: unknown option %s (see --help)" % a, file=sys.stderr)
            return 2
        else:
            names.append(a)
    raw_dir = os.path.join(out_dir, "raw")
    os.makedirs(raw_dir, exist_ok=True)

    if again:
        records = []
        for path in sorted(glob.glob(os.path.join(raw_dir, "*.out"))):
            with open(path) as f:
                records.append(json.load(f))
        order = {b["name"]: i for i, b in enumerate(benchmark_list(lists))}
        records.sort(key=lambda r: order.get(r["name"], 99))
    else:
        benches = benchmark_list(lists)
        unknown = [n for n in names if n not in {b["name"] for b in benches}]
        if unknown:
            print("report.py: no benchmark named %s" % ", ".join(unknown), file=sys.stderr)
            return 2
        records = [run(b, raw_dir) for b in benches if not names or b["name"] in names]
    if not records:
        print("report.py: no benchmarks found: build the presets first (make bench does)", file=sys.stderr)
        return 1

    all_figs, parts = [], []
    for record in records:
        people, figs = split_output(record["stdout"])
        for fig in figs:
            fig["program"] = record["name"]
        all_figs += figs
        parts.append((record, people, figs))
    with open(os.path.join(out_dir, "figures.jsonl"), "w") as f:
        for fig in all_figs:
            f.write(json.dumps(fig) + "\n")

    failed = [r["name"] for r in records if r["status"] != 0]
    lines = ["# Figures", "",
             "Measured %s at %s on the simulated board with factory settings; `make bench` writes this file." %
             (min(r.get("measured", utc_now()) for r in records), git_describe()), ""]
    if failed:
        lines += ["**Programs that failed: %s** (their output is below; their figures may be missing)." %
                  ", ".join(failed), ""]
    short = headlines(all_figs)
    if short:
        lines += ["In short:", ""] + ["- " + h for h in short] + [""]
    for section in (kestrel_section, sensor_section, update_section, serve_section, boot_section):
        lines += section(all_figs, out_dir)
    lines += minimum_section(all_figs)
    lines += ["## Each program", ""]
    for part in parts:
        lines += program_section(*part)
    report = os.path.join(out_dir, "report.md")
    with open(report, "w") as f:
        f.write("\n".join(lines).rstrip() + "\n")
    for h in short:
        print("  " + h)
    print("bench: report in %s (%d figures from %d programs)%s" % (
        os.path.relpath(report, os.getcwd()), len(all_figs), len(records),
        "; failed: " + ", ".join(failed) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
