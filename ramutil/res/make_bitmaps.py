#!/usr/bin/env python3
"""Draws the DVD-RAM utility's bitmaps and icons at the sizes its windows expect.

Usage: make_bitmaps.py OUTPUT_DIR
Writes bm<id>.bmp for every bitmap, the five icons and a stamp file. Standard library only.
"""
import os
import struct
import sys


class Image:
    def __init__(self, w, h, colour=(0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[colour] * w for _ in range(h)]

    def fill(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = c

    def vgradient(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            self.fill(0, y, self.w, y + 1, tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))

    def bmp(self):
        stride = (self.w * 3 + 3) & ~3
        rows = []
        for y in range(self.h - 1, -1, -1):
            row = b''.join(struct.pack('BBB', b, g, r) for (r, g, b) in self.px[y])
            rows.append(row + b'\0' * (stride - self.w * 3))
        data = b''.join(rows)
        header = struct.pack('<IiiHHIIiiII', 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        return struct.pack('<2sIHHI', b'BM', 14 + 40 + len(data), 0, 0, 54) + header + data


def face(w, h, body, edge):
    """A button or tab face: flat body, edge columns and rows in another colour."""
    img = Image(w, h, body)
    img.fill(0, 0, 1, h, edge)
    img.fill(w - 1, 0, w, h, edge)
    img.fill(0, h - 1, w, h, edge)
    return img


# The 16 colours of the VGA palette (r, g, b).
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
       (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def icon16(s, paint):
    """An .ico with one 16-colour image; paint(x, y) gives a palette index or None (transparent)."""
    xor_stride = ((s * 4 + 31) // 32) * 4
    and_stride = ((s + 31) // 32) * 4
    xor, mask = b'', b''
    for y in range(s - 1, -1, -1):
        nib = [paint(x, y) for x in range(s)]
        row = bytearray(xor_stride)
        mrow = bytearray(and_stride)
        for x, v in enumerate(nib):
            if v is None:
                mrow[x // 8] |= 0x80 >> (x % 8)
                v = 0
            row[x // 2] |= (v << 4) if x % 2 == 0 else v
        xor += bytes(row)
        mask += bytes(mrow)
    palette = b''.join(struct.pack('BBBB', b, g, r, 0) for (r, g, b) in VGA)
    blob = struct.pack('<IiiHHIIiiII', 40, s, s * 2, 1, 4, 0, 0, 0, 0, 16, 0) + palette + xor + mask
    return struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', s, s, 16, 0, 1, 4, len(blob), 22) + blob


def disc(colour, hole=True):
    def paint(x, y, s=48):
        c = (s - 1) / 2
        d = (x - c) ** 2 + (y - c) ** 2
        r2 = (s / 2) ** 2
        if d > r2 * 0.92:
            return None
        if hole and d <= r2 * 0.05:
            return None
        return colour if d > r2 * 0.2 else 7
    return paint


def lock(closed):
    def paint(x, y):
        if 8 <= x < 24 and 14 <= y < 28:
            return 12 if closed else 10
        if 11 <= x < 21 and 4 <= y < 14 and not (13 <= x < 19 and 6 <= y < 14):
            if not closed and x >= 18 and y >= 9:
                return None
            return 8
        return None
    return paint


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    images = {}
    strip = Image(1, 19)
    strip.vgradient((0x3A, 0x5A, 0x9C), (0x1A, 0x2A, 0x5C))
    images[200] = strip
    right = Image(65, 19)
    right.vgradient((0x3A, 0x5A, 0x9C), (0x1A, 0x2A, 0x5C))
    right.fill(40, 5, 60, 14, (0xE0, 0x90, 0x20))
    images[201] = right
    images[203] = face(67, 21, (0xD6, 0xDB, 0xE9), (0x5A, 0x6E, 0x96))   # footer normal
    images[204] = face(67, 21, (0xB4, 0xD2, 0xF5), (0x28, 0x50, 0xA0))   # footer hot
    images[202] = face(67, 21, (0x6E, 0x8C, 0xC8), (0x14, 0x28, 0x64))   # footer pressed
    images[206] = face(125, 21, (0x5A, 0x5A, 0x5A), (0x2A, 0x2A, 0x2A))  # tab normal
    images[207] = face(125, 21, (0x8A, 0x9A, 0xB0), (0x2A, 0x2A, 0x2A))  # tab hot
    images[208] = face(125, 21, (0xE3, 0xEA, 0xE9), (0x9C, 0x9C, 0x9C))  # tab selected
    for bid, img in images.items():
        with open(os.path.join(out, 'bm%d.bmp' % bid), 'wb') as f:
            f.write(img.bmp())
    icons = {
        'app.ico': icon16(32, disc(4)),
        'format.ico': icon16(48, disc(12)),
        'writeprotect.ico': icon16(48, disc(9)),
        'wp_on.ico': icon16(32, lock(True)),
        'wp_off.ico': icon16(32, lock(False)),
    }
    for name, data in icons.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    with open(os.path.join(out, 'bitmaps.stamp'), 'w') as f:
        f.write('\n'.join('%d %dx%d' % (k, v.w, v.h) for k, v in sorted(images.items())) + '\n')


if __name__ == '__main__':
    main()
