#!/usr/bin/env python3
"""Turns a PNG image into a C++ source file holding its raw RGBA pixels (8 bits a channel).

Usage: icon_to_source.py INPUT.png OUTPUT.cpp SYMBOL
Reads non-interlaced PNG files of colour types 0, 2, 3, 4 and 6 at 8 or 16 bits a channel.
"""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, palette, trns = 8, b"", None, None
    width = height = depth = ctype = interlace = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if interlace:
        raise ValueError("interlaced PNG files are not supported")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    if depth not in (8, 16) or (ctype == 3 and depth != 8):
        raise ValueError("unsupported bit depth %d" % depth)
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth(a, b, c))[f]) & 0xFF
        rows.append(line)
        prev = line
    out = bytearray()
    step = depth // 8
    for line in rows:
        for x in range(width):
            px = [line[(x * channels + k) * step] for k in range(channels)]  # high byte
            if ctype == 0:
                out += bytes((px[0], px[0], px[0], 255))
            elif ctype == 2:
                out += bytes((px[0], px[1], px[2], 255))
            elif ctype == 3:
                r, g, b = palette[px[0]]
                alpha = trns[px[0]] if trns and px[0] < len(trns) else 255
                out += bytes((r, g, b, alpha))
            elif ctype == 4:
                out += bytes((px[0], px[0], px[0], px[1]))
            else:
                out += bytes(px)
    return width, height, bytes(out)


def main():
    src, dst, symbol = sys.argv[1:4]
    with open(src, "rb") as f:
        width, height, rgba = decode(f.read())
    body = ",".join(str(b) for b in rgba)
    with open(dst, "w") as f:
        f.write("// Generated from %s; do not edit.\n" % src.split("/")[-1])
        f.write("#include <cstdint>\n\n")
        f.write("extern const int %s_width = %d;\n" % (symbol, width))
        f.write("extern const int %s_height = %d;\n" % (symbol, height))
        f.write("extern const std::uint8_t %s_rgba[] = {%s};\n" % (symbol, body))


if __name__ == "__main__":
    main()
