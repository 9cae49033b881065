#!/usr/bin/env python3
"""A picture of what an Xvfb screen shows, taken from the frame buffer that Xvfb keeps in a file (-fbdir).

    screenshot.py FRAME_BUFFER OUT.png [--timeout SECONDS]

Waits until something other than the black root (Xvfb -br) is on the screen and has kept its place and size
for a second (what it shows may go on changing: a caret blinks, a default button pulses), then writes that
part of the screen, cropped to it, as a PNG. Exits with 1 when nothing is shown
within the time-out. The frame buffer is an XWD image with 32 bits a pixel; only the standard library is used.
"""
import struct
import sys
import time
import zlib


def read_screen(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        raise SystemExit(f"screenshot: {bits_per_pixel} bits a pixel; Xvfb must run with depth 24")
    start = header_size + 12 * ncolors
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line : start + y * bytes_per_line + 4 * width]
        if byte_order == 0:  # least significant byte first: B, G, R, unused
            rows.append(bytes(b for i in range(0, len(line), 4) for b in (line[i + 2], line[i + 1], line[i])))
        else:
            rows.append(bytes(b for i in range(0, len(line), 4) for b in (line[i + 1], line[i + 2], line[i + 3])))
    return width, height, rows


def shown_area(width, rows):
    """The smallest rectangle holding every pixel that is not black, or None."""
    lit = [y for y, row in enumerate(rows) if any(row)]
    if not lit:
        return None
    left, right = width, 0
    for y in lit:
        row = rows[y]
        first = next(i for i in range(0, len(row), 3) if row[i] or row[i + 1] or row[i + 2]) // 3
        last = next(i for i in range(len(row) - 3, -1, -3) if row[i] or row[i + 1] or row[i + 2]) // 3
        left, right = min(left, first), max(right, last)
    return left, lit[0], right + 1, lit[-1] + 1


def write_png(path, rows):
    height, width = len(rows), len(rows[0]) // 3

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    frame_buffer, out = sys.argv[1], sys.argv[2]
    timeout = float(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--timeout" else 60.0
    deadline = time.monotonic() + timeout
    previous, since = None, time.monotonic()
    while time.monotonic() < deadline:
        width, _, rows = read_screen(frame_buffer)
        area = shown_area(width, rows)
        if area is None or area != previous:
            previous, since = area, time.monotonic()
        elif time.monotonic() - since >= 1.0:
            left, top, right, bottom = area
            write_png(out, [row[3 * left : 3 * right] for row in rows[top:bottom]])
            print(f"{right - left}x{bottom - top}")
            return 0
        time.sleep(0.25)
    print("screenshot: nothing was shown on the screen", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
