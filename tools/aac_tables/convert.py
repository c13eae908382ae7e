#!/usr/bin/env python3
"""Convert the AAC-LC standard tables (TSV files of ISO/IEC 14496-3 data) into the committed C++
sources of codec/aac_tables/: aac_tables.h (sized extern declarations) and aac_tables_data.cpp.

Run by hand, never by the build:
    python3 tools/aac_tables/convert.py DATA_DIR [OUT_DIR]
DATA_DIR holds spectrum_books.tsv, spectrum_book_NN.tsv, scalefactor_book.tsv, swb_offsets_*.tsv and
tns_max_bands.tsv; OUT_DIR defaults to codec/aac_tables beside this script's repository root.

Checks made while converting (any failure stops the run with a message):
  - every book has modulus^dimension (121 for the scalefactor book) rows, indices 0..entries-1 in order;
  - every codeword fits its length, every book is prefix-free and its Kraft sum is exactly 1;
  - every `values` tuple reproduces its index by the book's index rule and lies within the book's range;
  - band offsets rise strictly from 0 to the frame's line count and match num_swb;
  - only sampling-frequency indices 0..11 are written (row 12, 7350 Hz, is not used).
"""
import os
import sys
from fractions import Fraction

NUM_SF = 12  # sampling-frequency indices written (0..11)


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip()]
    head = lines[0].split("\t")
    return [dict(zip(head, l.split("\t"))) for l in lines[1:]]


def fail(msg):
    sys.exit("convert.py: " + msg)


def check_code(name, codes):
    """codes: list of (length, codeword). Prefix-free and complete (Kraft sum exactly 1)."""
    kraft = Fraction(0)
    for i, (n, c) in enumerate(codes):
        if n <= 0 or n > 32 or c >> n:
            fail(f"{name} index {i}: codeword {c:x} does not fit {n} bits")
        kraft += Fraction(1, 1 << n)
    if kraft != 1:
        fail(f"{name}: Kraft sum {kraft} is not 1")
    words = sorted(format(c, f"0{n}b") for n, c in codes)
    for a, b in zip(words, words[1:]):
        if b.startswith(a):
            fail(f"{name}: codeword {a} is a prefix of {b}")


def convert_books(data):
    info = read_tsv(os.path.join(data, "spectrum_books.tsv"))
    books = []
    for row in info:
        b = int(row["book"])
        dim, lav = int(row["dimension"]), int(row["lav"])
        signed = row["signed"] == "yes"
        modulus = 2 * lav + 1 if signed else lav + 1
        offset = lav if signed else 0
        entries = modulus ** dim
        if int(row["modulus"]) != modulus or int(row["offset"]) != offset or int(row["entries"]) != entries:
            fail(f"book {b}: summary row disagrees with its dimension, sign and lav")
        rows = read_tsv(os.path.join(data, f"spectrum_book_{b:02d}.tsv"))
        if len(rows) != entries:
            fail(f"book {b}: {len(rows)} rows, expected {entries}")
        codes, values = [], []
        for i, r in enumerate(rows):
            if int(r["index"]) != i:
                fail(f"book {b}: row {i} carries index {r['index']}")
            n, c = int(r["length"]), int(r["codeword_hex"], 16)
            v = [int(x) for x in r["values"].split(",")]
            if len(v) != dim:
                fail(f"book {b} index {i}: {len(v)} values, expected {dim}")
            idx = 0
            for x in v:
                if not (-offset <= x <= (lav if signed else lav)) or (not signed and x < 0):
                    fail(f"book {b} index {i}: value {x} outside the book's range")
                idx = idx * modulus + (x + offset)
            if idx != i:
                fail(f"book {b} index {i}: values {v} give index {idx} by the index rule")
            codes.append((n, c))
            values.append(v)
        check_code(f"book {b}", codes)
        books.append(dict(book=b, dim=dim, signed=signed, lav=lav, modulus=modulus, offset=offset,
                          escape=row["escape"] == "yes", entries=entries, codes=codes, values=values))
    if [bk["book"] for bk in books] != list(range(1, 12)):
        fail("spectrum_books.tsv must list books 1..11 in order")
    rows = read_tsv(os.path.join(data, "scalefactor_book.tsv"))
    if len(rows) != 121:
        fail("scalefactor book: expected 121 rows")
    sf = []
    for i, r in enumerate(rows):
        if int(r["index"]) != i:
            fail(f"scalefactor book: row {i} carries index {r['index']}")
        sf.append((int(r["length"]), int(r["codeword_hex"], 16)))
    check_code("scalefactor book", sf)
    return books, sf


