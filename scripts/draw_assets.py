#!/usr/bin/env python3
"""Draws the wallet's two pictures with the standard library only:

  assets/lumora_protocol_full.png  the About dialog's logo: the mark beside
                                   the words LUMORA PROTOCOL
  assets/lumora_protocol_mark.ico  the window icon: the mark at 16, 32, 48
                                   and 256 pixels (PNG images inside an ICO)
  assets/lumora_protocol_mark.png  the desktop menu's icon of the installed
                                   package: the mark at 256 pixels

Run it from anywhere: python3 scripts/draw_assets.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CYAN = (34, 211, 238)
SKY = (56, 189, 248)
PURPLE = (124, 58, 237)
PINK = (217, 70, 239)
NIGHT = (7, 26, 58)
WHITE = (255, 255, 255)
ICE = (186, 230, 253)

FONT = {
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
}


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


class Canvas:
    """RGBA floats; painting blends a colour over what is there."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, colour, alpha):
        if alpha <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        p = self.px[y * self.width + x]
        out_a = alpha + p[3] * (1 - alpha)
        for i in range(3):
            p[i] = (colour[i] * alpha + p[i] * p[3] * (1 - alpha)) / out_a if out_a > 0 else 0
        p[3] = out_a

    def shrink(self, factor):
        """Averages factor x factor blocks (the supersampled drawing's last step)."""
        small = Canvas(self.width // factor, self.height // factor)
        n = factor * factor
        for y in range(small.height):
            for x in range(small.width):
                acc = [0.0, 0.0, 0.0, 0.0]
                for dy in range(factor):
                    row = (y * factor + dy) * self.width + x * factor
                    for dx in range(factor):
                        p = self.px[row + dx]
                        for i in range(3):
                            acc[i] += p[i] * p[3]
                        acc[3] += p[3]
                q = small.px[y * small.width + x]
                if acc[3] > 0:
                    for i in range(3):
                        q[i] = acc[i] / acc[3]
                q[3] = acc[3] / n
        return small

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                p = self.px[y * self.width + x]
                rows.extend(int(round(max(0, min(255, v)))) for v in p[:3])
                rows.append(int(round(max(0.0, min(1.0, p[3])) * 255)))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
                + chunk(b"IEND", b""))


def draw_mark(canvas, cx, cy, r):
    """A ring lit from cyan to purple around a night disc, an L of light in
    it, and a small moon on an orbit across the ring."""
    x0, x1 = int(cx - r * 1.25), int(cx + r * 1.25) + 1
    y0, y1 = int(cy - r * 1.25), int(cy + r * 1.25) + 1
    for y in range(y0, y1):
        for x in range(x0, x1):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            d = math.hypot(dx, dy)
            angle = (math.atan2(dy, dx) + math.pi) / (2 * math.pi)
            if d <= r:
                ring = mix(CYAN, PURPLE, 0.5 + 0.5 * math.sin(angle * 2 * math.pi + 0.6))
                canvas.blend(x, y, ring, 1.0)
            if d <= r * 0.78:
                canvas.blend(x, y, mix(NIGHT, PURPLE, 0.35 * (1 - d / (r * 0.78))), 1.0)
            # The orbit: a thin tilted ellipse crossing the ring.
            ex = (dx * math.cos(-0.5) - dy * math.sin(-0.5)) / (r * 1.18)
            ey = (dx * math.sin(-0.5) + dy * math.cos(-0.5)) / (r * 0.42)
            e = abs(math.hypot(ex, ey) - 1.0)
            if e < 0.035 and not (d < r * 0.78 and ey < 0):
                canvas.blend(x, y, ICE, 0.85 * (1 - e / 0.035))
    # The L, built from two bars.
    bar = r * 0.16
    lx, top, bottom = cx - r * 0.30, cy - r * 0.42, cy + r * 0.40
    for y in range(int(top), int(bottom) + 1):
        for x in range(int(lx), int(lx + bar) + 1):
            canvas.blend(x, y, mix(WHITE, CYAN, (y - top) / (bottom - top)), 1.0)
    for y in range(int(bottom - bar), int(bottom) + 1):
        for x in range(int(lx), int(cx + r * 0.34) + 1):
            canvas.blend(x, y, mix(CYAN, SKY, (x - lx) / (r * 0.64)), 1.0)
    # The moon on the orbit.
    mx, my = cx + r * 1.02, cy - r * 0.52
    for y in range(int(my - r * 0.2), int(my + r * 0.2) + 1):
        for x in range(int(mx - r * 0.2), int(mx + r * 0.2) + 1):
            d = math.hypot(x + 0.5 - mx, y + 0.5 - my)
            if d <= r * 0.13:
                canvas.blend(x, y, mix(WHITE, PINK, d / (r * 0.13)), 1.0)


def draw_text(canvas, text, x, y, scale, top, bottom, spacing):
    for ch in text:
        if ch == " ":
            x += 3 * scale
            continue
        rows = FONT[ch]
        for row, bits in enumerate(rows):
            colour = mix(top, bottom, row / (len(rows) - 1))
            for col, bit in enumerate(bits):
                if bit == "1":
                    for yy in range(y + row * scale, y + (row + 1) * scale):
                        for xx in range(x + col * scale, x + (col + 1) * scale):
                            canvas.blend(xx, yy, colour, 1.0)
        x += (5 + spacing) * scale


def full_logo():
    s = 2  # supersampling
    c = Canvas(600 * s, 300 * s)
    draw_mark(c, 150 * s, 150 * s, 100 * s)
    draw_text(c, "LUMORA", 300 * s, 92 * s, 8 * s, WHITE, CYAN, 1)
    draw_text(c, "PROTOCOL", 302 * s, 172 * s, 4 * s, ICE, SKY, 1)
    for x in range(300 * s, 584 * s):  # an underline fading from pink to purple
        for y in range(160 * s, 163 * s):
            c.blend(x, y, mix(PINK, PURPLE, (x - 300 * s) / (284 * s)), 1.0)
    return c.shrink(s)


def mark(size):
    s = 4 if size <= 64 else 2
    c = Canvas(size * s, size * s)
    draw_mark(c, size * s * 0.47, size * s * 0.53, size * s * 0.38)
    return c.shrink(s)


def ico(images):
    """An icon file whose entries are PNG images (sizes up to 256)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return header + entries + blobs


def main():
    out = os.path.join(ROOT, "assets")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "lumora_protocol_full.png"), "wb") as f:
        f.write(full_logo().png())
    with open(os.path.join(out, "lumora_protocol_mark.ico"), "wb") as f:
        f.write(ico([(size, mark(size).png()) for size in (16, 32, 48, 256)]))
    with open(os.path.join(out, "lumora_protocol_mark.png"), "wb") as f:
        f.write(mark(256).png())


if __name__ == "__main__":
    main()
