#!/usr/bin/env python3
"""Turn the text art in art/ into the program's pictures.

    make_pictures.py            write speaker.bmp, clock.bmp, floppy.bmp, tiklor.ico and
                                icons/<N>/tiklor.png next to this script
    make_pictures.py --check    regenerate in memory and fail if any file differs
    make_pictures.py --preview OUT.png
                                write every picture enlarged 8 times into one PNG to look at

Each art file has a legend (a character, a space, a colour name) and then one line of
characters per pixel row. The button pictures are 16-colour, uncompressed, bottom-up BMPs
whose bottom-left pixel names the transparent colour; the strips get their disabled image
drawn here from the normal one. The icon is an ICO with 32 x 32 and 16 x 16 16-colour images
and AND masks. Standard library only, so that any Python 3 can rebuild them.
"""

import argparse
import pathlib
import struct
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent

# The 16-colour palette in the order a 4-bit Windows bitmap uses.
PALETTE = [
    ("black", (0x00, 0x00, 0x00)),
    ("maroon", (0x80, 0x00, 0x00)),
    ("green", (0x00, 0x80, 0x00)),
    ("olive", (0x80, 0x80, 0x00)),
    ("navy", (0x00, 0x00, 0x80)),
    ("purple", (0x80, 0x00, 0x80)),
    ("teal", (0x00, 0x80, 0x80)),
    ("silver", (0xC0, 0xC0, 0xC0)),
    ("grey", (0x80, 0x80, 0x80)),
    ("red", (0xFF, 0x00, 0x00)),
    ("lime", (0x00, 0xFF, 0x00)),
    ("yellow", (0xFF, 0xFF, 0x00)),
    ("blue", (0x00, 0x00, 0xFF)),
    ("magenta", (0xFF, 0x00, 0xFF)),
    ("aqua", (0x00, 0xFF, 0xFF)),
    ("white", (0xFF, 0xFF, 0xFF)),
]
INDEX = {name: i for i, (name, _) in enumerate(PALETTE)}
TRANSPARENT = -1  # only in icon art: a pixel the icon's mask hides

# (output, art file, images in the strip, background colour)
BUTTON_PICTURES = [
    ("speaker.bmp", "speaker.txt", 1, "magenta"),
    ("clock.bmp", "clock.txt", 2, "olive"),
    ("floppy.bmp", "floppy.txt", 2, "olive"),
]
ICON_ART = ["tiklor32.txt", "tiklor16.txt"]  # largest first, as icon files usually are
PNG_SIZES = [16, 32, 64, 128]


class ArtError(Exception):
    pass


def read_art(path):
    """Return the picture as a list of rows of palette indices (or TRANSPARENT)."""
    legend = {}
    rows = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.rstrip()
        if not line or line.startswith("#"):
            continue
        if len(line) > 2 and line[1] == " " and not rows:
            char, name = line[0], line[2:].strip()
            if name == "transparent":
                legend[char] = TRANSPARENT
            elif name in INDEX:
                legend[char] = INDEX[name]
            else:
                raise ArtError(f"{path.name}:{number}: unknown colour {name!r}")
            continue
        try:
            rows.append([legend[c] for c in line])
        except KeyError as error:
            raise ArtError(f"{path.name}:{number}: {error.args[0]!r} is not in the legend")
        if len(rows[-1]) != len(rows[0]):
            raise ArtError(f"{path.name}:{number}: row of {len(line)} pixels, "
                           f"expected {len(rows[0])}")
    if not rows:
        raise ArtError(f"{path.name}: no pixel rows")
    return rows


def is_ink(index):
    """Dark enough to show in the embossed image; light parts vanish into the button face."""
    r, g, b = PALETTE[index][1]
    return 299 * r + 587 * g + 114 * b < 160 * 1000


def embossed(image, background):
    """The disabled look: the picture's dark lines in grey over a white copy of them shifted
    one pixel right and down, on the background colour."""
    height, width = len(image), len(image[0])
    ink = [(x, y) for y in range(height) for x in range(width)
           if image[y][x] != background and is_ink(image[y][x])]
    result = [[background] * width for _ in range(height)]
    for x, y in ink:
        if x + 1 < width and y + 1 < height:
            result[y + 1][x + 1] = INDEX["white"]
    for x, y in ink:
        result[y][x] = INDEX["grey"]
    return result


def side_by_side(images):
    return [sum((image[y] for image in images), []) for y in range(len(images[0]))]


def packed_4bit_rows(image):
    """Pixel rows bottom-up, two pixels a byte (high nibble first), each padded to 4 bytes."""
    data = bytearray()
    for row in reversed(image):
        line = bytearray()
        for x in range(0, len(row), 2):
            high = row[x]
            low = row[x + 1] if x + 1 < len(row) else 0
            line.append(high << 4 | low)
        line.extend(b"\0" * (-len(line) % 4))
        data += line
    return bytes(data)


