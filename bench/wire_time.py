#!/usr/bin/env python3
"""Wire time of sparse firmware: the bits of meldotub's stream against the
shortest stream that programs the same flash.

    python3 bench/wire_time.py MELDOTUB MELDOTUB_CHECK

Every byte of MELDOTUB.RSC is one bit on the wire, so its length is the
programming time. For each firmware of the table below, converted with
--by-address (and --part where it names one), without and with --bit-rate,
it prints the stream's bits, the shortest stream's and their ratio, and the
time at 960 and 115,200 bits per second. The shortest stream that programs a
flash: the preamble (Read Program Memory, Programming Enable, Chip Erase,
two reads, Programming Enable), and at a rate the reads its reset and erase
times need beyond those; for every page holding a byte other than 0xFF, all
its words loaded, one page write and the reads its write time needs (one
without a rate); one Load Extended Address Byte per block of 64 Ki words
that holds such a page, on parts above 128 KiB.

The part facts come from meldotub-check --list-parts, that is from the parts
table itself. Exit status 1 when a stream is more than 1.05 times the
shortest.
"""
import os
import random
import subprocess
import sys
import tempfile

RATE = 115200
LIMIT = 1.05


def intel_hex(pieces):
    """Intel HEX of (address, bytes) pieces: 16-byte records, an extended
    linear address record wherever the upper 16 bits change."""
    lines = []
    upper = 0

    def record(kind, address, data):
        body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + data
        return ":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF)
    for start, data in pieces:
        for offset in range(0, len(data), 16):
            address = start + offset
            if address >> 16 != upper:
                upper = address >> 16
                lines.append(record(4, 0, bytes([upper >> 8, upper & 0xFF])))
            lines.append(record(0, address & 0xFFFF, data[offset:offset + 16]))
    lines.append(record(1, 0, b""))
    return ("\r\n".join(lines) + "\r\n").encode()


def parts_table(check):
    """{name or alias: (flash bytes, page words, write us, erase us)}."""
    listing = subprocess.run([check, "--list-parts"], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    table = {}
    for line in listing[2:]:
        words = line.split()
        if len(words) < 9 or not words[2].isdigit() and not words[1].isdigit():
            continue
        if words[-1] == "*":
            words = words[:-1]
        # part [alias] flash page EEPROM page signature... write erase EEPROM
        numbers = words[1:] if words[1].isdigit() else words[2:]
        facts = (int(numbers[0]), int(numbers[1]), round(float(words[-3]) * 1000),
                 round(float(words[-2]) * 1000))
        table[words[0]] = facts
        if not words[1].isdigit():
            table[words[1]] = facts
    largest_write = max(f[2] for f in table.values())
    largest_erase = max(f[3] for f in table.values())
    table["generic"] = (128 * 1024, 32, largest_write, largest_erase)
    return table


def reads(microseconds, rate, fewest):
    if rate == 0:
        return fewest
    bits = -(-microseconds * rate // 1000000)
    return max(fewest, -(-bits // 32))


def shortest_bits(flash, facts, rate):
    flash_bytes, page_words, write_us, erase_us = facts
    settle = 1 if rate == 0 else max(1, -(-(-(-20000 * rate // 1000000) + 1) // 32))
    instructions = settle + 3 + reads(erase_us, rate, 2)
    page_bytes = 2 * page_words
    blocks = set()
    for page in range(0, flash_bytes, page_bytes):
        if flash[page:page + page_bytes].count(0xFF) == page_bytes:
            continue
        instructions += 2 * page_words + 1 + reads(write_us, rate, 1)
        if flash_bytes > 128 * 1024:
            blocks.add(page // 2 // 65536)
    return 32 * (instructions + len(blocks))


def duration(bits, rate):
    seconds = bits / rate
    if seconds < 60:
        return "%.1f s" % seconds
    if seconds < 3600:
        return "%d min %02d s" % (seconds // 60, seconds % 60)
    return "%d h %02d min" % (seconds // 3600, seconds // 60 % 60)


def firmwares():
    rng = random.Random(20261212)

    def data(size):
        return rng.randbytes(size)
    return [
        ("bootloader at the top of 32 KiB", "atmega328p", [(0x7000, data(1900))]),
        ("bootloader above 128 KiB", "atmega2560", [(0x3E000, data(6144))]),
        ("code at 0, table at the top", "attiny2313", [(0, data(700)), (0x7C0, data(64))]),
        ("data at 0x10000, no --part", "generic", [(0x10000, data(3000))]),
    ]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    meldotub, check = (os.path.abspath(p) for p in sys.argv[1:])
    table = parts_table(check)
    worst = 0.0
    print("%-34s %-11s %-8s %10s %10s %6s %12s %12s" %
          ("firmware", "part", "rate", "bits", "shortest", "ratio", "at 960", "at 115200"))
    for name, part, pieces in firmwares():
        facts = table[part]
        flash = bytearray(b"\xFF" * facts[0])
        for address, data in pieces:
            flash[address:address + len(data)] = data
        for rate in (0, RATE):
            with tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "MELDOTUB.HEX"), "wb") as f:
                    f.write(intel_hex(pieces))
                arguments = [meldotub, "--by-address"]
                if part != "generic":
                    arguments += ["--part", part]
                if rate:
                    arguments += ["--bit-rate", str(rate)]
                subprocess.run(arguments, cwd=folder, check=True, stdout=subprocess.DEVNULL)
                bits = os.path.getsize(os.path.join(folder, "MELDOTUB.RSC"))
            shortest = shortest_bits(flash, facts, rate)
            ratio = bits / shortest
            worst = max(worst, ratio)
            print("%-34s %-11s %-8s %10d %10d %6.3f %12s %12s" %
                  (name, part, rate or "-", bits, shortest, ratio, duration(bits, 960),
                   duration(bits, 115200)))
    print("worst ratio %.3f (at most %.2f)" % (worst, LIMIT))
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
