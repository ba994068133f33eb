# Original pictures for the entry pages (onboarding artwork column and its practice card), drawn
# pixel by pixel (no image library needed), at twice the size the pages show them:
#   python3 src/Views/Onboarding/pictures.py src/Views/Shared/Controls/WinUI/assets
import math, os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Shared"))
from picture_drawing import png, blend, disc, rounded  # noqa: E402

CARD_W, CARD_H = 1016, 1280      # the artwork card, 508 x 640
FRAME_W, FRAME_H = 880, 640      # the hotkey frame, 440 x 320
KEY_X, KEY_Y, KEY_W, KEY_H = 98, 450, 198, 192   # the default key inside the frame (99 x 96 at 49, 225)


def box(x, y, x0, y0, x1, y1, r):
    if x < x0 - 1 or x > x1 + 1 or y < y0 - 1 or y > y1 + 1:
        return 0.0
    return rounded(x - x0, y - y0, x1 - x0, y1 - y0, r)


def segment(x, y, ax, ay, bx, by, width):
    # Coverage of a stroke with round ends from (ax, ay) to (bx, by).
    px, py, dx, dy = x + 0.5 - ax, y + 0.5 - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy or 1)))
    return max(0.0, min(1.0, width / 2 - math.hypot(px - t * dx, py - t * dy) + 0.5))


def gradient(x, y, w, h, a, b):
    return blend(a, b, (x / w) * 0.35 + (y / h) * 0.65)


def background(top, bottom, blobs):
    def pixel(x, y):
        c = gradient(x, y, CARD_W, CARD_H, top, bottom)
        for cx, cy, r, tint, alpha in blobs:
            if abs(x - cx) < r + 80 and abs(y - cy) < r + 80:
                d = math.hypot(x - cx, y - cy)
                c = blend(c, tint, alpha * max(0.0, min(1.0, (r + 60 - d) / 120)))
        return (*c, int(255 * rounded(x, y, CARD_W, CARD_H, 72)))
    return CARD_W, CARD_H, pixel


def first_background():
    return background((226, 222, 252), (252, 229, 214),
                      [(820, 200, 190, (255, 206, 186), 0.7), (150, 1110, 230, (201, 192, 250), 0.6),
                       (880, 1040, 120, (255, 240, 200), 0.5)])


def second_background():
    return background((214, 240, 236), (222, 228, 252),
                      [(180, 220, 200, (190, 232, 214), 0.7), (860, 1120, 240, (204, 210, 250), 0.6),
                       (900, 420, 110, (236, 250, 220), 0.5)])


def languages():
    _, _, base = background((236, 228, 252), (214, 236, 248),
                            [(840, 180, 170, (250, 214, 232), 0.6), (160, 1140, 220, (196, 222, 250), 0.6)])
    # Three speech bubbles of written lines, each in its own colour, around a globe.
    bubbles = [((120, 220, 700, 440), (107, 78, 255), [420, 320]),
               ((316, 540, 896, 760), (38, 150, 130), [380, 460]),
               ((120, 860, 700, 1080), (230, 110, 80), [440, 300])]

    def pixel(x, y):
        c = list(base(x, y))
        rgb = tuple(c[:3])
        for (x0, y0, x1, y1), ink, lines in bubbles:
            shadow = box(x, y - 14, x0, y0, x1, y1, 56)
            if shadow:
                rgb = blend(rgb, (170, 160, 210), 0.25 * shadow)
            cover = box(x, y, x0, y0, x1, y1, 56)
            left = ink != (38, 150, 130)
            tail = max(segment(x, y, x0 + 110, y1 - 40, x0 + 70, y1 + 36, 34 - 10 * t) for t in (0, 1)) if left \
                else max(segment(x, y, x1 - 110, y1 - 40, x1 - 70, y1 + 36, 34 - 10 * t) for t in (0, 1))
            cover = max(cover, tail)
            if cover:
                rgb = blend(rgb, (255, 255, 255), cover)
                dot = disc(x, y, x0 + 100, (y0 + y1) / 2, 44)
                if dot:
                    rgb = blend(rgb, ink, dot)
                for n, length in enumerate(lines):
                    ly = y0 + 76 + n * 68
                    bar = box(x, y, x0 + 180, ly, min(x0 + 180 + length, x1 - 64), ly + 28, 14)
                    if bar:
                        rgb = blend(rgb, blend(ink, (255, 255, 255), 0.15 + 0.35 * n), bar)
        return (*rgb, c[3])
    return CARD_W, CARD_H, pixel


def letter_strokes(x0, y0, size):
    # "Alt" as strokes, in a box whose lower-left corner is (x0, y0 + size).
    s = size
    a = [(x0, y0 + s, x0 + 0.32 * s, y0), (x0 + 0.32 * s, y0, x0 + 0.64 * s, y0 + s),
         (x0 + 0.13 * s, y0 + 0.62 * s, x0 + 0.51 * s, y0 + 0.62 * s)]
    l = [(x0 + 0.86 * s, y0 - 0.05 * s, x0 + 0.86 * s, y0 + s)]
    t = [(x0 + 1.14 * s, y0 + 0.08 * s, x0 + 1.14 * s, y0 + 0.92 * s),
         (x0 + 1.14 * s, y0 + 0.92 * s, x0 + 1.3 * s, y0 + s),
         (x0 + 1.0 * s, y0 + 0.3 * s, x0 + 1.3 * s, y0 + 0.3 * s)]
    return a + l + t


