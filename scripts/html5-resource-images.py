#!/usr/bin/env python3
"""Writes the two binary support files of Resources/Html5: fullscreen.png and flashfox.swf."""
import os
import struct
import zlib

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'Resources', 'Html5')


def fullscreen_png():
    """16x16 RGBA: four white corner marks on a transparent ground."""
    size = 16

    def lit(x, y):
        for cx, cy in ((1, 1), (14, 1), (1, 14), (14, 14)):
            dx = 1 if cx == 1 else -1
            dy = 1 if cy == 1 else -1
            for t in range(2):
                for i in range(5):
                    if (x, y) in ((cx + dx * i, cy + dy * t), (cx + dx * t, cy + dy * i)):
                        return True
        return False

    raw = b''.join(b'\x00' + b''.join(b'\xff' * 4 if lit(x, y) else b'\x00' * 4 for x in range(size))
                   for y in range(size))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def flashfox_swf():
    """An uncompressed SWF 10 movie of one empty black frame, 320x240 at 25 fps."""
    nbits = 15
    bits = format(nbits, '05b') + ''.join(format(v, '0%db' % nbits) for v in (0, 320 * 20, 0, 240 * 20))
    bits += '0' * (-len(bits) % 8)
    frame = int(bits, 2).to_bytes(len(bits) // 8, 'big')

    def tag(code, data=b''):
        return struct.pack('<H', (code << 6) | len(data)) + data

    body = frame + struct.pack('<HH', 25 << 8, 1)
    body += tag(69, struct.pack('<I', 0))  # FileAttributes
    body += tag(9, b'\x00\x00\x00')  # SetBackgroundColor
    body += tag(1)  # ShowFrame
    body += tag(0)  # End
    return b'FWS' + bytes([10]) + struct.pack('<I', 8 + len(body)) + body


if __name__ == '__main__':
    for name, data in (('fullscreen.png', fullscreen_png()), ('flashfox.swf', flashfox_swf())):
        with open(os.path.join(FOLDER, name), 'wb') as out:
            out.write(data)
