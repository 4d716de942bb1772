#!/usr/bin/python3
"""Legibility report: text, QR codes and line art through monoprep and three peers.

Every case is drawn here, then brought to the board by each converter:

  monoprep          monoprep input.png out.png (the defaults)
  ImageMagick       convert input.png -resize 576x455 -background white -gravity
                    center -extent 576x455 -dither FloydSteinberg -monochrome
  Pillow FS         the picture fitted on white by Pillow (Lanczos), convert('1')
  Pillow 128        the same, white from grey level 128 on
  grey              the same in 8-bit grey, for reference only (not a peer)

and read back by tools nobody here wrote:

  text      pages of random words (no sentences, so that OCR cannot guess
            words) in several fonts and sizes of 9 to 16 board pixels, on
            white, grey, coloured, dark and noisy scanned-paper grounds
            (and grey words beside black or light ones, as a dark theme's
            comments beside its text), drawn at 1x, 2x and 3x the board; tesseract reads the board
            enlarged 4x by nearest neighbour; the score is the character
            error rate (edit distance over the length of the words drawn,
            spaces folded)
  QR        codes of versions 10 to 40 (qrencode), fitted to the board;
            zbarimg reads the board enlarged 4x; the score is whether the
            payload comes back
  line art  lines and circles of 1 to 2.5 board pixels drawn at 3x; F1 of the
            black pixels against the ideal (the pixels at least half covered)
            and the number of connected black pieces against the ideal's

With --faces others, the text pages alone, in seven faces that no case above
uses (DejaVu Sans ExtraLight, Condensed, Oblique and Mono, DejaVu Serif
Condensed, Liberation Sans Narrow and Serif Italic), on the same grounds,
sizes and scales: rules tuned on the check's own cases meet these too, or
they were tuned to the faces.

Targets: monoprep's error rate at most the best peer's on every text case;
every QR code that a peer's board gives back, monoprep's gives back; line art
F1 at least 0.95 with at most 1.2x the ideal's pieces. Prints a Markdown table
(and --table FILE), writes a side-by-side picture with --picture FILE (text,
screenshot, scanned page, QR code, photo: monoprep and the peers), exits 1
when a target is missed. Needs tesseract-ocr, zbar-tools, qrencode,
imagemagick, python3-pil, python3-numpy, python3-scipy; fonts-dejavu-core and
fonts-liberation.
"""

import argparse
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont, ImageOps
from scipy import ndimage

W, H = 576, 455
FONTS = "/usr/share/fonts/truetype"
PEERS = ("ImageMagick", "Pillow FS", "Pillow 128")
WHO = ("monoprep",) + PEERS
OCR_SECONDS = 45
SKDATA = "/usr/lib/python3/dist-packages/skimage/data"


def font(name, size):
    return ImageFont.truetype(os.path.join(FONTS, name), size)


def random_words(rng, n):
    """Pronounceable nonsense and odd letter runs: OCR's dictionary cannot help."""
    cons, vows = "bcdfghjklmnprstvwxz", "aeiouy"
    words = []
    for _ in range(n):
        kind = rng.random()
        if kind < 0.6:
            w = "".join(rng.choice(cons) + rng.choice(vows) for _ in range(rng.randint(1, 4)))
        elif kind < 0.85:
            w = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 7)))
        else:
            w = str(rng.randint(0, 99999))
        if rng.random() < 0.2:
            w = w.capitalize()
        words.append(w)
    return words


