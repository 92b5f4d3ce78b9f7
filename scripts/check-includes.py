#!/usr/bin/env python3
"""Compiles one source of a target as the build compiles it, first as it is and then once with each
HEADER included on top, and passes when the source compiles and every such include fails: what a
target's include path does not offer, its sources cannot reach.

    check-includes.py COMPILE_COMMANDS SOURCE HEADER...
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile


def compile_command(commands_file, source):
    with open(commands_file) as f:
        for entry in json.load(f):
            if os.path.realpath(entry["file"]) == os.path.realpath(source):
                return shlex.split(entry["command"])
    sys.exit(f"check-includes: {source} is not compiled in this build")


def syntax_check(command, source, text):
    """The command over `text` read from standard input, as if it were `source`; (status, errors)."""
    args = []
    skip = False
    for arg in command:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg not in ("-c", "-MD", "-MMD") and os.path.realpath(arg) != os.path.realpath(source):
            args.append(arg)
    # Quoted includes search the source's own folder first, as they do for the file itself.
    args += ["-iquote", os.path.dirname(source), "-fsyntax-only", "-x", "c++", "-"]
    with tempfile.TemporaryDirectory() as empty:
        run = subprocess.run(args, input=text, capture_output=True, text=True, cwd=empty)
    return run.returncode, run.stderr


def refused(errors, header):
    """Whether the compiler stopped at the added line itself, not inside the header it found."""
    return any(line.startswith("<stdin>:1:") and header in line for line in errors.splitlines())


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip())
    commands_file, source, headers = sys.argv[1], sys.argv[2], sys.argv[3:]
    command = compile_command(commands_file, source)
    with open(source) as f:
        text = f'#line 1 "{source}"\n' + f.read()
    status, errors = syntax_check(command, source, text)
    if status != 0:
        sys.exit(f"check-includes: {source} does not compile as it is:\n{errors}")
    failures = 0
    for header in headers:
        status, errors = syntax_check(command, source, f'#include "{header}"\n' + text)
        if status == 0:
            print(f'{source}: #include "{header}" compiles; the target must not reach it')
            failures += 1
        elif not refused(errors, header):
            print(f'{source}: with #include "{header}" it fails for another reason:\n{errors}')
            failures += 1
        else:
            print(f'{source}: #include "{header}" is refused')
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
