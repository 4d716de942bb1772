#!/usr/bin/python3
"""Quality report: monoprep beside two peers on real photos, drawings and text.

Each picture is first brought to the board's 576 x 455 (photos cropped to
cover it, drawings and text padded with white), and that same input goes to
all three converters:

  monoprep     monoprep input.png out.bmp (or, without the program, the
               pipeline's own driver, monoprep_drive); --dither M adds
               that method's option
  ImageMagick  convert input.png -monochrome -type bilevel BMP3:out.bmp
  Pillow       Image.open(input).convert('1')

The input's luminance and each one-bit result are taken to linear light,
blurred with a Gaussian (sigma 1.5 px: a viewer close to the screen; 3 px:
one farther off), brought back to sRGB and compared by SSIM and PSNR. Peers
are judged by the colours of their palettes, not by their index bits.

Needs python3-pil, python3-numpy, python3-scipy and python3-skimage (whose
data folder holds the photographs). Writes the Markdown table to stdout
(and --table FILE) and the three boards of one photo side by side to
--picture FILE. Ends with status 0 when every target is met, 1 otherwise.
Targets: on every photo far SSIM at least the better peer's and far PSNR
5 dB above it; no negative; the mean near SSIM over the photos at least
Pillow's for the default and dbs (the methods that search for the near
view), within 0.05 of the better peer's for the others.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageOps
from scipy import ndimage
from skimage.metrics import structural_similarity

W, H = 576, 455
SKDATA = "/usr/lib/python3/dist-packages/skimage/data"


def srgb_decode(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def srgb_encode(x):
    x = np.clip(x, 0.0, 1.0)
    return np.where(x <= 0.0031308, x * 12.92, 1.055 * x ** (1 / 2.4) - 0.055)


def on_white(im):
    if im.mode in ("RGBA", "LA", "P", "PA"):
        im = im.convert("RGBA")
        bg = Image.new("RGBA", im.size, (255, 255, 255, 255))
        im = Image.alpha_composite(bg, im)
    return im.convert("RGB")


def linear_scale(im, factor):
    """A darker picture: every pixel's light times `factor`."""
    a = srgb_decode(np.asarray(im.convert("RGB"), dtype=np.float64) / 255.0) * factor
    return Image.fromarray(np.round(srgb_encode(a) * 255).astype(np.uint8))


def low_contrast(im, keep):
    """A flat picture: sRGB values pulled toward middle grey."""
    a = np.asarray(im.convert("RGB"), dtype=np.float64)
    return Image.fromarray(np.round((a - 128) * keep + 128).astype(np.uint8))


def drawing():
    """A drawing made here: grey and colour ramps, shapes, thin lines."""
    im = Image.new("RGB", (W, H), "white")
    d = ImageDraw.Draw(im)
    for x in range(W):
        v = round(x * 255 / (W - 1))
        d.line([(x, 0), (x, 90)], fill=(v, v, v))
        d.line([(x, 95), (x, 150)], fill=(255 - v, v, (v * 3) % 256))
    d.ellipse([30, 180, 230, 380], fill=(40, 60, 160), outline="black", width=4)
    d.rectangle([260, 200, 420, 420], fill=(230, 180, 40), outline="black", width=3)
    d.polygon([(450, 420), (560, 420), (505, 190)], fill=(180, 30, 30))
    for i in range(12):
        d.line([(20 + i * 45, 440), (60 + i * 45, 170)], fill="black", width=1)
    return im


