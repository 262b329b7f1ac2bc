"""The greyed credit and the button pictures on light and dark palettes, read off
the screen (run_e2e.sh --checks dark).

The program is started three times, as a user meets it: with Qt's defaults (light),
with Qt's GTK 3 platform theme under GTK_THEME=Adwaita:dark, and with qt6ct's
"darker" colour scheme. Each time the window's pixels are read with xwd once two
reads agree, and two WCAG contrasts are measured on them:

- the credit "by Morvane": the tenth-highest contrast of a pixel of the label
  against the window colour beside it (the fully covered pixels of the text;
  antialiased edges lie between text and window);
- the loudspeaker's outline: the least contrast between a black pixel of the
  picture's art that borders its transparent colour (or its edge) and the button
  face beside it, as shown on the screen.

Light and dark alike, the outline must reach 3 : 1; on each dark palette the
credit at least the light one's figure. A dark set-up whose window is not dark
fails, so a platform theme that did not load cannot pass for one.
"""
import os
import pathlib
import subprocess
import sys
import time

from driver import BEEP_TEST, CLIENT_SIZE, fail, run, wait_until, window_geometry

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "res"))
import make_pictures  # noqa: E402  (the pictures' art and palette)

# Client-area rectangles at 96 DPI: the credit with room for its text to grow, and
# a window pixel beside it.
CREDIT = (8, 150, 64, 18)
WINDOW_BESIDE_CREDIT = (4, 146)
OUTLINE_CONTRAST = 3.0
QT6CT_SCHEME = "/usr/share/qt6ct/colors/darker.conf"


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


def contrast(one, other):
    a, b = sorted((luminance(one), luminance(other)))
    return (b + 0.05) / (a + 0.05)


class Screen:
    """The pixels of one xwd dump of a window (TrueColor, 24 or 32 bits a pixel)."""

    def __init__(self, data):
        field = [int.from_bytes(data[4 * i:4 * i + 4], "big") for i in range(25)]
        header, self.width, self.height = field[0], field[4], field[5]
        byte_order, bits, self.line = field[7], field[11], field[12]
        self.masks = field[14:17]
        colours = field[19]
        self.step = bits // 8
        self.order = "little" if byte_order == 0 else "big"
        self.pixels = data[header + 12 * colours:]

    def rgb(self, x, y):
        at = y * self.line + x * self.step
        value = int.from_bytes(self.pixels[at:at + self.step], self.order)

        def channel(mask):
            shift = (mask & -mask).bit_length() - 1
            return (value & mask) >> shift
        return tuple(channel(mask) for mask in self.masks)


def speaker_art():
    """The loudspeaker as its art file draws it: rows of RGB, None where transparent."""
    rows = make_pictures.read_art(pathlib.Path(HERE, "..", "..", "res", "art", "speaker.txt"))
    transparent = rows[-1][0]
    return [[None if p == transparent else make_pictures.PALETTE[p][1] for p in row]
            for row in rows]


def credit_contrast(screen):
    background = screen.rgb(*WINDOW_BESIDE_CREDIT)
    x0, y0, w, h = CREDIT
    found = sorted((contrast(screen.rgb(x, y), background)
                    for y in range(y0, y0 + h) for x in range(x0, x0 + w)), reverse=True)
    return found[9]


def outline_contrast(screen, button, art):
    """The least contrast of the picture's outline against the face beside it; None where
    the picture is not on the button."""
    bx, by, bw, bh = button
    height, width = len(art), len(art[0])
    black = (0, 0, 0)
    for top in range(by, by + bh - height + 1):
        for left in range(bx, bx + bw - width + 1):
            if all(p is None or p == black or screen.rgb(left + x, top + y) == p
                   for y, row in enumerate(art) for x, p in enumerate(row)):
                break
        else:
            continue
        break
    else:
        return None
    least = None
    for y, row in enumerate(art):
        for x, p in enumerate(row):
            if p != black:
                continue
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    nx, ny = x + dx, y + dy
                    if 0 <= nx < width and 0 <= ny < height and art[ny][nx] is not None:
                        continue
                    c = contrast(screen.rgb(left + x, top + y), screen.rgb(left + nx, top + ny))
                    least = c if least is None else min(least, c)
    return least