def text_page(rng, fontfile, px, scale, ground, ink, noise=0.0, jpeg=None, box=None, lamp=None, desk=False):
    """A board-shaped page at `scale`, lines of random words in `box` (board px).

    `lamp` (left, right): the page photographed in a lamp's light, which
    falls off from `right` at the right edge to `left` at the left (shares
    of full light, in linear light), a little less at the top and bottom.
    `desk`: the page, shrunk to 84 %, lies on a dark wooden desk that shows
    all round it (in the same light).
    Returns the picture, the words as drawn (one string) and the box."""
    box = box or (12, 10, W - 12, H - 10)
    im = Image.new("RGB", (W * scale, H * scale), ground)
    d = ImageDraw.Draw(im)
    f = font(fontfile, px * scale)
    x0, y0, x1, y1 = [v * scale for v in box]
    line_h = int(px * 1.45 * scale)
    lines = []
    y = y0
    while y + line_h <= y1:
        words, x = [], x0
        while True:
            w = random_words(rng, 1)[0]
            width = d.textlength((" " if words else "") + w, font=f)
            if x + width > x1:
                break
            words.append(w)
            x += width
        if words and isinstance(ink, list):
            # Two inks, word about (a dark theme's grey comments beside its
            # white text): each word drawn where it stands in the line.
            for j, w in enumerate(words):
                at = x0 + d.textlength(" ".join(words[:j]) + (" " if j else ""), font=f)
                d.text((at, y), w, font=f, fill=ink[(j + len(lines)) % 2])
            lines.append(" ".join(words))
        elif words:
            d.text((x0, y), " ".join(words), font=f, fill=ink)
            lines.append(" ".join(words))
        y += line_h
    if desk:
        size = (W * scale, H * scale)
        page = im.resize((round(size[0] * 0.84), round(size[1] * 0.84)), Image.LANCZOS)
        yy, xx = np.mgrid[0:size[1], 0:size[0]]
        grain = np.sin(xx / (4.5 * scale) + 3 * np.sin(yy / (20.0 * scale)))
        wood = np.stack([70 + 15 * grain, 45 + 10 * grain, 30 + 5 * grain], -1)
        im = Image.fromarray(np.clip(wood, 0, 255).astype(np.uint8))
        ox, oy = (size[0] - page.size[0]) // 2, (size[1] - page.size[1]) // 2
        im.paste(page, (ox, oy))
        box = tuple(int(round(o / scale + v * 0.84)) for o, v in zip((ox, oy, ox, oy), box))
    if lamp:
        a = np.asarray(im, dtype=np.float64) / 255.0
        lin = np.where(a <= 0.04045, a / 12.92, ((a + 0.055) / 1.055) ** 2.4)
        yy, xx = np.mgrid[0:im.size[1], 0:im.size[0]]
        u, v = xx / (im.size[0] - 1), yy / (im.size[1] - 1) - 0.5
        light = (lamp[0] + (lamp[1] - lamp[0]) * u ** 1.5) * (1 - 0.3 * v * v)
        lin = lin * light[..., None]
        a = np.where(lin <= 0.0031308, 12.92 * lin, 1.055 * lin ** (1 / 2.4) - 0.055)
        im = Image.fromarray(np.clip(np.round(a * 255), 0, 255).astype(np.uint8))
    if noise:
        a = np.asarray(im, dtype=np.float64)
        a += np.random.default_rng(rng.randint(0, 1 << 30)).normal(0, noise, a.shape[:2])[..., None]
        im = Image.fromarray(np.clip(np.round(a), 0, 255).astype(np.uint8))
        im = im.filter(ImageFilter.GaussianBlur(0.6 * scale))
    if jpeg:
        buf = io.BytesIO()
        im.save(buf, "JPEG", quality=jpeg)
        im = Image.open(io.BytesIO(buf.getvalue())).convert("RGB")
    return im, " ".join(lines), box