def pictures():
    """(name, kind, 576 x 455 RGB input) for every picture of the report."""
    def load(name):
        return Image.open(os.path.join(SKDATA, name))

    out = []
    photos = [
        ("astronaut", load("astronaut.png")),
        ("camera", load("camera.png")),
        ("chelsea", load("chelsea.png")),
        ("coffee", load("coffee.png")),
        ("rocket", load("rocket.jpg")),
        ("motorcycle", load("motorcycle_left.png")),
        ("coins", load("coins.png")),
        ("moon (low contrast)", load("moon.png")),
        ("hubble (dark)", load("hubble_deep_field.jpg")),
        ("retina (dark)", load("retina.jpg")),
        ("camera, dark", linear_scale(load("camera.png"), 0.15)),
        ("chelsea, dark", linear_scale(load("chelsea.png"), 0.2)),
        ("astronaut, low contrast", low_contrast(load("astronaut.png"), 0.3)),
        ("coffee, low contrast", low_contrast(load("coffee.png"), 0.35)),
    ]
    for name, im in photos:
        out.append((name, "photo", ImageOps.fit(on_white(im), (W, H), Image.LANCZOS)))
    others = [
        ("drawing", "drawing", drawing()),
        ("logo", "drawing", load("logo.png")),
        ("horse", "drawing", load("horse.png")),
        ("phantom", "drawing", load("phantom.png")),
        ("text", "text", load("text.png")),
        ("page", "text", load("page.png")),
        ("bw_text", "text", load("bw_text.png")),
    ]
    for name, kind, im in others:
        out.append((name, kind, ImageOps.pad(on_white(im), (W, H), Image.LANCZOS, color="white")))
    return out


def luminance(rgb):
    """Linear-light luminance (Rec. 709) of an RGB picture, 0..1."""
    a = srgb_decode(np.asarray(rgb, dtype=np.float64) / 255.0)
    return a @ np.array([0.2126, 0.7152, 0.0722])


def one_bit(path):
    """A one-bit picture as light, 0..1, from its palette's colours."""
    a = np.asarray(Image.open(path).convert("L"), dtype=np.float64) / 255.0
    return np.where(a >= 0.5, 1.0, 0.0)


def compare(ref_lin, res_lin, sigma):
    a = srgb_encode(ndimage.gaussian_filter(ref_lin, sigma, mode="reflect"))
    b = srgb_encode(ndimage.gaussian_filter(res_lin, sigma, mode="reflect"))
    ssim = structural_similarity(a, b, data_range=1.0, gaussian_weights=True, sigma=1.5,
                                 use_sample_covariance=False)
    mse = np.mean((a - b) ** 2)
    psnr = 10 * np.log10(1.0 / max(mse, 1e-12))
    return ssim, psnr


