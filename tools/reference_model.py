"""Independent Python model of meldotub, used to check the C++ program.

Every function takes bytes and returns bytes.  "Characters" are the values a
text reader delivers (0 to 255, line end = 0x0A); "disk bytes" are what lands
in a file.  Each stage is written as one pass over its input, reading fields
by position exactly as the program does, so the code can be read side by side
with the format descriptions in the comments.
"""

LF = 0x0A
CR = 0x0D
EOF_MARK = 0x1A

CLOSING_LINE = b"F" * 32 + b"\n"

# The six fixed instructions every script starts with: Read Program Memory,
# Programming Enable, Chip Erase, two more reads, Programming Enable again.
PREAMBLE = b"20000000\nAC530000\nAC800000\n20000000\n20000000\nAC530000\n"

WORDS_PER_PAGE = 32


def hex_digit_value(c):
    """'0'-'9' -> 0-9, 'A'-'F' -> 10-15, anything else (lower case too) -> 0."""
    if 0x30 <= c <= 0x39:
        return c - 0x30
    if 0x41 <= c <= 0x46:
        return c - 0x41 + 10
    return 0


# --- streams ----------------------------------------------------------------

def read_text(disk):
    """Characters a text reader delivers: every CR dropped, 0x1A ends the text."""
    end = disk.find(bytes([EOF_MARK]))
    if end >= 0:
        disk = disk[:end]
    return disk.replace(b"\r", b"")


def write_text(chars):
    """Disk bytes of a text writer: each LF stored as CR LF, nothing else changed."""
    return bytes(chars).replace(b"\n", b"\r\n")


def write_format(template, value):
    """A template with "%04X" replaced by value as four upper-case hex digits."""
    return template.replace(b"%04X", b"%04X" % (value & 0xFFFF))


# --- stage 1: Intel HEX -> image text ---------------------------------------
#
# A record is read by position, never by syntax:
#   ':' LL AAAA TT (2*LL data chars) CC end
# Only LL and TT are decoded.  Types 00 and 81 carry data; their characters are
# copied as they are.  A record whose end character is a line end gets its line
# filled with 'F' to 32 characters and a line end; any other end character (or
# end of input inside the record) leaves the line open.

def hex_to_image(chars):
    out = bytearray()
    n = len(chars)
    pos = 0
    while True:
        start = chars.find(b":", pos)       # everything outside a record is skipped
        if start < 0:
            break
        pos = start + 1
        if n - pos < 2:                      # input ends in the length field
            break
        count = 2 * (16 * hex_digit_value(chars[pos]) + hex_digit_value(chars[pos + 1]))
        pos += 2 + 4                         # length, then the address is dropped
        if n - pos < 2:                      # input ends in the address or type
            break
        rtype = 16 * hex_digit_value(chars[pos]) + hex_digit_value(chars[pos + 1])
        pos += 2
        data_bearing = rtype in (0x00, 0x81)
        data = chars[pos:pos + count]        # any character counts as data
        if data_bearing:
            out += data
        pos += count
        pos += 2                             # checksum, never checked
        if pos >= n:                         # input ends in data, checksum or end char
            break
        end_char = chars[pos]
        pos += 1
        if end_char == LF and data_bearing:
            if count < 32:
                out += b"F" * (32 - count)
            out.append(LF)
    out += CLOSING_LINE * 4
    return bytes(out)


# --- stage 2: image text -> programming script ------------------------------
#
# Four image characters c1 c2 c3 c4 make one word; for word address W:
#   40 WWWW c1 c2     Load Program Memory Page, low byte
#   48 WWWW c3 c4     Load Program Memory Page, high byte
# After every 32nd word the page is written:
#   (empty line) 4C PPPP 00, 20000000, (empty line)
# The word counter is 16 bits and wraps.  Line ends are skipped only where a
# word begins; inside a word every character is copied.

def image_to_script(chars):
    out = bytearray(PREAMBLE)
    n = len(chars)
    pos = 0
    word = 0
    while True:
        while pos < n and chars[pos] == LF:  # line ends between words
            pos += 1
        if pos >= n:
            break
        out += write_format(b"40%04X", word) + chars[pos:pos + 1]
        pos += 1
        if pos >= n:
            break
        out += chars[pos:pos + 1] + b"\n"
        pos += 1
        out += write_format(b"48%04X", word)
        if pos >= n:
            break
        out += chars[pos:pos + 1]
        pos += 1
        if pos >= n:
            break
        out += chars[pos:pos + 1] + b"\n"
        pos += 1
        word = (word + 1) & 0xFFFF
        if word % WORDS_PER_PAGE == 0:
            page = (word - WORDS_PER_PAGE) & 0xFFFF
            out += write_format(b"\n4C%04X00\n", page) + b"20000000\n\n"
    return bytes(out)


# --- stage 3: programming script -> bit stream ------------------------------
#
# FF 00 FF, four bytes per script character after the first (line ends
# skipped), FF.  A character's hex value gives its bits, high first:
# 0x00 for a 1 bit, 0xFF for a 0 bit.  The header stands in for the first
# character, which is read and thrown away.

def nibble_bytes(v):
    return bytes(0x00 if v & bit else 0xFF for bit in (8, 4, 2, 1))


BITS = [nibble_bytes(hex_digit_value(c)) for c in range(256)]


def script_to_bits(chars):
    body = b"".join([BITS[c] for c in chars[1:] if c != LF])
    return b"\xff\x00\xff" + body + b"\xff"


# --- whole run --------------------------------------------------------------

def convert(hex_disk):
    """(MELDOTUB.DAT, MELDOTUB.AVC, MELDOTUB.RSC) disk bytes for a MELDOTUB.HEX."""
    dat = write_text(hex_to_image(read_text(hex_disk)))
    avc = write_text(image_to_script(read_text(dat)))
    rsc = script_to_bits(read_text(avc))
    return dat, avc, rsc
