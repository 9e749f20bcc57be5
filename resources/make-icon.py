#!/usr/bin/env python3
"""Draws the kv-workspace emblem and writes Icon.png, kv-workspace.ico and the
icon's size into kv-workspace.rc. Standard library only; run it again after
changing the drawing:  python3 resources/make-icon.py

The emblem: a blue rounded square, a white "K" and a circular two-arrow sync
ring around it. Shapes are signed distance functions, so every edge is
anti-aliased by its exact coverage of the pixel.
"""
import math
import os
import re
import struct
import zlib

SIZE = 360
HERE = os.path.dirname(os.path.abspath(__file__))


def rounded_square(x, y, cx, cy, half, radius):
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by, width):
    """A stroke from a to b with round ends."""
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy) - width / 2


def box(x, y, x0, y0, x1, y1):
    qx = max(x0 - x, x - x1)
    qy = max(y0 - y, y - y1)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0)


def convex(x, y, points):
    """Signed distance to a convex polygon in the winding arrowhead() picks;
    exact along the edges, which is all anti-aliasing needs."""
    d = -1e9
    for i in range(len(points)):
        ax, ay = points[i]
        bx, by = points[(i + 1) % len(points)]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        nx, ny = -ey / length, ex / length
        d = max(d, (x - ax) * nx + (y - ay) * ny)
    return d


def arc(x, y, cx, cy, radius, start, end, width):
    """A ring stroke from angle start to end (degrees, clockwise, y down)."""
    angle = math.degrees(math.atan2(y - cy, x - cx))
    if start <= angle <= end:
        return abs(math.hypot(x - cx, y - cy) - radius) - width / 2
    best = 1e9
    for a in (start, end):
        ex = cx + radius * math.cos(math.radians(a))
        ey = cy + radius * math.sin(math.radians(a))
        best = min(best, math.hypot(x - ex, y - ey) - width / 2)
    return best


def arrowhead(cx, cy, radius, angle, length, spread):
    """A triangle at the ring's angle pointing clockwise along it."""
    a = math.radians(angle)
    px, py = cx + radius * math.cos(a), cy + radius * math.sin(a)
    tx, ty = -math.sin(a), math.cos(a)  # clockwise tangent
    nx, ny = math.cos(a), math.sin(a)  # away from the centre
    tip = (px + tx * length, py + ty * length)
    outer = (px + nx * spread, py + ny * spread)
    inner = (px - nx * spread, py - ny * spread)
    # The order that puts the triangle's centre inside.
    pts = [tip, inner, outer]
    mx, my = sum(p[0] for p in pts) / 3, sum(p[1] for p in pts) / 3
    return pts if convex(mx, my, pts) < 0 else [tip, outer, inner]


C = SIZE / 2
RING_R, RING_W = 132.0, 18.0
HEADS = [arrowhead(C, C, RING_R, -24, 30, 22), arrowhead(C, C, RING_R, 156, 30, 22)]


def white(x, y):
    d = arc(x, y, C, C, RING_R, -160, -26, RING_W)
    d = min(d, arc(x, y, C, C, RING_R, 20, 154, RING_W))
    for head in HEADS:
        d = min(d, convex(x, y, head))
    # The K: a stem and two strokes meeting at its middle.
    d = min(d, box(x, y, 126, 108, 156, 252))
    d = min(d, segment(x, y, 152, 186, 224, 112, 30))
    d = min(d, segment(x, y, 178, 168, 230, 250, 30))
    return d


def coverage(d):
    return max(0.0, min(1.0, 0.5 - d))


def render():
    rows = []
    top, bottom = (0x2F, 0x80, 0xED), (0x17, 0x4A, 0xB0)
    for j in range(SIZE):
        y = j + 0.5
        t = j / (SIZE - 1)
        bg = [round(top[k] + (bottom[k] - top[k]) * t) for k in range(3)]
        row = bytearray([0])  # PNG filter: none
        for i in range(SIZE):
            x = i + 0.5
            a = coverage(rounded_square(x, y, C, C, 166, 68))
            if a == 0.0:
                row += b"\0\0\0\0"
                continue
            w = coverage(white(x, y))
            rgb = [round(bg[k] * (1 - w) + 255 * w) for k in range(3)]
            row += bytes(rgb + [round(255 * a)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(pixels):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def ico(image):
    # One entry; width and height 0 stand for 256 or more, the PNG says how many.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    image = png(render())
    with open(os.path.join(HERE, "Icon.png"), "wb") as f:
        f.write(image)
    with open(os.path.join(HERE, "kv-workspace.ico"), "wb") as f:
        f.write(ico(image))
    rc = os.path.join(HERE, "kv-workspace.rc")
    with open(rc, encoding="utf-8") as f:
        text = f.read()
    text, n = re.subn(r"(/\* bytes \*/ )\d+L", r"\g<1>%dL" % len(image), text)
    if n != 1:
        raise SystemExit("kv-workspace.rc: the icon group's size field was not found")
    with open(rc, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
