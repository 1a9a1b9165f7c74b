#!/usr/bin/env python3
"""Draws the text-voucher logo: a receipt with a zig-zag tear edge and a tick mark on it.
Writes a 195 x 195, 1 bit per pixel Windows bitmap (5,522 bytes) to the path given."""
import struct
import sys

SIZE = 195


def inside_receipt(x, y):
    # Paper: x 40..154, y 12..182, with a saw-tooth lower edge.
    if not 40 <= x <= 154 or y < 12:
        return False
    tooth = abs(((x - 40) % 16) - 8)
    return y <= 174 + tooth


def on_outline(x, y):
    return inside_receipt(x, y) and not all(
        inside_receipt(x + dx, y + dy) for dx in (-3, 0, 3) for dy in (-3, 0, 3))


def on_tick(x, y):
    # Two thick strokes: (62,100)->(88,128) and (88,128)->(134,62).
    def near(ax, ay, bx, by, width):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / float(vx * vx + vy * vy)))
        px, py = ax + t * vx, ay + t * vy
        return (x - px) ** 2 + (y - py) ** 2 <= width * width
    return near(62, 100, 88, 128, 7) or near(88, 128, 134, 62, 7)


def on_text_rule(x, y):
    # Three short "printed" rules at the foot of the receipt.
    return 58 <= x <= 136 and any(r <= y <= r + 3 for r in (144, 154)) or (58 <= x <= 100 and 164 <= y <= 167)


def black(x, y):
    return on_outline(x, y) or on_tick(x, y) or on_text_rule(x, y)


def main(path):
    stride = ((SIZE + 31) // 32) * 4
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        row = bytearray(stride)
        for x in range(SIZE):
            if not black(x, y):  # palette index 1 = white
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    palette = struct.pack("<BBBBBBBB", 0, 0, 0, 0, 255, 255, 255, 0)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 1, 0, len(pixels), 3780, 3780, 2, 2)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    data = header + info + palette + pixels
    assert len(data) == 5522, len(data)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "VezovoLogo.bmp")
