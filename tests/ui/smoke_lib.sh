# What the smoke tests that drive the real program from outside share. A test script sets
# `program`, `xvfb`, `ffmpeg` and `python` from its arguments and sources this file twice over:
# - outside the virtual display it gets a work folder `base` (removed at exit), the data folder
#   `data` and an empty library folder `songs`, and `outside` holds; it lays down its files (with
#   `library_settings` writing a settings file naming `songs`) and calls `enter_display "$@"`,
#   which runs the script again inside a virtual display of its own and exits with its status;
# - inside, `base`, `data` and `songs` name the same folders and it gets `start_program` (the
#   program started with its output in "$base/out.txt", its process in `pid`), `finish` (the
#   program stopped, its output shown on a failure, the script's exit), `grab` (the screen into
#   "$base/shot.rgb"), `keep NAME` (that picture as a PNG in SHOTS_DIR when set), `wait_for NAME
#   SECONDS CHECK...` (grabs until every check holds, setting status=1 on the deadline), `lit` and
#   `dark` (checks of a sidebar row), `quick_scan` and `open_tools` (steps many tests begin with),
#   and "$base/pixels.py".
if [ -z "${SMOKE_BASE:-}" ]; then
    base=$(mktemp -d)
    trap 'rm -rf "$base"' EXIT
    data="$base/VelmoraLibrary"
    songs="$base/songs"
    mkdir -p "$data" "$songs"
    outside() { true; }
    # library_settings [THEME]: a settings file with that theme (Neon Night) and `songs` as the
    # one library folder.
    library_settings() {
        printf '{"theme": "%s", "library_folders": ["%s"]}' "${1:-Neon Night}" "$songs" \
            > "$data/settings.json"
    }
    # The X server picks a free display itself and says which, so two tests never meet on one;
    # it does not reset when the display check lets go, which would turn the program away.
    enter_display() {
        local server rc
        server="$(dirname "$xvfb")/Xvfb"
        [ -x "$server" ] || server=Xvfb
        "$server" -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5> "$base/display" \
            2> "$base/xvfb.txt" &
        local xpid=$!
        for _ in $(seq 1 150); do
            [ -s "$base/display" ] && break
            sleep 0.2
        done
        if [ ! -s "$base/display" ]; then
            echo "the virtual display did not start"
            cat "$base/xvfb.txt"
            kill $xpid 2>/dev/null || true
            exit 1
        fi
        rc=0
        DISPLAY=":$(head -1 "$base/display")" SMOKE_BASE="$base" ORVALE_DATA="$base" \
            bash "$0" "$@" || rc=$?
        kill $xpid 2>/dev/null || true
        wait $xpid 2>/dev/null || true
        exit $rc
    }
    return 0
fi

# ---- Inside the virtual display -------------------------------------------------------------
outside() { false; }
base=$SMOKE_BASE
data="$base/VelmoraLibrary"
songs="$base/songs"
cat > "$base/pixels.py" <<'PY'
# pixels.py SHOT.rgb CHECK...: each check is "x0 y0 x1 y1 kind min max what"; kind is a colour
# (rrggbb), "warm" (red over green by more than 50: the sidebar's lit icon) or "not:c1,c2" (any
# colour but those). Prints each failed check; exit status 1 when any failed.
# pixels.py SHOT.rgb centre x0 y0 x1 y1 colour: prints the middle of that colour's pixels;
# "first" in place of "centre" prints the first such pixel, row by row from the top.
import sys
W = 1280
shot = open(sys.argv[1], "rb").read()
def pixels(x0, y0, x1, y1):
    for y in range(y0, y1):
        row = shot[(y * W + x0) * 3:(y * W + x1) * 3]
        for i in range(0, len(row), 3):
            yield x0 + i // 3, y, row[i:i + 3]