def run_monoprep(args, src_png, src_ppm, out_bmp):
    if args.monoprep:
        extra = ["--dither", args.dither] if args.dither else []
        subprocess.run([args.monoprep] + extra + [src_png, out_bmp], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        extra = [args.dither] if args.dither else []
        subprocess.run([args.drive, src_ppm, out_bmp] + extra, check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--monoprep", help="the monoprep program (default: build/monoprep if present)")
    ap.add_argument("--drive", default="build/monoprep_drive", help="the pipeline driver, without monoprep")
    ap.add_argument("--table", help="also write the Markdown table here")
    ap.add_argument("--picture", help="write the side-by-side picture here (PNG)")
    ap.add_argument("--side-by-side", default="astronaut", help="the photo of that picture")
    ap.add_argument("--keep", help="keep the inputs and results in this folder")
    ap.add_argument("--dither", help="monoprep's method (default: its default)")
    args = ap.parse_args()
    if args.monoprep is None:
        for cand in ("build/tools/monoprep/monoprep", "build/monoprep"):
            if os.path.exists(cand):
                args.monoprep = cand
                break
    if args.monoprep is None and not os.path.exists(args.drive):
        sys.exit("quality.py: neither monoprep nor " + args.drive + " is built")
    for tool in ("convert",):
        if shutil.which(tool) is None:
            sys.exit("quality.py: ImageMagick's convert is missing")

    work = args.keep or tempfile.mkdtemp(prefix="monoprep-quality.")
    os.makedirs(work, exist_ok=True)
    rows = []
    panels = None
    for i, (name, kind, im) in enumerate(pictures()):
        base = os.path.join(work, "%02d" % i)
        src_png, src_ppm = base + "-input.png", base + "-input.ppm"
        im.save(src_png)
        im.save(src_ppm)
        results = {
            "monoprep": base + "-monoprep.bmp",
            "ImageMagick": base + "-magick.bmp",
            "Pillow": base + "-pillow.png",
        }
        run_monoprep(args, src_png, src_ppm, results["monoprep"])
        subprocess.run(["convert", src_png, "-monochrome", "-type", "bilevel",
                        "BMP3:" + results["ImageMagick"]], check=True)
        Image.open(src_png).convert("1").save(results["Pillow"])

        ref = luminance(im)
        row = {"name": name, "kind": kind}
        for who, path in results.items():
            res = one_bit(path)
            assert res.shape == (H, W), (who, res.shape)
            near = compare(ref, res, 1.5)
            far = compare(ref, res, 3.0)
            # A result is a negative when its own inverse matches better.
            neg = compare(ref, 1.0 - res, 3.0)
            row[who] = {"near": near, "far": far, "negative": neg[0] > far[0]}
        rows.append(row)
        if name == args.side_by_side:
            panels = [one_bit(results[w]) > 0.5 for w in ("monoprep", "ImageMagick", "Pillow")]

    peers = ("ImageMagick", "Pillow")
    lines = []
    lines.append("| picture | kind | monoprep near SSIM | far SSIM | far PSNR | "
                 "ImageMagick near | far | far PSNR | Pillow near | far | far PSNR |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        cells = [r["name"], r["kind"]]
        for who in ("monoprep",) + peers:
            m = r[who]
            cells += ["%.3f" % m["near"][0], "%.3f" % m["far"][0], "%.1f dB" % m["far"][1]]
        lines.append("| " + " | ".join(cells) + " |")
    photos = [r for r in rows if r["kind"] == "photo"]
    mean = lambda who, key, k: np.mean([r[who][key][k] for r in photos])
    cells = ["mean of the photos", ""]
    for who in ("monoprep",) + peers:
        cells += ["%.3f" % mean(who, "near", 0), "%.3f" % mean(who, "far", 0),
                  "%.1f dB" % mean(who, "far", 1)]
    lines.append("| " + " | ".join(cells) + " |")
    table = "\n".join(lines) + "\n"

    # The targets.
    checks = []
    negatives = [(r["name"], who) for r in rows for who in ("monoprep",) + peers if r[who]["negative"]]
    checks.append(("no monoprep result is a negative",
                   not any(who == "monoprep" for _, who in negatives)))
    far_ssim = all(r["monoprep"]["far"][0] >= max(r[p]["far"][0] for p in peers) for r in photos)
    far_psnr = all(r["monoprep"]["far"][1] >= max(r[p]["far"][1] for p in peers) + 5 for r in photos)
    checks.append(("far: on every photo SSIM >= the better peer's", far_ssim))
    checks.append(("far: on every photo PSNR >= the better peer's + 5 dB", far_psnr))
    if args.dither in (None, "dbs"):
        pillow_near = mean("Pillow", "near", 0)
        near_ok = mean("monoprep", "near", 0) >= pillow_near
        checks.append(("near: mean SSIM over the photos at least Pillow's "
                       "(%.3f vs %.3f)" % (mean("monoprep", "near", 0), pillow_near), near_ok))
    else:
        best_near = max(mean(p, "near", 0) for p in peers)
        near_ok = mean("monoprep", "near", 0) >= best_near - 0.05
        checks.append(("near: mean SSIM over the photos within 0.05 of the better peer's "
                       "(%.3f vs %.3f)" % (mean("monoprep", "near", 0), best_near), near_ok))
    worst_margin = min(r["monoprep"]["far"][1] - max(r[p]["far"][1] for p in peers) for r in photos)
    report = table + "\n"
    for text, ok in checks:
        report += "- %s: %s\n" % (text, "met" if ok else "NOT MET")
    report += "- smallest far PSNR lead on a photo: %.1f dB\n" % worst_margin
    if negatives:
        report += "- negatives: " + ", ".join("%s (%s)" % n for n in negatives) + "\n"
    sys.stdout.write(report)
    if args.table:
        with open(args.table, "w") as f:
            f.write(report)
    if args.picture and panels is not None:
        # The three boards at 1:1, one bit a pixel: monoprep, ImageMagick, Pillow.
        gap = 8
        sheet = np.ones((H, 3 * W + 2 * gap), dtype=bool)
        for k, p in enumerate(panels):
            sheet[:, k * (W + gap):k * (W + gap) + W] = p
        Image.fromarray(sheet).save(args.picture, optimize=True)
    if not args.keep:
        shutil.rmtree(work)
    return 0 if all(ok for _, ok in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
