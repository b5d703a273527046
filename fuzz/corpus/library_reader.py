#!/usr/bin/env python3
"""Writes the library reader's crafted seeds into corpus/library_reader/: small 64-bit ELF shared
libraries with a call-site section, shaped to cost a reader that copies texts per entry or walks the
relocations once per section. One loadable segment maps the file at address 0. Run it again when the
call-site entry's layout changes (ENTRY_* below, as tools/zorv-skiv-log/LibraryCallSites.h has it)."""
import os
import struct

ENTRY_BYTES, ENTRY_LINE, ENTRY_LAYOUT_AT, ENTRY_LAYOUT = 48, 32, 36, 1
SECTION = b"zorv_skiv_call_sites"


def library(entries, text_bytes, distinct_lines, rela_sections, relocations=()):
    names = b"\0.shstrtab\0" + SECTION + b"\0.rela.dyn\0"
    rela_name = 11 + len(SECTION) + 1
    texts = ENTRY_LINE // 8
    names_at = 64 + 56
    texts_at = names_at + len(names)
    entries_at = (texts_at + texts * (text_bytes + 1) + 7) // 8 * 8
    relocs_at = entries_at + entries * ENTRY_BYTES
    sections_at = relocs_at + 24 * len(relocations)
    count = 3 + rela_sections
    size = sections_at + count * 64
    out = bytearray(size)
    out[0:16] = b"\x7fELF\x02\x01\x01" + bytes(9)
    struct.pack_into("<HHIQQQIHHHHHH", out, 16, 3, 62, 1, 0, 64, sections_at, 0, 64, 56, 1, 64, count, 1)
    struct.pack_into("<IIQQQQQQ", out, 64, 1, 5, 0, 0, 0, size, size, 4096)
    out[names_at:names_at + len(names)] = names
    for t in range(texts):
        at = texts_at + t * (text_bytes + 1)
        out[at:at + text_bytes] = bytes([ord("a") + t]) * text_bytes
    for e in range(entries):
        at = entries_at + e * ENTRY_BYTES
        for t in range(texts):
            struct.pack_into("<Q", out, at + 8 * t, texts_at + t * (text_bytes + 1))
        struct.pack_into("<I", out, at + ENTRY_LINE, e + 1 if distinct_lines else 1)
        struct.pack_into("<I", out, at + ENTRY_LAYOUT_AT, ENTRY_LAYOUT)
    for i, (entry, pointer) in enumerate(relocations):  # R_X86_64_RELATIVE: the text's address
        struct.pack_into("<QQQ", out, relocs_at + 24 * i, entries_at + entry * ENTRY_BYTES + 8 * pointer, 8,
                         texts_at + pointer * (text_bytes + 1))

    def section(index, name, kind, offset, length, entry_size):
        struct.pack_into("<IIQQQQIIQQ", out, sections_at + 64 * index, name, kind, 0, offset, offset, length,
                         0, 0, 8, entry_size)

    section(1, 1, 3, names_at, len(names), 0)
    section(2, 11, 1, entries_at, entries * ENTRY_BYTES, 0)
    for r in range(rela_sections):
        if relocations:
            section(3 + r, rela_name, 4, relocs_at, 24 * len(relocations), 24)
        else:
            section(3 + r, rela_name, 4, 0, size, 24)
    return bytes(out)


SEEDS = {
    "same-entry-again": library(1000, 4095, False, 0),
    "long-texts-many-lines": library(1000, 4095, True, 0),
    "relocation-sections-over-the-file": library(2, 16, True, 650),
    "relocated-entries": library(3, 24, True, 1, [(e, p) for e in range(3) for p in range(ENTRY_LINE // 8)]),
}

if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "library_reader")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as seed:
            seed.write(data)
