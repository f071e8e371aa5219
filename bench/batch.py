#!/usr/bin/env python3
"""A batch of 200 units of the bundled sample against copying its folders.

    python3 bench/batch.py MELDOTUB [ROUNDS]

In a scratch directory under $TMPDIR (default /dev/shm, tmpfs), times in
turn, ROUNDS times (default 20) after two rounds not counted:
  batch  meldotub --serial making 200 units of examples/MELDOTUB.HEX, its
         serial in the last 4 bytes of the flash the sample defines, each
         unit's three outputs in a folder of its own, MELDOTUB.CSV, the
         verdict of each;
  copy   cp -r of the 200 folders such a batch made, one process.
Each run starts from an empty folder, made ready untimed. Prints the
medians and their ratio against its bound, 2.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

UNITS = 200
BOUND = 2.0
ARGUMENTS = ["--part", "atmega8", "--bit-rate", "115200", "--serial", "flash:0xB36:4",
             "--first", "1000", "--count", str(UNITS)]


def timed(argv, cwd):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    meldotub = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 20
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                          "MELDOTUB.HEX")
    parent = os.environ.get("TMPDIR", "/dev/shm")
    if not os.path.isdir(parent):
        parent = "/tmp"
    scratch = tempfile.mkdtemp(prefix="meldotub-batch-", dir=parent)
    try:
        hex_file = os.path.join(scratch, "MELDOTUB.HEX")
        shutil.copy(source, hex_file)
        made = os.path.join(scratch, "made")
        os.mkdir(made)
        subprocess.run([meldotub, *ARGUMENTS, hex_file], cwd=made, check=True,
                       stdout=subprocess.DEVNULL)
        folders = [os.path.join(made, str(1000 + i)) for i in range(UNITS)]
        times = {"batch": [], "copy": []}
        for round_number in range(rounds + 2):
            batch = os.path.join(scratch, "batch")
            copy = os.path.join(scratch, "copy")
            for folder in (batch, copy):
                shutil.rmtree(folder, ignore_errors=True)
                os.mkdir(folder)
            took = {"batch": timed([meldotub, *ARGUMENTS, hex_file], batch),
                    "copy": timed(["cp", "-r", *folders, copy], scratch)}
            if round_number >= 2:
                for name, seconds in took.items():
                    times[name].append(seconds)
        batch, copy = (statistics.median(times[name]) for name in ("batch", "copy"))
        ratio = batch / copy
        print(f"## A batch of {UNITS} units of the bundled sample against copying its folders "
              f"({rounds} rounds in turn, {scratch_kind(scratch)})\n")
        print(f"- batch {batch * 1e3:.1f} ms, copy {copy * 1e3:.1f} ms: {ratio:.2f} "
              f"(at most {BOUND}): {'met' if ratio <= BOUND else 'MISSED'}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def scratch_kind(path):
    found = subprocess.run(["findmnt", "-no", "FSTYPE", "--target", path], text=True,
                           capture_output=True)
    kinds = found.stdout.split()
    return kinds[0] if kinds else "unknown file system"


if __name__ == "__main__":
    main()
