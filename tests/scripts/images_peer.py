#!/usr/bin/env python3
# The image codecs against Pillow as the independent peer: zem reads what
# Pillow (or a writer of our own here, for the variants Pillow does not
# write) writes, and Pillow reads what zem writes. PNG, BMP and TIFF must
# agree pixel for pixel, JPEG within a small tolerance, GIF within its
# palette.
import os
import resource
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

ZEM = os.path.abspath(sys.argv[1])
W, H = 23, 17  # odd sizes: row padding, partial interlace passes
failures = []


def pattern(alpha=True):
    """RGBA bytes of a test picture: gradients, and alpha over its range."""
    out = bytearray()
    for y in range(H):
        for x in range(W):
            a = (x * 11 + y * 7) % 256 if alpha else 255
            out += bytes([(x * 37) % 256, (y * 53) % 256, (x * y * 5) % 256, a])
    return bytes(out)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(path, w, h, rows, colour_type, depth, interlace, extra=b""):
    """A PNG from rows of samples (bytes per row, filter 0), Adam7 when asked;
    `extra` chunks go before the data."""
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type] * depth // 8
    raw = bytearray()
    if interlace:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        for x0, y0, dx, dy in passes:
            for y in range(y0, h, dy):
                line = b"".join(rows[y][x * bpp:(x + 1) * bpp] for x in range(x0, w, dx))
                if line:
                    raw += b"\0" + line
    else:
        for r in rows:
            raw += b"\0" + r
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 1 if interlace else 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra + png_chunk(b"IDAT", zlib.compress(bytes(raw)))
                + png_chunk(b"IEND", b""))


