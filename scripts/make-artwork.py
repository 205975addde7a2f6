#!/usr/bin/env python3
"""Draws the program's images and writes them into frontend/ and icons/.

Standard library only: shapes are rasterised with 4x4 supersampling and written
as RGBA PNGs (zlib), the Windows icon as an ICO whose first image is a 32x32
uncompressed BGRA bitmap, the macOS icon as an ICNS with PNG entries.
The output is deterministic, so running the script again changes nothing.

    python3 scripts/make-artwork.py
"""
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))

BLUE = (0x21, 0x4E, 0x92)
DARK_BLUE = (0x1A, 0x3E, 0x75)
ORANGE = (0xFF, 0x6C, 0x02)
WHITE = (0xFF, 0xFF, 0xFF)

SS = 4  # supersampling factor per axis

# 5x7 pixel font, only the letters the wordmark needs.
FONT = {
    'T': ['#####', '..#..', '..#..', '..#..', '..#..', '..#..', '..#..'],
    'E': ['#####', '#....', '#....', '####.', '#....', '#....', '#####'],
    'L': ['#....', '#....', '#....', '#....', '#....', '#....', '#####'],
    'O': ['.###.', '#...#', '#...#', '#...#', '#...#', '#...#', '.###.'],
    'R': ['####.', '#...#', '#...#', '####.', '#.#..', '#..#.', '#...#'],
    'A': ['.###.', '#...#', '#...#', '#####', '#...#', '#...#', '#...#'],
}


# ---------------------------------------------------------------- shapes
# Each shape is a predicate inside(x, y) in the image's own coordinates
# (pixel units, y down); the painter samples it SSxSS times per pixel.

def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > y) != (yb > y):
                xc = xa + (y - ya) * (xb - xa) / (yb - ya)
                if x < xc:
                    hit = not hit
        return hit
    return inside


class Canvas:
    def __init__(self, w, h, background=None):
        self.w, self.h = w, h
        bg = (background + (255,)) if background else (0, 0, 0, 0)
        self.px = [list(bg) for _ in range(w * h)]

    def fill(self, inside, color, bbox=None):
        """Paints `color` over every pixel by the share of its samples inside the shape."""
        x0, y0, x1, y1 = bbox or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(x1) + 1), min(self.h, int(y1) + 1)
        step = 1.0 / SS
        offsets = [(i + 0.5) * step for i in range(SS)]
        for py in range(y0, y1):
            for px in range(x0, x1):
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if inside(px + ox, py + oy):
                            hits += 1
                if hits:
                    self._blend(px, py, color, hits / (SS * SS))

    def _blend(self, x, y, color, a):
        p = self.px[y * self.w + x]
        da = p[3] / 255.0
        oa = a + da * (1 - a)
        for i in range(3):
            p[i] = round((color[i] * a + p[i] * da * (1 - a)) / oa) if oa else 0
        p[3] = round(oa * 255)

    def rows_rgba(self):
        for y in range(self.h):
            yield bytes(v for p in self.px[y * self.w:(y + 1) * self.w] for v in p)


# ---------------------------------------------------------------- drawings

def draw_mark(c, x, y, s, full_bleed=False, wordmark=False):
    """The icon: a blue square holding a white cheque leaf and an orange quill."""
    u = s / 32.0
    radius = 0 if full_bleed else 6 * u
    c.fill(rounded_rect(x, y, x + s, y + s, radius), BLUE, (x, y, x + s, y + s))
    leaf_top = y + (8 if wordmark else 9) * u
    leaf_bottom = leaf_top + 13 * u
    c.fill(rounded_rect(x + 4 * u, leaf_top, x + 28 * u, leaf_bottom, 1.5 * u), WHITE,
           (x + 4 * u, leaf_top, x + 28 * u, leaf_bottom))
    # two written lines on the leaf
    for i, length in enumerate((15, 10)):
        ly = leaf_top + (4 + 4 * i) * u
        c.fill(rect(x + 7 * u, ly, x + (7 + length) * u, ly + 1.6 * u), DARK_BLUE,
               (x + 7 * u, ly, x + (7 + length) * u, ly + 1.6 * u))
    # the quill, a slim leaf shape laid across the leaf's right end
    t = leaf_top
    quill = [(x + 28.5 * u, t - 6 * u), (x + 26.5 * u, t + 0.5 * u), (x + 21 * u, t + 7.5 * u),
             (x + 18.5 * u, t + 10.5 * u), (x + 19.5 * u, t + 6 * u), (x + 23 * u, t - 1 * u)]
    xs = [p[0] for p in quill]
    ys = [p[1] for p in quill]
    c.fill(polygon(quill), ORANGE, (min(xs), min(ys), max(xs), max(ys)))
    if wordmark:
        draw_text(c, 'TELLORA', x + s / 2, y + 24.5 * u, 0.55 * u, WHITE, centre=True)


