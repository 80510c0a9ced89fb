#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: the sidebar's
# Player row is clicked and the Player page is checked at a few places (its row lit, the dark
# analyser, the accent kind button and Save button, the drawn transport glyphs); then its
# "Mini player" button is clicked: the main window goes, the mini player shows with its
# stay-on-top hint; its "Full view" brings the main window back and its place is saved.
# Arguments: the program, then the xvfb-run, ffmpeg, xdotool, xprop and python3 programs. With
# SHOTS_DIR set, the grabbed pictures are kept there as PNG files.
set -eu
program=$1
xvfb=$2
ffmpeg=$3
xdotool=$4
xprop=$5
python=$6

if [ -z "${SMOKE_BASE:-}" ]; then
    base=$(mktemp -d)
    trap 'rm -rf "$base"' EXIT
    mkdir -p "$base/VelmoraLibrary"
    printf '{"theme": "Neon Night"}' > "$base/VelmoraLibrary/settings.json"
    SMOKE_BASE="$base" ORVALE_DATA="$base" "$xvfb" -a -s "-screen 0 1280x1024x24" \
        bash "$0" "$@"
    exit $?
fi

# ---- Inside the virtual display -------------------------------------------------------------
base=$SMOKE_BASE
data="$base/VelmoraLibrary"
cat > "$base/pixels.py" <<'PY'
# pixels.py SHOT.rgb CHECK...: each check is "x0 y0 x1 y1 kind min max what"; kind is a colour
# (rrggbb), "warm" (red over green by more than 50: the sidebar's lit icon) or "not:c1,c2" (any
# colour but those). Prints each failed check; exit status 1 when any failed.
import sys
W = 1280
shot = open(sys.argv[1], "rb").read()
def pixels(x0, y0, x1, y1):
    for y in range(y0, y1):
        row = shot[(y * W + x0) * 3:(y * W + x1) * 3]
        for i in range(0, len(row), 3):
            yield row[i:i + 3]
def matcher(kind):
    if kind == "warm":
        return lambda p: p[0] - p[1] > 50
    if kind.startswith("not:"):
        others = {bytes.fromhex(c) for c in kind[4:].split(",")}
        return lambda p: p not in others
    want = bytes.fromhex(kind)
    return lambda p: p == want
failed = 0
for check in sys.argv[2:]:
    f = check.split(" ", 7)
    x0, y0, x1, y1 = map(int, f[:4])
    hit = matcher(f[4])
    n = sum(1 for p in pixels(x0, y0, x1, y1) if hit(p))
    if not int(f[5]) <= n <= int(f[6]):
        print(f"  {f[7]}: {n} pixels of {f[4]} in ({x0},{y0})-({x1},{y1}), "
              f"not {f[5]}..{f[6]}")
        failed = 1
sys.exit(failed)
PY

ACCENT=ff4fa3
PANEL=0e0b13
GLYPH=f0eaf5
lit() { echo "14 $((35 + 48 * $1 - 17)) 50 $((35 + 48 * $1 + 17)) warm 800 9999 sidebar row $1 lit"; }
dark() { echo "14 $((35 + 48 * $1 - 17)) 50 $((35 + 48 * $1 + 17)) warm 0 50 sidebar row $1 dark"; }
HOME=0
PLAYER=1

grab() {
    "$ffmpeg" -loglevel error -y -f x11grab -video_size 1280x1024 -i "$DISPLAY" -frames:v 1 \
        -f rawvideo -pix_fmt rgb24 "$base/shot.rgb"
}
keep() {
    if [ -n "${SHOTS_DIR:-}" ]; then
        mkdir -p "$SHOTS_DIR"
        "$ffmpeg" -loglevel error -y -f rawvideo -pix_fmt rgb24 -video_size 1280x1024 \
            -i "$base/shot.rgb" "$SHOTS_DIR/$1.png"
    fi
}
status=0
# wait_for NAME SECONDS CHECK...: grabs until every check holds; on the deadline says which failed.
wait_for() {
    local name=$1 seconds=$2
    shift 2
    local end=$((SECONDS + seconds))
    while :; do
        grab
        if "$python" "$base/pixels.py" "$base/shot.rgb" "$@" > "$base/failed.txt"; then
            keep "$name"
            return 0
        fi
        if [ $SECONDS -ge $end ]; then
            echo "$name: not reached in ${seconds}s"
            cat "$base/failed.txt"
            keep "$name"
            status=1
            return 1
        fi
        sleep 0.2
    done
}
# The visible windows whose title holds $1.
shown() { "$xdotool" search --onlyvisible --name "$1" 2>/dev/null || true; }

QT_QPA_PLATFORM=xcb "$program" > "$base/out.txt" 2>&1 &
pid=$!
finish() {
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    [ $status = 0 ] || tail -20 "$base/out.txt"
    exit $status
}

wait_for home 60 "$(lit $HOME)" || finish

# The Player page from the sidebar: its row lit, the analyser's dark screen, the checked "All"
# kind button and the accent "Save as playlist…" button, the light glyphs of Previous, Next and
# Stop.
"$xdotool" mousemove 100 $((35 + 48 * PLAYER)) click 1
wait_for player 30 \
    "$(lit $PLAYER)" "$(dark $HOME)" \
    "250 120 780 380 $PANEL 120000 999999 the analyser" \
    "800 40 870 75 $ACCENT 500 9999 the All button" \
    "800 680 990 720 $ACCENT 3000 99999 the Save as playlist button" \
    "235 475 460 520 $GLYPH 150 3000 the transport glyphs" || finish

# "Mini player" (right of the now-playing line): the main window goes, the mini player shows
# with its analyser and accent "Full view", and asks to stay on top.
"$xdotool" mousemove 727 71 click 1
wait_for mini 30 \
    "0 0 440 200 $ACCENT 1500 99999 the mini player's Full view" \
    "10 45 420 120 $PANEL 20000 99999 the mini player's analyser" \
    "0 250 1180 760 000000 500000 999999 nothing where the main window was" || finish
mini=$(shown "Mini player")
[ -n "$mini" ] || { echo "no mini player window shown"; status=1; }
[ -z "$(shown "Velmora Library [0-9]")" ] || { echo "the main window is still shown"; status=1; }
"$xprop" -id "$(echo "$mini" | head -1)" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
    { echo "the mini player does not ask to stay on top"; status=1; }

# "Full view": the main window is back on the Player page and the mini player's place saved.
"$xdotool" mousemove 360 165 click 1
wait_for back 30 "$(lit $PLAYER)" "250 120 780 380 $PANEL 120000 999999 the analyser" || finish
[ -z "$(shown "Mini player")" ] || { echo "the mini player is still shown"; status=1; }
for i in $(seq 1 25); do
    grep -q mini_geometry "$data/settings.json" && break
    sleep 0.2
done
grep -q mini_geometry "$data/settings.json" || { echo "the mini player's place was not saved"; status=1; }
finish
