#!/usr/bin/env python3
"""Writes src/device/parts_table.inc: the AVR parts whose flash the serial
programming interface writes a page at a time, as the installed avr-gcc and
avr-libc describe them, with the times and short names of avrdude.conf.

    python3 tools/generate_parts_table.py [OUTPUT]
    python3 tools/generate_parts_table.py --check TABLE

OUTPUT defaults to standard output. --check regenerates the table and
compares it with TABLE: status 0 when they match, 1 (with a diff) when they
do not, 77 when avr-gcc or avrdude.conf is not installed (the test suite's
"skipped"). For every device avr-gcc knows (one
device-specs file each), the preprocessor expands avr-libc's <avr/io.h> for
-mmcu=PART and gives FLASHEND, SPM_PAGESIZE (bytes), E2END and
SIGNATURE_0..2. The rule for which parts belong, from the toolchain's own
facts:

  - the core must be one of the classic ones, avr1 to avr6, as the
    device-specs file's -mmcu= for the assembler says. avr-gcc files the
    XMEGA parts and the parts programmed over UPDI (tinyAVR 0/1/2-series,
    megaAVR 0-series, AVR Dx) under avrxmega2 to avrxmega7, and the reduced
    parts programmed over TPI (ATtiny4/5/9/10/20/40) under avrtiny: none of
    them speaks the four-byte serial programming instructions;
  - avr-libc must define SPM_PAGESIZE for it: parts without it write flash a
    byte at a time (AT90S, the first ATtiny) or not at all;
  - avr-libc must have a header for it (a few devices exist only in avr-gcc).

Sizes and signatures come from avr-libc, what avr-gcc compiles against. The
rest comes from avrdude.conf (Debian's avrdude package; AVRDUDE_CONF names
another), the data file of a programmer AVR users know, matched by its
"desc", which is the part's name in the datasheet's spelling:

  - the part's "id", the short name users type (m328p, t13, m2560);
  - chip_erase_delay, how long Chip Erase takes, and the flash memory's
    max_write_delay, how long a page write takes, both in microseconds;
  - the EEPROM memory's page_size, where it has the instructions that load
    and write a page (loadpage_lo and writepage; else it is written a byte
    at a time), and its max_write_delay;
  - for each fuse byte (memories lfuse, hfuse, efuse, or the single fuse)
    and the lock byte, the write instruction (its "write" pattern: x sent as
    0, 0 and 1 as written, 1 in the unused bits of a fourth byte that holds
    the value's i bits), the first two bytes of its read and its
    max_write_delay; none on a part without PM_ISP in prog_modes;
  - n_boot_sections and boot_section_size;
  - the patterns of the instructions a stream sends (pgm_enable, chip_erase,
    the flash's read_lo, loadpage_lo, loadpage_hi, writepage and
    load_ext_addr, the EEPROM's write, read, loadpage_lo and writepage), as
    the file writes them, for a part with PM_ISP: a stream for the part
    sends each as its pattern has it. Each must hold the bytes meldotub
    spells it with (its first byte, AC 53 and AC 80), and a load's fourth
    byte must be the value's: the table is not written otherwise.

The number of fuse bytes is avr-libc's FUSE_MEMORY_SIZE, and the names of
the fuse bits are avr-libc's FUSE_NAME definitions (~_BV(bit)) with the byte
of the header's section they stand in ("Low Fuse Byte", "High Fuse Byte",
"Extended Fuse Byte", or "Fuse Byte" for the single one).

A part inherits every value it does not set from its "part parent", and a
memory block of the same name is merged into the parent's. A part that the
file gives no time gets the largest of that time in the table, and is marked
so: a stream made for it waits long enough for any part, if longer than it
needs.

Upstream avrdude has since corrected some of those times (its commit
ba490dde, June 2023): tools/avrdude_corrections.tsv holds upstream's times
wherever they differ from the installed file's, and each time of the table
is the longer of the two, since a stream that waits too little loses writes
and one that waits too long only takes longer.

Exit status 1, with a message, when avr-gcc cannot be run, or avrdude.conf
or the corrections cannot be read or name a part or memory the file lacks.
"""
import copy
import difflib
import glob
import shutil
import os
import re
import subprocess
import sys

