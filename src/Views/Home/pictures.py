# Simple original pictures for the Home page, drawn pixel by pixel (no image library needed):
#   python3 src/Views/Home/pictures.py src/Views/Shared/Controls/WinUI/assets
import math, os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Shared"))
from picture_drawing import png, blend, disc, rounded  # noqa: E402


def hotkeys(dark):
    w, h = 400, 150
    base = (30, 34, 40) if dark else (246, 247, 249)
    tint = (70, 90, 120) if dark else (208, 222, 240)
    def pixel(x, y):
        c = base
        for cx, cy, r in ((330, 30, 70), (380, 120, 50)):
            c = blend(c, tint, 0.55 * disc(x, y, cx, cy, r))
        return (*c, int(255 * rounded(x, y, w, h, 22)))
    return w, h, pixel

def carousel_bg():
    w, h = 400, 150
    def pixel(x, y):
        t = x / w
        c = (int(200 + 40 * t), int(215 + 20 * math.sin(y / 30)), 240)
        return (*c, int(255 * rounded(x, y, w, h, 22)))
    return w, h, pixel

def palette(dark):
    # Card, ink bars, soft tint and accent of the tip illustrations.
    if dark:
        return (44, 48, 56), (92, 100, 112), (52, 74, 86), (69, 122, 142)
    return (255, 255, 255), (200, 206, 214), (220, 234, 238), (111, 161, 173)

def rect(x, y, x0, y0, x1, y1, r):
    # Coverage of a rounded rectangle placed at (x0, y0)-(x1, y1).
    if x < x0 - 1 or x > x1 + 1 or y < y0 - 1 or y > y1 + 1:
        return 0.0
    return rounded(x - x0, y - y0, x1 - x0, y1 - y0, r)

def speak_anywhere(dark):
    # Three application windows along the top, each with a line of dictated text and a sound
    # wave, and a soft wave along the bottom; the middle band stays clear for the title.
    w, h = 332, 138
    card, ink, tint, accent = palette(dark)
    def pixel(x, y):
        c, a = (0, 0, 0), 0.0
        wave = max(0.0, min(1.0, (y - (118 + 8 * math.sin(x / 26))) + 0.5))
        if wave > 0:
            c, a = tint, wave * 0.9
        for i, x0 in enumerate((6, 118, 230)):
            win = rect(x, y, x0, 4, x0 + 96, 58, 10)
            if win > 0:
                col = card
                if 4 <= y - 4 <= 12 and x0 + 8 <= x <= x0 + 88:
                    col = tint
                if abs(y - 30) <= 2.5 and x0 + 12 <= x <= x0 + 12 + (56, 70, 44)[i]:
                    col = blend(col, ink, 1.0)
                bars = [(x0 + 14 + k * 8, (5, 9, 6, 11, 4)[k]) for k in range(5)]
                for bx, bh in bars:
                    if abs(x - bx) <= 2 and abs(y - 46) <= bh / 2:
                        col = blend(col, accent, 1.0)
                c = blend(c, col, win) if a > 0 else col
                a = max(a, win)
        return (*c, int(255 * a))
    return w, h, pixel

def filler_words(dark):
    # The card the filler example is written on, with a microphone at its right end.
    w, h = 339, 126
    card, ink, tint, accent = palette(dark)
    def pixel(x, y):
        c, a = (0, 0, 0), 0.0
        body = rect(x, y, 16, 26, 300, 104, 16)
        if body > 0:
            c, a = card, body
        mic = disc(x, y, 316, 66, 18)
        if mic > 0:
            col = accent
            if rect(x, y, 311, 54, 321, 72, 5) > 0.5 or (abs(y - 78) <= 1.2 and 310 <= x <= 322):
                col = card
            c = blend(c, col, mic) if a > 0 else col
            a = max(a, mic)
        return (*c, int(255 * a))
    return w, h, pixel

def edit_with_voice(dark):
    # The spoken text and its edited form as two chips joined by the voice command's pill.
    w, h = 360, 112
    card, ink, tint, accent = palette(dark)
    def pixel(x, y):
        c, a = (0, 0, 0), 0.0
        for y0, length in ((8, 120), (70, 96)):
            chip = rect(x, y, 12, y0, 200, y0 + 30, 15)
            if chip > 0:
                col = card
                if rect(x, y, 22, y0 + 5, 42, y0 + 25, 4) > 0.5:
                    col = tint
                if abs(y - (y0 + 15)) <= 2.5 and 52 <= x <= 52 + length:
                    col = ink
                c, a = col, max(a, chip)
        pill = rect(x, y, 232, 38, 359, 68, 15)
        if pill > 0:
            c = blend(c, tint, pill) if a > 0 else tint
            a = max(a, pill)
        return (*c, int(255 * a))
    return w, h, pixel

out = sys.argv[1]
for dark in (False, True):
    png(f"{out}/Home/hotkeys-{'dark' if dark else 'light'}.png", *hotkeys(dark))
    theme = "dark" if dark else "light"
    for name, draw in (("speak-anywhere", speak_anywhere), ("filler-words", filler_words),
                       ("edit-with-voice", edit_with_voice)):
        png(f"{out}/Illustrations/Home/{name}-localized-{theme}.png", *draw(dark))
    # The high-contrast slide draws its texts itself; only the first tip keeps a picture.
    png(f"{out}/Illustrations/Home/speak-anywhere{'-dark' if dark else ''}.png", *speak_anywhere(dark))
png(f"{out}/Illustrations/Home/home-carousel-bg.png", *carousel_bg())
