#!/usr/bin/env python3
"""Agreement check: meldotub exits 0 exactly when meldotub-check says OK.

    python3 tools/agreement_check.py --meldotub build/dev/meldotub \\
        --check build/dev/meldotub-check [--cases N] [--seed S]

Each case writes a generated MELDOTUB.HEX into a fresh temporary directory
and, for each of four modes (no option, --part atmega328p, --by-address, and
both), runs meldotub there and then meldotub-check with the same part, and
asserts that meldotub's status is 0 exactly when meldotub-check's is: the two
judge the same files. The inputs are the differential check's families and
some of their own: firmware larger than the part, records that define bytes
again with other data, or with the same, firmware padded with 0xFF (pages a
stream by address need not write), and signatures defined twice or past
their three bytes. A run by address that refuses the
file (status 1) writes nothing, which is its own verdict; the check is not
run then. Case K of seed S is always the same input: `--seed S --start K
--cases 1` replays one; the first disagreement keeps its folder and exits 1.
"""

import argparse
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True             # leave no __pycache__ in the work tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import differential_check as generated  # noqa: E402

MODES = ((), ("--part", "atmega328p"), ("--by-address",), ("--by-address", "--part", "atmega328p"))
PART_BYTES = 32 * 1024


def in_records(image):
    """`image` in 16-byte records from address 0, extended addresses as
    avr-objcopy writes them."""
    out = bytearray()
    for at in range(0, len(image), 16):
        if at % 0x10000 == 0 and at:
            out += generated.record(0x04, 0, (at >> 16).to_bytes(2, "big")) + b"\r\n"
        out += generated.record(0x00, at & 0xFFFF, image[at:at + 16]) + b"\r\n"
    return bytes(out)


def random_data(rng, size):
    return bytes(rng.randrange(256) for _ in range(size))


def contiguous(rng, size):
    """`size` random bytes in 16-byte records from address 0."""
    return in_records(random_data(rng, size))


def padded(rng):
    """Code, then 0xFF as srec_cat -fill 0xFF or avr-objcopy --gap-fill 0xFF
    write it, over whole pages or not, then more code."""
    image = (random_data(rng, rng.choice([16, 0x200, 0x230]))
             + b"\xff" * rng.choice([0x40, 0x600, 0x7D0])
             + random_data(rng, rng.choice([2, 0x100])))
    return in_records(image) + generated.record(0x01, 0, b"") + b"\r\n"


# avr-libc's signatures, last byte first as at 0x840000: the ATmega328P's,
# the ATtiny85's, and the ATmega328P's with a fourth byte past them.
SIGNATURES = (bytes.fromhex("0F951E"), bytes.fromhex("0B931E"), bytes.fromhex("0F951E00"))


def signed(rng):
    """Firmware, then one signature or two at 0x840000."""
    text = contiguous(rng, rng.choice([16, 64]))
    text += generated.record(0x04, 0, b"\x00\x84") + b"\r\n"
    for signature in rng.choices(SIGNATURES, k=rng.randint(1, 2)):
        text += generated.record(0x00, 0, signature) + b"\r\n"
    return text + generated.record(0x01, 0, b"") + b"\r\n"


def larger_than_the_part(rng):
    """Firmware a little or much larger than the part's 32 KiB."""
    size = rng.choice([PART_BYTES + 16, PART_BYTES + rng.randrange(1, 4096), 36 * 1024])
    return contiguous(rng, size) + generated.record(0x01, 0, b"") + b"\r\n"


def defined_again(rng):
    """Firmware, then records that define some of its bytes again: with
    other data, or the same."""
    size = rng.choice([16, 64, 1024])
    text = contiguous(rng, size)
    records = [line + b"\r\n" for line in text.split(b"\r\n") if line]
    again = rng.choice(records)
    if rng.random() < 0.7:
        length = int(again[1:3], 16)
        again = generated.record(0x00, int(again[3:7], 16),
                                 bytes(rng.randrange(256) for _ in range(length))) + b"\r\n"
    records.insert(rng.randint(0, len(records)), again)
    return b"".join(records) + generated.record(0x01, 0, b"") + b"\r\n"


def make_input(seed, case):
    rng = random.Random(seed * 7_000_003 + case)
    pick = rng.random()
    if pick < 0.15:
        return larger_than_the_part(rng)
    if pick < 0.30:
        return defined_again(rng)
    if pick < 0.40:
        return padded(rng)
    if pick < 0.48:
        return signed(rng)
    return generated.make_input(seed, case)


def run(command, workdir):
    return subprocess.run(command, cwd=workdir, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120).returncode


def check_case(meldotub, check, seed, case):
    """None, or the mode and both statuses of the first disagreement (and
    the folder kept)."""
    hex_bytes = make_input(seed, case)
    for mode in MODES:
        workdir = tempfile.mkdtemp(prefix=f"meldotub-agree-{seed}-{case}-")
        with open(os.path.join(workdir, "MELDOTUB.HEX"), "wb") as f:
            f.write(hex_bytes)
        converted = run([meldotub, *mode], workdir)
        part = [arg for arg in mode if arg not in ("--by-address",)]
        checked = run([check, *part], workdir) if converted in (0, 3) else None
        agree = (converted == 1 and "--by-address" in mode) or (
            converted in (0, 3) and checked in (0, 1) and (converted == 0) == (checked == 0))
        if not agree:
            return f"case {case} {' '.join(mode) or '(no option)'}: meldotub {converted}, " \
                   f"meldotub-check {checked}; kept in {workdir}"
        shutil.rmtree(workdir)
    return None


def run_job(job):
    return check_case(*job)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--meldotub", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", type=int, default=0)
    args = parser.parse_args()
    meldotub, check = os.path.abspath(args.meldotub), os.path.abspath(args.check)
    jobs = [(meldotub, check, args.seed, case)
            for case in range(args.start, args.start + args.cases)]
    with multiprocessing.Pool(os.cpu_count() or 1) as pool:
        failures = [failure for failure in pool.imap(run_job, jobs) if failure]
    for failure in failures[:10]:
        print(f"agreement: {failure}", file=sys.stderr)
    print(f"agreement: {args.cases} inputs in {len(MODES)} modes, "
          f"{len(failures)} disagreeing", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
