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

def tip(kind, dark):
    w = h = 120
    accent = [(96, 140, 220), (220, 120, 96), (110, 180, 130)][kind]
    soft = tuple(min(255, a + 90) for a in accent) if not dark else tuple(a // 2 for a in accent)
    def pixel(x, y):
        a = disc(x, y, 60, 60, 52)
        col = soft
        if kind == 0:  # a speech bubble with three sound dots
            inner = max(disc(x, y, 40, 58, 7), disc(x, y, 60, 58, 7), disc(x, y, 80, 58, 7))
            col = blend(col, accent, inner)
        elif kind == 1:  # lines of text with one struck through
            for row, cut in ((38, False), (58, True), (78, False)):
                if 26 <= x <= 94 and abs(y - row) <= 3:
                    col = blend(col, accent, 0.9)
                if cut and 20 <= x <= 100 and abs((y - row) - (x - 60) * 0.25) <= 1.2:
                    col = (200, 40, 40)
        else:  # a pencil stroke over a line
            if 26 <= x <= 94 and abs(y - 76) <= 3:
                col = blend(col, accent, 0.9)
            if abs((y - 76) + (x - 40) * 0.9) <= 4 and 40 <= x <= 84:
                col = blend(col, accent, 1.0)
        return (*col, int(255 * a))
    return w, h, pixel

out = sys.argv[1]
for dark in (False, True):
    png(f"{out}/Home/hotkeys-{'dark' if dark else 'light'}.png", *hotkeys(dark))
    for kind, name in enumerate(("speak-anywhere", "filler-words", "edit-with-voice")):
        png(f"{out}/Illustrations/Home/{name}-{'dark' if dark else 'light'}.png", *tip(kind, dark))
png(f"{out}/Illustrations/Home/home-carousel-bg.png", *carousel_bg())