def text_cases(seed, faces="check"):
    """The text pages: in the check's own faces, or (faces "others") in seven
    more, on the same grounds, sizes and scales."""
    rng = random.Random(seed)
    grounds = [
        ("white", (255, 255, 255), (0, 0, 0), {}),
        ("grey", (214, 214, 214), (20, 20, 20), {}),
        ("light grey UI", (236, 236, 240), (60, 60, 70), {}),
        ("blue, white text", (40, 80, 170), (255, 255, 255), {}),
        ("yellow", (250, 236, 150), (40, 30, 20), {}),
        ("scanned paper", (238, 234, 222), (35, 35, 40), {"noise": 6.0, "jpeg": 60}),
        ("a dark theme's grey, light text", (30, 30, 34), (220, 220, 220), {}),
        ("black, green text", (0, 0, 0), (60, 230, 60), {}),
        ("a page photographed under a lamp", (236, 232, 220), (30, 30, 35),
         {"lamp": (0.15, 1.0), "noise": 4.0, "jpeg": 70}),
        ("a page on a desk under a lamp", (236, 232, 220), (30, 30, 35),
         {"lamp": (0.2, 1.0), "noise": 4.0, "jpeg": 70, "desk": True}),
        ("light blue, white text", (150, 190, 240), (255, 255, 255), {}),
        ("a dark grey, black text", (90, 90, 90), (0, 0, 0), {}),
        ("a dark theme's grey, light and grey text", (30, 30, 34), [(220, 220, 220), (128, 128, 128)], {}),
        ("white, black and grey text", (255, 255, 255), [(0, 0, 0), (150, 150, 150)], {}),
    ]
    fonts = [("DejaVu Sans", "dejavu/DejaVuSans.ttf"), ("Liberation Serif", "liberation/LiberationSerif-Regular.ttf"),
             ("Liberation Sans", "liberation/LiberationSans-Regular.ttf"), ("DejaVu Serif", "dejavu/DejaVuSerif.ttf"),
             ("Liberation Mono", "liberation/LiberationMono-Regular.ttf"), ("DejaVu Sans Bold", "dejavu/DejaVuSans-Bold.ttf"),
             ("DejaVu Sans ExtraLight", "dejavu/DejaVuSans-ExtraLight.ttf"),
             ("DejaVu Sans Condensed", "dejavu/DejaVuSansCondensed.ttf"),
             ("Liberation Sans Narrow", "liberation/LiberationSansNarrow-Regular.ttf"),
             ("DejaVu Sans Mono", "dejavu/DejaVuSansMono.ttf"),
             ("DejaVu Serif Condensed", "dejavu/DejaVuSerifCondensed.ttf"),
             ("Liberation Serif Italic", "liberation/LiberationSerif-Italic.ttf"),
             ("DejaVu Sans Oblique", "dejavu/DejaVuSans-Oblique.ttf")]
    others = [  # the faces from 6 on, none of them tuned for
        (0, 6, 12, 2), (1, 6, 14, 3), (3, 6, 14, 2), (6, 6, 13, 1),
        (0, 7, 11, 2), (2, 7, 12, 1), (5, 7, 13, 3), (10, 7, 12, 2),
        (0, 8, 12, 3), (4, 8, 13, 2), (6, 8, 12, 2), (8, 8, 13, 1),
        (0, 9, 10, 2), (7, 9, 12, 2), (11, 9, 12, 3), (1, 9, 11, 1),
        (0, 10, 12, 1), (5, 10, 14, 2), (9, 10, 13, 3), (3, 10, 13, 2),
        (0, 11, 13, 2), (4, 11, 12, 3), (0, 12, 12, 2), (6, 12, 13, 3),
        (12, 9, 12, 2), (13, 7, 12, 3), (12, 7, 12, 1),
    ]
    plan = [  # ground, font, board px, scale
        (0, 0, 10, 2), (0, 1, 12, 3), (0, 2, 9, 1), (0, 4, 11, 2),
        (1, 0, 14, 2), (1, 3, 12, 1),
        (2, 2, 13, 3), (2, 0, 10, 2),
        (3, 5, 16, 2), (3, 2, 12, 3),
        (4, 3, 11, 2), (4, 1, 15, 1),
        (5, 1, 12, 3), (5, 0, 14, 2), (5, 2, 13, 1),
        (6, 0, 12, 2), (6, 2, 12, 1), (7, 4, 11, 1),
        (8, 2, 13, 2), (8, 3, 12, 3), (9, 0, 14, 3),
        (10, 0, 13, 2), (10, 2, 14, 3), (11, 0, 12, 2),
        (12, 4, 11, 3), (12, 0, 12, 2), (13, 2, 12, 2), (12, 4, 12, 1),
    ]
    out = []
    for g, f, px, scale in (others if faces == "others" else plan):
        gname, ground, ink, extra = grounds[g]
        fname, ffile = fonts[f]
        im, words, box = text_page(rng, ffile, px, scale, ground, ink, **extra)
        out.append(("%d px %s on %s, %dx" % (px, fname, gname, scale), im, words, box))
    return out


def photo(size):
    path = os.path.join(SKDATA, "astronaut.png")
    if os.path.exists(path):
        return ImageOps.fit(Image.open(path).convert("RGB"), size, Image.LANCZOS)
    # Without scikit-image's photos: a smooth shaded scene drawn here.
    yy, xx = np.mgrid[0:size[1], 0:size[0]] / max(size)
    a = np.stack([0.5 + 0.4 * np.sin(6 * xx + 2 * yy), 0.4 + 0.3 * np.cos(5 * yy), 0.6 - 0.3 * xx], -1)
    return Image.fromarray(np.clip(a * 255, 0, 255).astype(np.uint8))


