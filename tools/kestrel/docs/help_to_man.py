#!/usr/bin/env python3
"""Makes a tool's man page from its own help texts, so that the page says what --help says.

    help_to_man.py TOOL NAME OUTPUT SUMMARY [SECTIONS]

Runs `TOOL --help` (and `TOOL --version` where the tool has it), then `TOOL COMMAND --help` for
each command the help lists, and writes a roff page: NAME, the usage line as SYNOPSIS, the text
before the first list and the help's footer as DESCRIPTION, every command with its own help
under COMMANDS (the footer each repeats left out), the tool's options as OPTIONS, the footer's
exit statuses as EXIT STATUS, then the sections of the SECTIONS file (ENVIRONMENT, FILES,
EXAMPLES), which the help texts do not hold.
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


def split_footer(lines):
    """A list section's own lines, and the plain paragraphs that follow it (the help's footer)."""
    for i, line in enumerate(lines):
        if not line.strip() and i + 1 < len(lines) and lines[i + 1].strip() and not lines[i + 1].startswith(" "):
            return lines[:i], lines[i + 1:]
    return lines, []


def paragraphs(lines):
    """Blank-line separated paragraphs of plain text."""
    out, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line)
        elif current:
            out.append(current)
            current = []
    return out


def extra_sections(path):
    """The sections a help text does not hold (ENVIRONMENT, FILES, EXAMPLES, ...): a heading in
    capitals on a line of its own, "term<TAB>text" entries, "$ " example lines, plain paragraphs."""
    out = []
    for line in open(path, encoding="utf-8").read().splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]+", line):
            out.append((line, []))
        elif out:
            out[-1][1].append(line)
    return out


def extra_roff(lines):
    roff = []
    for line in lines:
        if not line.strip():
            roff.append(".PP")
        elif "\t" in line:
            term, text = line.split("\t", 1)
            roff += [".TP", "\\fB" + escape(term) + "\\fR", escape(text.strip())]
        elif line.startswith("$ "):
            roff += [".PP", ".nf", "\\fB" + escape(line) + "\\fR", ".fi"]
        else:
            roff.append(escape(line.strip()))
    return roff


def tidy(roff):
    """No paragraph macro where no text follows: mandoc -Tlint warns of each."""
    out = []
    for i, line in enumerate(roff):
        following = roff[i + 1] if i + 1 < len(roff) else ".SH"
        if line == ".PP" and (following.startswith(".") and following not in (".nf",) or
                              (out and out[-1].startswith((".SH", ".SS", ".PP", ".TP")))):
            continue
        out.append(line)
    return out


def page(tool, name, summary, extra):
    code, main = run([tool, "--help"])
    if code != 0 or not main.strip():
        sys.exit(f"help_to_man: {tool} --help printed nothing (exit {code})")
    code, version = run([tool, "--version"])
    version = version.strip() if code == 0 and len(version.strip().splitlines()) == 1 else name
    date = datetime.date.today()
    roff = [f'.TH {name.upper()} 1 "{date:%Y-%m-%d}" "{escape(version)}" "User Commands"', ".SH NAME",
            f"{name} \\- {escape(summary)}"]
    usage = [line for line in main.splitlines() if line.lower().startswith("usage:")]
    commands, command_lines, options, description, footer = [], [], [], [], []
    for heading, lines in sections(main):
        lines = [line for line in lines if not line.lower().startswith("usage:")]
        if heading is None:
            description += lines
            continue
        lines, after = split_footer(lines)
        footer += after
        if heading.lower() in ("commands", "subcommands"):
            command_lines = lines
            commands = [m.group(1) for m in (re.match(r"^ {1,4}([a-z][a-z-]*)", line) for line in lines) if m]
        else:
            options += lines
    # The footer once: its exit statuses under EXIT STATUS, the rest in DESCRIPTION; a paragraph
    # that every command's help repeats is not repeated here.
    seen, exit_status = set(), []
    for paragraph in paragraphs(footer):
        at = next((i for i, line in enumerate(paragraph) if line.lower().startswith("exit status:")), None)
        if at is not None:
            exit_status = [" ".join(line.strip() for line in paragraph[at:])[len("exit status:"):].strip()]
            paragraph = paragraph[:at]
        if paragraph:
            description += [""] + paragraph
            seen.add("\n".join(paragraph))
    if usage:
        roff += [".SH SYNOPSIS", ".B " + escape(usage[0].split(":", 1)[1].strip())]
    roff.append(".SH DESCRIPTION")
    roff += entries(description)
    roff.append(".SH COMMANDS")
    summaries = dict(re.match(r"^ {1,4}([a-z][a-z-]*)\s+(.*)$", line).groups()
                     for line in command_lines if re.match(r"^ {1,4}([a-z][a-z-]*)\s+(.*)$", line))
    for command in commands:
        code, text = run([tool, command, "--help"])
        roff += [".SS " + escape(command), escape(summaries.get(command, ""))]
        if code != 0 or not text.strip() or text == main:
            continue
        for heading, lines in sections(text):
            if heading:
                lines, after = split_footer(lines)
                roff += [".PP", "\\fI" + escape(heading) + "\\fR"] + entries(lines)
                lines = after
            elif lines and lines[0].strip() == summaries.get(command, "").strip():
                lines = lines[1:]
            for paragraph in paragraphs(lines):
                if paragraph[0].lower().startswith("exit status:") or "\n".join(paragraph) in seen:
                    continue
                roff += entries([""] + paragraph)
    roff.append(".SH OPTIONS")
    roff += entries(options)
    if exit_status:
        roff += [".SH EXIT STATUS", escape(exit_status[0])]
    for heading, lines in extra:
        if heading == "EXIT STATUS" and exit_status:
            roff += extra_roff([""] + lines)
            continue
        roff += [".SH " + heading] + extra_roff(lines)
    return "\n".join(tidy(roff)) + "\n"


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    tool, name, output, summary = sys.argv[1:5]
    extra = extra_sections(sys.argv[5]) if len(sys.argv) > 5 else []
    with open(output, "w", encoding="utf-8") as f:
        f.write(page(tool, name, summary, extra))


if __name__ == "__main__":
    main()
