#!/usr/bin/env python3
"""Crafted property lists that once cost the readers too much memory or were
read wrongly, written as files.

  make_plist_cases.py DIR          writes every case into DIR
  make_plist_cases.py DIR --small  only those under 100 KB (the ones kept in
                                   the fuzz corpora)

The big ones (an 8 MB Info.plist, a 16 MB text policy) are made here rather
than kept in the repository.
"""
import os
import struct
import sys

QUORVEX = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx"


def width(value):
    """The fewest of 1, 2, 4 or 8 bytes that hold the value, as writers choose."""
    return next(size for size in (1, 2, 4, 8) if value < 1 << (8 * size))


def marker(kind, count):
    if count < 15:
        return bytes([kind << 4 | count])
    size = {1: 0, 2: 1, 4: 2, 8: 3}[width(count)]
    return bytes([kind << 4 | 0xF, 0x10 | size]) + count.to_bytes(1 << size, "big")


def ascii_string(text):
    return marker(0x5, len(text)) + text.encode("ascii")


def utf16_string(text):
    units = text.encode("utf-16-be")
    return marker(0x6, len(units) // 2) + units


def bplist(objects, top=0, offset_size=None, ref_size=None):
    """objects: bytes for a scalar, or (kind, [refs]) for an array (0xA) or a
    dictionary (0xD, keys then values)."""
    ref_size = ref_size or width(len(objects) - 1)
    out = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(out))
        if isinstance(obj, bytes):
            out += obj
        else:
            kind, refs = obj
            out += marker(kind, len(refs) // 2 if kind == 0xD else len(refs))
            for ref in refs:
                out += ref.to_bytes(ref_size, "big")
    table = len(out)
    offset_size = offset_size or width(offsets[-1])
    for offset in offsets:
        out += offset.to_bytes(offset_size, "big")
    out += bytes(6) + bytes([offset_size, ref_size]) + struct.pack(">QQQ", len(objects), top, table)
    return bytes(out)


def shared_dictionary():
    """One dictionary of 62 entries, its keys and values UTF-16 strings of 250
    characters, referred to 4,000 times by the top array (72 KB)."""
    entries = 62
    objects = [(0xA, [1] * 4000), (0xD, [])]
    for i in range(2 * entries):
        objects.append(utf16_string(chr(0x4E00 + i) * 250))
    objects[1] = (0xD, list(range(2, 2 + entries)) + list(range(2 + entries, 2 + 2 * entries)))
    return bplist(objects)


def million_strings():
    """A thousand arrays' worth of references to one array of a thousand
    references to one 256-byte string: a million strings once copied (4 KB)."""
    return bplist([(0xA, [1] * 1000), (0xA, [2] * 1000), ascii_string("s" * 256)])


def shared_utf16_info():
    """An Info.plist whose 31 keys all name one UTF-16 string of 4 million
    characters (8 MB)."""
    keys = [ascii_string("Key%02d" % i) for i in range(31)]
    value = utf16_string("\u00e9" * 4_000_000)
    return bplist([(0xD, list(range(1, 32)) + [32] * 31)] + keys + [value])


def big_text_policy():
    """A 16 MB text-form policy: the product's entry among 8 million one-letter
    ones, which once became 168 MB of XML."""
    items = 8_000_000
    return ("{ ExtensionInstallForcelist = (\"%s\", %s); }\n" % (QUORVEX, "a," * items)).encode()


def big_string_policy():
    """The largest kind of policy still read: the product's entry beside a
    14 MiB string, which a removal rewrites (14 MiB)."""
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            b"<key>ExtensionInstallForcelist</key><array><string>" + QUORVEX.encode() + b"</string></array>"
            b"<key>HomepageLocation</key><string>" + b"x" * (14 << 20) + b"</string></dict></plist>\n")


def euro_policy():
    """A policy in windows-1252 whose 16 MB of euro signs become 48 MB of
    UTF-8 (16 MB)."""
    return (b'<?xml version="1.0" encoding="windows-1252"?>\n<plist version="1.0"><dict>'
            b"<key>HomepageLocation</key><string>" + b"\x80" * 16_000_000 + b"</string></dict></plist>\n")


def wide_references(size):
    """A dictionary of one key and value whose offsets and references take
    `size` bytes each."""
    objects = [(0xD, [1, 2]), ascii_string("Homepage"), ascii_string("https://example.com/")]
    return bplist(objects, offset_size=size, ref_size=size)


def duplicate_binary():
    return bplist([(0xD, [1, 2, 3, 4]), ascii_string("HomepageLocation"), ascii_string("HomepageLocation"),
                   ascii_string("https://a.example/"), ascii_string("https://b.example/")])


def duplicate_xml():
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            b"<key>ExtensionInstallForcelist</key><array><string>" + QUORVEX.encode() + b"</string></array>"
            b"<key>ExtensionInstallForcelist</key><array/></dict></plist>\n")


def duplicate_text():
    return ('{ ExtensionInstallForcelist = ("%s"); ExtensionInstallForcelist = (); }\n' % QUORVEX).encode()


def key_shorthand_text():
    return ('{ HomepageL;cation = "https://example.com/"; ExtensionInstallForcelist = ("%s"); }\n' %
            QUORVEX).encode()


def legacy_xml(encoding, text):
    return ('<?xml version="1.0" encoding="%s"?>\n<plist version="1.0"><dict><key>Path</key><string>' %
            encoding).encode() + text + b"</string></dict></plist>\n"


SMALL = {
    "plist/shared-dictionary.bplist": shared_dictionary,
    "plist/million-strings.bplist": million_strings,
    "plist/offsets-3.bplist": lambda: wide_references(3),
    "plist/offsets-5.bplist": lambda: wide_references(5),
    "plist/offsets-6.bplist": lambda: wide_references(6),
    "plist/offsets-7.bplist": lambda: wide_references(7),
    "plist/duplicate-key.bplist": duplicate_binary,
    "plist/duplicate-key.plist": duplicate_xml,
    "plist/duplicate-key.txt": duplicate_text,
    "plist/key-shorthand.txt": key_shorthand_text,
    "plist/shift-jis.plist": lambda: legacy_xml("Shift_JIS", b"C:\x5cUsers\x7e"),
    "plist/big5.plist": lambda: legacy_xml("Big5", b"\xc6\xa1\xf9\xd6"),
    "chrome_policy/shared-dictionary.bplist": shared_dictionary,
    "chrome_policy/duplicate-key.plist": duplicate_xml,
    "chrome_policy/duplicate-key.bplist": duplicate_binary,
    "chrome_policy/duplicate-key.txt": duplicate_text,
    "chrome_policy/key-shorthand.txt": key_shorthand_text,
    "chrome_policy/offsets-3.bplist": lambda: wide_references(3),
}

BIG = {
    "plist/shared-utf16-info.bplist": shared_utf16_info,
    "chrome_policy/big-text-policy.txt": big_text_policy,
    "chrome_policy/big-string-policy.plist": big_string_policy,
    "chrome_policy/euro-policy.plist": euro_policy,
}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cases = dict(SMALL) if "--small" in sys.argv[2:] else {**SMALL, **BIG}
    for name, make in cases.items():
        path = os.path.join(sys.argv[1], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(make())


if __name__ == "__main__":
    main()
