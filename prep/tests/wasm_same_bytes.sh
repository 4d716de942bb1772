#!/bin/sh
# The pipeline compiled to WebAssembly gives the same bytes as the native
# build: the driver, built both ways, on the same pictures and option sets.
# Usage: wasm_same_bytes.sh SOURCE_DIR NATIVE_DRIVER WORK_DIR
set -eu
src=$1
native=$2
work=$3
mkdir -p "$work"
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
em++ -O2 -std=c++17 -ffp-contract=off -I"$src" "$src"/tools/quality/prepdrive.cpp "$src"/prep/*.cpp \
    -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1 -sENVIRONMENT=node -o "$work/prepdrive.js"

# Pictures: noise with alpha at three sizes (shrunk, near the board's size,
# enlarged), a smooth ramp, a page lit unevenly (alone and on a desk), a light
# ground beside land, white marks on a light panel, pages of marks on a mid
# grey, light marks on a dark panel, white marks on mid grey buttons on a
# dark page, and a large one shrunk in 2 x 2 blocks first.
pam() {  # width height file
    printf 'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' "$1" "$2" >"$3"
    head -c $(($1 * $2 * 4)) /dev/urandom >>"$3"
}
pam 1500 1100 "$work/a.pam"
pam 577 454 "$work/b.pam"
pam 37 23 "$work/c.pam"
pam 2400 1900 "$work/e.pam"
{
    printf 'P6\n256 200\n255\n'
    y=0
    while [ $y -lt 200 ]; do
        awk -v y=$y 'BEGIN { for (x = 0; x < 256; x++) printf "%c%c%c", x, (x + y) % 256, 255 - x }'
        y=$((y + 1))
    done
} >"$work/d.ppm"
# A grey picture of width x height (board pixels x scale) whose level v the
# awk statements in $4 set from the board pixel (x, y); mark(x, y) is a
# small mark of text, about a third of the cells of 4 x 7 glyphs.
grey() {  # width height scale statements
    awk -v w="$1" -v h="$2" -v s="$3" '
function mark(x, y) { return x % 6 < 4 && y % 14 < 7 && (x * 7 + y * 13 + int(x / 6) * 3) % 5 < 2 }
BEGIN {
    printf "P6\n%d %d\n255\n", w * s, h * s
    for (sy = 0; sy < h * s; sy++)
        for (sx = 0; sx < w * s; sx++) {
            x = int(sx / s)
            y = int(sy / s)
            '"$4"'
            printf "%c%c%c", v, v, v
        }
}'
}
# A page of small marks lit unevenly, with grain: the even lighting's path.
page='p = 100 + int(130 * x / 575)
      v = (ink ? int(p / 4) : p) + (x * 31 + y * 17) % 11 - 5'
grey 576 455 1 "ink = mark(x, y) && x > 20 && x < 556 && y > 20 && y < 430
                $page" >"$work/f.ppm"
# The same page on a dark desk that shows round it.
grey 576 455 1 "ink = mark(x, y) && x > 80 && x < 500 && y > 70 && y < 390
                $page
                if (x < 50 || x >= 530 || y < 40 || y >= 420)
                    v = 30 + (int(x / 3) + int(y / 17)) % 5 * 4 + (x * 13 + y * 7) % 9 - 4" >"$work/g.ppm"
# Land with roads above a light ground of its own grey (a map's water).
grey 576 455 1 'v = y >= 200 ? 196 : (x + y) % 97 < 2 && y < 150 ? 40 : 242' >"$work/h.ppm"
# White marks on a light grey panel on a white page, at twice the board.
grey 576 455 2 'ink = mark(x, y) && x > 60 && x < 516 && y > 120 && y < 220
                v = x >= 40 && x < 536 && y >= 100 && y < 240 ? (ink ? 255 : 196) : 255' >"$work/i.ppm"
# Whole pages of ragged lines of marks, at twice the board: black on a dark
# grey, and dense white marks on a light grey.
lines='x >= 12 && x < 564 - int(y / 14) * 97 % 300 && y >= 10 && y < 445'
grey 576 455 2 "ink = mark(x, y) && $lines
                v = ink ? 0 : 90" >"$work/j.ppm"
grey 576 455 2 "ink = !mark(x, y) && x % 6 < 4 && y % 14 < 7 && $lines
                v = ink ? 255 : 182" >"$work/k.ppm"
# Light marks on a dark theme's panel on a darker page, at twice the board.
grey 576 455 2 'ink = mark(x, y) && x >= 40 && x < 280 && y >= 40 && y < 400
                v = x >= 20 && x < 300 && y >= 20 && y < 420 ? (ink ? 220 : 50) : 32' >"$work/l.ppm"
# Mid grey buttons with white labels of marks on a dark page, at twice the
# board.
grey 576 455 2 'c = int((x - 20) / 88); r = int((y - 23) / 50); u = x - 20 - c * 88; t = y - 23 - r * 50
                on = x >= 20 && y >= 23 && c < 6 && r < 8 && u < 72 && t < 26
                ink = on && mark(x, y) && u >= 10 && u < 46 && t >= 8 && t < 15
                v = on ? (ink ? 248 : 121) : 32' >"$work/m.ppm"

fails=0
runs=0
same() {  # picture options...
    pic=$1
    shift
    rm -f "$work/n.pgm" "$work/w.pgm"
    "$native" "$work/$pic" "$work/n.pgm" "$@"
    node "$work/prepdrive.js" "$work/$pic" "$work/w.pgm" "$@"
    runs=$((runs + 1))
    if ! cmp -s "$work/n.pgm" "$work/w.pgm"; then
        echo "differs: $pic $*"
        fails=$((fails + 1))
    fi
}
for pic in a.pam b.pam c.pam d.ppm; do
    for opts in "" "fs" "dbs threads=3" "atkinson" "stucki" "bayer" "none threshold=90" \
                "fill gamma=150 brightness=-20 contrast=35" "stretch rotate=90 mirror black" \
                "orientation=7 invert" "orientation=5 fill gamma=37 contrast=-40"; do
        # shellcheck disable=SC2086
        same "$pic" $opts
    done
done
for pic in f.ppm g.ppm h.ppm i.ppm j.ppm k.ppm l.ppm m.ppm; do
    for opts in "" "none" "invert" "fill gamma=150"; do
        # shellcheck disable=SC2086
        same "$pic" $opts
    done
done
for opts in "shrink" "shrink rotate=90 mirror black" "shrink orientation=6 atkinson" "shrink fs gamma=80"; do
    # shellcheck disable=SC2086
    same e.pam $opts
done
echo "$runs runs, $fails differ"
[ $fails -eq 0 ]
