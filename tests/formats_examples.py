#!/usr/bin/env python3
"""Runs the commands docs/formats.md shows and compares what they print.

Every indented block of docs/formats.md whose first line begins with "$ " is
an example: each "$ " line a shell command, the lines under it what the
command prints. Each block runs in a folder of its own where the bundled
sample has just been converted by the meldotub under test, with that
meldotub and meldotub-check first on PATH, as the page's reader has them
after scripts/convert-sample.sh. A command (the last of a pipeline) must
exit 0 and print exactly the lines shown; a CR before a line end is dropped,
since the text files end their lines with CR LF and the page shows them
without, and so is white space at the end of a line.

usage: formats_examples.py MELDOTUB MELDOTUB_CHECK SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

# Fewer blocks than this means the page or this reader changed: say so rather
# than pass on nothing.
MINIMUM_COMMANDS = 10


def examples(markdown):
    """Yields (line number, [(command, [expected lines])]) for each block."""
    lines = markdown.split("\n")
    i = 0
    while i < len(lines):
        starts_block = lines[i].startswith("    $ ") and (i == 0 or lines[i - 1].strip() == "")
        if not starts_block:
            i += 1
            continue
        first = i + 1
        block = []
        while i < len(lines):
            if lines[i].startswith("    "):
                block.append(lines[i][4:])
            elif lines[i].strip() == "" and i + 1 < len(lines) and lines[i + 1].startswith("    "):
                block.append("")
            else:
                break
            i += 1
        commands = []
        for line in block:
            if line.startswith("$ "):
                commands.append((line[2:], []))
            else:
                commands[-1][1].append(line.rstrip())
        yield first, commands


def printed_lines(output):
    text = output.decode("utf-8", errors="replace")
    if text.endswith("\n"):
        text = text[:-1]
    return [] if text == "" else [line.rstrip("\r").rstrip() for line in text.split("\n")]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    meldotub, meldotub_check, source = (os.path.abspath(arg) for arg in sys.argv[1:])
    page = os.path.join(source, "docs", "formats.md")
    with open(page, encoding="utf-8") as f:
        blocks = list(examples(f.read()))

    scratch = tempfile.mkdtemp(prefix="formats-examples-")
    failures = 0
    commands_run = 0
    try:
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        os.symlink(meldotub, os.path.join(bin_dir, "meldotub"))
        os.symlink(meldotub_check, os.path.join(bin_dir, "meldotub-check"))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")

        for number, (line, commands) in enumerate(blocks):
            folder = os.path.join(scratch, "sample%d" % number)
            os.mkdir(folder)
            shutil.copy(os.path.join(source, "examples", "MELDOTUB.HEX"), folder)
            converted = subprocess.run([meldotub], cwd=folder, env=env, capture_output=True)
            if converted.returncode != 0:
                sys.exit("meldotub did not convert the sample: status %d\n%s"
                         % (converted.returncode, converted.stderr.decode(errors="replace")))
            for command, expected in commands:
                commands_run += 1
                while expected and expected[-1] == "":
                    expected.pop()
                run = subprocess.run(["bash", "-c", command], cwd=folder,
                                     env=env, capture_output=True)
                got = printed_lines(run.stdout)
                if run.returncode == 0 and got == expected:
                    print("ok   formats.md line %d: $ %s" % (line, command))
                    continue
                failures += 1
                print("FAIL formats.md line %d: $ %s" % (line, command))
                if run.returncode != 0:
                    print("  exit status %d" % run.returncode)
                if run.stderr:
                    print("  standard error: " + run.stderr.decode(errors="replace").rstrip())
                if got != expected:
                    print("  formats.md shows:")
                    print("".join("    |%s\n" % e for e in expected), end="")
                    print("  the command prints:")
                    print("".join("    |%s\n" % g for g in got), end="")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if commands_run < MINIMUM_COMMANDS:
        print("FAIL only %d commands found in %s, expected at least %d"
              % (commands_run, page, MINIMUM_COMMANDS))
        failures += 1
    print("%d commands, %d failed" % (commands_run, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