CLASSIC_CORES = {"avr1", "avr2", "avr25", "avr3", "avr31", "avr35", "avr4", "avr5", "avr51", "avr6"}
FIELDS = ["FLASHEND", "SPM_PAGESIZE", "E2END", "SIGNATURE_0", "SIGNATURE_1", "SIGNATURE_2",
          "FUSE_MEMORY_SIZE"]
# The comments avr-libc heads each fuse byte's bit definitions with, and the
# byte each stands for: 0 low (or the single byte), 1 high, 2 extended.
FUSE_SECTIONS = {"Low Fuse Byte": 0, "High Fuse Byte": 1, "Extended Fuse Byte": 2, "Fuse Byte": 0,
                 "LFUSE Byte": 0, "HFUSE Byte": 1, "EFUSE Byte": 2}
PROBE = "#include <avr/io.h>\n" + "".join(
    "#ifdef {0}\nmeldotub_{0} = {0} ;\n#endif\n".format(f) for f in FIELDS)


def specs_directory():
    try:
        out = subprocess.run(["avr-gcc", "-print-file-name=device-specs"], capture_output=True,
                             text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("generate_parts_table: cannot run avr-gcc: %s" % error)
    if not os.path.isdir(out):
        sys.exit("generate_parts_table: avr-gcc has no device-specs directory")
    return out


def core_of(specs_file):
    with open(specs_file) as f:
        text = f.read()
    match = re.search(r"^\*asm_arch:\n\s*-mmcu=(\S+)", text, re.M)
    return match.group(1) if match else None


def value(expression):
    # avr-libc's values are integer arithmetic on literals: "(1024 - 1)", "0x7FFF".
    cleaned = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\b", r"\1", expression)
    if not re.fullmatch(r"[0-9a-fA-FxX()+\-*/ ]+", cleaned):
        raise ValueError("unexpected value: " + expression)
    return int(eval(cleaned.replace("/", "//"), {"__builtins__": {}}))


def fuse_bits(preprocessed):
    """The fuse bits avr-libc names, {(byte, bit): [names]}: each FUSE_NAME
    defined as ~_BV(bit) under the comment of its byte's section."""
    bits = {}
    byte = None
    for line in preprocessed.splitlines():
        comment = re.fullmatch(r"\s*/\*\s*(.*?)\s*\*/\s*", line)
        if comment:
            byte = FUSE_SECTIONS.get(comment.group(1))
            continue
        define = re.match(r"#define FUSE_(\w+)\s+(?:\(unsigned char\))?\s*~\s*_BV\((\d)\)", line)
        if define and byte is not None:
            bits.setdefault((byte, int(define.group(2))), []).append(define.group(1))
    return bits


def facts(part):
    # With its comments (-C) and its definitions (-dD): the fuse bits' sections.
    run = subprocess.run(["avr-gcc", "-mmcu=" + part, "-E", "-P", "-C", "-dD", "-x", "c", "-"],
                         input=PROBE, capture_output=True, text=True, encoding="latin-1")
    if run.returncode != 0:
        return None  # no avr-libc header for it
    found = dict(re.findall(r"^meldotub_(\w+) = (.*?) ;", run.stdout, re.M))
    result = {name: value(text) for name, text in found.items()}
    result["fuse_bits"] = fuse_bits(run.stdout)
    return result


def parts():
    rows = []
    for specs_file in sorted(glob.glob(os.path.join(specs_directory(), "specs-*"))):
        part = os.path.basename(specs_file)[len("specs-"):]
        if core_of(specs_file) not in CLASSIC_CORES:
            continue
        f = facts(part)
        if f is None or "SPM_PAGESIZE" not in f or "FLASHEND" not in f:
            continue
        rows.append((part, f["FLASHEND"] + 1, f["SPM_PAGESIZE"] // 2, f.get("E2END", -1) + 1,
                     [f.get("SIGNATURE_%d" % i, 0) for i in range(3)],
                     (f.get("FUSE_MEMORY_SIZE", 0), f["fuse_bits"])))
    return rows


def avrdude_conf_path():
    return os.environ.get("AVRDUDE_CONF", "/etc/avrdude.conf")


CORRECTIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "avrdude_corrections.tsv")