class DarkLookChecks:
    def __init__(self, context):
        self.context = context

    def set_ups(self):
        config = os.path.join(self.context.args.work, "qt6ct-config")
        os.makedirs(os.path.join(config, "qt6ct"), exist_ok=True)
        with open(os.path.join(config, "qt6ct", "qt6ct.conf"), "w") as f:
            f.write(f"[Appearance]\ncolor_scheme_path={QT6CT_SCHEME}\ncustom_palette=true\n"
                    "style=Fusion\n")
        return [("light default", {}, False),
                ("GTK 3 theme, Adwaita dark",
                 {"QT_QPA_PLATFORMTHEME": "gtk3", "GTK_THEME": "Adwaita:dark"}, True),
                ("qt6ct, darker", {"QT_QPA_PLATFORMTHEME": "qt6ct", "XDG_CONFIG_HOME": config},
                 True)]

    def look(self, name, extra):
        """The window's pixels under one set-up. Started by hand, not through driver.Program: the
        checks need no accessibility, and under the GTK 3 theme the window is not in the
        accessibility tree."""
        env = self.context.program_env()
        for key in ("QT_QPA_PLATFORMTHEME", "GTK_THEME", "QT_STYLE_OVERRIDE"):
            env.pop(key, None)
        env.update(extra)
        exe = self.context.exe
        log_path = os.path.join(self.context.args.work, f"tiklor-{name.split()[0].lower()}.log")
        with open(log_path, "ab") as log:
            proc = subprocess.Popen([exe], cwd=os.path.dirname(exe), stdout=log,
                                    stderr=subprocess.STDOUT, env=env)
        try:
            def window():
                if proc.poll() is not None:
                    fail(f"{name}: tiklor exited with {proc.returncode}")
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                        str(proc.pid)], capture_output=True, text=True).stdout
                return found.split()[0] if len(found.split()) == 1 else None

            wid = wait_until(f"the window under {name}", window, 30, 0.1)
            size = window_geometry(wid)[2:]
            if size != CLIENT_SIZE:
                fail(f"{name}: the window is {size}, not {CLIENT_SIZE}")
            last = [None]

            def settled():
                data = subprocess.run(["xwd", "-id", wid, "-silent"], capture_output=True,
                                      timeout=10).stdout
                same, last[0] = data == last[0], data
                return same

            time.sleep(0.5)
            wait_until("the window to be painted", settled, 20, 0.3)
            return Screen(last[0])
        finally:
            proc.terminate()
            proc.wait(10)

    def run(self):
        run("xdotool", "mousemove", "0", "0")
        art = speaker_art()
        figures = {}
        for name, extra, dark in self.set_ups():
            screen = self.look(name, extra)
            face = screen.rgb(*WINDOW_BESIDE_CREDIT)
            if (luminance(face) < 0.2) != dark:
                fail(f"{name}: the window colour {face} is not "
                              f"{'dark' if dark else 'light'}")
            credit = credit_contrast(screen)
            outline = outline_contrast(screen, BEEP_TEST, art)
            if outline is None:
                fail(f"{name}: the loudspeaker is not on the Beep test button")
            figures[name] = (credit, outline)
            print(f"e2e: {name}: window {face}, credit {credit:.2f} : 1, "
                  f"loudspeaker outline {outline:.2f} : 1", flush=True)
            if outline < OUTLINE_CONTRAST:
                fail(f"{name}: the loudspeaker's outline stands out {outline:.2f} : 1 "
                              f"from the button face, under {OUTLINE_CONTRAST} : 1")
            light = figures["light default"][0]
            if dark and credit < light:
                fail(f"{name}: the credit stands out {credit:.2f} : 1, less than "
                              f"{light:.2f} : 1 on the light default")
            self.context.ok(f"{name}: credit {credit:.2f} : 1, outline {outline:.2f} : 1")
