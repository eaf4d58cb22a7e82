#!/usr/bin/env python3
"""Writes the base-configuration pages of the two Talvor libraries (see data/README.md).

    python3 data/talvor/pages.py   # from the top of the tree; rewrites the two .inc files
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
EMPTY = (10, 192)  # an empty vector-table entry


def vector_entry(value):
    return (0x1C | (value >> 8), value & 0xFF)


def words(seed, page):
    # xorshift32, one stream per library and page: reproducible stand-in program words
    x = (seed * 2654435761 + page * 40503 + 1) & 0xFFFFFFFF
    out = []
    for _ in range(16):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFFFF)
    return out


def vector_page(low_battery_tone):
    entries = [vector_entry(v) for v in (0x010, 0x024, 0x038, 0x04C, 0x060, 0x074)]
    entries += [EMPTY] * 8  # entries 6-13: the trimmer entries, free
    entries.append(vector_entry(0x088))
    entries.append(vector_entry(low_battery_tone) if low_battery_tone else EMPTY)
    return [b for e in entries for b in e]


def page_numbers(last, extra_gaps):
    gaps = {p for p in range(15, 120, 4)} - {91} | {92, 113, 117} | set(extra_gaps)
    return [p for p in range(14, last + 1) if p not in gaps] + [251, 252]


def write(name, seed, last, extra_gaps, low_battery_tone):
    numbers = page_numbers(last, extra_gaps)
    lines = [
        f"// The base configuration pages of {name}: {len(numbers) + 1} rows {{page, 32 bytes}},",
        "// 16-bit words high byte first; page 255 the vector table. Written by",
        "// data/talvor/pages.py as data/README.md describes. Included inside a C++ initialiser.",
    ]
    rows = [(p, [b for w in words(seed, p) for b in (w >> 8, w & 0xFF)]) for p in numbers]
    rows.append((255, vector_page(low_battery_tone)))
    for p, data in rows:
        assert len(data) == 32
        lines.append(f"{{{p}, {{" + ", ".join(f"0x{b:02X}" for b in data) + "}},")
    with open(os.path.join(HERE, f"{name}.pages.inc"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(rows)


if __name__ == "__main__":
    assert write("CorvaneKX2104Cfg", 2104, 120, [], None) == 81
    assert write("CorvaneKX2117", 2117, 122, [121], 117) == 82
