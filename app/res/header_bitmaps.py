"""The header bars' pictures, button faces and busy clip, drawn for make_bitmaps.py.

draw(Image, out) returns {id: Image} and writes bm5160.avi into out.
"""
import math
import os
import struct

# 7 x 7 glyphs of the bar buttons ('#' = ink).
GLYPHS = {
    'up': ["...#...", "..###..", ".#.#.#.", "...#...", "####...", "#..####", "#######"],
    'tree': ["###....", "#.#....", "###....", ".#.###.", ".###.#.", "...###.", "......."],
    'view': ["###.###", "...#...", "###.###", ".......", "###....", "...#...", "###...."],
    'eject': ["...#...", "..###..", ".#####.", "#######", ".......", "#######", "#######"],
    'newfolder': ["#...#.#", ".#.#.#.", "..#.#..", "####...", "#..####", "#.....#", "#######"],
    'note': ["...####", "...#..#", "...#..#", "...#..#", ".###.##", "####.##", ".##...."],
    'doc': ["####...", "#..##..", "#...##.", "#....#.", "#....#.", "#....#.", "######."],
    'check': ["......#", ".....##", "#...##.", "##.##..", ".###...", "..#....", "......."],
}

BG_TOP = (0xF0, 0xEF, 0xF2)
BG_BOTTOM = (0xC8, 0xC6, 0xCC)
INK = (0x20, 0x28, 0x50)


def _glyph(img, name, x0, y0, scale, c):
    for gy, row in enumerate(GLYPHS[name]):
        for gx, ch in enumerate(row):
            if ch == '#':
                img.fill(x0 + gx * scale, y0 + gy * scale, x0 + (gx + 1) * scale, y0 + (gy + 1) * scale, c)


def _background(Image):
    img = Image(55, 55)
    img.vgradient(BG_TOP, BG_BOTTOM)
    return img


def _disc(img, ring, label, layers=1, grey=False):
    cx = cy = 27
    for y in range(55):
        for x in range(55):
            d = math.hypot(x - cx, y - cy)
            if d <= 3:
                img.set(x, y, (0xFF, 0xFF, 0xFF))
            elif d <= 9:
                img.set(x, y, (0xB0, 0xB0, 0xB8))
            elif d <= 24:
                t = (x + y) / 108.0
                c = tuple(int(a + (255 - a) * t * 0.6) for a in ring)
                if layers == 2 and 15 <= d <= 17:
                    c = (0xFF, 0xE0, 0x60)
                img.set(x, y, c)
    if label:
        img.fill(15, 40, 40, 49, label)


def _check(img):
    img.fill(33, 33, 53, 53, (0xFF, 0xFF, 0xFF))
    _glyph(img, 'check', 36, 36, 2, (0x10, 0x90, 0x20))


def _prohibited(img):
    for y in range(55):
        for x in range(55):
            d = math.hypot(x - 27, y - 27)
            if 19 <= d <= 24 or (d < 21 and abs((x - 27) - (y - 27)) <= 2):
                img.set(x, y, (0xD0, 0x10, 0x10))


def _face(Image, glyph, width, state):
    img = Image(width, 27, (0xE4, 0xE4, 0xEC))
    ink, dx = INK, 0
    if state == 'hot':
        img.fill(0, 0, width, 27, (0xCC, 0xDD, 0xF6))
        img.frame(0, 0, width, 27, (0x33, 0x66, 0xCC))
    elif state == 'pressed':
        img.fill(0, 0, width, 27, (0x9C, 0xB4, 0xDE))
        img.frame(0, 0, width, 27, (0x1A, 0x33, 0x80))
        dx = 1
    elif state == 'disabled':
        ink = (0xA8, 0xA8, 0xB0)
    else:
        img.frame(0, 0, width, 27, (0xB8, 0xB8, 0xC8))
    _glyph(img, glyph, 6 + dx, 6 + dx, 2, ink)
    if width > 26:  # the drop-down arrow of the view button
        for i in range(3):
            img.fill(22 + i + dx, 12 + i + dx, 27 - i + dx, 13 + i + dx, ink)
    return img


# Button faces: glyph, width, (normal, pressed, focus, disabled).
BUTTONS = [
    ('up', 26, (5020, 5103, 5102, 5104)),
    ('tree', 26, (5021, 5106, 5105, 5107)),
    ('view', 31, (5022, 5109, 5108, 5110)),
    ('newfolder', 26, (5023, 5112, 5111, 5113)),
    ('eject', 26, (5024, 5115, 5114, 5116)),
    ('up', 26, (5161, 5163, 5162, 5164)),
    ('tree', 26, (5165, 5167, 5166, 5168)),
    ('view', 31, (5148, 5150, 5149, 5151)),
]