def mask_rows(image):
    """The icon's AND mask: 1 bit a pixel, set where the pixel is transparent, bottom-up,
    each row padded to 4 bytes."""
    data = bytearray()
    for row in reversed(image):
        line = bytearray((len(row) + 7) // 8)
        for x, pixel in enumerate(row):
            if pixel == TRANSPARENT:
                line[x // 8] |= 0x80 >> (x % 8)
        line.extend(b"\0" * (-len(line) % 4))
        data += line
    return bytes(data)


def palette_bytes():
    return b"".join(struct.pack("<4B", b, g, r, 0) for _, (r, g, b) in PALETTE)


PIXELS_PER_METRE_96_DPI = 3780


def info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size,
                       PIXELS_PER_METRE_96_DPI, PIXELS_PER_METRE_96_DPI, 16, 0)


def bmp_bytes(image):
    height, width = len(image), len(image[0])
    pixels = packed_4bit_rows(image)
    offset = 14 + 40 + 16 * 4
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return file_header + info_header(width, height, len(pixels)) + palette_bytes() + pixels


def ico_bytes(images):
    entries = []
    bodies = []
    offset = 6 + 16 * len(images)
    for image in images:
        height, width = len(image), len(image[0])
        # Under the mask the colour pixels are black, so that drawing the colour image
        # with XOR after the mask's AND leaves the screen untouched there.
        colours = [[0 if p == TRANSPARENT else p for p in row] for row in image]
        bits = packed_4bit_rows(colours) + mask_rows(image)
        # In an icon the header's height covers the colour image and the mask together.
        body = info_header(width, 2 * height, len(bits)) + palette_bytes() + bits
        entries.append(struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4,
                                   len(body), offset))
        bodies.append(body)
        offset += len(body)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(bodies)


def rgba_rows(image, scale=1):
    rows = []
    for row in image:
        line = bytearray()
        for pixel in row:
            if pixel == TRANSPARENT:
                line += bytes(4) * scale
            else:
                line += bytes(PALETTE[pixel][1] + (255,)) * scale
        rows.extend([bytes(line)] * scale)
    return rows


def png_bytes(rows, width):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def scaled_nearest(image, size):
    source = len(image)
    return [[image[y * source // size][x * source // size] for x in range(size)]
            for y in range(size)]


def icon_for_size(icons, size):
    """The hand-drawn image of that size, else the best one scaled by nearest neighbour:
    the largest that divides the size evenly, so that no pixel row is doubled alone."""
    by_size = {len(image): image for image in icons}
    if size in by_size:
        return by_size[size]
    even = [s for s in by_size if size % s == 0]
    return scaled_nearest(by_size[max(even) if even else max(by_size)], size)


def generate():
    """Every output file, as {relative path: bytes}."""
    files = {}
    art = HERE / "art"
    for output, source, count, background in BUTTON_PICTURES:
        normal = read_art(art / source)
        bg = INDEX[background]
        if normal[-1][0] != bg:
            raise ArtError(f"{source}: the bottom-left pixel must be the {background} background")
        images = [normal] + [embossed(normal, bg)] * (count - 1)
        files[output] = bmp_bytes(side_by_side(images))
    icons = [read_art(art / source) for source in ICON_ART]
    for icon, source in zip(icons, ICON_ART):
        if len(icon) != len(icon[0]):
            raise ArtError(f"{source}: an icon image must be square")
    files["tiklor.ico"] = ico_bytes(icons)
    for size in PNG_SIZES:
        files[f"icons/{size}/tiklor.png"] = png_bytes(rgba_rows(icon_for_size(icons, size)),
                                                      size)
    return files


def png_pixels(data):
    """IHDR and the inflated image data: two PNGs with equal pixels compare equal even when
    another zlib build compressed them differently."""
    position, header, idat = 8, b"", b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    return header, zlib.decompress(idat)


def same(path, expected):
    if not path.exists():
        return False
    actual = path.read_bytes()
    if path.suffix == ".png":
        try:
            return png_pixels(actual) == png_pixels(expected)
        except (struct.error, zlib.error):
            return False
    return actual == expected


def preview(files, output):
    """All pictures 8 times enlarged on a light grey sheet, icons on their PNG renderings."""
    scale, gap = 8, 8
    pictures = []
    for name, _, count, _ in BUTTON_PICTURES:
        pictures.append(read_bmp_4bit(files[name]))
    for source in ICON_ART:
        pictures.append(read_art(HERE / "art" / source))
    width = sum(len(p[0]) * scale + gap for p in pictures) + gap
    height = max(len(p) for p in pictures) * scale + 2 * gap
    sheet = [[(0xE0, 0xE0, 0xE0)] * width for _ in range(height)]
    left = gap
    for picture in pictures:
        for y, row in enumerate(picture):
            for x, pixel in enumerate(row):
                if pixel == TRANSPARENT:
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        sheet[gap + y * scale + dy][left + x * scale + dx] = PALETTE[pixel][1]
        left += len(picture[0]) * scale + gap
    rows = [bytes(c for rgb in row for c in rgb + (255,)) for row in sheet]
    output.write_bytes(png_bytes(rows, width))


def read_bmp_4bit(data):
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = ((width + 1) // 2 + 3) // 4 * 4
    rows = []
    for y in range(height):
        line = data[offset + (height - 1 - y) * stride:]
        rows.append([(line[x // 2] >> (4 if x % 2 == 0 else 0)) & 0xF for x in range(width)])
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="fail if the committed files differ from the art")
    parser.add_argument("--preview", type=pathlib.Path, metavar="OUT.png",
                        help="write an enlarged sheet of all pictures")
    args = parser.parse_args()
    try:
        files = generate()
    except (ArtError, OSError) as error:
        print(f"make_pictures: {error}", file=sys.stderr)
        return 2
    if args.preview:
        preview(files, args.preview)
        return 0
    if args.check:
        stale = [name for name, data in files.items() if not same(HERE / name, data)]
        for name in stale:
            print(f"make_pictures: res/{name} differs from its art; run res/make_pictures.py",
                  file=sys.stderr)
        if not stale:
            print(f"make_pictures: {len(files)} files match their art")
        return 1 if stale else 0
    for name, data in files.items():
        path = HERE / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        print(f"wrote res/{name} ({len(data)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