def apply_corrections(conf, path=CORRECTIONS):
    """Each time the corrections give, where it is longer than the file's:
    rows of avrdude's part id, the memory (chip_erase: the part's
    chip_erase_delay) and the time in microseconds; '#' begins a comment."""
    try:
        with open(path) as f:
            rows = [line.rstrip("\n").split("\t") for line in f
                    if line.strip() and not line.startswith("#")]
    except OSError as error:
        sys.exit("generate_parts_table: cannot read %s: %s" % (path, error))
    by_id = {}
    for part in conf.values():
        by_id.setdefault(part.get("id"), []).append(part)
    for row in rows[1:]:  # the first row names the columns
        if len(row) != 3 or number(row[2]) is None:
            sys.exit("generate_parts_table: %s: not a correction: %s" % (path, "\t".join(row)))
        part_id, memory, us = row[0], row[1], number(row[2])
        if part_id not in by_id:
            sys.exit("generate_parts_table: %s: avrdude.conf has no part %s" % (path, part_id))
        for part in by_id[part_id]:
            if memory == "chip_erase":
                values, key = part, "chip_erase_delay"
            elif memory in part["memories"]:
                values, key = part["memories"][memory], "max_write_delay"
            else:
                sys.exit("generate_parts_table: %s: part %s has no memory %s" %
                         (path, part_id, memory))
            values[key] = str(max(number(values.get(key)) or 0, us))