def screenshot(seed, scale=2):
    """A window: title bar, light grey panels, text, buttons and a photo."""
    rng = random.Random(seed)
    im = Image.new("RGB", (W * scale, H * scale), (242, 242, 245))
    d = ImageDraw.Draw(im)
    s = scale
    d.rectangle([0, 0, W * s, 28 * s], fill=(52, 58, 72))
    f = font("dejavu/DejaVuSans.ttf", 12 * s)
    d.text((10 * s, 7 * s), "Zorvek — Milpa dashboard", font=f, fill=(255, 255, 255))
    d.rectangle([10 * s, 40 * s, 290 * s, 440 * s], fill=(226, 226, 230), outline=(190, 190, 196), width=s)
    lines = []
    y = 50
    for _ in range(17):
        words = " ".join(random_words(rng, 4))
        d.text((20 * s, y * s), words, font=f, fill=(30, 30, 34))
        lines.append(words)
        y += 19
    d.rectangle([310 * s, 40 * s, 566 * s, 250 * s], fill=(255, 255, 255))
    im.paste(photo((256 * s, 210 * s)), (310 * s, 40 * s))
    for i, label in enumerate(["Open", "Cancel", "Apply"]):
        x = 320 + i * 82
        d.rounded_rectangle([x * s, 270 * s, (x + 72) * s, 296 * s], radius=5 * s, fill=(70, 120, 210))
        d.text(((x + 12) * s, 276 * s), label, font=f, fill=(255, 255, 255))
    # A gradient bar and a chart line: tone and line art in one window.
    for x in range(310 * s, 566 * s):
        v = round((x - 310 * s) * 255 / (256 * s))
        d.line([(x, 310 * s), (x, 340 * s)], fill=(v, v, v))
    pts = [((310 + 8 * k) * s, (420 - 60 * abs(np.sin(k / 3.0))) * s) for k in range(33)]
    d.line(pts, fill=(200, 40, 40), width=2 * s)
    return im, " ".join(lines), (12, 46, 288, 378)


