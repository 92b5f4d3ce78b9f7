#!/usr/bin/env python3
"""Runs every command a document shows and compares what it prints with what the document says.

    transcripts_test.py REPOSITORY DOCUMENT.md

A transcript is a fenced block whose lines start with "$ ": each such line (with its "\\"
continuations) is a command, and the lines after it, up to the next command, its output
(standard output and standard error together). In the shown output:
  - a line "..." stands for any number of lines, "<...>" within a line for any text;
  - a last line "[exit status N]" is the exit status; without it the command must exit 0;
  - blanks at the ends of lines and blank lines at the end do not count, and a progress bar
    counts as what it leaves.
The commands of one block run one after another in one shell (an export holds for the rest of
the block), in a fresh folder that sees the repository's out/; /tmp/ in a block means a fresh
folder of this run. Commands that build (make ...) are not run: the test runs inside the build.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NOT_RUN = ("make ",)
TIMEOUT = 240


def transcripts(path):
    """(line number, [(command, [expected lines])]) for every block that shows commands."""
    blocks, block, start, inside = [], None, 0, False
    lines = open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            if inside and block:
                blocks.append((start, block))
            inside, block, start = not inside, [], i + 1
        elif inside and line.startswith("$ "):
            command = line[2:]
            while command.endswith("\\") and i + 1 < len(lines):
                i += 1
                command += "\n" + lines[i]
            block.append((command, []))
        elif inside and block:
            block[-1][1].append(line)
        i += 1
    return blocks


def pattern(expected):
    """The shown output as a regular expression over the lines printed."""
    parts = []
    for line in expected:
        if line == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(".*".join(re.escape(piece) for piece in line.split("<...>")) + r"\n")
    return re.compile("".join(parts), re.DOTALL)


def run_block(repository, block, scratch):
    """Runs the block's commands in one shell; yields (command, output, status) for each."""
    work = tempfile.mkdtemp(dir=scratch)
    os.symlink(os.path.join(repository, "out"), os.path.join(work, "out"))
    tmp = tempfile.mkdtemp(dir=scratch) + "/"
    script = []
    for n, (command, _) in enumerate(block):
        if command.startswith(NOT_RUN):
            continue
        script.append(f"{{ {command.replace('/tmp/', tmp)}\n}} > .out{n} 2>&1 < /dev/null; echo $? > .status{n}")
    env = dict(os.environ, COLUMNS="100")
    env.setdefault("WINEDEBUG", "-all")
    env.pop("BOARD_STATE_DIR", None)
    env.pop("BOARD_SET", None)
    subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=env, timeout=TIMEOUT)
    for n, (command, expected) in enumerate(block):
        if command.startswith(NOT_RUN):
            continue
        try:
            output = open(os.path.join(work, f".out{n}"), encoding="utf-8", errors="replace").read()
            status = int(open(os.path.join(work, f".status{n}")).read())
        except (OSError, ValueError):
            output, status = "(did not run)\n", -1
        # A progress bar redraws its line: what stays on the terminal is what follows the last CR.
        # Trailing blanks do not show in a document.
        output = "\n".join(line.rsplit("\r", 1)[-1].rstrip() for line in output.split("\n"))
        yield command, [line.replace("/tmp/", tmp).rstrip() for line in expected], output, status


def main():
    repository, document = sys.argv[1], sys.argv[2]
    failures = checked = 0
    with tempfile.TemporaryDirectory() as scratch:
        for start, block in transcripts(document):
            for command, expected, output, status in run_block(repository, block, scratch):
                checked += 1
                wanted_status = 0
                if expected and re.fullmatch(r"\[exit status (\d+)\]", expected[-1]):
                    wanted_status = int(expected[-1][13:-1])
                    expected = expected[:-1]
                # Blank lines at the end do not show either.
                shown = output.rstrip("\n") + "\n" if output.strip() else ""
                while expected and not expected[-1]:
                    expected = expected[:-1]
                if status != wanted_status or not pattern(expected).fullmatch(shown):
                    failures += 1
                    print(f"FAIL: {document}:{start}: $ {command}")
                    print(f"  exit status {status}, shown {wanted_status}; printed:")
                    print("".join("  | " + line + "\n" for line in shown.splitlines()), end="")
                    print("  shown:")
                    print("".join("  | " + line + "\n" for line in expected), end="")
    print(f"{document}: {checked - failures} passed, {failures} failed")
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
