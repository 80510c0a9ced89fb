#!/bin/bash
# The real program under a virtual display in two looks, a plain colour theme and a dark framed
# skin: on Filing Rules the pointer rests on the swapped-names choice until its tooltip shows,
# and the screen is grabbed from outside. In each look the tooltip's text must stand out from
# its box by 4.5 : 1 and the text of the disabled "Rename these files" button from its face by
# 3 : 1, both measured on the grabbed pixels. Arguments: the program, then the xvfb-run, ffmpeg,
# xdotool and python3 programs. With SHOTS_DIR set, the grabbed pictures are kept there as PNG.
set -eu
program=$1
xvfb=$2
ffmpeg=$3
xdotool=$4
python=$5

. "$(dirname "$0")/smoke_lib.sh"
if outside; then
    enter_display "$@"
fi
cat > "$base/contrast.py" <<'PY'
# contrast.py SHOT.rgb x0 y0 x1 y1 LEAST WHAT: the text of the box against its ground. The
# ground is the box's commonest colour, the text the commonest colour that differs clearly from
# it (the glyphs' cores; their edges are blends). Exit status 1 when the ratio is below LEAST.
# contrast.py SHOT.rgb box BEFORE.rgb: prints the box (x0 y0 x1 y1) where the two pictures differ.
import sys
from collections import Counter
W, H = 1280, 1024
def load(name):
    return open(name, "rb").read()
def lum(p):
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2])
def ratio(a, b):
    x, y = lum(a), lum(b)
    return (max(x, y) + 0.05) / (min(x, y) + 0.05)
shot = load(sys.argv[1])
if sys.argv[2] == "box":
    before = load(sys.argv[3])
    xs, ys = [], []
    for y in range(H):
        row = slice(y * W * 3, (y + 1) * W * 3)
        if shot[row] == before[row]:
            continue
        for x in range(W):
            i = (y * W + x) * 3
            if shot[i:i + 3] != before[i:i + 3]:
                xs.append(x)
                ys.append(y)
    if not xs:
        sys.exit(1)
    print(min(xs), min(ys), max(xs) + 1, max(ys) + 1)
    sys.exit(0)
x0, y0, x1, y1 = map(int, sys.argv[2:6])
least = float(sys.argv[6])
seen = Counter()
for y in range(y0, y1):
    for x in range(x0, x1):
        i = (y * W + x) * 3
        seen[tuple(shot[i:i + 3])] += 1
ground = seen.most_common(1)[0][0]
text = next((c for c, _ in seen.most_common() if ratio(c, ground) > 1.6), None)
got = ratio(text, ground) if text else 1.0
print(f"  {sys.argv[7]}: text {text} on {ground}, {got:.2f} : 1")
sys.exit(0 if got >= least else 1)
PY

grab() {
    "$ffmpeg" -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1280x1024 -i "$DISPLAY" \
        -frames:v 1 -f rawvideo -pix_fmt rgb24 "$base/$1.rgb"
    if [ -n "${SHOTS_DIR:-}" ]; then
        mkdir -p "$SHOTS_DIR"
        "$ffmpeg" -loglevel error -y -f rawvideo -pix_fmt rgb24 -video_size 1280x1024 \
            -i "$base/$1.rgb" "$SHOTS_DIR/$1.png"
    fi
}
# Bright pixels in the sidebar: the window is up.
up() {
    "$python" - "$base/$1.rgb" <<'PY'
import sys
shot = open(sys.argv[1], "rb").read()
lit = sum(1 for y in range(20, 500) for x in range(20, 200)
          if sum(shot[(y * 1280 + x) * 3:(y * 1280 + x) * 3 + 3]) > 450)
sys.exit(0 if lit > 200 else 1)
PY
}

status=0
for look in "Neon Night" "Cyberpunk"; do
    name=${look// /_}
    data="$base/$name/VelmoraLibrary"
    mkdir -p "$data"
    printf '{"theme": "%s"}' "$look" > "$data/settings.json"
    ORVALE_DATA="$base/$name" QT_QPA_PLATFORM=xcb "$program" > "$base/$name.txt" 2>&1 &
    pid=$!
    for i in $(seq 1 100); do
        sleep 0.3
        grab "$name-start"
        up "$name-start" && break
    done
    # Filing Rules from the sidebar (row 5), the pointer then off anything with a tooltip.
    "$xdotool" mousemove 100 $((35 + 48 * 5)) click 1
    "$xdotool" mousemove 640 1000
    sleep 1.5
    grab "$name-before"
    "$xdotool" mousemove 400 121
    box=""
    for i in $(seq 1 40); do
        sleep 0.25
        grab "$name-tip"
        box=$("$python" "$base/contrast.py" "$base/$name-tip.rgb" box "$base/$name-before.rgb") \
            && [ -n "$box" ] && break
    done
    # A tooltip fades in: it is measured once two grabs in a row are the same.
    if [ -n "$box" ]; then
        for i in $(seq 1 20); do
            sleep 0.25
            grab "$name-tip-again"
            cmp -s "$base/$name-tip.rgb" "$base/$name-tip-again.rgb" && break
            mv "$base/$name-tip-again.rgb" "$base/$name-tip.rgb"
        done
    fi
    kill $pid
    wait $pid || true
    echo "$look:"
    if [ -z "$box" ]; then
        echo "  no tooltip showed"
        status=1
        continue
    fi
    read -r x0 y0 x1 y1 <<< "$box"
    "$python" "$base/contrast.py" "$base/$name-tip.rgb" $((x0 + 2)) $((y0 + 2)) $((x1 - 2)) \
        $((y1 - 2)) 4.5 "the tooltip" || status=1
    # The disabled "Rename these files" button, bottom right; its inner part, clear of edges.
    "$python" "$base/contrast.py" "$base/$name-tip.rgb" 1000 714 1150 742 3 \
        "the disabled button" || status=1
    if grep -qi "style sheet\|stylesheet" "$base/$name.txt"; then
        echo "  a style-sheet warning in the log"
        status=1
    fi
done
exit $status
