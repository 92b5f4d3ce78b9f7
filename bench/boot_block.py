#!/usr/bin/env python3
"""Boot block costs: module sizes, and the instructions and port accesses from the reset vector to
the SEC core's entry, counted from QEMU's log of translated and executed blocks.

usage: boot_block.py [--figures] IMAGE CORVID_MODULE FSP_T_MODULE PEI_MODULE

--figures also prints each figure as a JSON line, for bench/report.py.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

TOP_AREA = 0xFFFFFFC0
MODULE_ALIGNMENT = 16


def pe_field(module, name):
    out = subprocess.run(["objdump", "-p", module], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"^%s\s+([0-9a-fA-F]+)" % name, out, re.M).group(1), 16)


def symbol(module, name):
    out = subprocess.run(["nm", module], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    sys.exit("no symbol %s in %s" % (name, module))


def code_size(module):
    out = subprocess.run(["objdump", "-h", module], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"\s\.text\s+([0-9a-f]+)", out).group(1), 16)


def run_qemu(image, log):
    # A function at 0:31.5 whose register 0xDC reads 0: the primary path without top swap.
    subprocess.run(["timeout", "60", "qemu-system-i386", "-M", "pc", "-bios", image, "-nodefaults", "-display", "none",
                    "-no-reboot", "-serial", "null", "-device", "pci-testdev,addr=1f.5",
                    "-device", "isa-debug-exit,iobase=0xf4,iosize=4", "-d", "in_asm,exec,nochain", "-D", log])


def count(log, stop, inside):
    """Instructions and port accesses executed before `stop`, in total and in the blocks for
    which inside(address) holds."""
    blocks = {}  # block start -> (instructions, port instructions)
    current = None
    total = [0, 0]
    own = [0, 0]
    with open(log) as f:
        for line in f:
            m = re.match(r"^0x([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(\S+)", line)
            if m:
                address, mnemonic = int(m.group(1), 16), m.group(2)
                if current is None:
                    current = address
                    blocks[current] = [0, 0]
                blocks[current][0] += 1
                if re.match(r"^(in|out)[bwl]?$", mnemonic):
                    blocks[current][1] += 1
                continue
            if line.startswith("IN:"):
                current = None
                continue
            m = re.match(r"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/", line)
            if m:
                pc = int(m.group(1), 16)
                if pc == stop:
                    return total, own
                n, p = blocks.get(pc, (0, 0))
                for figures, counted in ((total, True), (own, inside(pc))):
                    if counted:
                        figures[0] += n
                        figures[1] += p
    sys.exit("the run never reached the SEC entry at %08x" % stop)


FIGURES = False


def figure(name, value, unit, **tags):
    if FIGURES:
        print(json.dumps(dict(figure=name, value=value, unit=unit, **tags)))


def main():
    global FIGURES
    args = [a for a in sys.argv[1:] if a != "--figures"]
    FIGURES = len(args) != len(sys.argv) - 1
    if len(args) != 4:
        sys.exit(__doc__)
    image, corvid, fsp, pei = args
    size = pe_field(corvid, "SizeOfImage")
    base = (TOP_AREA - size) & ~(MODULE_ALIGNMENT - 1)
    sec_entry = base + symbol(corvid, "sec_core_entry")
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "qemu.log")
        run_qemu(image, log)
        total, own = count(log, sec_entry, lambda pc: base <= pc < base + size)
    print("boot block module (entry, early init, SEC core, kit): %6d bytes of code, %6d bytes placed" %
          (code_size(corvid), size))
    print("FSP-T stand-in:                                        %6d bytes of code, %6d bytes placed" %
          (code_size(fsp), pe_field(fsp, "SizeOfImage")))
    print("PEI stand-in:                                          %6d bytes of code, %6d bytes placed" %
          (code_size(pei), pe_field(pei, "SizeOfImage")))
    print("reset vector to SEC entry (cold boot, -M pc): %d instructions, %d port accesses" % tuple(total))
    print("  of which in the boot block module:          %d instructions, %d port accesses" % tuple(own))
    print("  (the rest runs in TempRamInit)")
    for name, module in (("corvid", corvid), ("fsp_t", fsp), ("pei", pei)):
        figure("boot.module.code_bytes", code_size(module), "bytes", module=name)
        figure("boot.module.placed_bytes", pe_field(module, "SizeOfImage"), "bytes", module=name)
    for scope, (instructions, ports) in (("reset to SEC entry", total), ("in the boot block", own)):
        figure("boot.instructions", instructions, "instructions", scope=scope)
        figure("boot.port_accesses", ports, "accesses", scope=scope)


if __name__ == "__main__":
    main()
