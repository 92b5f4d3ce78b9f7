#!/usr/bin/env python3
"""Makes a tool's man page from its own help texts, so that the page says what --help says.

    help_to_man.py TOOL NAME OUTPUT [--section "NAME DESCRIPTION"]

Runs `TOOL --help` (and `TOOL --version` where the tool has it), then `TOOL COMMAND --help` for
each command the help lists, and writes a roff page: the usage line as SYNOPSIS, the text before
the first list as DESCRIPTION, each "Heading:" as a section, "  term  text" lines as tagged
paragraphs, and every command's own help under COMMANDS.
"""
import datetime
import re
import subprocess
import sys


def run(args):
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return 1, ""
    return done.returncode, done.stdout


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in ".'" else text


def sections(help_text):
    """(heading, lines) pairs; the text before the first heading has heading None."""
    out = [(None, [])]
    for line in help_text.splitlines():
        heading = re.fullmatch(r"([A-Za-z][A-Za-z ]*):", line.strip()) if not line.startswith(" ") else None
        if heading:
            out.append((heading.group(1), []))
        else:
            out[-1][1].append(line)
    return out


def entries(lines):
    """Tagged entries from "  term   text" lines and their indented continuations; plain text otherwise."""
    roff = []
    for line in lines:
        item = re.match(r"^ {1,4}(\S(?:.*?\S)?)(?: {2,}(\S.*))?$", line)
        if not line.strip():
            roff.append(".PP")
        elif line.lower().startswith("usage:"):
            roff += [".PP", "\\fB" + escape(line.strip()) + "\\fR", ".br"]
        elif line.startswith("      ") and roff and not roff[-1].startswith("."):
            roff.append(escape(line.strip()))
        elif item:
            roff += [".TP", "\\fB" + escape(item.group(1)) + "\\fR"]
            if item.group(2):
                roff.append(escape(item.group(2)))
        else:
            roff.append(escape(line.strip()))
    return roff


def page(tool, name, summary):
    code, main = run([tool, "--help"])
    if code != 0 or not main.strip():
        sys.exit(f"help_to_man: {tool} --help printed nothing (exit {code})")
    code, version = run([tool, "--version"])
    version = version.strip() if code == 0 and len(version.strip().splitlines()) == 1 else name
    date = datetime.date.today()
    roff = [f'.TH {name.upper()} 1 "{date:%Y-%m-%d}" "{escape(version)}" "User Commands"', ".SH NAME",
            f"{name} \\- {escape(summary)}"]
    usage = [line for line in main.splitlines() if line.lower().startswith("usage:")]
    commands = []
    description = []
    rest = []
    for heading, lines in sections(main):
        lines = [line for line in lines if not line.lower().startswith("usage:")]
        if heading is None:
            description += lines
            continue
        if heading.lower() in ("commands", "subcommands"):
            commands = [m.group(1) for m in (re.match(r"^ {1,4}([a-z][a-z-]*)", line) for line in lines) if m]
        rest.append((heading, lines))
    if usage:
        roff += [".SH SYNOPSIS", ".B " + escape(usage[0].split(":", 1)[1].strip())]
    roff.append(".SH DESCRIPTION")
    roff += entries(description)
    for heading, lines in rest:
        roff += [".SH " + escape(heading.upper())] + entries(lines)
    # Each command's own help, where the tool has one that is not the main help again.
    own = []
    for command in commands:
        code, text = run([tool, command, "--help"])
        if code == 0 and text.strip() and text != main:
            own.append((command, text))
    if own:
        roff.append(".SH COMMAND DETAILS")
        for command, text in own:
            roff += [".SS " + escape(command)]
            for heading, lines in sections(text):
                if heading:
                    roff += [".PP", "\\fI" + escape(heading) + "\\fR"]
                roff += entries(lines)
    return "\n".join(line for line in roff) + "\n"


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    tool, name, output, summary = sys.argv[1:5]
    with open(output, "w", encoding="utf-8") as f:
        f.write(page(tool, name, summary))


if __name__ == "__main__":
    main()