def avrdude_parts(path):
    """The parts of avrdude.conf, parents resolved: {desc in lower case: part},
    a part being a dict of its values with "memories" a dict of dicts."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError as error:
        sys.exit("generate_parts_table: cannot read %s: %s" % (path, error))
    by_id = {}
    by_desc = {}
    blocks = []  # the open blocks, innermost last: (kind, dict of values)
    # Every statement ends with ";": "key = value ;", or ";" alone, which
    # closes the innermost block. "part", "programmer" and "memory" open a
    # block before the statement that follows them.
    for statement in re.sub(r"#.*", "", text).split(";"):
        words = statement.split()
        opened = False
        while words:
            if words[0] in ("part", "programmer"):
                kind, words = words[0], words[1:]
                parent = None
                if len(words) >= 2 and words[0] == "parent":
                    parent, words = words[1].strip('"'), words[2:]
                values = copy.deepcopy(by_id[parent]) if parent in by_id else {"memories": {}}
                blocks.append((kind, values))
                opened = True
            elif words[0] == "memory" and len(words) >= 2 and blocks and blocks[-1][0] == "part":
                memories = blocks[-1][1]["memories"]
                name, words = words[1].strip('"'), words[2:]
                if words[:2] == ["=", "NULL"]:
                    memories.pop(name, None)
                    words = None
                    break
                blocks.append(("memory", memories.setdefault(name, {})))
                opened = True
            else:
                break
        if words is None or opened and not words:
            continue
        if not words:
            if blocks:
                kind, values = blocks.pop()
                if kind == "part" and "id" in values:
                    by_id[values["id"]] = values
                    by_desc.setdefault(values.get("desc", "").lower(), values)
            continue
        head = " ".join(words)
        if "=" not in head or not blocks or blocks[-1][0] not in ("part", "memory"):
            continue
        key, value = (x.strip() for x in head.split("=", 1))
        blocks[-1][1][key] = value.strip('"')
    return by_desc


def number(text):
    try:
        return int(text, 0)
    except (TypeError, ValueError):
        return None


def has_pattern(memory, name):
    """Whether the memory has the instruction (`name = NULL` takes a parent's away)."""
    return memory.get(name, "NULL") != "NULL"


def timing(conf_part):
    """(id, chip erase us, flash page write us, EEPROM page bytes, EEPROM
    write us) of an avrdude.conf part, None for what the file does not give."""
    if conf_part is None:
        return ("", None, None, 0, None)
    memories = conf_part["memories"]
    flash = memories.get("flash", {})
    eeprom = memories.get("eeprom", {})

    def positive(value):
        n = number(value)
        return n if n else None
    # A page_size alone (the ATmega8, 64, 128, 406) is not enough: without
    # the instructions that load and write a page, it is written a byte at a
    # time.
    paged = has_pattern(eeprom, "loadpage_lo") and has_pattern(eeprom, "writepage")
    return (conf_part.get("id", ""), positive(conf_part.get("chip_erase_delay")),
            positive(flash.get("max_write_delay")),
            (number(eeprom.get("page_size")) or 0) if paged else 0,
            positive(eeprom.get("max_write_delay")))


# The parts whose lock bits avrdude.conf writes in the instruction's second
# byte (AC FC|LB xx xx), ATtiny26's form, where their own datasheet's Write
# Lock Bits carries them in the fourth (AC E0 00 LB): one of the two loses
# the data, and which cannot be told from these files. Their lock is refused.
LOCK_IN_DISPUTE = {"attiny261", "attiny261a", "attiny461", "attiny461a", "attiny861",
                   "attiny861a"}
NO_INSTRUCTION = "{{0x00, 0x00, 0x00, 0x00}, 0, 0x00, {0x00, 0x00}, 0}"


def instruction_bits(pattern):
    """avrdude.conf's 32 bit specifiers of an instruction ("1010.1100--...")."""
    bits = pattern.replace(".", "").replace("-", "")
    if len(bits) != 32 or not re.fullmatch(r"[01xioa]+", bits):
        raise ValueError("unexpected instruction: " + pattern)
    return bits


def byte_instructions(memory):
    """The C++ initializer of a fuse or lock byte's instructions: the write's
    bytes, `x` sent as 0 and the value's bits (`i`) as 0, but 1 in the
    unused bits of a fourth byte that carries the value (unused fuse and
    lock bits are to stay unprogrammed); the byte that carries the value and
    its mask; the read's first two bytes; max_write_delay."""
    if memory is None or "write" not in memory:
        return NO_INSTRUCTION
    bits = instruction_bits(memory["write"])
    data_at = [i for i in range(4) if "i" in bits[8 * i:8 * i + 8]]
    if len(data_at) != 1:
        raise ValueError("a write whose value is not in one byte: " + memory["write"])
    at = data_at[0]
    write = []
    mask = 0
    for i in range(4):
        byte = 0
        for bit, mark in enumerate(bits[8 * i:8 * i + 8]):
            weight = 0x80 >> bit
            if mark == "1" or (mark == "x" and i == at == 3):
                byte |= weight
            elif mark == "i":
                mask |= weight
            elif mark not in "0x":
                raise ValueError("unexpected bit in a write: " + memory["write"])
        write.append(byte)
    read = instruction_bits(memory["read"]) if "read" in memory else "0" * 32
    read_bytes = [int(read[8 * i:8 * i + 8].replace("x", "0").replace("o", "0"), 2)
                  for i in range(2)]
    return "{{0x%02X, 0x%02X, 0x%02X, 0x%02X}, %d, 0x%02X, {0x%02X, 0x%02X}, %d}" % (
        write[0], write[1], write[2], write[3], at, mask, read_bytes[0], read_bytes[1],
        number(memory.get("max_write_delay")) or 0)


# The instructions a stream sends, in the table's order (the C++ PatternId):
# where avrdude.conf keeps each pattern (None: the part's own values, else
# the memory's), and the bytes meldotub spells it with, which its fixed bits
# must hold (the first byte; Programming Enable's and Chip Erase's second too).
PATTERNS = [(None, "pgm_enable", 0xAC53), (None, "chip_erase", 0xAC80), ("flash", "read_lo", 0x20),
            ("flash", "loadpage_lo", 0x40), ("flash", "loadpage_hi", 0x48),
            ("flash", "writepage", 0x4C), ("flash", "load_ext_addr", 0x4D),
            ("eeprom", "write", 0xC0), ("eeprom", "read", 0xA0), ("eeprom", "loadpage_lo", 0xC1),
            ("eeprom", "writepage", 0xC2)]


def pattern_text(bits):
    """32 marks as the table spells them: a dot between nibbles, a space
    between bytes."""
    return " ".join(bits[i:i + 4] + "." + bits[i + 4:i + 8] for i in range(0, 32, 8))


def patterns(name, conf_part):
    """The C++ initializer of the part's patterns: each as avrdude.conf gives
    it, "" where the part lacks it (the EEPROM's page instructions unless it
    has both); {} for a part avrdude.conf does not program serially."""
    if conf_part is None or "PM_ISP" not in conf_part.get("prog_modes", ""):
        return "{}"
    memories = conf_part["memories"]
    eeprom = memories.get("eeprom", {})
    paged = has_pattern(eeprom, "loadpage_lo") and has_pattern(eeprom, "writepage")
    texts = []
    for memory, key, opcode in PATTERNS:
        values = conf_part if memory is None else memories.get(memory, {})
        if not has_pattern(values, key) or (memory == "eeprom" and key in ("loadpage_lo",
                                                                            "writepage")
                                            and not paged):
            texts.append('""')
            continue
        bits = instruction_bits(values[key])
        width = 16 if opcode > 0xFF else 8
        fixed = bits[:width]
        sent = int(fixed.replace("x", "0"), 2)
        if sent != opcode or any(mark not in "01x" for mark in fixed) or \
                "x" in fixed and any(mark != "x" for mark in fixed[fixed.index("x"):]):
            raise ValueError("%s: %s is not %X: %s" % (name, key, opcode, values[key]))
        # The script spells the flash's loads with their fourth byte the image
        # text's, its page writes and Load Extended Address Byte with 00.
        if key.startswith("loadpage") and memory == "flash" and bits[24:] != "i" * 8 or \
                key in ("writepage", "load_ext_addr") and memory == "flash" and \
                any(mark not in "0x" for mark in bits[24:]):
            raise ValueError("%s: %s has a fourth byte meldotub does not spell: %s" %
                             (name, key, values[key]))
        texts.append('"%s"' % pattern_text(bits))
    if texts[0] == '""' or any(texts[i] == '""' for i in range(1, 6)):
        raise ValueError("%s lacks an instruction every stream sends" % name)
    # Three lines under the part's own: the part's and the wait, the flash's
    # loads and writes, the EEPROM's.
    return "{{%s,\n  %s,\n  %s}}" % (", ".join(texts[:3]), ", ".join(texts[3:7]),
                                      ", ".join(texts[7:]))


def fuse_fields(name, conf_part, fuse_bytes, bits):
    """The fuses, lock, fuse bit names and boot sections of a part, as the
    C++ initializer's last fields."""
    memories = conf_part["memories"] if conf_part else {}
    isp = conf_part is not None and "PM_ISP" in conf_part.get("prog_modes", "")
    fuse_names = ["lfuse", "hfuse", "efuse"] if "lfuse" in memories else ["fuse"]
    fuses = [byte_instructions(memories.get(fuse_names[i])) if isp and i < len(fuse_names) and
             i < fuse_bytes else NO_INSTRUCTION for i in range(3)]
    lock = byte_instructions(memories.get("lock")) if isp else NO_INSTRUCTION
    names = " ".join("/".join(bits.get((byte, bit), ["-"])) for byte in range(fuse_bytes)
                     for bit in range(8))
    if any(byte >= fuse_bytes for byte, _ in bits):
        raise ValueError("%s names a fuse bit past its FUSE_MEMORY_SIZE" % name)
    boot = (number(conf_part.get("n_boot_sections")) or 0,
            number(conf_part.get("boot_section_size")) or 0) if conf_part else (0, 0)
    return "%d, {{%s}}, %s, %s, \"%s\", %d, %d" % (
        fuse_bytes, ", ".join(fuses), lock, "true" if name in LOCK_IN_DISPUTE else "false", names,
        boot[0], boot[1])


def table():
    conf = avrdude_parts(avrdude_conf_path())
    apply_corrections(conf)
    rows = [(name, flash, page_words, eeprom, sig, timing(conf.get(name)), fuses, conf.get(name))
            for name, flash, page_words, eeprom, sig, fuses in parts()]
    # What the file leaves out is the largest time of the table.
    largest = [max((r[5][i] for r in rows if r[5][i] is not None), default=0) for i in (1, 2, 4)]
    lines = ["// Generated by tools/generate_parts_table.py from avr-gcc, avr-libc and avrdude.conf,",
             "// with upstream avrdude's corrections of its times (tools/avrdude_corrections.tsv);",
             "// do not edit.",
             "// name, avrdude's id, flash bytes, page words, EEPROM bytes, EEPROM page bytes,",
             "// signature (00 00 00: none known), times in microseconds (page write, chip erase,",
             "// EEPROM write), whether a time is the table's largest for want of one; fuse bytes",
             "// (FUSE_MEMORY_SIZE), the instructions of the low (or only), high and extended",
             "// fuse byte and of the lock byte (write, the byte and bits of it that carry the",
             "// value, the read's first two bytes, the write time in microseconds; all 0: none),",
             "// whether the lock is refused, avr-libc's fuse bit names (bit 0 up, byte by byte;",
             "// -: none), avrdude.conf's boot sections and smallest boot section in bytes;",
             "// then, on lines of their own, avrdude.conf's patterns of the instructions a stream",
             "// sends (0 and 1 fixed, a address, i and o the value written and read, x any;",
             "// \"\": the part lacks it; {}: avrdude.conf does not program the part serially):",
             "// pgm_enable, chip_erase, the flash's read_lo, loadpage_lo, loadpage_hi, writepage",
             "// and load_ext_addr, and the EEPROM's write, read, loadpage_lo and writepage"]
    for name, flash, page_words, eeprom, sig, (alias, erase, write, eeprom_page,
                                                 eeprom_write), (fuse_bytes, bits), conf_part in rows:
        estimated = erase is None or write is None or (eeprom > 0 and eeprom_write is None)
        lines.append('{"%s", "%s", %d, %d, %d, %d, {0x%02X, 0x%02X, 0x%02X}, %d, %d, %d, %s, %s,\n'
                     ' %s},' %
                     (name, alias, flash, page_words, eeprom, eeprom_page, sig[0], sig[1], sig[2],
                      write or largest[1], erase or largest[0], eeprom_write or largest[2],
                      "true" if estimated else "false",
                      fuse_fields(name, conf_part, fuse_bytes, bits), patterns(name, conf_part)))
    return "\n".join(lines) + "\n"


def check(path):
    if shutil.which("avr-gcc") is None or not os.path.isfile(avrdude_conf_path()):
        print("skipped: avr-gcc or avrdude.conf is not installed (Debian: gcc-avr avr-libc "
              "avrdude), so the parts table cannot be compared with them")
        return 77
    with open(path) as f:
        committed = f.read()
    fresh = table()
    if fresh == committed:
        print("%s matches the installed avr-gcc, avr-libc and avrdude.conf" % path)
        return 0
    sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), fresh.splitlines(True),
                                               path, "regenerated"))
    print("the parts table differs from the toolchain: run python3 tools/generate_parts_table.py "
          "src/device/parts_table.inc")
    return 1


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    text = table()
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