# Disc pictures: id, ring colour, label colour, layers, check mark.
DISCS = [
    (5152, (0x60, 0x90, 0xC0), None, 1, False),             # CD
    (5153, (0x80, 0x50, 0xA0), (0x40, 0x20, 0x70), 1, False),  # DVD
    (5154, (0x80, 0x50, 0xA0), (0x40, 0x20, 0x70), 2, False),  # DVD DL
    (5155, (0x60, 0x90, 0xC0), None, 1, True),
    (5156, (0x80, 0x50, 0xA0), (0x40, 0x20, 0x70), 1, True),
    (5157, (0x80, 0x50, 0xA0), (0x40, 0x20, 0x70), 2, True),
    (5171, (0xB0, 0x30, 0x30), (0x70, 0x10, 0x10), 1, False),  # HD DVD
    (5172, (0xB0, 0x30, 0x30), (0x70, 0x10, 0x10), 1, True),
    (5173, (0xB0, 0x30, 0x30), (0x70, 0x10, 0x10), 2, False),  # HD DVD DL
    (5174, (0xB0, 0x30, 0x30), (0x70, 0x10, 0x10), 2, True),
]


def _avi(frames):
    """An uncompressed (BI_RGB, 24-bit) clip at 10 frames a second."""
    w, h = frames[0].w, frames[0].h
    blobs = [f.bmp()[54:] for f in frames]
    size = len(blobs[0])

    def chunk(fcc, data):
        return fcc + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')

    def lst(fcc, data):
        return chunk(b'LIST', fcc + data)

    avih = struct.pack('<IIIIIIIIII4I', 100000, size * 10, 0, 0x10, len(frames), 0, 1, size, w, h, 0, 0, 0, 0)
    strh = b'vids' + b'DIB ' + struct.pack('<IHHIIIIIIIIhhhh', 0, 0, 0, 0, 1, 10, 0, len(frames), size,
                                           0xFFFFFFFF, 0, 0, 0, w, h)
    strf = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, size, 0, 0, 0, 0)
    hdrl = lst(b'hdrl', chunk(b'avih', avih) + lst(b'strl', chunk(b'strh', strh) + chunk(b'strf', strf)))
    movi_items, index, offset = b'', b'', 4
    for b in blobs:
        c = chunk(b'00db', b)
        index += b'00db' + struct.pack('<III', 0x10, offset, len(b))
        movi_items += c
        offset += len(c)
    body = b'AVI ' + hdrl + lst(b'movi', movi_items) + chunk(b'idx1', index)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def draw(Image, out):
    images = {}
    for glyph, width, ids in BUTTONS:
        for state, bid in zip(('normal', 'pressed', 'hot', 'disabled'), ids):
            images[bid] = _face(Image, glyph, width, state)
    images[5159] = _background(Image)
    grey = _background(Image)
    _disc(grey, (0x90, 0x90, 0x98), None)
    _prohibited(grey)
    images[5158] = grey
    for bid, ring, label, layers, check in DISCS:
        img = _background(Image)
        _disc(img, ring, label, layers)
        if check:
            _check(img)
        images[bid] = img
    # Mode pictures: audio, data, disc copy, image to disc.
    note = _background(Image)
    _glyph(note, 'note', 6, 6, 6, (0x10, 0x50, 0xA0))
    images[5043] = note
    for bid, colour in ((5044, (0xE0, 0xB0, 0x40)), (5045, (0x90, 0x90, 0xA8)), (5046, (0xE0, 0xB0, 0x40))):
        img = _background(Image)
        img.fill(4, 14, 24, 20, colour)
        img.fill(4, 18, 51, 50, colour)
        img.frame(4, 18, 51, 50, (0x80, 0x60, 0x10))
        if bid == 5044:
            _glyph(img, 'doc', 14, 22, 4, (0xFF, 0xFF, 0xFF))
        else:
            for y in range(18, 50):
                for x in range(8, 48):
                    d = math.hypot(x - 27, y - 34)
                    if 3 < d <= 14:
                        img.set(x, y, (0x60, 0x90, 0xC0))
        images[bid] = img
    # The busy clip: a dot running round a ring over the empty background.
    frames = []
    for i in range(8):
        f = _background(Image)
        for k in range(8):
            a = (k / 8.0) * 2 * math.pi
            x, y = 27 + int(round(16 * math.cos(a))), 27 + int(round(16 * math.sin(a)))
            c = (0x20, 0x50, 0xC0) if k == i else (0xA8, 0xB0, 0xC8)
            f.fill(x - 3, y - 3, x + 4, y + 4, c)
        frames.append(f)
    with open(os.path.join(out, 'bm5160.avi'), 'wb') as fh:
        fh.write(_avi(frames))
    return images