def convert_swb(data, fname, last):
    rows = read_tsv(os.path.join(data, fname))
    out = []
    for i, r in enumerate(rows[:NUM_SF]):
        if int(r["sf_index"]) != i:
            fail(f"{fname}: row {i} carries sf_index {r['sf_index']}")
        offs = [int(x) for x in r["offsets"].split(",")]
        if len(offs) != int(r["num_swb"]) + 1:
            fail(f"{fname} index {i}: {len(offs)} offsets for {r['num_swb']} bands")
        if offs[0] != 0 or offs[-1] != last or any(b <= a for a, b in zip(offs, offs[1:])):
            fail(f"{fname} index {i}: offsets do not rise strictly from 0 to {last}")
        out.append((int(r["sample_rate"]), offs))
    if len(out) != NUM_SF:
        fail(f"{fname}: fewer than {NUM_SF} rows")
    return out


def c_list(vals, per_line=16, indent="    "):
    vals = list(vals)
    lines = []
    for i in range(0, len(vals), per_line):
        lines.append(indent + ", ".join(vals[i:i + per_line]) + ",")
    return "\n".join(lines)


def main():
    if len(sys.argv) < 2:
        fail("usage: convert.py DATA_DIR [OUT_DIR]")
    data = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "codec", "aac_tables")
    books, sf = convert_books(data)
    swb = {
        "1024": convert_swb(data, "swb_offsets_long.tsv", 1024),
        "128": convert_swb(data, "swb_offsets_short.tsv", 128),
        "960": convert_swb(data, "swb_offsets_long_960.tsv", 960),
        "120": convert_swb(data, "swb_offsets_short_120.tsv", 120),
    }
    tns = read_tsv(os.path.join(data, "tns_max_bands.tsv"))[:NUM_SF]
    for i, r in enumerate(tns):
        if int(r["sf_index"]) != i:
            fail(f"tns_max_bands.tsv: row {i} carries sf_index {r['sf_index']}")
    rates = [swb["1024"][i][0] for i in range(NUM_SF)]

    # One array per distinct band table, named by the highest rate that uses it.
    swb_arrays = {}
    for kind, rows in swb.items():
        names, arrays = [], []
        for i, (rate, offs) in enumerate(rows):
            for name, o in arrays:
                if o == offs:
                    names.append(name)
                    break
            else:
                name = f"aac_swb_offset_{kind}_{rate // 1000}"
                arrays.append((name, offs))
                names.append(name)
        swb_arrays[kind] = (names, arrays)

    gen = "Generated by tools/aac_tables/convert.py from the AAC-LC table data; do not edit by hand."
    h = []
    h.append(f"// {gen}")
    h.append("""//
// The constant tables of ISO/IEC 14496-3 (MPEG-4 Audio, General Audio coding) that the AAC encoder,
// the AAC element parser and the AAC decoder share: the spectral Huffman codebooks 1-11 (ISO/IEC
// 14496-3 Table 4.A.2 to 4.A.12), the scalefactor codebook (Table 4.A.1), the scalefactor-band offsets
// of 1024/128-line and 960/120-line blocks (Tables 4.129 to 4.147) and TNS_MAX_BANDS for Main/LC
// (Table 4.155). Every other named table of the codec is a view on these or is built from them.
//
// Conventions:
//  - codewords are sent most significant bit first; `length` is the width in bits;
//  - a spectral book's table position is its index rule: with m = modulus and o = offset, a tuple
//    (w,x,y,z) or (y,z) sits at the base-m number of its digits v + o, the first value the most
//    significant digit; `values` restates that tuple (magnitudes for unsigned books; in book 11 the
//    value 16 is the escape marker);
//  - the scalefactor book's index is the difference + 60 (0 codes -60, 60 codes 0, 120 codes +60);
//  - band tables are indexed by the sampling-frequency index 0..11 and hold num_swb + 1 offsets from
//    0 to the line count; band b covers lines offs[b] .. offs[b+1]-1, so offs + 1 lists band end lines.
#pragma once

#include <cstdint>

// One Huffman code: length in bits, then the codeword (the layout of the encoder's hftable entries).
struct AacHuffCode {
  uint32_t length;
  uint32_t codeword;
};

// One spectral codebook of ISO/IEC 14496-3 and its index rule.
struct AacSpectrumBook {
  int book;            // 1..11
  int dimension;       // 4 (quadruples) or 2 (pairs)
  int isSigned;        // 1: values carry their sign; 0: magnitudes, a sign bit per non-zero value follows
  int lav;             // largest absolute value (16 = escape marker in book 11)
  int modulus;         // 2*lav+1 (signed) or lav+1 (unsigned)
  int offset;          // lav (signed) or 0
  int escape;          // 1 for book 11
  int entries;         // modulus^dimension
  const AacHuffCode* codes;  // [entries]
  const int8_t* values;      // [entries * dimension], row-major tuples
};

constexpr int kAacNumSfIndices = 12;    // sampling-frequency indices 0..11 (96000 .. 8000 Hz)
constexpr int kAacMaxSwbLong = 51;      // most bands of a long window
constexpr int kAacMaxSwbShort = 15;     // most bands of a short window
constexpr int kAacNumSpectrumBooks = 11;
constexpr int kAacScalefactorEntries = 121;
constexpr int kAacScalefactorIndexOffset = 60;

// Sample rate in Hz of each sampling-frequency index.
extern const int aac_sample_rate[kAacNumSfIndices];
""")
    h.append("// Parameters of books 1..11 at their own number (entry 0 empty), usable in constant expressions.")
    h.append("struct AacBookParams {")
    h.append("  int dimension, isSigned, lav, modulus, offset, escape, entries;")
    h.append("};")
    h.append("inline constexpr AacBookParams aac_book_params[kAacNumSpectrumBooks + 1] = {")
    h.append("    {0, 0, 0, 0, 0, 0, 0},")
    for bk in books:
        h.append(f"    {{{bk['dim']}, {int(bk['signed'])}, {bk['lav']}, {bk['modulus']}, {bk['offset']}, "
                 f"{int(bk['escape'])}, {bk['entries']}}},  // book {bk['book']}")
    h.append("};")
    h.append("")
    for bk in books:
        b = bk["book"]
        h.append(f"extern const AacHuffCode aac_spectrum_codes_{b:02d}[{bk['entries']}];")
        h.append(f"extern const int8_t aac_spectrum_values_{b:02d}[{bk['entries']}][{bk['dim']}];")
    h.append("")
    h.append("// Books 1..11 at their own number; entry 0 (zero section) is empty.")
    h.append("extern const AacSpectrumBook aac_spectrum_book[kAacNumSpectrumBooks + 1];")
    h.append("")
    h.append("// Scalefactor codebook: index = difference + 60.")
    h.append("extern const AacHuffCode aac_scalefactor_codes[kAacScalefactorEntries];")
    h.append("")
    titles = {"1024": "long windows of a 1024-line frame", "128": "short windows of a 1024-line frame",
              "960": "long windows of a 960-line frame", "120": "short windows of a 960-line frame"}
    for kind in ("1024", "128", "960", "120"):
        names, arrays = swb_arrays[kind]
        h.append(f"// Band offsets, {titles[kind]}.")
        for name, offs in arrays:
            h.append(f"extern const uint16_t {name}[{len(offs)}];")
        h.append(f"extern const uint16_t* const aac_swb_offset_{kind}[kAacNumSfIndices];")
        h.append(f"extern const uint8_t aac_num_swb_{kind}[kAacNumSfIndices];")
        h.append("")
    h.append("// TNS_MAX_BANDS of the Main and LC profiles, per sampling-frequency index.")
    h.append("extern const uint8_t aac_tns_max_bands_1024[kAacNumSfIndices];")
    h.append("extern const uint8_t aac_tns_max_bands_128[kAacNumSfIndices];")
    h.append("")

    c = [f"// {gen}", '#include "aac_tables.h"', ""]
    c.append("const int aac_sample_rate[kAacNumSfIndices] = {")
    c.append(c_list([str(r) for r in rates]))
    c.append("};\n")
    for bk in books:
        b = bk["book"]
        c.append(f"const AacHuffCode aac_spectrum_codes_{b:02d}[{bk['entries']}] = {{")
        c.append(c_list([f"{{{n}, 0x{cw:x}}}" for n, cw in bk["codes"]], 6))
        c.append("};\n")
        c.append(f"const int8_t aac_spectrum_values_{b:02d}[{bk['entries']}][{bk['dim']}] = {{")
        c.append(c_list(["{" + ", ".join(str(x) for x in v) + "}" for v in bk["values"]], 8))
        c.append("};\n")
    c.append("const AacSpectrumBook aac_spectrum_book[kAacNumSpectrumBooks + 1] = {")
    c.append("    {0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr},")
    for bk in books:
        b = bk["book"]
        c.append(f"    {{{b}, {bk['dim']}, {int(bk['signed'])}, {bk['lav']}, {bk['modulus']}, {bk['offset']}, "
                 f"{int(bk['escape'])}, {bk['entries']}, aac_spectrum_codes_{b:02d}, "
                 f"&aac_spectrum_values_{b:02d}[0][0]}},")
    c.append("};\n")
    c.append("const AacHuffCode aac_scalefactor_codes[kAacScalefactorEntries] = {")
    c.append(c_list([f"{{{n}, 0x{cw:x}}}" for n, cw in sf], 6))
    c.append("};\n")
    for kind in ("1024", "128", "960", "120"):
        names, arrays = swb_arrays[kind]
        for name, offs in arrays:
            c.append(f"const uint16_t {name}[{len(offs)}] = {{")
            c.append(c_list([str(o) for o in offs]))
            c.append("};\n")
        c.append(f"const uint16_t* const aac_swb_offset_{kind}[kAacNumSfIndices] = {{")
        c.append(c_list(names, 4))
        c.append("};\n")
        c.append(f"const uint8_t aac_num_swb_{kind}[kAacNumSfIndices] = {{")
        c.append(c_list([str(len(offs) - 1) for _, offs in swb[kind]]))
        c.append("};\n")
    c.append("const uint8_t aac_tns_max_bands_1024[kAacNumSfIndices] = {")
    c.append(c_list([r["long"] for r in tns]))
    c.append("};\n")
    c.append("const uint8_t aac_tns_max_bands_128[kAacNumSfIndices] = {")
    c.append(c_list([r["short"] for r in tns]))
    c.append("};")

    with open(os.path.join(out_dir, "aac_tables.h"), "w", encoding="utf-8") as f:
        f.write("\n".join(h))
    with open(os.path.join(out_dir, "aac_tables_data.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(c) + "\n")
    print(f"convert.py: wrote {len(books)} spectral books, the scalefactor book, "
          f"{sum(len(a[1]) for a in swb_arrays.values())} band tables and TNS_MAX_BANDS to {out_dir}")


if __name__ == "__main__":
    main()
