# Simple original pictures for the Tone page, drawn pixel by pixel (no image library needed):
#   python3 src/Views/Tone/pictures.py src/Views/Shared/Controls/WinUI/assets
import math, os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Shared"))
from picture_drawing import png, blend, disc, rounded  # noqa: E402


def banner(dark):
    # A soft card with sound waves drifting to the right, under the text on the left.
    w, h = 720, 160
    base = (33, 36, 44) if dark else (244, 241, 236)
    tint = (72, 84, 118) if dark else (226, 214, 196)
    wave = (98, 116, 160) if dark else (206, 186, 158)
    def pixel(x, y):
        c = base
        for cx, cy, r in ((640, 10, 120), (700, 150, 80)):
            c = blend(c, tint, 0.6 * disc(x, y, cx, cy, r))
        if x > 420:
            for k in range(4):
                amp = 14 + 6 * k
                yy = 80 + amp * math.sin((x - 420) / (22 + 4 * k) + k)
                c = blend(c, wave, max(0.0, 1.0 - abs(y - yy) / 1.6) * 0.55)
        return (*c, int(255 * rounded(x, y, w, h, 18)))
    return w, h, pixel

def edge():
    # A browser: a round blue and green swirl.
    w = h = 64
    def pixel(x, y):
        a = disc(x, y, 32, 32, 28)
        t = math.atan2(y - 32, x - 32)
        c = blend((30, 120, 210), (60, 190, 120), (math.sin(t * 1.0) + 1) / 2)
        hole = disc(x, y, 38, 30, 10)
        c = blend(c, (240, 246, 250), hole)
        return (*c, int(255 * a))
    return w, h, pixel

def mail():
    # An envelope on white.
    w = h = 64
    def pixel(x, y):
        inside = 8 <= x <= 56 and 16 <= y <= 48
        c = (255, 255, 255)
        if inside:
            c = (248, 248, 248)
            fold = abs((y - 16) - abs(x - 32) * 0.9)
            if fold < 2.5:
                c = (214, 64, 52)
            if x <= 11 or x >= 53:
                c = (66, 120, 220)
        return (*c, 255 if inside else 0)
    return w, h, pixel

out = sys.argv[1]
for dark in (False, True):
    png(f"{out}/Illustrations/Tone/tone-banner-{'dark' if dark else 'light'}.png", *banner(dark))
png(f"{out}/Icons/Brands/msedge.png", *edge())
png(f"{out}/Icons/Brands/gmail.png", *mail())