def matcher(kind):
    if kind == "warm":
        return lambda p: p[0] - p[1] > 50
    if kind.startswith("not:"):
        others = {bytes.fromhex(c) for c in kind[4:].split(",")}
        return lambda p: p not in others
    want = bytes.fromhex(kind)
    return lambda p: p == want
if sys.argv[2] == "first":
    x0, y0, x1, y1 = map(int, sys.argv[3:7])
    hit = matcher(sys.argv[7])
    for x, y, p in pixels(x0, y0, x1, y1):
        if hit(p):
            print(x, y)
            sys.exit(0)
    sys.exit(1)
if sys.argv[2] == "centre":
    x0, y0, x1, y1 = map(int, sys.argv[3:7])
    hit = matcher(sys.argv[7])
    pts = [(x, y) for x, y, p in pixels(x0, y0, x1, y1) if hit(p)]
    if not pts:
        sys.exit(1)
    print(sum(x for x, _ in pts) // len(pts), sum(y for _, y in pts) // len(pts))
    sys.exit(0)
failed = 0
for check in sys.argv[2:]:
    f = check.split(" ", 7)
    x0, y0, x1, y1 = map(int, f[:4])
    hit = matcher(f[4])
    n = sum(1 for _, _, p in pixels(x0, y0, x1, y1) if hit(p))
    if not int(f[5]) <= n <= int(f[6]):
        print(f"  {f[7]}: {n} pixels of {f[4]} in ({x0},{y0})-({x1},{y1}), "
              f"not {f[5]}..{f[6]}")
        failed = 1
sys.exit(failed)
PY

# Sidebar row `i` (46 px tall, 2 apart, from 12 down): its icon lit, or not.
lit() { echo "14 $((35 + 48 * $1 - 17)) 50 $((35 + 48 * $1 + 17)) warm 800 9999 sidebar row $1 lit"; }
dark() { echo "14 $((35 + 48 * $1 - 17)) 50 $((35 + 48 * $1 + 17)) warm 0 50 sidebar row $1 dark"; }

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

# The virtual display may still be coming up on a fresh system: wait until it answers (at most
# 30 s) before the program is started on it.
for _ in $(seq 1 150); do
    "$ffmpeg" -loglevel quiet -f x11grab -video_size 16x16 -i "$DISPLAY" -frames:v 1 -f null - \
        2>/dev/null && break
    sleep 0.2
done

status=0
pid=
start_program() {
    QT_QPA_PLATFORM=xcb "$program" > "$base/out.txt" 2>&1 &
    pid=$!
}
finish() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    # A script's own last checks, when it has any (`log_clean` is one).
    if declare -F finish_checks > /dev/null; then finish_checks; fi
    [ $status = 0 ] || tail -20 "$base/out.txt"
    exit $status
}
# No style sheet or loading warning reached the program's output or log.
log_clean() {
    if grep -qi "style sheet\|stylesheet\|couldn't load" "$base/out.txt" "$data/log.txt" \
        2>/dev/null; then
        echo "warning or failure in the log"
        status=1
    fi
}
# quick_scan ACCENT: on Home once loaded, clicks "Quick scan" (the accent button at the bottom
# right) and waits until the score shows, so the index holds the library's songs. The default
# theme's orange accent is also the score's colour from 60 to 78: a library scanned under it
# must score outside that range in every run.
quick_scan() {
    local x y
    wait_for home 60 "1000 690 1175 760 $1 1500 99999 the Quick scan button" || finish
    read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 1000 690 1175 760 "$1")
    "$xdotool" mousemove "$x" "$y" click 1
    wait_for scanned 60 "240 55 700 130 $1 0 300 the score's dash gone" || finish
    sleep 1
}
# open_tools [CHECK...]: clicks the sidebar's Tools row and waits for it to light, and for the
# checks given.
open_tools() {
    "$xdotool" mousemove 100 $((35 + 48 * 7)) click 1
    wait_for tools 60 "$(lit 7)" "$@" || finish
}
