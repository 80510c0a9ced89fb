#!/bin/bash
# The real program under a virtual display, with a theme saved and a small library in its
# database: the screen is grabbed from outside until the library has loaded, and the loading
# banner's finished look, the theme's sidebar and page colours are checked at a few points, then
# the banner's going away; the log holds no style-sheet warning. Arguments: the program, then
# the xvfb-run, ffmpeg and sqlite3 programs.
set -eu
program=$1
xvfb=$2
ffmpeg=$3
sqlite=$4
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
data="$base/VelmoraLibrary"
mkdir -p "$data" "$base/songs"
printf '{"theme": "Neon Night"}' > "$data/settings.json"

# A first start makes the library database; three songs go into it as a scan stores them.
ORVALE_DATA="$base" QT_QPA_PLATFORM=offscreen "$program" > /dev/null 2>&1 &
pid=$!
for i in $(seq 1 100); do
    sleep 0.2
    version=$("$sqlite" "$data/library.db" "PRAGMA user_version" 2>/dev/null || true)
    [ -n "$version" ] && [ "$version" -ge 10 ] && break
done
kill $pid; wait $pid || true
for song in "Marlo Quennel - Glass Harbour" "Tessa Vane - Night Ferry" "Oren Blake - Paper Moons"; do
    touch "$base/songs/$song.mp3"
    "$sqlite" "$data/library.db" "INSERT INTO files(path, root, folder, name, ext, size, mtime,
        artist, title) VALUES('$base/songs/$song.mp3', '$base/songs', '$base/songs', '$song.mp3',
        '.mp3', 0, 0, '${song%% - *}', '${song#* - }')"
done

# Grabs until the banner shows the finished load (its "done" background at (700, 8)), keeps
# that picture, then grabs until the banner has gone (the page colour there).
cat > "$base/run.sh" <<INNER
QT_QPA_PLATFORM=xcb "$program" > "$base/out.txt" 2>&1 &
pid=\$!
at() { od -An -tx1 -j \$(( (8 * 1280 + 700) * 3 )) -N3 "$base/shot.rgb" | tr -d ' '; }
want=13200f
for i in \$(seq 1 200); do
    sleep 0.3
    "$ffmpeg" -loglevel error -y -f x11grab -video_size 1280x1024 -i "\$DISPLAY" -frames:v 1 \
        -f rawvideo -pix_fmt rgb24 "$base/shot.rgb"
    if [ "\$(at)" = "\$want" ]; then
        if [ \$want = 13200f ]; then cp "$base/shot.rgb" "$base/loaded.rgb"; want=16121c; else break; fi
    fi
done
cp "$base/shot.rgb" "$base/later.rgb"
kill \$pid
wait \$pid || true
INNER
ORVALE_DATA="$base" "$xvfb" -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1280x1024x24" bash "$base/run.sh"
pixel() { od -An -tx1 -j $(( ($3 * 1280 + $2) * 3 )) -N3 "$base/$1.rgb" 2>/dev/null | tr -d ' '; }
status=0
check() {
    local got
    got=$(pixel "$1" "$2" "$3")
    [ "$got" = "$4" ] || { echo "$1 at ($2, $3) is '$got', not $4 ($5)"; status=1; }
}
check loaded 700 8 13200f "the banner's finished look"
check loaded 1000 16 ff4fa3 "the banner's full bar"
check loaded 600 720 16121c "the page colour"
check loaded 100 400 0e0b13 "the sidebar colour"
check later 700 8 16121c "the page where the banner was"
if grep -qi "style sheet\|stylesheet\|couldn't load" "$base/out.txt" "$data/log.txt" 2>/dev/null; then
    echo "warning or failure in the log"; status=1
fi
[ $status = 0 ] || tail -20 "$base/out.txt"
exit $status
