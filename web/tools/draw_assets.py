#!/usr/bin/env python3
"""Draws the application icon and the Quorvix brand images into web/assets/.

Standard library only. Every shape is a signed distance function sampled at
pixel centres, so edges are anti-aliased without supersampling. Run from any
folder: python3 web/tools/draw_assets.py
"""

import math
import os
import struct
import zlib

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")


# ------------------------------------------------------------------ colours

def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


def mix(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(x + (y - x) * t for x, y in zip(a, b))


INK = hex_rgb("#272a5c")
INDIGO = hex_rgb("#4338ca")
VIOLET = hex_rgb("#8b5cf6")
ORANGE = hex_rgb("#f97316")
AMBER = hex_rgb("#fbbf24")
CYAN = hex_rgb("#22d3ee")
BLUE = hex_rgb("#4f46e5")
WHITE = (1.0, 1.0, 1.0)


# ------------------------------------------------------------------ canvas

class Canvas:
    """RGBA floats, premultiplied, composited with the "over" operator."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.px = [0.0] * (width * height * 4)

    def paint(self, sdf, colour, bbox=None, opacity=1.0):
        """Fills where sdf < 0; `colour` is an (r, g, b) or a function of (x, y)."""
        x0, y0, x1, y1 = bbox or (0, 0, self.width, self.height)
        x0, y0 = max(int(x0), 0), max(int(y0), 0)
        x1, y1 = min(int(math.ceil(x1)), self.width), min(int(math.ceil(y1)), self.height)
        px = self.px
        for y in range(y0, y1):
            cy = y + 0.5
            row = y * self.width
            for x in range(x0, x1):
                cx = x + 0.5
                a = 0.5 - sdf(cx, cy)
                if a <= 0.0:
                    continue
                a = min(a, 1.0) * opacity
                r, g, b = colour(cx, cy) if callable(colour) else colour
                i = (row + x) * 4
                k = 1.0 - a
                px[i] = r * a + px[i] * k
                px[i + 1] = g * a + px[i + 1] * k
                px[i + 2] = b * a + px[i + 2] * k
                px[i + 3] = a + px[i + 3] * k

    def rows(self, depth):
        """Straight (not premultiplied) RGBA rows as bytes, 8 or 16 bits per channel."""
        top = 255 if depth == 8 else 65535
        fmt = ">%dH" if depth == 16 else "%dB"
        out = []
        for y in range(self.height):
            vals = []
            for x in range(self.width):
                i = (y * self.width + x) * 4
                a = self.px[i + 3]
                if a <= 0.0:
                    vals += (0, 0, 0, 0)
                    continue
                for c in range(3):
                    vals.append(int(round(min(self.px[i + c] / a, 1.0) * top)))
                vals.append(int(round(min(a, 1.0) * top)))
            out.append(struct.pack(fmt % len(vals), *vals))
        return out


# ------------------------------------------------------------------ PNG

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp):
    """Per row, the filter with the smallest sum of absolute differences."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        n = len(row)
        cands = []
        for kind in range(5):
            f = bytearray(n)
            for i in range(n):
                left = row[i - bpp] if i >= bpp else 0
                up = prev[i]
                ul = prev[i - bpp] if i >= bpp else 0
                pred = (0, left, up, (left + up) >> 1, paeth(left, up, ul))[kind]
                f[i] = (row[i] - pred) & 0xFF
            cands.append((sum(v if v < 128 else 256 - v for v in f), kind, f))
        _, kind, f = min(cands, key=lambda c: c[0])
        out.append(kind)
        out += f
        prev = row
    return bytes(out)


def write_png(path, canvas, depth=8):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, depth, 6, 0, 0, 0)
    data = filter_rows(canvas.rows(depth), 4 * depth // 8)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)
    print("%s: %dx%d, %d bytes" % (os.path.basename(path), canvas.width, canvas.height, len(png)))


# ------------------------------------------------------------------ shapes

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def arc_dist(px, py, cx, cy, r, a0, a1):
    """Distance to a circular arc from angle a0 to a1 (degrees, y down, a0 < a1)."""
    ang = math.degrees(math.atan2(py - cy, px - cx))
    while ang < a0:
        ang += 360.0
    if ang <= a1:
        return abs(math.hypot(px - cx, py - cy) - r)
    ends = []
    for a in (a0, a1):
        ex = cx + r * math.cos(math.radians(a))
        ey = cy + r * math.sin(math.radians(a))
        ends.append(math.hypot(px - ex, py - ey))
    return min(ends)


def rounded_box(cx, cy, half_w, half_h, radius):
    def sdf(x, y):
        qx = abs(x - cx) - (half_w - radius)
        qy = abs(y - cy) - (half_h - radius)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return sdf


def strokes(parts, width):
    """Union of round-capped strokes: ("seg", ax, ay, bx, by) or ("arc", cx, cy, r, a0, a1)."""
    half = width / 2.0

    def sdf(x, y):
        best = 1e9
        for p in parts:
            d = seg_dist(x, y, *p[1:]) if p[0] == "seg" else arc_dist(x, y, *p[1:])
            best = min(best, d)
        return best - half
    return sdf


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


# ------------------------------------------------------------------ lettering

# A geometric stroke alphabet for the lower-case letters of "quorvix", in
# units where the x-height is 50 and the stroke 14 wide. y grows downwards;
# the x-height runs from 32 to 82 (the baseline), descenders reach 106.
STROKE = 14.0
TOP, MID, BOT, DESC = 39.0, 57.0, 75.0, 99.0  # stroke centre lines
RING = 18.0
GLYPHS = {
    "q": (50, [("arc", 25, MID, RING, 0, 360), ("seg", 43, TOP, 43, DESC)]),
    "u": (50, [("seg", 7, TOP, 7, MID), ("arc", 25, MID, RING, 0, 180),
               ("seg", 43, TOP, 43, BOT)]),
    "o": (50, [("arc", 25, MID, RING, 0, 360)]),
    "r": (38, [("seg", 7, TOP, 7, BOT), ("arc", 25, MID, RING, 180, 300)]),
    "v": (52, [("seg", 7, TOP, 26, BOT), ("seg", 26, BOT, 45, TOP)]),
    "i": (14, [("seg", 7, TOP, 7, BOT)]),
    "x": (48, [("seg", 7, TOP, 41, BOT), ("seg", 41, TOP, 7, BOT)]),
}
DOTS = {"i": (7, 17, 8.5)}  # accent dots: centre x, centre y, radius
GAP = 10
WORD_TOP, WORD_BOTTOM = 8.5, 106.0


def word_width(text):
    return sum(GLYPHS[c][0] for c in text) + GAP * (len(text) - 1)


def draw_word(canvas, text, left, top, scale, ink, accent):
    """Draws `text` with its top-left (WORD_TOP line) at (left, top)."""
    x = left
    for c in text:
        width, parts = GLYPHS[c]

        def place(p, ox=x):
            if p[0] == "seg":
                return ("seg", ox + p[1] * scale, top + (p[2] - WORD_TOP) * scale,
                        ox + p[3] * scale, top + (p[4] - WORD_TOP) * scale)
            return ("arc", ox + p[1] * scale, top + (p[2] - WORD_TOP) * scale, p[3] * scale,
                    p[4], p[5])

        pad = STROKE * scale
        bbox = (x - pad, top - pad, x + (width + STROKE) * scale,
                top + (WORD_BOTTOM - WORD_TOP + STROKE) * scale)
        canvas.paint(strokes([place(p) for p in parts], STROKE * scale), ink, bbox)
        if c in DOTS:
            dx, dy, r = DOTS[c]
            canvas.paint(circle(x + dx * scale, top + (dy - WORD_TOP) * scale, r * scale), accent)
        x += (width + GAP) * scale


# ------------------------------------------------------------------ the mark

def draw_mark(canvas, cx, cy, scale):
    """A thick ring cut by a diagonal tail: a geometric Q. Ring outer radius 200 * scale."""
    ring_r, ring_w = 160.0 * scale, 80.0 * scale
    tail = (cx + 55 * scale, cy + 55 * scale, cx + 184 * scale, cy + 184 * scale)
    tail_half, gap = 32.0 * scale, 18.0 * scale

    def ring_sdf(x, y):
        ring = abs(math.hypot(x - cx, y - cy) - ring_r) - ring_w / 2
        cut = seg_dist(x, y, *tail) - tail_half - gap
        return max(ring, -cut)

    def ring_colour(x, y):
        return mix(INDIGO, VIOLET, ((x - cx) - (y - cy)) / (400 * scale) + 0.5)

    def tail_colour(x, y):
        return mix(AMBER, ORANGE, ((x - cx) + (y - cy)) / (400 * scale))

    r = 200 * scale + 2
    canvas.paint(ring_sdf, ring_colour, (cx - r, cy - r, cx + r, cy + r))
    canvas.paint(lambda x, y: seg_dist(x, y, *tail) - tail_half, tail_colour,
                 (tail[0] - tail_half - 2, tail[1] - tail_half - 2,
                  tail[2] + tail_half + 2, tail[3] + tail_half + 2))


# Extent of the mark around its centre, in units of scale: the ring's outer
# radius to the upper left, the tail's round end (centre 184, radius 32) to
# the lower right.
MARK_MIN, MARK_MAX = -200.0, 184.0 + 32.0


# ------------------------------------------------------------------ images

def draw_icon():
    c = Canvas(256, 256)
    tile = rounded_box(128, 128, 112, 112, 52)
    c.paint(tile, lambda x, y: mix(CYAN, BLUE, (x + y - 32) / 448))
    w = 22
    arrows = [
        ("seg", 66, 96, 184, 96), ("seg", 184, 96, 154, 66), ("seg", 184, 96, 154, 126),
        ("seg", 190, 160, 72, 160), ("seg", 72, 160, 102, 130), ("seg", 72, 160, 102, 190),
    ]
    c.paint(strokes(arrows, w), WHITE, (40, 40, 216, 216))
    return c


def draw_wordmark():
    c = Canvas(439, 116)
    width = word_width("quorvix")
    scale = min((439 - 24) / width, (116 - 12) / (WORD_BOTTOM - WORD_TOP))
    left = (439 - width * scale) / 2
    top = (116 - (WORD_BOTTOM - WORD_TOP) * scale) / 2
    draw_word(c, "quorvix", left, top, scale, INK, ORANGE)
    return c


def draw_mark_image():
    c = Canvas(500, 498)
    scale = 1.0
    mid = (MARK_MIN + MARK_MAX) / 2 * scale
    draw_mark(c, 250 - mid, 249 - mid, scale)
    return c


def draw_logo():
    c = Canvas(500, 496)
    mscale = 0.7
    mark_h = (MARK_MAX - MARK_MIN) * mscale
    wscale = 1.05
    word_h = (WORD_BOTTOM - WORD_TOP) * wscale
    gap = 34
    top = (496 - (mark_h + gap + word_h)) / 2
    mid = (MARK_MIN + MARK_MAX) / 2 * mscale
    draw_mark(c, 250 - mid, top - MARK_MIN * mscale, mscale)
    width = word_width("quorvix")
    left = (500 - width * wscale) / 2
    draw_word(c, "quorvix", left, top + mark_h + gap, wscale, INK, ORANGE)
    return c


def main():
    os.makedirs(ASSETS, exist_ok=True)
    write_png(os.path.join(ASSETS, "icon.png"), draw_icon(), depth=16)
    write_png(os.path.join(ASSETS, "quorvix-wordmark.png"), draw_wordmark())
    write_png(os.path.join(ASSETS, "quorvix-mark.png"), draw_mark_image())
    write_png(os.path.join(ASSETS, "quorvix-logo.png"), draw_logo())


if __name__ == "__main__":
    main()