def text_width(text, cell):
    return (len(text) * 6 - 1) * cell


def draw_text(c, text, x, y, cell, color, centre=False):
    """Pixel-font text; `cell` is the size of one font pixel, y the top of the letters."""
    if centre:
        x -= text_width(text, cell) / 2

    def inside(px, py):
        col, row = int((px - x) // cell), int((py - y) // cell)
        k, col = divmod(col, 6)
        if px < x or py < y or not 0 <= k < len(text) or col > 4 or row > 6:
            return False
        return FONT[text[k]][row][col] == '#'
    c.fill(inside, color, (x, y, x + text_width(text, cell), y + 7 * cell))


def icon(size, full_bleed=False):
    c = Canvas(size, size)
    draw_mark(c, 0, 0, size, full_bleed=full_bleed)
    return c


def logo():
    """Wide logo for the brand header: the mark and the TELLORA wordmark, 100 px high."""
    h = 100
    cell = 10
    w = h + 24 + int(text_width('TELLORA', cell)) + 4
    c = Canvas(w, h)
    draw_mark(c, 0, 0, h)
    draw_text(c, 'TELLORA', h + 24, (h - 7 * cell) / 2, cell, BLUE)
    return c


def logo_square():
    c = Canvas(256, 256)
    draw_mark(c, 0, 0, 256, wordmark=True)
    return c


# ---------------------------------------------------------------- file formats

def png_bytes(c):
    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data))
    raw = b''.join(b'\x00' + row for row in c.rows_rgba())
    return (b'\x89PNG\r\n\x1a\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', c.w, c.h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def bmp_icon_image(c):
    """ICO image as an uncompressed 32-bit BGRA DIB with its 1-bit AND mask, fully opaque."""
    header = struct.pack('<IiiHHIIiiII', 40, c.w, c.h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(list(c.rows_rgba())):
        for i in range(0, len(row), 4):
            r, g, b, _ = row[i:i + 4]
            pixels += bytes((b, g, r, 255))
    mask_row = ((c.w + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * c.h)


def ico_bytes(images):
    """images: list of (width, height, data); the first one comes first in the file."""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b'', b''
    for w, h, data in images:
        entries += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def icns_bytes(entries):
    body = b''.join(tag + struct.pack('>I', len(data) + 8) + data for tag, data in entries)
    return b'icns' + struct.pack('>I', len(body) + 8) + body


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
    print(f'{rel}: {len(data)} bytes')


def main():
    icon32 = icon(32)
    icon128 = icon(128)
    icon256 = icon(256)
    write('frontend/Logo.png', png_bytes(logo()))
    write('frontend/Logo_Square.png', png_bytes(logo_square()))
    write('icons/32x32.png', png_bytes(icon32))
    write('icons/128x128.png', png_bytes(icon128))
    write('icons/128x128@2x.png', png_bytes(icon256))
    write('icons/icon.ico', ico_bytes([
        (32, 32, bmp_icon_image(icon(32, full_bleed=True))),
        (128, 128, png_bytes(icon128)),
        (256, 256, png_bytes(icon256)),
    ]))
    write('icons/icon.icns', icns_bytes([(b'ic07', png_bytes(icon128)), (b'ic08', png_bytes(icon256))]))


if __name__ == '__main__':
    main()