def qr_case(version, seed, workdir):
    rng = random.Random(seed * 100 + version)
    payload = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") for _ in range(12))
    path = os.path.join(workdir, "qr-%d-raw.png" % version)
    subprocess.run(["qrencode", "-v", str(version), "-l", "L", "-s", "1", "-m", "2", "-o", path, payload], check=True)
    q = Image.open(path).convert("L")
    # Sharp modules in a source about three times the board's height.
    k = max(1, (3 * H) // q.size[1])
    q = q.resize((q.size[0] * k, q.size[1] * k), Image.NEAREST)
    return q.convert("RGB"), payload


def line_art(seed, scale=3):
    """Lines at many angles and circles, widths 1 to 2.5 board pixels."""
    rng = random.Random(seed)
    im = Image.new("L", (W * scale, H * scale), 255)
    d = ImageDraw.Draw(im)
    widths = [3, 4, 5, 6, 7]  # in 1/3 board pixels: 1 to 2.33
    for i in range(14):
        w = widths[i % len(widths)]
        x0, y0 = rng.randint(20, W - 20) * scale, rng.randint(20, H - 20) * scale
        ang = rng.random() * np.pi
        length = rng.randint(80, 220) * scale
        d.line([(x0, y0), (x0 + length * np.cos(ang), y0 + length * np.sin(ang))], fill=0, width=w)
    for i in range(7):
        w = widths[i % len(widths)]
        cx, cy, r = rng.randint(60, W - 60) * scale, rng.randint(60, H - 60) * scale, rng.randint(15, 55) * scale
        d.ellipse([cx - r, cy - r, cx + r, cy + r], outline=0, width=w)
    cover = 1 - np.asarray(im, dtype=np.float64).reshape(H, scale, W, scale).mean(axis=(1, 3)) / 255
    return im.convert("RGB"), cover >= 0.5


def fit_on_white(im):
    """The picture fitted to the board on white, as monoprep lays it out, by Pillow."""
    return ImageOps.pad(im.convert("RGB"), (W, H), Image.LANCZOS, color="white")


def convert_all(args, im, base):
    """Each converter's board (bool array, True white), and the grey reference."""
    src = base + "-in.png"
    im.save(src)
    out = {}
    mp = base + "-monoprep.png"
    subprocess.run([args.monoprep, src, mp], check=True, stdout=subprocess.DEVNULL)
    out["monoprep"] = np.asarray(Image.open(mp).convert("L")) >= 128
    magick = base + "-magick.png"
    subprocess.run(["convert", src, "-resize", "%dx%d" % (W, H), "-background", "white", "-gravity", "center",
                    "-extent", "%dx%d" % (W, H), "-dither", "FloydSteinberg", "-monochrome", magick], check=True)
    out["ImageMagick"] = np.asarray(Image.open(magick).convert("L")) >= 128
    fitted = fit_on_white(im)
    out["Pillow FS"] = np.asarray(fitted.convert("1").convert("L")) >= 128
    grey = np.asarray(fitted.convert("L"))
    out["Pillow 128"] = grey >= 128
    out["grey"] = grey
    for k, v in out.items():
        assert v.shape == (H, W), (k, v.shape)
    return out


def to_image(board):
    return Image.fromarray(board.astype(np.uint8) * 255 if board.dtype == bool else board)


def enlarge(board, box=None, k=4):
    im = to_image(board)
    if box:
        im = im.crop(box)
    return im.resize((im.size[0] * k, im.size[1] * k), Image.NEAREST)


def levenshtein(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def ocr_cer(board, words, box, path):
    enlarge(board, box).save(path)
    # A field of dots can hold tesseract for minutes: past the limit, nothing was read.
    try:
        r = subprocess.run(["tesseract", path, "stdout", "--psm", "6", "-l", "eng"], capture_output=True,
                           text=True, timeout=OCR_SECONDS, env=dict(os.environ, OMP_THREAD_LIMIT="1"))
        got = " ".join(r.stdout.split())
    except subprocess.TimeoutExpired:
        got = ""
    want = " ".join(words.split())
    return levenshtein(want, got) / max(1, len(want))


def qr_reads(board, payload, path):
    enlarge(board).save(path)
    r = subprocess.run(["zbarimg", "-q", "--raw", path], capture_output=True, text=True)
    return payload in r.stdout.split("\n")


def line_scores(board, ideal):
    black, want = ~board, ideal
    tp = np.sum(black & want)
    f1 = 2 * tp / max(1, np.sum(black) + np.sum(want))
    eight = np.ones((3, 3), dtype=int)
    pieces = ndimage.label(black, structure=eight)[1]
    ideal_pieces = ndimage.label(want, structure=eight)[1]
    return f1, pieces, ideal_pieces


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--monoprep", help="the monoprep program (default: build/tools/monoprep/monoprep)")
    ap.add_argument("--seed", type=int, default=19, help="the random words', codes' and drawings' seed")
    ap.add_argument("--table", help="also write the Markdown table here")
    ap.add_argument("--picture", help="write the side-by-side picture here (PNG)")
    ap.add_argument("--keep", help="keep the pictures and boards in this folder")
    ap.add_argument("--jobs", type=int, default=6, help="OCR runs at once")
    ap.add_argument("--only", help="run only the cases whose names hold one of these comma-separated words "
                    "(e.g. 'grey,QR'); the targets are then judged on those cases alone")
    ap.add_argument("--faces", choices=("check", "others"), default="check",
                    help="'others': only text pages, in seven faces the check's own cases do not use "
                    "(a test of rules tuned on those cases)")
    ap.add_argument("--peer-cache", help="keep the peers' scores in this JSON file and reuse them "
                    "(they depend only on the seed and the case)")
    args = ap.parse_args()
    if args.monoprep is None:
        args.monoprep = "build/tools/monoprep/monoprep"
    if not os.path.exists(args.monoprep):
        sys.exit("legibility.py: " + args.monoprep + " is not built")
    for tool in ("convert", "tesseract", "zbarimg", "qrencode"):
        if shutil.which(tool) is None:
            sys.exit("legibility.py: %s is missing" % tool)
    work = args.keep or tempfile.mkdtemp(prefix="monoprep-legibility.")
    os.makedirs(work, exist_ok=True)
    pool = ThreadPoolExecutor(max(1, args.jobs))
    wanted = [w.strip().lower() for w in args.only.split(",")] if args.only else None

    def chosen(name):
        if args.faces != "check" and not name.startswith("text: "):
            return False  # QR codes and line art have no face to change
        return wanted is None or any(w in name.lower() for w in wanted)

    cache = {}
    if args.peer_cache and os.path.exists(args.peer_cache):
        with open(args.peer_cache) as f:
            cache = json.load(f)

    def cached(name, who):
        return "%d|%s|%s" % (args.seed, name, who)

    def score(name, who, run):
        """A peer's score from the cache, or run now (the grey reference too)."""
        if who == "monoprep" or not args.peer_cache:
            return run()
        key = cached(name, who)
        if key not in cache:
            cache[key] = run()
        return cache[key]

    rows, checks, panels = [], [], {}
    # Text pages and the screenshot's text panel.
    texts = text_cases(args.seed, args.faces)
    if args.faces == "check":
        shot, shot_words, shot_box = screenshot(args.seed)
        texts.append(("screenshot: 12 px text on a grey panel, 2x", shot, shot_words, shot_box))
    jobs = []
    texts = [t for t in texts if chosen("text: " + t[0])]
    for i, (name, im, words, box) in enumerate(texts):
        base = os.path.join(work, "text%02d" % i)
        boards = convert_all(args, im, base)
        if "scanned paper" in name and "scan" not in panels:
            panels["scan"] = boards
        if i == 0:
            panels["text"] = boards
        if name.startswith("screenshot"):
            panels["screenshot"] = boards
        for who in WHO + ("grey",):
            path = "%s-%s-ocr.png" % (base, who.replace(" ", ""))
            key = cached("text: " + name, who)
            if who != "monoprep" and args.peer_cache and key in cache:
                jobs.append((i, who, None))
            else:
                jobs.append((i, who, pool.submit(ocr_cer, boards[who], words, box, path)))
    cer = {}
    for i, who, fut in jobs:
        key = cached("text: " + texts[i][0], who)
        cer[(i, who)] = cache[key] if fut is None else fut.result()
        if who != "monoprep" and args.peer_cache:
            cache[key] = cer[(i, who)]
    for i, (name, _, _, _) in enumerate(texts):
        best = min(cer[(i, p)] for p in PEERS)
        ok = cer[(i, "monoprep")] <= best + 1e-9
        rows.append(["text: " + name] + ["%.3f" % cer[(i, w)] for w in WHO + ("grey",)] + ["met" if ok else "NOT MET"])
        checks.append(ok)

    # QR codes.
    for v in (10, 15, 20, 25, 30, 33, 36, 40):
        if not chosen("QR version %d" % v):
            continue
        q, payload = qr_case(v, args.seed, work)
        base = os.path.join(work, "qr%02d" % v)
        boards = convert_all(args, q, base)
        if v == 25:
            panels["qr"] = boards
        reads = {w: score("QR version %d" % v, w, lambda w=w: qr_reads(
            boards[w], payload, "%s-%s-read.png" % (base, w.replace(" ", "")))) for w in WHO}
        ok = reads["monoprep"] or not any(reads[p] for p in PEERS)
        rows.append(["QR version %d" % v] + ["read" if reads[w] else "-" for w in WHO] + [""] + ["met" if ok else "NOT MET"])
        checks.append(ok)

    # Line art.
    for k in range(3):
        if not chosen("line art %d" % (k + 1)):
            continue
        art, ideal = line_art(args.seed * 10 + k)
        base = os.path.join(work, "lines%d" % k)
        boards = convert_all(args, art, base)
        cells, ok = [], True
        for w in WHO:
            f1, pieces, ideal_pieces = line_scores(boards[w], ideal)
            cells.append("F1 %.3f, pieces %.2fx" % (f1, pieces / max(1, ideal_pieces)))
            if w == "monoprep":
                ok = f1 >= 0.95 and pieces <= 1.2 * ideal_pieces
        rows.append(["line art %d (1-2.3 px at 3x)" % (k + 1)] + cells + [""] + ["met" if ok else "NOT MET"])
        checks.append(ok)

    lines = ["| case | monoprep | ImageMagick | Pillow FS | Pillow 128 | 8-bit grey | target |",
             "|---|---|---|---|---|---|---|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    report = "\n".join(lines) + "\n\nText: character error rate (lower is better); QR: decoded or not; " \
        "line art: F1 against the half-covered pixels, pieces against the ideal's.\n"
    report += "\n- targets met: %d of %d\n" % (sum(checks), len(checks))
    sys.stdout.write(report)
    if args.peer_cache:
        with open(args.peer_cache, "w") as f:
            json.dump(cache, f, indent=0, sort_keys=True)
    if args.table:
        with open(args.table, "w") as f:
            f.write(report)
    if args.picture:
        ph = photo((W * 2, H * 2))
        panels["photo"] = convert_all(args, ph, os.path.join(work, "photo"))
        order = [k for k in ("text", "screenshot", "scan", "qr", "photo") if k in panels]
        gap = 8
        sheet = Image.new("L", (len(WHO) * W + (len(WHO) - 1) * gap, len(order) * H + (len(order) - 1) * gap), 128)
        for r, k in enumerate(order):
            for c, w in enumerate(WHO):
                sheet.paste(to_image(panels[k][w]), (c * (W + gap), r * (H + gap)))
        sheet.save(args.picture, optimize=True)
    if not args.keep:
        shutil.rmtree(work)
    return 0 if all(checks) else 1


if __name__ == "__main__":
    sys.exit(main())
