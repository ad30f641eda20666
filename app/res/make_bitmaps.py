#!/usr/bin/env python3
"""Draws the main program's bitmaps and icon at the sizes its windows expect.

Usage: make_bitmaps.py OUTPUT_DIR
Writes bm<id>.bmp for every bitmap and kelvas.ico, then a stamp file. Standard library only.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import header_bitmaps  # noqa: E402

# Glyphs on a 7 x 7 grid ('#' = ink), drawn scaled into tool-bar faces and mode images.
GLYPHS = {
    'play': ["#......", "###....", "#####..", "#######", "#####..", "###....", "#......"],
    'pause': ["##..##.", "##..##.", "##..##.", "##..##.", "##..##.", "##..##.", "##..##."],
    'stop': ["#######", "#######", "#######", "#######", "#######", "#######", "#######"],
    'prev': ["#....#.", "#...##.", "#..###.", "#.####.", "#..###.", "#...##.", "#....#."],
    'next': [".#....#", ".##...#", ".###..#", ".####.#", ".###..#", ".##...#", ".#....#"],
    'mute': ["..#...", ".##.#.#", "###..#.", "###.#.#", "###....", ".##....", "..#...."],
    'sound': ["..#....", ".##..#.", "###...#", "###...#", "###...#", ".##..#.", "..#...."],
    'erase': ["#######", "#......", "#......", "######.", "#......", "#......", "#######"],
    'info': ["...#...", ".......", "..##...", "...#...", "...#...", "...#...", "..###.."],
    'centre': ["#######", "#.....#", "#.###.#", "#.###.#", "#.###.#", "#.....#", "#######"],
    'settings': ["..###..", ".#...#.", "#..#..#", "#.###.#", "#..#..#", ".#...#.", "..###.."],
    'option': ["#######", "#.....#", "#######", "#.....#", "#.#.#.#", "#.....#", "#######"],
    'help': [".#####.", "#.....#", ".....#.", "...##..", "...#...", ".......", "...#..."],
    'audio': ["...###.", "...#.#.", "...#.#.", "...#...", ".###...", "####...", ".##...."],
    'data': ["#####..", "#...##.", "#....#.", "#....#.", "#....#.", "#....#.", "######."],
    'backup': ["####...", "#..####", "#..#..#", "####..#", "...#..#", "...####", "......."],
    'toimage': ["..###..", ".#...#.", "#..#..#", ".#...#.", "..###..", "...#...", "..###.."],
    'fromimage': ["..###..", "...#...", "..###..", ".#...#.", "#..#..#", ".#...#.", "..###.."],
    'add': ["...#...", "...##..", "#######", "#######", "...##..", "...#...", "......."],
    'delete': ["#.....#", ".#...#.", "..#.#..", "...#...", "..#.#..", ".#...#.", "#.....#"],
    'up': ["...#...", "..###..", ".#####.", "#######", "..###..", "..###..", "..###.."],
    'down': ["..###..", "..###..", "..###..", "#######", ".#####.", "..###..", "...#..."],
    'record': ["..###..", ".#####.", "##...##", "##.#.##", "##...##", ".#####.", "..###.."],
}


class Image:
    def __init__(self, w, h, colour=(0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[colour] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = c

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1):
            self.set(x, y0, c)
            self.set(x, y1 - 1, c)
        for y in range(y0, y1):
            self.set(x0, y, c)
            self.set(x1 - 1, y, c)

    def vgradient(self, top, bottom, x0=0, x1=None):
        x1 = self.w if x1 is None else x1
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
            self.fill(x0, y, x1, y + 1, c)

    def glyph(self, name, x0, y0, scale, c):
        for gy, row in enumerate(GLYPHS[name]):
            for gx, ch in enumerate(row):
                if ch == '#':
                    self.fill(x0 + gx * scale, y0 + gy * scale, x0 + (gx + 1) * scale, y0 + (gy + 1) * scale, c)

    def bmp(self):
        stride = (self.w * 3 + 3) & ~3
        rows = []
        for y in range(self.h - 1, -1, -1):
            row = b''.join(struct.pack('BBB', b, g, r) for (r, g, b) in self.px[y])
            rows.append(row + b'\0' * (stride - self.w * 3))
        data = b''.join(rows)
        header = struct.pack('<IiiHHIIiiII', 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        return struct.pack('<2sIHHI', b'BM', 14 + 40 + len(data), 0, 0, 54) + header + data


FACE = (0xE4, 0xE4, 0xEC)
INK = (0x20, 0x28, 0x50)

# Tool-bar buttons: glyph, then the ids of the normal, selected (pressed), focus (hot) and
# disabled faces (None where the button has no such face).
TOOLBAR = [
    ('erase', 26, (5078, 5080, 5079, 5081)),
    ('info', 26, (5082, 5084, 5083, 5085)),
    ('centre', 26, (5086, 5088, 5087, 5089)),
    ('settings', 26, (5090, 5092, 5091, 5093)),
    ('option', 26, (5094, 5096, 5095, 5097)),
    ('help', 26, (5098, 5101, 5099, 5100)),
    ('play', 26, (5014, 5065, 5058, 5072)),
    ('pause', 26, (5018, 5069, 5062, None)),
    ('stop', 26, (5015, 5066, 5059, 5073)),
    ('prev', 31, (5013, 5064, 5057, 5071)),
    ('next', 31, (5016, 5067, 5060, 5074)),
    ('mute', 26, (5017, 5068, 5061, None)),
    ('sound', 26, (5019, 5070, 5063, None)),
]


def toolbar_face(glyph, width, state):
    img = Image(width, 23, FACE)
    ink, dx = INK, 0
    if state == 'hot':
        img.fill(0, 0, width, 23, (0xCC, 0xDD, 0xF6))
        img.frame(0, 0, width, 23, (0x33, 0x66, 0xCC))
    elif state == 'pressed':
        img.fill(0, 0, width, 23, (0x9C, 0xB4, 0xDE))
        img.frame(0, 0, width, 23, (0x1A, 0x33, 0x80))
        dx = 1
    elif state == 'disabled':
        ink = (0xA8, 0xA8, 0xB0)
    else:
        img.frame(0, 0, width, 23, (0xB8, 0xB8, 0xC8))
    img.glyph(glyph, (width - 14) // 2 + dx, 4 + dx, 2, ink)
    return img


def mode_image(glyph):
    img = Image(16, 16, (0xFF, 0x00, 0xFF))
    img.glyph(glyph, 1, 1, 2, (0x10, 0x50, 0xA0))
    return img


def mode_button(glyph, state):
    img = Image(389, 38)
    top, bottom = {'normal': ((0xFA, 0xFA, 0xFF), (0xD8, 0xDC, 0xEC)),
                   'hot': ((0xE6, 0xF0, 0xFF), (0xA8, 0xC8, 0xF0)),
                   'pressed': ((0xA0, 0xB8, 0xE0), (0xC8, 0xD8, 0xF4))}[state]
    img.vgradient(top, bottom)
    img.frame(0, 0, 389, 38, (0x70, 0x80, 0xA8))
    img.glyph(glyph, 8, 5, 4, (0x18, 0x40, 0x90) if state != 'pressed' else (0x08, 0x20, 0x60))
    return img


def footer(face, edge):
    img = Image(67, 21, face)
    img.fill(0, 0, 1, 21, edge)
    img.fill(66, 0, 67, 21, edge)
    return img


def splitter_button(glyph, state):
    colours = {'normal': (0xE4, 0xE4, 0xEC), 'hot': (0xCC, 0xDD, 0xF6), 'pressed': (0x9C, 0xB4, 0xDE)}
    img = Image(28, 37, colours[state])
    img.frame(0, 0, 28, 37, (0x70, 0x80, 0xA8))
    img.glyph(glyph, 7, 11, 2, INK)
    return img


def startup_picture(h):
    img = Image(421, h)
    img.vgradient((0xF4, 0xF6, 0xFC), (0xD0, 0xD8, 0xEC))
    img.fill(0, 0, 421, 96, (0x2A, 0x4A, 0x8C))
    img.glyph('data', 16, 16, 8, (0xF0, 0xF4, 0xFF))
    img.fill(0, 96, 421, 99, (0xE0, 0x90, 0x20))
    return img


def order_button(glyph, state):
    colours = {'normal': (0xE4, 0xE4, 0xEC), 'hot': (0xCC, 0xDD, 0xF6), 'pressed': (0x9C, 0xB4, 0xDE)}
    img = Image(70, 17, colours[state])
    img.frame(0, 0, 70, 17, (0x70, 0x80, 0xA8))
    img.glyph(glyph, 28, 1, 2, INK)
    return img


def record_button(glyph, state):
    top, bottom = {'normal': ((0xFA, 0xFA, 0xFF), (0xC8, 0xD0, 0xE8)),
                   'hot': ((0xE6, 0xF0, 0xFF), (0x98, 0xBC, 0xF0)),
                   'pressed': ((0x90, 0xA8, 0xD8), (0xC0, 0xD0, 0xF0)),
                   'disabled': ((0xC8, 0xC8, 0xC8), (0xA0, 0xA0, 0xA0))}[state]
    img = Image(55, 55)
    img.vgradient(top, bottom)
    img.frame(0, 0, 55, 55, (0x50, 0x60, 0x90))
    ink = (0x80, 0x80, 0x80) if state == 'disabled' else (0xC0, 0x20, 0x20)
    img.glyph(glyph, 6, 6, 6, ink)
    return img


def icon(sizes):
    """An .ico of 32-bit images (a disc), each with an all-zero AND mask."""
    entries, blobs = [], []
    for s in sizes:
        rows = []
        c, r2 = (s - 1) / 2, (s / 2) ** 2
        for y in range(s - 1, -1, -1):
            row = b''
            for x in range(s):
                d = (x - c) ** 2 + (y - c) ** 2
                if d <= r2 * 0.05:
                    px = (0, 0, 0, 0)
                elif d <= r2 * 0.92:
                    px = (0xE0 - int(0x40 * x / s), 0xB0, 0x40 + int(0x60 * y / s), 0xFF)
                else:
                    px = (0, 0, 0, 0)
                row += struct.pack('BBBB', *px)
            rows.append(row)
        xor = b''.join(rows)
        mask_stride = ((s + 31) // 32) * 4
        blob = struct.pack('<IiiHHIIiiII', 40, s, s * 2, 1, 32, 0, 0, 0, 0, 0, 0) + xor + b'\0' * (mask_stride * s)
        blobs.append(blob)
        entries.append((s, len(blob)))
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for (s, n) in entries:
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, n, offset)
        offset += n
    return out + b''.join(blobs)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    images = {}
    for glyph, width, ids in TOOLBAR:
        for state, bid in zip(('normal', 'pressed', 'hot', 'disabled'), ids):
            if bid is not None:
                images[bid] = toolbar_face(glyph, width, state)
    for i, g in enumerate(('audio', 'data', 'backup', 'toimage', 'fromimage')):
        images[5047 + i] = mode_image(g)
    band = Image(1, 19)
    band.vgradient((0x3A, 0x5A, 0x9C), (0x1A, 0x2A, 0x5C))
    images[5169] = band
    logo = Image(65, 19)
    logo.vgradient((0x3A, 0x5A, 0x9C), (0x1A, 0x2A, 0x5C))
    logo.glyph('data', 48, 2, 2, (0xE0, 0x90, 0x20))
    images[5170] = logo
    images[5029] = startup_picture(342)
    images[5030] = startup_picture(492)
    # Mode buttons: normal 5031-5036, hot 5037-5042, pressed 5052-5056 (5033/5039 spare faces).
    glyphs = ('audio', 'data', 'backup', 'backup', 'toimage', 'fromimage')
    for i, g in enumerate(glyphs):
        images[5031 + i] = mode_button(g, 'normal')
        images[5037 + i] = mode_button(g, 'hot')
    for i, g in enumerate(('audio', 'data', 'backup', 'toimage', 'fromimage')):
        images[5052 + i] = mode_button(g, 'pressed')
    # Footer faces: one flat colour per state, the edge columns another, so a screen pixel tells
    # both the state and whether it belongs to an edge.
    images[5178] = footer((0xD6, 0xDB, 0xE9), (0x5A, 0x6E, 0x96))   # normal
    images[5179] = footer((0xB4, 0xD2, 0xF5), (0x28, 0x50, 0xA0))   # hot
    images[5177] = footer((0x6E, 0x8C, 0xC8), (0x14, 0x28, 0x64))   # pressed
    for gl, ids in (('add', (5027, 5125, 5126)), ('delete', (5028, 5128, 5127))):
        for state, bid in zip(('normal', 'pressed', 'hot'), ids):
            images[bid] = splitter_button(gl, state)
    images.update(header_bitmaps.draw(Image, out))
    # The write column: order buttons (normal, pressed, hot) and the two record buttons
    # (normal, pressed, hot, disabled).
    for gl, ids in (('up', (5010, 5140, 5139)), ('down', (5011, 5143, 5142))):
        for state, bid in zip(('normal', 'pressed', 'hot'), ids):
            images[bid] = order_button(gl, state)
    for gl, ids in (('record', (5004, 5118, 5117, 5119)), ('toimage', (5120, 5122, 5121, 5123))):
        for state, bid in zip(('normal', 'pressed', 'hot', 'disabled'), ids):
            images[bid] = record_button(gl, state)
    for bid, img in images.items():
        with open(os.path.join(out, 'bm%d.bmp' % bid), 'wb') as f:
            f.write(img.bmp())
    with open(os.path.join(out, 'kelvas.ico'), 'wb') as f:
        f.write(icon((16, 32)))
    with open(os.path.join(out, 'bitmaps.stamp'), 'w') as f:
        f.write('\n'.join('%d %dx%d' % (k, v.w, v.h) for k, v in sorted(images.items())) + '\n')


if __name__ == '__main__':
    main()
