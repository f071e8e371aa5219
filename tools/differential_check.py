#!/usr/bin/env python3
"""Differential check: run the meldotub binary against reference_model.py.

    python3 tools/differential_check.py --binary build/dev/meldotub [--cases N] [--seed S]
    python3 tools/differential_check.py --binary build/windows/meldotub.exe --runner wine
    python3 tools/differential_check.py --self-test

Each case writes a generated MELDOTUB.HEX into a fresh temporary directory,
runs the binary there without arguments, and compares MELDOTUB.DAT, .AVC and
.RSC and standard output with the model; the exit status is 0 with nothing on
standard error (but white space after a record, told), or 3 with the verdict
on the HEX file. The exit status itself is checked against a property,
written here apart from meldotub: 0 if and only if the bit stream, played on
a model of the generic device, leaves the firmware that a strict reading of
the same bytes makes, every byte it defines written, and the file is valid
Intel HEX with data that a stream can program exactly (expected_status).  Every fourth case starts with stale output files, which a run must
replace.  Case K of seed S is always the same input, so
`--seed S --start K --cases 1` replays one case; on the first mismatch the
input, the binary's outputs and the model's (expected.*) are kept in a
directory under the system's temporary directory, and the exit status is 1.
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
import reference_model as model  # noqa: E402

FILES = ("DAT", "AVC", "RSC")
EXPECTED_STDOUT = b"s1.s2.s3....done.\r\n"
# While it converts, meldotub reads the bytes of the HEX file strictly too, and
# plays the bit stream on a device as it writes it; it exits 3 when the flash
# differs from the firmware, or the file is no valid Intel HEX with data: at
# most five lines naming lines of the file (white space after a record is
# told apart, in as many, and changes nothing), "and N more", then one of
# these. The files are the same either way.
VERDICTS = (b"meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; "
            b"see meldotub-check, or convert with --by-address\n",
            b"meldotub: the bit stream does not program MELDOTUB.HEX as its addresses say; "
            b"see meldotub-check\n",
            b"meldotub: the bit stream programs what meldotub read, but MELDOTUB.HEX is not "
            b"valid Intel HEX with data; see meldotub-check\n")
FINDINGS = (b"meldotub: MELDOTUB.HEX ", b"meldotub: and ")


def is_white_space_line(line):
    return line.startswith(FINDINGS[0]) and (b"after the checksum" in line)


def stderr_problem(status, stderr):
    """What is wrong with the messages of a run that exited `status`, or None."""
    lines = stderr.splitlines(keepends=True)
    spaces = [line for line in lines if is_white_space_line(line)]
    rest = [line for line in lines if not is_white_space_line(line)]
    if len(spaces) > 5:
        return "more than five lines of white space"
    if status == 0:
        if rest and not (len(rest) == 1 and rest[0].startswith(FINDINGS[1]) and spaces):
            return "expected nothing but white space"
        return None
    if rest and rest[0].startswith(FINDINGS[1]) and spaces:
        rest = rest[1:]                         # the white space's "and N more"
    if not rest or rest[-1] not in VERDICTS:
        return "expected findings and the verdict"
    findings = rest[:-1]
    if findings and findings[-1].startswith(FINDINGS[1]):
        findings = findings[:-1]
    if len(findings) > 6 or not all(line.startswith(b"meldotub: ") for line in findings):
        return "expected at most five findings and the verdict"
    return None


# --- input generation -------------------------------------------------------

def record(rtype, address, data):
    """One well-formed Intel HEX record, upper case, without line end."""
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + data
    checksum = (-sum(body)) & 0xFF
    return b":" + (body + bytes([checksum])).hex().upper().encode()


def random_length(rng):
    pick = rng.random()
    if pick < 0.6:
        return 16
    if pick < 0.8:
        return rng.randint(0, 15)
    return rng.randint(17, 255)


def random_type(rng):
    pick = rng.random()
    if pick < 0.8:
        return 0x00
    return rng.choice([0x01, 0x02, 0x03, 0x04, 0x05, 0x81, 0x81, rng.randint(0, 255)])


def line_end(rng, style):
    if style == "mixed":
        style = rng.choice(["crlf", "lf", "cr", "crcrlf"])
    return {"crlf": b"\r\n", "lf": b"\n", "cr": b"\r", "crcrlf": b"\r\r\n"}[style]


def well_formed(rng, records=None, length=None, style=None):
    """Records with running addresses, extended address records at 64 KiB
    boundaries, now and then other types, and an end-of-file record."""
    style = style or rng.choice(["crlf", "crlf", "lf", "lf", "cr", "mixed"])
    if records is None:
        records = rng.choice([0, 1, 2, 5, 20, 60, 200])
    out = bytearray()
    address = rng.choice([0, 0, 0x100, rng.randint(0, 0xFFFF)])
    segment = -1
    for _ in range(records):
        if address >> 16 != segment:
            segment = address >> 16
            ext_type = rng.choice([0x02, 0x04])
            value = segment << 12 if ext_type == 0x02 else segment
            out += record(ext_type, 0, (value & 0xFFFF).to_bytes(2, "big")) + line_end(rng, style)
        rtype = random_type(rng)
        size = length if length is not None else random_length(rng)
        if rtype in (0x03, 0x05):
            size = 4
        data = bytes(rng.randrange(256) for _ in range(size))
        out += record(rtype, address & 0xFFFF, data) + line_end(rng, style)
        if rtype in (0x00, 0x81):
            address += size
    if rng.random() < 0.9:
        out += record(0x01, 0, b"")
        if rng.random() < 0.85:
            out += line_end(rng, style)
    return bytes(out)


def mutate(rng, text):
    """One random damage to a HEX text."""
    text = bytearray(text)
    pos = rng.randint(0, len(text))
    kind = rng.randrange(11)
    if kind == 0:                                    # lower-case digits
        end = rng.randint(pos, len(text))
        text[pos:end] = bytes(text[pos:end]).lower()
    elif kind == 1:                                  # truncate anywhere
        del text[pos:]
    elif kind == 2:                                  # drop a line end
        at = text.find(b"\n", pos)
        if at >= 0:
            del text[at]
    elif kind == 3:                                  # run records together
        at = text.find(b":", pos + 1)
        if at > 0:
            start = at
            while start > 0 and text[start - 1] in b"\r\n":
                start -= 1
            del text[start:at]
    elif kind == 4:                                  # garbage between or in records
        garbage = rng.choice([b" ", b"\t", b"junk", b"; comment\r\n", b"::", b":"])
        text[pos:pos] = garbage
    elif kind == 5:                                  # end-of-text byte
        text[pos:pos] = b"\x1a" + bytes(rng.randrange(256) for _ in range(rng.randint(0, 5)))
    elif kind == 6:                                  # runs of carriage returns
        text[pos:pos] = b"\r" * rng.randint(1, 6)
    elif kind == 7:                                  # random bytes overwritten
        for _ in range(rng.randint(1, 8)):
            if text:
                text[rng.randrange(len(text))] = rng.randrange(256)
    elif kind == 8:                                  # random bytes inserted
        text[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 20)))
    elif kind == 9:                                  # a chunk repeated
        end = min(len(text), pos + rng.randint(1, 60))
        text[pos:pos] = text[pos:end]
    else:                                            # a chunk removed
        del text[pos:pos + rng.randint(1, 10)]
    return bytes(text)


def truncated_record(rng):
    """A valid record cut at any position, 0 to its full length, between
    whole records."""
    before = well_formed(rng, records=rng.randint(0, 3))
    rec = record(rng.choice([0x00, 0x81, 0x01, 0x04]), rng.randrange(0x10000),
                 bytes(rng.randrange(256) for _ in range(random_length(rng)))) + b"\r\n"
    after = well_formed(rng, records=rng.randint(0, 3)) if rng.random() < 0.5 else b""
    return before + rec[:rng.randint(0, len(rec))] + after


def soup(rng):
    """Short strings over the characters that matter to the record reader."""
    alphabet = b":0123456789ABCDEFabcdef\r\n\x1a \xff\x00"
    weights = [6] + [3] * 16 + [1] * 6 + [3, 3, 1, 1, 1, 1]
    return bytes(rng.choices(alphabet, weights, k=rng.randint(0, 400)))


def large(rng):
    """Enough data to pass 65,536 words, so the word counter wraps."""
    # About 85 % of the records carry data: 8,192 records of 16 bytes, or 514 of
    # 255 bytes, make 65,536 words.  Lone CR line ends would lose every other
    # record, so they are left out here.
    style = rng.choice(["crlf", "lf"])
    if rng.random() < 0.5:
        return well_formed(rng, records=rng.randint(10_000, 11_000), length=16, style=style)
    return well_formed(rng, records=rng.randint(640, 700), length=rng.choice([254, 255]),
                       style=style)


def faithful(rng):
    """What the default conversion programs exactly, and what lies near it:
    16-byte records from address 0, now and then white space after a checksum
    or two identical records swapped, a shorter last record, a record of 0xFF
    far above the rest (padding: wherever it lands, the Chip Erase leaves its
    address so)."""
    count = rng.choice([1, 2, 5, 20, 60])
    datas = [bytes(rng.randrange(256) for _ in range(16)) for _ in range(count)]
    records = [record(0x00, 16 * i, data) for i, data in enumerate(datas)]
    if count > 1 and rng.random() < 0.3:
        i = rng.randrange(count - 1)
        records[i] = record(0x00, 16 * (i + 1), datas[i])     # the same bytes, swapped
        records[i + 1] = record(0x00, 16 * i, datas[i])
    if rng.random() < 0.3:
        records[-1] = record(0x00, 16 * (count - 1), datas[-1][:rng.choice([0, 2, 6, 14])])
    if rng.random() < 0.3:
        records.append(record(0x00, 16 * rng.randint(count + 4, 0x1000), b"\xff" * 16))
    out = bytearray()
    for rec in records + [record(0x01, 0, b"")]:
        end = rng.choice([b"\r\n", b"\n"])
        if rng.random() < 0.15:
            end = rng.choice([b" ", b"\t", b" \t", b"\r"]) + end
        out += rec + end
    return bytes(out)


def make_input(seed, case):
    rng = random.Random(seed * 1_000_003 + case)
    pick = rng.random()
    if pick < 0.005:
        return large(rng)
    if pick < 0.02:
        return b""
    if pick < 0.15:
        return faithful(rng)
    if pick < 0.30:
        return well_formed(rng)
    if pick < 0.65:
        text = well_formed(rng)
        for _ in range(rng.randint(1, 4)):
            text = mutate(rng, text)
        return text
    if pick < 0.78:
        return truncated_record(rng)
    if pick < 0.92:
        return soup(rng)
    return bytes(rng.randrange(256) for _ in range(rng.randint(0, 3000)))


# --- the property: exit 0 if and only if the stream programs the firmware ---
#
# Written apart from meldotub: the firmware a strict reading of the very bytes
# makes, and the flash the bit stream leaves on the generic device (128 KiB,
# pages of 32 words, page writes that AND into the flash).

FLASH_BYTES = 128 * 1024
PAGE_WORDS = 32
BIT_OF_BYTE = bytes(ord("1") if byte == 0 else ord("0") for byte in range(256))
NOT_ERASED = bytes(0 if byte == 0xFF else 1 for byte in range(256))
TYPE_LENGTHS = {0x01: 0, 0x02: 2, 0x03: 4, 0x04: 2, 0x05: 4}


EEPROM_BASE = 0x810000
SECTIONS_END = 0x860000


def strict_firmware(hex_bytes):
    """(faithful, image, defined): the 128 KiB image the file means, 0xFF
    where nothing is defined, the flash addresses it defines, and whether a
    stream can program the file exactly: it is valid Intel HEX with data,
    defines no byte twice, holds nothing a stream of the generic device leaves
    out (data past the flash, in avr-gcc's other memories, EEPROM data other
    than 0xFF, which the stream's Chip Erase leaves) and no record but data
    after its end-of-file record. The text ends at a 0x1A; CR is dropped
    wherever it stands; spaces and tabs after a record are no part of it."""
    text = hex_bytes.split(b"\x1a", 1)[0].replace(b"\r", b"")
    image = bytearray(b"\xff" * FLASH_BYTES)
    defined = bytearray(FLASH_BYTES)
    elsewhere = {}
    valid, ended, base, segmented, twice, after_end = True, False, 0, False, False, False
    for line in text.split(b"\n"):
        if line.startswith(b":"):
            line = line.rstrip(b" \t") or b":"
        if not line:
            continue
        try:
            fields = bytes.fromhex(line[1:].decode("ascii"))
        except ValueError:
            fields = None
        if (not line.startswith(b":") or fields is None or len(line) % 2 == 0
                or any(c in b" \t" for c in line) or len(fields) < 5
                or len(fields) != 5 + fields[0]):
            valid = False                       # no record at all
            continue
        length, offset, rtype = fields[0], fields[1] << 8 | fields[2], fields[3]
        data = fields[4:4 + length]
        if sum(fields) & 0xFF:
            valid = False                       # bad checksum, the record read all the same
        if rtype == 0x00:
            if ended:
                continue
            for i, byte in enumerate(data):
                address = (base + ((offset + i) & 0xFFFF) if segmented else base + offset + i)
                if address < FLASH_BYTES:
                    twice = twice or defined[address]
                    if not defined[address]:
                        image[address] = byte
                        defined[address] = 1
                else:
                    twice = twice or address in elsewhere
                    elsewhere.setdefault(address, byte)
            continue
        after_end = after_end or (ended and rtype != 0x81)
        if rtype not in TYPE_LENGTHS or length != TYPE_LENGTHS[rtype]:
            valid = False                       # type 81, unknown, or a wrong length
            continue
        if rtype == 0x01:
            ended = True
        elif rtype in (0x02, 0x04):
            segmented = rtype == 0x02
            value = data[0] << 8 | data[1]
            base = value << 4 if segmented else value << 16
    left_out = any(not (EEPROM_BASE <= address < EEPROM_BASE + 0x10000) or byte != 0xFF
                   for address, byte in elsewhere.items())
    faithful = (valid and ended and (any(defined) or bool(elsewhere)) and not twice
                and not left_out and not after_end)
    return faithful, bytes(image), bytes(defined)


def played_flash(stream):
    """(flash, written, erased): the flash the bit stream leaves, the bytes
    its page writes reach since the last Chip Erase, and whether it erases
    the chip. 0x00 is a 1 bit, anything else a 0 bit, the script's first bit
    (0) left out, the last byte the trailer."""
    bits = b"0" + stream[:-1].translate(BIT_OF_BYTE)
    flash = bytearray(b"\xff" * FLASH_BYTES)
    written = bytearray(FLASH_BYTES)
    buffer = [0xFFFF] * PAGE_WORDS
    enabled, extended, erased = False, 0, False
    for at in range(0, len(bits) - 31, 32):
        a, b, c, d = int(bits[at:at + 32], 2).to_bytes(4, "big")
        if a == 0xAC and b == 0x53:
            enabled = True
        elif not enabled or a in (0x20, 0x28):
            continue
        elif a == 0xAC and b == 0x80:
            flash[:] = b"\xff" * FLASH_BYTES
            written[:] = bytes(FLASH_BYTES)
            erased = True
        elif a in (0x40, 0x48):
            slot = (b << 8 | c) % PAGE_WORDS
            buffer[slot] = ((buffer[slot] & 0xFF) | d << 8 if a == 0x48
                            else (buffer[slot] & 0xFF00) | d)
        elif a == 0x4D and b == 0x00:
            extended = c
        elif a == 0x4C:
            page = (extended << 16 | b << 8 | c) % (FLASH_BYTES // 2) // PAGE_WORDS
            for i, word in enumerate(buffer):
                at_byte = 2 * (page * PAGE_WORDS + i)
                flash[at_byte] &= word & 0xFF
                flash[at_byte + 1] &= word >> 8
                written[at_byte] = written[at_byte + 1] = 1
            buffer = [0xFFFF] * PAGE_WORDS
    return bytes(flash), bytes(written), erased


def expected_status(hex_bytes, stream):
    """0 exactly when every byte the file defines reaches the chip as it
    says, the rest of the flash erased: meldotub-check's OK."""
    faithful, firmware, defined = strict_firmware(hex_bytes)
    flash, written, erased = played_flash(stream)
    # Both are 0/1 a byte: a defined byte no page write reached is a 1 in
    # defined over a 0 in written, found in one operation on whole numbers.
    # Once the chip is erased, a byte defined as 0xFF holds what the file
    # says without a write.
    missed = int.from_bytes(defined, "big") & ~int.from_bytes(written, "big")
    if erased:
        missed &= int.from_bytes(firmware.translate(NOT_ERASED), "big")
    unwritten = missed != 0
    return 0 if faithful and flash == firmware and not unwritten else 3


# --- running and comparing --------------------------------------------------

def check_case(command, seed, case, files, workdir):
    """Run one case in workdir; None when it passes, else (what, detail)."""
    hex_bytes = make_input(seed, case)
    expected = dict(zip(FILES, model.convert(hex_bytes)))
    with open(os.path.join(workdir, "MELDOTUB.HEX"), "wb") as f:
        f.write(hex_bytes)
    if case % 4 == 0:                       # outputs of an older run must be replaced
        for name in FILES:
            with open(os.path.join(workdir, "MELDOTUB." + name), "wb") as f:
                f.write(b"stale\r\n" * 2000)
    try:
        proc = subprocess.run(command, cwd=workdir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "process", "timed out after 60 s"
    if proc.returncode not in (0, 3):
        return "exit status", f"expected 0 or 3, got {proc.returncode}; stderr {proc.stderr[:200]!r}"
    for name in files:
        path = os.path.join(workdir, "MELDOTUB." + name)
        if not os.path.exists(path):
            return "MELDOTUB." + name, "file missing"
        with open(path, "rb") as f:
            actual = f.read()
        if actual != expected[name]:
            return "MELDOTUB." + name, describe_difference(expected[name], actual)
    if len(files) == len(FILES) and proc.stdout != EXPECTED_STDOUT:
        return "stdout", describe_difference(EXPECTED_STDOUT, proc.stdout)
    if len(files) == len(FILES):
        status = expected_status(hex_bytes, expected["RSC"])
        if proc.returncode != status:
            return "exit status", (f"expected {status}: the stream played on the device "
                                   f"{'equals' if status == 0 else 'differs from'} the firmware "
                                   f"read strictly, or the file is not valid; got "
                                   f"{proc.returncode}; stderr {proc.stderr[:300]!r}")
    problem = stderr_problem(proc.returncode, proc.stderr)
    if problem:
        return "stderr", f"{problem}, got {proc.stderr[:400]!r}"
    return None


def run_job(job):
    command, seed, case, files, root = job
    workdir = tempfile.mkdtemp(dir=root)
    try:
        return case, check_case(command, seed, case, files, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def describe_difference(expected, actual):
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
              min(len(expected), len(actual)))
    lo = max(0, at - 16)
    return (f"first difference at offset {at} (expected {len(expected)} bytes, "
            f"got {len(actual)})\n"
            f"  expected [{lo}:]: {expected[lo:at + 16].hex(' ')}\n"
            f"  actual   [{lo}:]: {actual[lo:at + 16].hex(' ')}")


def keep_failure(command, seed, case, files):
    """Run the case again in a directory that stays, next to the model's outputs."""
    keep = tempfile.mkdtemp(prefix=f"meldotub-fail-seed{seed}-case{case}-")
    check_case(command, seed, case, files, keep)
    for name, data in zip(FILES, model.convert(make_input(seed, case))):
        with open(os.path.join(keep, "expected." + name), "wb") as f:
            f.write(data)
    return keep


def differential(binary, runner, cases, seed, start, files):
    root = tempfile.mkdtemp(prefix="meldotub-diff-")
    # A copy, so that a rebuild during the run does not pull the file away;
    # its name kept, .exe included, for Wine.
    binary = shutil.copy2(binary, os.path.join(root, os.path.basename(binary)))
    command = runner + [binary]
    jobs = [(command, seed, case, files, root) for case in range(start, start + cases)]
    passed = 0
    try:
        with multiprocessing.Pool(2) as pool:
            for case, failure in pool.imap(run_job, jobs, chunksize=4):
                if failure:
                    pool.terminate()
                    what, detail = failure
                    print(f"differential: case {case} (seed {seed}) differs in {what}: {detail}")
                    print(f"differential: input and outputs kept in "
                          f"{keep_failure(command, seed, case, files)}")
                    print(f"differential: replay with --seed {seed} --start {case} --cases 1")
                    print(f"differential: {passed} passed, 1 failed")
                    return 1
                passed += 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"differential: {passed} passed, 0 failed")
    return 0


# --- self-test: the model against worked examples ---------------------------

def image(lines):
    """Image text expected for the given data lines, with the closing lines."""
    return b"".join(line + b"\n" for line in lines) + model.CLOSING_LINE * 4


def stage1(text):
    return model.hex_to_image(model.read_text(text))


def self_test_cases():
    m = model
    fill3 = b"112233" + b"F" * 26
    rec16 = b":100000000C9434000C9446000C9446000C9446006A\n"
    rec3 = b":0300100011223387\n"
    eof = b":00000001FF\n"
    words40 = b"A1B2C3D4" + b"F" * 24 + b"\n" + m.CLOSING_LINE * 4
    script40 = m.image_to_script(words40)
    wrap = m.image_to_script(b"0000" * 65535 + b"1234" + b"ABCD")
    page1 = m.image_to_script(b"0000" * 31 + b"1234" + b"5678")
    return [
        # text reading and writing
        ("read CRLF", m.read_text(b"A\r\nB\r\n"), b"A\nB\n"),
        ("read lone CR", m.read_text(b"A\rB"), b"AB"),
        ("read CR CR LF", m.read_text(b"A\r\r\nB"), b"A\nB"),
        ("read 1A ends", m.read_text(b"AB\x1aCD"), b"AB"),
        ("read empty", m.read_text(b""), b""),
        ("read 1A first", m.read_text(b"\x1aAB"), b""),
        ("read only CRs", m.read_text(b"\r\r\r"), b""),
        ("read 00 FF", m.read_text(b"\x00\xff"), b"\x00\xff"),
        ("read 1A after CR", m.read_text(b"A\r\x1a\nB"), b"A"),
        ("write A LF", m.write_text(b"A\n"), b"A\r\n"),
        ("write CR LF", m.write_text(b"\r\n"), b"\r\r\n"),
        ("format 26", m.write_format(b"40%04X", 26), b"40001A"),
        ("format 0", m.write_format(b"40%04X", 0), b"400000"),
        ("format 65535", m.write_format(b"40%04X", 65535), b"40FFFF"),
        ("format page", m.write_text(m.write_format(b"\n4C%04X00\n", 0x0FE0)),
         b"\r\n4C0FE000\r\n"),
        ("format no directive", m.write_text(m.write_format(b"20000000\n\n", 7)),
         b"20000000\r\n\r\n"),
        ("round trip", m.read_text(m.write_text(b"AB\nC\x00\xff\n")), b"AB\nC\x00\xff\n"),
        # Intel HEX to image text
        ("hex empty", stage1(b""), image([])),
        ("hex empty on disk", len(m.write_text(stage1(b""))), 136),
        ("hex 16 bytes", stage1(rec16), image([b"0C9434000C9446000C9446000C944600"])),
        ("hex 3 bytes", stage1(rec3), image([fill3])),
        ("hex end of file", stage1(eof), image([])),
        ("hex three records", stage1(rec16 + rec3 + eof),
         image([b"0C9434000C9446000C9446000C944600", fill3])),
        ("hex three on disk", len(m.write_text(stage1(rec16 + rec3 + eof))), 204),
        ("hex zero length", stage1(b":0000000000\n"), image([b"F" * 32])),
        ("hex after eof", stage1(eof + rec3), image([fill3])),
        ("hex ext address", stage1(b":020000040000FA\n" + rec3), image([fill3])),
        ("hex type 81", stage1(b":0300108111223307\n"), image([fill3])),
        ("hex 20 bytes", stage1(b":14000000000102030405060708090A0B0C0D0E0F101112132E\n"),
         image([b"000102030405060708090A0B0C0D0E0F10111213"])),
        ("hex blank end", stage1(b":0300100011223387 \n:03001300445566EB\n"),
         image([b"112233445566" + b"F" * 26])),
        ("hex run together", stage1(b":0300100011223387:03001300445566EB\n"),
         b"112233" + image([])),
        ("hex no line end", stage1(b":0300100011223387"), b"112233" + image([])),
        ("hex cut in data", stage1(b":10000000AABB"), b"AABB" + image([])),
        ("hex lower length", stage1(b":1a000000" + b"ab" * 16 + b"00\n"), image([b"ab" * 16])),
        ("hex 255 bytes", stage1(record(0, 0, bytes(range(255))) + b"\n"),
         image([bytes(range(255)).hex().upper().encode()])),
        ("hex CRLF = LF", stage1((rec16 + rec3).replace(b"\n", b"\r\n")), stage1(rec16 + rec3)),
        ("hex lone CRs", stage1(b":0300100011223387\r:03001300445566EB\r:03001600778899AA\r"),
         b"112233778899" + image([])),
        ("hex FF byte", stage1(b"\xff:\xff300100011\xff23300\n"),
         image([b"11\xff233" + b"F" * 26])),
        ("hex text skipped", stage1(b"hello " + rec3 + b"bye\n"), image([fill3])),
        ("hex 1A ends", stage1(rec3 + b"\x1a" + rec3), image([fill3])),
        # image text to programming script
        ("script empty", len(m.write_text(m.image_to_script(b""))), 60),
        ("script first words", m.image_to_script(b"A1B2C3D4\n")[48 + 6:],
         b"400000A1\n480000B2\n400001C3\n480001D4\n"),
        ("script line ends between words", m.image_to_script(b"\n\nA1B2\n\n\nC3D4\n"),
         m.image_to_script(b"A1B2C3D4")),
        ("script page 0", page1.endswith(
            b"\n40001F12\n48001F34\n\n4C000000\n20000000\n\n40002056\n48002078\n"), True),
        ("script page 1", b"\n4C002000\n" in m.image_to_script(b"0000" * 64), True),
        ("script wrap", wrap.endswith(b"\n4CFFE000\n20000000\n\n400000AB\n480000CD\n"), True),
        ("script ends in c2", m.image_to_script(b"0000A").endswith(b"\n400001A"), True),
        ("script ends in c4", m.image_to_script(b"0000A1B").endswith(b"\n400001A1\n480001B"),
         True),
        ("script LF as c2", m.image_to_script(b"A\nBC")[-18:], b"400000A\n\n480000BC\n"),
        ("script 38-character line",
         b"\n400009FF\n480009\nF\n" in m.image_to_script(image([b"112233445566" + b"F" * 26]))
         and b"\n480011F\n\n4" in m.image_to_script(image([b"112233445566" + b"F" * 26])), True),
        ("script 40 words: lines", script40.count(b"\n"), 90),
        ("script 40 words: characters", len(script40) - script40.count(b"\n"), 704),
        ("script 40 words: on disk", len(m.write_text(script40)), 884),
        ("script 40 words: one page write", script40.count(b"4C"), 1),
        # programming script to bit stream
        ("bits empty", m.script_to_bits(b""), b"\xff\x00\xff\xff"),
        ("bits line end", m.script_to_bits(b"\n"), b"\xff\x00\xff\xff"),
        ("bits two lines", m.script_to_bits(b"20000000\nAC530000\n"),
         b"\xff\x00\xff" + b"\xff" * 28 + b"\x00\xff\x00\xff" + b"\x00\x00\xff\xff"
         + b"\xff\x00\xff\x00" + b"\xff\xff\x00\x00" + b"\xff" * 16 + b"\xff"),
        ("bits lower case", m.script_to_bits(b"2a"), b"\xff\x00\xff" + b"\xff" * 4 + b"\xff"),
        ("bits digits", [m.BITS[c] for c in b"025ACF"],
         [b"\xff\xff\xff\xff", b"\xff\xff\x00\xff", b"\xff\x00\xff\x00",
          b"\x00\xff\x00\xff", b"\x00\x00\xff\xff", b"\x00\x00\x00\x00"]),
        ("bits lines ignored", m.script_to_bits(b"2\n\nAB\nC\n"), m.script_to_bits(b"2ABC")),
        ("bits 40 words", len(m.script_to_bits(script40)), 2816),
        # whole run
        ("run empty", [len(x) for x in m.convert(b"")], [136, 724, 2304]),
    ]


def self_test():
    failures = 0
    cases = self_test_cases()
    for name, got, want in cases:
        if got != want:
            failures += 1
            print(f"self-test: {name}: expected {want!r}, got {got!r}"[:2000])
    print(f"self-test: {len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", help="path of the meldotub program")
    parser.add_argument("--runner", default="",
                        help="program that starts the binary, e.g. wine for a Windows build")
    parser.add_argument("--cases", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", type=int, default=0, help="number of the first case")
    parser.add_argument("--files", default="DAT,AVC,RSC",
                        help="outputs to compare; stdout is compared only with all three")
    parser.add_argument("--self-test", action="store_true",
                        help="check the model against worked examples and exit")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.binary or not os.access(args.binary, os.X_OK):
        parser.error("--binary must name an executable meldotub")
    files = tuple(name for name in args.files.split(",") if name)
    if not set(files) <= set(FILES):
        parser.error("--files takes a comma-separated subset of DAT,AVC,RSC")
    runner = args.runner.split()
    return differential(args.binary, runner, args.cases, args.seed, args.start, files)


if __name__ == "__main__":
    sys.exit(main())