def key_face(x, y, x0, y0, w, h, face, rim, ink, label):
    c = None
    rim_cover = box(x, y, x0, y0, x0 + w, y0 + h, 28)
    if rim_cover:
        c = (rim, rim_cover)
        top = box(x, y, x0 + 10, y0 + 8, x0 + w - 10, y0 + h - 26, 22)
        if top:
            c = (blend(rim, face, top), rim_cover)
            if label:
                ink_cover = max(segment(x, y, *s, 11) for s in label)
                if ink_cover:
                    c = (blend(c[0], ink, ink_cover), rim_cover)
    return c


def keyboard():
    label = letter_strokes(KEY_X + 44, KEY_Y + 52, 62)
    # Rows of keys climbing out of the frame, the default key at the lower left.
    keys = []
    for row in range(4):
        y0 = KEY_Y - (3 - row) * 214 + (0 if row == 3 else 0)
        for col in range(6):
            x0 = KEY_X + col * 214 - (row % 2) * 90
            if row == 3 and col == 0:
                continue
            keys.append((x0, y0, KEY_W, KEY_H))
    space = (KEY_X + 214, KEY_Y, FRAME_W + 200, KEY_H)

    def pixel(x, y):
        c = blend((236, 238, 246), (214, 218, 236), y / FRAME_H)
        for x0, y0, w, h in keys + [space]:
            k = key_face(x, y, x0, y0, w - (0 if (x0, y0) != space[:2] else 0), h,
                         (250, 250, 253), (196, 200, 216), None, None)
            if k:
                c = blend(c, k[0], k[1])
        k = key_face(x, y, KEY_X, KEY_Y, KEY_W, KEY_H, (255, 255, 255), (170, 160, 220), (70, 64, 100), label)
        if k:
            c = blend(c, k[0], k[1])
        return (*c, int(255 * rounded(x, y, FRAME_W, FRAME_H, 72)))
    return FRAME_W, FRAME_H, pixel


def key_pressed():
    label = letter_strokes(44, 60, 62)

    def pixel(x, y):
        # Pressed: the key sits lower, in the accent colour, with a soft glow around it.
        glow = 0.5 * box(x, y, 0, 4, KEY_W, KEY_H, 36)
        k = key_face(x, y, 4, 12, KEY_W - 8, KEY_H - 16, (137, 112, 255), (96, 70, 220), (255, 255, 255), label)
        if k:
            c = blend((170, 150, 255), k[0], k[1])
            return (*c, int(255 * max(k[1], glow)))
        return (170, 150, 255, int(255 * glow * 0.5))
    return KEY_W, KEY_H, pixel


AVATAR = """<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80" viewBox="0 0 80 80">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#CFC6FF"/>
      <stop offset="1" stop-color="#FFD9C7"/>
    </linearGradient>
    <clipPath id="round"><circle cx="40" cy="40" r="40"/></clipPath>
  </defs>
  <g clip-path="url(#round)">
    <rect width="80" height="80" fill="url(#sky)"/>
    <path d="M12 84 C14 62 26 54 40 54 C54 54 66 62 68 84 Z" fill="#5B4FC4"/>
    <path d="M33 50 H47 V58 C47 62 33 62 33 58 Z" fill="#E9B18F"/>
    <circle cx="40" cy="36" r="15" fill="#F2C3A2"/>
    <path d="M24 35 C23 20 33 15 41 16 C51 16 58 23 56 35 C53 27 46 24 38 25 C32 26 27 29 24 35 Z" fill="#3B2D4F"/>
    <circle cx="34.5" cy="37" r="1.6" fill="#3B2D4F"/>
    <circle cx="45.5" cy="37" r="1.6" fill="#3B2D4F"/>
    <path d="M35.5 43 C38 45.5 42 45.5 44.5 43" fill="none" stroke="#B0654A" stroke-width="1.6" stroke-linecap="round"/>
  </g>
</svg>
"""

SPARKLE = """<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">
  <path d="M8 1 C8.6 5.4 9.6 6.6 14 7.5 C9.6 8.4 8.6 9.6 8 14 C7.4 9.6 6.4 8.4 2 7.5 C6.4 6.6 7.4 5.4 8 1 Z" fill="#FFB020"/>
  <path d="M15 11.5 C15.3 13.6 15.9 14.2 18 14.5 C15.9 14.8 15.3 15.4 15 17.5 C14.7 15.4 14.1 14.8 12 14.5 C14.1 14.2 14.7 13.6 15 11.5 Z" fill="#8A6CFF"/>
</svg>
"""


def main():
    args = sys.argv[1:]
    if any(a in ("-h", "--help") for a in args):
        print("usage: pictures.py [assets folder]   (default: src/Views/Shared/Controls/WinUI/assets)\n"
              "Writes the onboarding pictures (Illustrations/Onboarding) and the sparkle icon (Icons/Status).")
        return 0
    if len(args) > 1 or any(a.startswith("-") for a in args):
        print(f"pictures.py: did not understand {' '.join(args)} (try --help)", file=sys.stderr)
        return 2
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Shared",
                                               "Controls", "WinUI", "assets")
    folder = os.path.join(root, "Illustrations", "Onboarding")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.join(root, "Icons", "Status"), exist_ok=True)
    for name, draw in (("onboarding-bg-1.png", first_background), ("onboarding-bg-2.png", second_background),
                       ("languages.png", languages), ("onboarding-alt.png", keyboard),
                       ("alt-selected.png", key_pressed)):
        w, h, pixel = draw()
        png(os.path.join(folder, name), w, h, pixel)
    with open(os.path.join(folder, "avatar.svg"), "w") as f:
        f.write(AVATAR)
    with open(os.path.join(root, "Icons", "Status", "sparkle.svg"), "w") as f:
        f.write(SPARKLE)
    return 0


if __name__ == "__main__":
    sys.exit(main())