def pack_samples(samples, depth):
    """A row's samples packed at a bit depth of 1 to 16, big-endian."""
    if depth >= 8:
        return b"".join(v.to_bytes(depth // 8, "big") for v in samples)
    out, acc, bits = bytearray(), 0, 0
    for v in samples:
        acc, bits = acc << depth | v, bits + depth
        if bits == 8:
            out.append(acc)
            acc = bits = 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png_of_samples(w, h, pixels, colour_type, depth, interlace, extra=b""):
    """A PNG from pixels[y][x], tuples of samples, at any bit depth; Adam7
    when asked (passes that hold no pixel are left out)."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = bytearray()
    for x0, y0, dx, dy in passes if interlace else [(0, 0, 1, 1)]:
        if x0 >= w:
            continue
        for y in range(y0, h, dy):
            raw += b"\0" + pack_samples([v for x in range(x0, w, dx) for v in pixels[y][x]], depth)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra + png_chunk(b"IDAT", zlib.compress(bytes(raw)))
            + png_chunk(b"IEND", b""))


def png_set():
    """Every colour type at every bit depth it allows, with and without a
    tRNS chunk where one applies, plain and interlaced: name -> (file bytes,
    depth, the RGBA bytes the samples stand for). 16-bit samples are 8-bit
    values times 257, so that every reader's reduction to 8 bits agrees."""
    files = {}
    for colour_type, depths in [(0, [1, 2, 4, 8, 16]), (2, [8, 16]), (3, [1, 2, 4, 8]), (4, [8, 16]), (6, [8, 16])]:
        for depth in depths:
            top = (1 << depth) - 1
            wide = (lambda v: v * 257) if depth == 16 else (lambda v: v)
            colours = min(1 << depth, 256)
            palette = [((i * 67) % 256, (i * 29 + 5) % 256, (255 - i * 13) % 256) for i in range(colours)]
            alphas = [(i * 53) % 256 for i in range(colours)]
            for trns in [False, True] if colour_type in (0, 2, 3) else [False]:
                pixels, want = [], []
                for y in range(H):
                    row, wrow = [], []
                    for x in range(W):
                        if colour_type == 3:
                            i = (x * 3 + y * 5) % colours
                            row.append((i,))
                            wrow.append(palette[i] + (alphas[i] if trns else 255,))
                        elif colour_type == 0 and depth < 8:
                            v = (x + y * 3) % (top + 1)
                            row.append((v,))
                            wrow.append((v * 255 // top,) * 3 + (255,))
                        elif colour_type in (0, 4):
                            g, a = (x * 11 + y * 7) % 256, (x * 5 + y * 13) % 256
                            row.append((wide(g), wide(a)) if colour_type == 4 else (wide(g),))
                            wrow.append((g, g, g, a if colour_type == 4 else 255))
                        else:
                            r, g, b, a = (x * 37) % 256, (y * 53) % 256, (x * y * 5) % 256, (x * 11 + y * 7) % 256
                            row.append(tuple(map(wide, (r, g, b, a) if colour_type == 6 else (r, g, b))))
                            wrow.append((r, g, b, a if colour_type == 6 else 255))
                    pixels.append(row)
                    want.append(wrow)
                extra = b""
                if colour_type == 3:
                    extra = png_chunk(b"PLTE", bytes(c for p in palette for c in p))
                    if trns:
                        extra += png_chunk(b"tRNS", bytes(alphas))
                elif trns:  # the samples of pixel (2, 1) are the transparent ones
                    key = pixels[1][2]
                    extra = png_chunk(b"tRNS", b"".join(v.to_bytes(2, "big") for v in key))
                    want = [[p[:3] + (0,) if pixels[y][x] == key else p for x, p in enumerate(r)] for y, r in enumerate(want)]
                for interlace in (False, True):
                    name = f"set-{colour_type}-{depth}{'-trns' if trns else ''}{'-adam7' if interlace else ''}.png"
                    files[name] = (png_of_samples(W, H, pixels, colour_type, depth, interlace, extra), depth,
                                   bytes(c for r in want for p in r for c in p))
    return files


def pillow_rgba_of_png(path, depth):
    """Pillow's samples of a PNG as 8-bit RGBA. Pillow keeps a 16-bit grey
    picture as integers and, for grey, leaves the tRNS key unapplied or
    compares it with samples it has already scaled: those two steps are done
    here on its samples, as the PNG format defines them."""
    with Image.open(path) as im:
        im.load()
        key = im.info.get("transparency")
        if im.mode not in ("1", "L", "I", "I;16") or key is None and im.mode in ("1", "L"):
            return rgba_of(path)[0]
        top = (1 << depth) - 1
        out = bytearray()
        for v in im.getdata():
            raw = v if depth == 16 else v * top // 255
            g = (v * 255 + 32895) >> 16 if depth == 16 else v
            out += bytes([g, g, g, 0 if raw == key else 255])
        return bytes(out)


def write_bmp(path, w, h, rgba, top_down):
    """A 24-bit BMP, rows bottom-up or (negative height) top-down."""
    stride = (w * 3 + 3) & ~3
    pixels = bytearray()
    order = range(h) if top_down else range(h - 1, -1, -1)
    for y in order:
        row = bytearray()
        for x in range(w):
            r, g, b, _ = rgba[(y * w + x) * 4:(y * w + x) * 4 + 4]
            row += bytes([b, g, r])
        pixels += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + header + pixels)


def write_bmp_packed(path, w, h, rgba, bits):
    """A 16-bit 5-6-5 BMP (BI_BITFIELDS, masks after the header) or a 4-bit
    palette BMP (16 grey levels), rows bottom-up."""
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b, _ = rgba[(y * w + x) * 4:(y * w + x) * 4 + 4]
            if bits == 16:
                row += struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
            elif x % 2 == 0:
                row.append((r >> 4) << 4)
            else:
                row[-1] |= r >> 4
        rows.append(bytes(row) + b"\0" * ((-len(row)) % 4))
    pixels = b"".join(rows)
    extra = struct.pack("<III", 0xF800, 0x07E0, 0x001F) if bits == 16 else b"".join(
        bytes([i * 17, i * 17, i * 17, 0]) for i in range(16))
    offset = 14 + 40 + len(extra)
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 3 if bits == 16 else 0, len(pixels), 2835, 2835,
                         0 if bits == 16 else 16, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + extra + pixels)


def write_bmp_rle(path, w, h, bits):
    """A run-length BMP (BI_RLE8 or BI_RLE4) of 16 colours: per row a run, a
    literal stretch (odd in 8 bits, for the padding), another run, and on
    every third row an early end of row (the rest is palette entry 0); an
    end-of-picture escape after the last row."""
    palette = b"".join(bytes([i * 16, 255 - i * 16, (i * 40) % 256, 0]) for i in range(16))
    data = bytearray()
    for y in range(h):
        left = w
        run = min(left, 5 + y % 3)
        data += bytes([run, (y % 16) if bits == 8 else ((y % 16) << 4 | (y + 3) % 16)])
        left -= run
        literal = min(left, 7 if bits == 8 else 6)
        if literal >= 3:
            idx = [(y + k) % 16 for k in range(literal)]
            body = bytes(idx) if bits == 8 else bytes(idx[k] << 4 | idx[k + 1] for k in range(0, literal, 2))
            data += bytes([0, literal]) + body + (b"\0" if len(body) % 2 else b"")
            left -= literal
        if y % 3 != 2 and left > 0:
            data += bytes([left, 9 if bits == 8 else 0x9A])
        data += b"\0\0"
    data += b"\0\1"
    offset = 14 + 40 + len(palette)
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 1 if bits == 8 else 2, len(data), 2835, 2835, 16, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data)


def write_assoc_tiff(path, w, h, rgba):
    """An uncompressed RGBA TIFF with associated (premultiplied) alpha."""
    data = bytearray()
    for i in range(0, len(rgba), 4):
        a = rgba[i + 3]
        data += bytes([(c * a + 127) // 255 for c in rgba[i:i + 3]]) + bytes([a])
    tags = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 4, None), (259, 3, 1, 1), (262, 3, 1, 2),
            (273, 4, 1, None), (277, 3, 1, 4), (278, 3, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1),
            (338, 3, 1, 1)]
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(tags) + 4
    pixels_at = extra_at + 8
    ifd = struct.pack("<H", len(tags))
    for tag, kind, count, value in tags:
        if tag == 258:
            ifd += struct.pack("<HHII", tag, kind, count, extra_at)
        elif tag == 273:
            ifd += struct.pack("<HHII", tag, kind, count, pixels_at)
        elif kind == 3:
            ifd += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, kind, count, value)
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at) + ifd + struct.pack("<HHHH", 8, 8, 8, 8) + data)


