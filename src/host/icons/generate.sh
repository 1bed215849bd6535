#!/usr/bin/env bash
# Regenerates the application icon from vellum.svg: PNGs of the sizes the
# desktops ask for, and vellum.ico, the Windows icon group of ten images
# (16, 32 and 48 pixels each in 4-, 8- and 32-bit colour, and 256 pixels in
# 32-bit colour as PNG). ImageMagick (with librsvg2-bin for SVG) renders and
# quantises; a few lines of Python pack the icon file, because ImageMagick
# writes palette icons without their transparency mask. The outputs are
# committed; run this after changing the SVG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Debian's own binary, in case a wrapper named convert comes first on PATH.
convert=$(command -v convert-im6.q16 || command -v convert)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$convert" -background none -density 384 "$here/vellum.svg" -resize 1024x1024 "png32:$work/master.png"
for size in 16 24 32 48 64 128 256; do
    "$convert" "$work/master.png" -filter Lanczos -resize "${size}x${size}" -strip "png32:$here/vellum-$size.png"
done

# Raw RGBA frames: full colour, and quantised to 15 and 255 colours (one
# palette entry stays free for the transparent pixels).
for size in 16 32 48; do
    source="$here/vellum-$size.png"
    "$convert" "$source" "rgba:$work/$size-32.rgba"
    "$convert" "$source" +dither -colors 15 "rgba:$work/$size-4.rgba"
    "$convert" "$source" +dither -colors 255 "rgba:$work/$size-8.rgba"
done

python3 - "$work" "$here/vellum-256.png" "$here/vellum.ico" <<'PY'
import struct, sys
work, png256, out = sys.argv[1:]

def rows(size, bpp_row_bytes):
    return (bpp_row_bytes + 3) // 4 * 4

def mask_bytes(pixels, size):
    stride = rows(size, (size + 7) // 8)
    data = bytearray()
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if pixels[y * size + x][3] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        data += row
    return bytes(data)

def frame(size, bits):
    raw = open(f"{work}/{size}-{bits}.rgba", "rb").read()
    pixels = [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]
    header = lambda colors: struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, colors, 0)
    if bits == 32:
        body = bytearray()
        for y in reversed(range(size)):
            for x in range(size):
                r, g, b, a = pixels[y * size + x]
                body += bytes((b, g, r, a))
        return header(0) + bytes(body) + mask_bytes(pixels, size), 0
    entries = 1 << bits
    palette = [(0, 0, 0)]
    index = {}
    for r, g, b, a in pixels:
        if a >= 128 and (r, g, b) not in index:
            index[(r, g, b)] = len(palette)
            palette.append((r, g, b))
    assert len(palette) <= entries, (size, bits, len(palette))
    palette += [(0, 0, 0)] * (entries - len(palette))
    stride = rows(size, (size * bits + 7) // 8)
    body = bytearray()
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            r, g, b, a = pixels[y * size + x]
            i = index[(r, g, b)] if a >= 128 else 0
            if bits == 4:
                row[x // 2] |= i << (4 if x % 2 == 0 else 0)
            else:
                row[x] = i
        body += row
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header(entries) + table + bytes(body) + mask_bytes(pixels, size), entries % 256

images = []
for size in (16, 32, 48):
    for bits in (4, 8, 32):
        data, colors = frame(size, bits)
        images.append((size, colors, bits, data))
images.append((256, 0, 32, open(png256, "rb").read()))

offset = 6 + 16 * len(images)
directory, blobs = b"", b""
for size, colors, bits, data in images:
    directory += struct.pack("<BBBBHHII", size % 256, size % 256, colors, 0, 1, bits, len(data), offset)
    offset += len(data)
    blobs += data
open(out, "wb").write(struct.pack("<HHH", 0, 1, len(images)) + directory + blobs)
PY