def write_tiff(path, w, h, pixels, bits=8, photometric=2, extra=(2,), planar=1, orientation=1, order="<", tile=0):
    """An uncompressed TIFF of one strip (or of square tiles of side `tile`,
    padded): `pixels` holds each pixel's samples (top-left first, as the
    picture is seen), stored bottom-up under orientation 4 and plane by
    plane under planar configuration 2."""
    spp = len(pixels[0])
    rows = [pixels[y * w:(y + 1) * w] for y in range(h)]
    if orientation == 4:
        rows.reverse()
    fmt = order + ("B" if bits == 8 else "H")
    if tile:
        pad = [tuple([0] * spp)]
        pieces = []
        for s_ in (range(spp) if planar == 2 else [None]):
            for ty in range(0, h, tile):
                for tx in range(0, w, tile):
                    cells = [rows[y][x] if y < h and x < w else pad[0]
                             for y in range(ty, ty + tile) for x in range(tx, tx + tile)]
                    pieces.append(b"".join(struct.pack(fmt, px[s_]) if s_ is not None else
                                           b"".join(struct.pack(fmt, v) for v in px) for px in cells))
        data = b"".join(pieces)
        plane = len(pieces[0])
        count = len(pieces)
        tags = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bits] * spp), (259, 3, [1]), (262, 3, [photometric]),
                (274, 3, [orientation]), (277, 3, [spp]), (284, 3, [planar]), (322, 3, [tile]), (323, 3, [tile]),
                (324, 4, [0] * count), (325, 4, [plane] * count)]
    elif planar == 2:
        data = b"".join(struct.pack(fmt, px[s]) for s in range(spp) for row in rows for px in row)
    else:
        data = b"".join(struct.pack(fmt, v) for row in rows for px in row for v in px)
    if not tile:
        plane = len(data) // (spp if planar == 2 else 1)
        tags = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bits] * spp), (259, 3, [1]), (262, 3, [photometric]),
                (273, 4, [0] * (spp if planar == 2 else 1)), (274, 3, [orientation]), (277, 3, [spp]),
                (278, 4, [h]), (279, 4, [plane] * (spp if planar == 2 else 1)), (284, 3, [planar])]
    if extra:
        tags.append((338, 3, list(extra)))
    ifd_size = 2 + 12 * len(tags) + 4
    out_of_line = bytearray()
    entries = b""
    data_at = 8 + ifd_size
    # values longer than 4 bytes follow the directory; the pixels follow them
    longs = sum(len(v) * (2 if k == 3 else 4) for _, k, v in tags if len(v) * (2 if k == 3 else 4) > 4)
    pixels_at = data_at + longs
    for tag, kind, values in tags:
        if tag in (273, 324):
            values = [pixels_at + i * plane for i in range(len(values))]
        packed = b"".join(struct.pack(order + ("H" if kind == 3 else "I"), v) for v in values)
        if len(packed) > 4:
            entries += struct.pack(order + "HHII", tag, kind, len(values), data_at + len(out_of_line))
            out_of_line += packed
        else:
            entries += struct.pack(order + "HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
    head = (b"II*\0" if order == "<" else b"MM\0*") + struct.pack(order + "I", 8)
    with open(path, "wb") as f:
        f.write(head + struct.pack(order + "H", len(tags)) + entries + b"\0\0\0\0" + out_of_line + data)


def tiff_alpha_cases(p):
    """TIFF layouts with alpha, each file with the RGBA bytes Pillow shows for
    it: grey+alpha (ExtraSamples 2) as Pillow writes it under every
    compression, 16-bit samples (their high byte), planar and bottom-up
    files, unassociated and associated alpha. Files Pillow cannot open are
    held to the same rules (the high byte; alpha divided out, truncated,
    clipped, colours kept at alpha 0 and 255)."""
    w, h = W, H
    grey, rgba = [], []
    for y in range(h):
        for x in range(w):
            a = [0, 1, 3, 128, 254, 255][(x + y) % 6] if x % 4 == 0 else (x * 11 + y * 7) % 256
            grey.append(((x * 29 + y * 3) % 256, a))
            rgba.append(((x * 37) % 256, (y * 53) % 256, 200 - x, a))
    rgba[0] = (200, 100, 50, 3)
    unpremultiply = lambda c, a: c if a in (0, 255) else min(255, c * 255 // a)
    def want(pixels, associated=False):
        out = bytearray()
        for px in pixels:
            cs, a = px[:-1], px[-1]
            cs = [unpremultiply(c, a) if associated else c for c in cs]
            out += bytes((cs * 3)[:3] if len(cs) == 1 else cs) + bytes([a])
        return bytes(out)
    premultiplied = lambda pixels: [tuple(c * px[-1] // 255 for c in px[:-1]) + (px[-1],) for px in pixels]
    wide = lambda pixels: [tuple(v * 256 + (v * 7 + 5) % 256 for v in px) for px in pixels]
    cases = {}
    la = Image.frombytes("LA", (w, h), bytes(v for px in grey for v in px))
    for c in ["raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"]:
        la.save(p(f"la-{c}.tif"), compression=c)
        cases[f"la-{c}.tif"] = want(grey)
    Image.frombytes("RGBA", (w, h), bytes(v for px in rgba for v in px)).save(p("rgba-deflate.tif"),
                                                                         compression="tiff_adobe_deflate")
    cases["rgba-deflate.tif"] = want(rgba)
    for order in "<>":
        e = "le" if order == "<" else "be"
        write_tiff(p(f"la16-{e}.tif"), w, h, wide(grey), bits=16, photometric=1, order=order)
        cases[f"la16-{e}.tif"] = want(grey)
        write_tiff(p(f"rgba16-{e}.tif"), w, h, wide(rgba), bits=16, order=order)
        cases[f"rgba16-{e}.tif"] = want(rgba)
    write_tiff(p("rgba-planar.tif"), w, h, rgba, planar=2)
    cases["rgba-planar.tif"] = want(rgba)
    write_tiff(p("la-planar.tif"), w, h, grey, photometric=1, planar=2)
    cases["la-planar.tif"] = want(grey)
    write_tiff(p("rgba-bottom-up.tif"), w, h, rgba, orientation=4)
    cases["rgba-bottom-up.tif"] = want(rgba)
    write_tiff(p("la-bottom-up.tif"), w, h, grey, photometric=1, orientation=4)
    cases["la-bottom-up.tif"] = want(grey)
    # (an unspecified extra sample is no alpha: Pillow's RGBX)
    write_tiff(p("rgbx.tif"), w, h, rgba, extra=(0,))
    cases["rgbx.tif"] = want([px[:3] + (255,) for px in rgba])
    pre = premultiplied(rgba)
    write_tiff(p("rgba-assoc.tif"), w, h, pre, extra=(1,))
    cases["rgba-assoc.tif"] = want(pre, True)
    write_tiff(p("rgba16-assoc.tif"), w, h, wide(pre), bits=16, extra=(1,), order=">")
    cases["rgba16-assoc.tif"] = want(pre, True)
    write_tiff(p("rgba-assoc-planar-bottom-up.tif"), w, h, pre, extra=(1,), planar=2, orientation=4)
    cases["rgba-assoc-planar-bottom-up.tif"] = want(pre, True)
    write_tiff(p("rgba-tiled.tif"), w, h, rgba, tile=16)
    cases["rgba-tiled.tif"] = want(rgba)
    write_tiff(p("la-tiled-planar.tif"), w, h, grey, photometric=1, planar=2, tile=16)
    cases["la-tiled-planar.tif"] = want(grey)
    # without alpha: 16-bit RGB gives its high bytes, 8-bit grey its grey
    write_tiff(p("rgb16.tif"), w, h, wide([px[:3] for px in rgba]), bits=16, extra=None, order=">")
    cases["rgb16.tif"] = want([px[:3] + (255,) for px in rgba])
    write_tiff(p("grey.tif"), w, h, [px[:1] for px in grey], photometric=1, extra=None)
    cases["grey.tif"] = want([(px[0], 255) for px in grey])
    pre_grey = premultiplied(grey)
    write_tiff(p("la-assoc.tif"), w, h, pre_grey, photometric=1, extra=(1,))
    cases["la-assoc.tif"] = want(pre_grey, True)
    # Pillow, where it opens the file, shows these very pixels.
    for n, pixels in cases.items():
        try:
            got, _ = rgba_of(p(n))
        except Exception:
            continue
        compare("Pillow reads " + n, got, pixels)
    return cases


def rgba_of(path):
    """Pillow's reading of a file as RGBA bytes."""
    with Image.open(path) as im:
        im.load()
        if im.mode == "RGBa":
            im = im.convert("RGBA")
        return im.convert("RGBA").tobytes(), im.size


def run_zem(script, cwd):
    with open(os.path.join(cwd, "run.zem"), "w") as f:
        f.write("Zem []\n" + script)
    r = subprocess.run([ZEM, "run.zem"], cwd=cwd, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        failures.append(f"zem failed: {r.stdout}{r.stderr}")
    return r.stdout


def bgra_to_rgba(raw):
    out = bytearray(len(raw))
    out[0::4], out[1::4], out[2::4], out[3::4] = raw[2::4], raw[1::4], raw[0::4], raw[3::4]
    return bytes(out)


def compare(name, got, want, tolerance=0, colour_only_where_opaque=False):
    if len(got) != len(want):
        failures.append(f"{name}: {len(got)} bytes, expected {len(want)}")
        return
    worst = 0
    for i in range(0, len(want), 4):
        g, w = got[i:i + 4], want[i:i + 4]
        if colour_only_where_opaque and w[3] == 0 and g[3] == 0:
            continue
        worst = max(worst, max(abs(a - b) for a, b in zip(g, w)))
    if worst > tolerance:
        failures.append(f"{name}: differs by up to {worst} (tolerance {tolerance})")


def main():
    with tempfile.TemporaryDirectory() as d:
        p = lambda n: os.path.join(d, n)
        rgba = pattern()
        opaque = pattern(alpha=False)
        src = Image.frombytes("RGBA", (W, H), rgba)
        src_rgb = Image.frombytes("RGBA", (W, H), opaque).convert("RGB")

        # ---- Files for zem to read ----
        exact = {}  # file -> (tolerance, compare colour only where visible)
        src.save(p("rgba.png")); exact["rgba.png"] = (0, False)
        src_rgb.save(p("rgb.png")); exact["rgb.png"] = (0, False)
        src.convert("LA").save(p("la.png")); exact["la.png"] = (0, False)
        pal = src_rgb.quantize(64)
        pal.info["transparency"] = 3
        pal.save(p("palette.png"), transparency=3); exact["palette.png"] = (0, True)
        rows16 = []
        for y in range(H):
            row = bytearray()
            for x in range(W):
                r, g, b, a = rgba[(y * W + x) * 4:(y * W + x) * 4 + 4]
                row += struct.pack(">HHHH", r * 257, g * 257, b * 257, a * 257)
            rows16.append(bytes(row))
        write_png(p("rgba16.png"), W, H, rows16, 6, 16, False); exact["rgba16.png"] = (0, False)
        rows8 = [rgba[y * W * 4:(y + 1) * W * 4] for y in range(H)]
        write_png(p("interlaced.png"), W, H, rows8, 6, 8, True); exact["interlaced.png"] = (0, False)
        # A stated gamma (gAMA) other than sRGB's: the stored samples load, as
        # Pillow loads them, so that load then save keeps the pixels.
        for name, gamma, rows, kind, depth in [("gamma1.png", 100000, rows8, 6, 8),
                                               ("gamma18.png", 55556, [r[:] for r in rows8], 6, 8),
                                               ("gamma1-16.png", 100000, rows16, 6, 16)]:
            write_png(p(name), W, H, rows, kind, depth, False, png_chunk(b"gAMA", struct.pack(">I", gamma)))
            exact[name] = (0, False)
        grey_gamma = [bytes((x * 11 + y) % 256 for x in range(W)) for y in range(H)]
        write_png(p("gamma-grey.png"), W, H, grey_gamma, 0, 8, True, png_chunk(b"gAMA", struct.pack(">I", 100000))
                  + png_chunk(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)))
        exact["gamma-grey.png"] = (0, False)
        src_rgb.save(p("rgb.bmp")); exact["rgb.bmp"] = (0, False)
        pal.save(p("palette8.bmp")); exact["palette8.bmp"] = (0, False)
        src_rgb.convert("1").save(p("mono.bmp")); exact["mono.bmp"] = (0, False)
        write_bmp(p("topdown.bmp"), W, H, opaque, True); exact["topdown.bmp"] = (0, False)
        write_bmp_packed(p("rgb565.bmp"), W, H, opaque, 16); exact["rgb565.bmp"] = (1, False)
        write_bmp_packed(p("grey4.bmp"), W, H, opaque, 4); exact["grey4.bmp"] = (0, False)
        write_bmp_rle(p("rle8.bmp"), W, H, 8); exact["rle8.bmp"] = (0, False)
        write_bmp_rle(p("rle4.bmp"), W, H, 4); exact["rle4.bmp"] = (0, False)
        src.save(p("rgba.tif")); exact["rgba.tif"] = (0, False)
        src.save(p("lzw.tif"), compression="tiff_lzw"); exact["lzw.tif"] = (0, False)
        src_rgb.save(p("rgb.tif")); exact["rgb.tif"] = (0, False)
        write_assoc_tiff(p("assoc.tif"), W, H, rgba); exact["assoc.tif"] = (0, False)
        src_rgb.save(p("rgb.jpg"), quality=92); exact["rgb.jpg"] = (3, False)
        src_rgb.save(p("progressive.jpg"), quality=92, progressive=True); exact["progressive.jpg"] = (3, False)
        src_rgb.convert("L").save(p("gray.jpg")); exact["gray.jpg"] = (3, False)
        src_rgb.convert("CMYK").save(p("cmyk.jpg"), quality=95); exact["cmyk.jpg"] = (4, False)
        gif = src_rgb.quantize(32)
        gif.save(p("trans.gif"), transparency=5); exact["trans.gif"] = (0, True)
        gif.save(p("plain87.gif")); exact["plain87.gif"] = (0, False)
        with open(p("plain87.gif"), "rb") as f:
            if f.read(6) != b"GIF87a":
                failures.append("Pillow wrote no GIF87a file for the 87a case")

        # Every kind of PNG, plain and interlaced, against Pillow and against
        # the pixels its samples stand for.
        pngs = png_set()
        for n, (data, _, _) in pngs.items():
            with open(p(n), "wb") as f:
                f.write(data)
        tiffs = tiff_alpha_cases(p)
        script = "".join(f'img: load %{n} write %{n}.raw img/argb\n' for n in list(exact) + list(pngs) + list(tiffs))
        run_zem(script, d)
        def zem_pixels(n):
            """The RGBA bytes zem wrote for a file, or None (a failure noted)."""
            try:
                with open(p(n + ".raw"), "rb") as f:
                    return bgra_to_rgba(f.read())
            except OSError:
                failures.append(f"{n}: zem wrote nothing")
                return None

        for n, (tol, visible) in exact.items():
            want, _ = rgba_of(p(n))
            got = zem_pixels(n)
            if got is not None:
                compare("zem reads " + n, got, want, tol, visible)
        for n, want in tiffs.items():
            got = zem_pixels(n)
            if got is not None:
                compare("zem reads " + n, got, want)
        for n, (_, depth, want) in pngs.items():
            got = zem_pixels(n)
            if got is None:
                continue
            compare("Pillow reads " + n, pillow_rgba_of_png(p(n), depth), want)
            compare("zem reads " + n, got, want)

        # ---- Files zem writes for Pillow to read ----
        with open(p("pattern.rgb"), "wb") as f:
            f.write(b"".join(rgba[i:i + 3] for i in range(0, len(rgba), 4)))
        with open(p("pattern.alpha"), "wb") as f:
            f.write(bytes(255 - rgba[i + 3] for i in range(0, len(rgba), 4)))
        run_zem(f"img: make image! reduce [{W}x{H} read/binary %pattern.rgb read/binary %pattern.alpha]\n"
                "foreach f [%out.png %out.bmp %out.tif %out.gif %out.jpg] [save f img]\n"
                "save %opaque.png make image! reduce [" + f"{W}x{H}" + " read/binary %pattern.rgb]\n", d)
        for n in ["out.png", "out.bmp", "out.tif"]:
            got, size = rgba_of(p(n))
            if size != (W, H):
                failures.append(f"Pillow reads {n}: size {size}")
            compare("Pillow reads " + n, got, rgba)
        got, _ = rgba_of(p("opaque.png"))
        compare("Pillow reads opaque.png", got, bytes(b for i in range(0, len(rgba), 4) for b in rgba[i:i + 3] + b"\xff"))
        # JPEG drops alpha; the picture is what Pillow's own encoding at the
        # same quality gives, nearly.
        got, _ = rgba_of(p("out.jpg"))
        src_rgb.save(p("pillow90.jpg"), quality=90)
        want, _ = rgba_of(p("pillow90.jpg"))
        compare("Pillow reads out.jpg", got, want, tolerance=6)
        # GIF: alpha below 128 is the transparent index; colours come from a
        # palette of at most 256 (this picture has more).
        with Image.open(p("out.gif")) as im:
            if im.format != "GIF" or im.size != (W, H):
                failures.append(f"out.gif: {im.format} {im.size}")
            got = im.convert("RGBA").tobytes()
        want = bytearray()
        for i in range(0, len(rgba), 4):
            want += rgba[i:i + 3] + (b"\xff" if rgba[i + 3] >= 128 else b"\0")
        compare("Pillow reads out.gif", got, bytes(want), tolerance=48, colour_only_where_opaque=True)
        alpha_ok = all((got[i + 3] == 255) == (want[i + 3] == 255) for i in range(0, len(want), 4))
        if not alpha_ok:
            failures.append("out.gif: transparency does not follow alpha < 128")

        # GIF of a picture of more colours than a palette holds (a gradient of
        # 3,072): the mean error of zem's palette is at most that of Pillow's
        # on the same picture.
        gw, gh = 96, 32
        grad = [(x * 255 // (gw - 1), y * 255 // (gh - 1), (x * 3 + y * 5) % 256) for y in range(gh) for x in range(gw)]
        Image.frombytes("RGB", (gw, gh), bytes(c for px in grad for c in px)).save(p("grad.png"))
        with Image.open(p("grad.png")) as im:
            im.save(p("grad-pillow.gif"))
        run_zem("save %grad-zem.gif load %grad.png\n", d)

        def mean_error(path):
            with Image.open(path) as im:
                got = im.convert("RGB").tobytes()
            want = bytes(c for px in grad for c in px)
            return sum(abs(a - b) for a, b in zip(got, want)) / len(want)
        ours, theirs = mean_error(p("grad-zem.gif")), mean_error(p("grad-pillow.gif"))
        if ours > theirs:
            failures.append(f"GIF of 3072 colours: mean error {ours:.2f}, Pillow's {theirs:.2f}")

        # Files whose headers claim a picture far larger than their data: an
        # error, without the memory the claim would take. The JPEG's size is
        # past the decode limit, and libjpeg would make the coefficients of
        # the whole picture first (11 GB); the others are within it, and a
        # picture filled before its data is read took 4 GB.
        Image.new("RGB", (16, 16), (10, 200, 30)).save(p("huge.jpg"), "JPEG", progressive=True)
        with open(p("huge.jpg"), "rb") as f:
            jpeg = bytearray(f.read())
        struct.pack_into(">HH", jpeg, jpeg.find(b"\xff\xc2") + 5, 60000, 65000)
        w, h = 32768, 32767
        png = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
               + png_chunk(b"IDAT", zlib.compress(b"\0" * 17)) + png_chunk(b"IEND", b""))
        gif = (b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
               + b"," + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02\x02\x44\x01\0;")
        tags = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 122), (277, 3, 1),
                (278, 4, h), (279, 4, 4)]
        tiff = (b"II*\0" + struct.pack("<IH", 8, len(tags)) + b"".join(struct.pack("<HHII", t, k, 1, v) for t, k, v in tags)
                + b"\0" * 8)
        for name, data in [("huge.jpg", jpeg), ("huge.png", png), ("huge.gif", gif), ("huge.tif", tiff)]:
            with open(p(name), "wb") as f:
                f.write(data)
            with open(p("huge.zem"), "w") as f:
                f.write(f"Zem []\nprint error? try [load %{name}]\n")
            child = subprocess.Popen([ZEM, "huge.zem"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = child.stdout.read().decode()
            _, status, usage = os.wait4(child.pid, 0)  # its own peak, which Popen.wait does not give
            child.returncode = os.waitstatus_to_exitcode(status)
            if out.strip() != "true" or usage.ru_maxrss > 1024 * 1024:
                failures.append(f"{name}: {out.strip()!r}, peak {usage.ru_maxrss} KB")

        # A loop that makes and copies large images while one is live: the
        # collector frees the unreachable pixels as they pile up, so the loop
        # fits in 2 GB of address space (without that it ran out at turn 120)
        # and leaves less than 200 MB in use. A sanitizer build reserves far
        # more address space for itself: there the peak of resident memory is
        # what counts. Its larger C++ frames also keep stale words that the
        # collector's conservative scan of the C++ stack takes for live images
        # (how many moves with the layout of the evaluator's frames): there
        # what is in use is measured after a collection of its own.
        with open(ZEM, "rb") as f:
            sanitized = b"__asan_init" in f.read()
        with open(p("loop.zem"), "w") as f:
            f.write("Zem []\nloop 200 [i: make image! 2000x2000]\n"
                    "img: make image! 2000x2000 loop 200 [i: copy img]\n"
                    "print [length? i (%sstats) < 200'000'000]\n" % ("recycle " if sanitized else ""))
        limit = None if sanitized else (lambda: resource.setrlimit(resource.RLIMIT_AS, (2000000 * 1024,) * 2))
        child = subprocess.Popen([ZEM, "loop.zem"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 preexec_fn=limit)
        out = child.stdout.read().decode()
        _, status, usage = os.wait4(child.pid, 0)
        if out.strip() != "4000000 true" or (sanitized and usage.ru_maxrss > 1024 * 1024):
            failures.append(f"image loop: {out.strip()!r}, peak {usage.ru_maxrss} KB")

    for f in failures:
        print(f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
