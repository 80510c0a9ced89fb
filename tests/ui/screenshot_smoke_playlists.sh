#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: a library of
# three songs is Quick-scanned from Home, then the sidebar's Playlists row is clicked. The empty
# page shows its search box, its empty table and "Save playlist…" off; a song typed into the box
# and added with Enter fills a table row marked with its green tick and turns "Save playlist…"
# on; a click on the row's Version cell opens the chooser of its two versions. Every state is waited for by grabbing the screen
# until it shows, up to a deadline; checks count pixels of a colour in a generous box, so a
# different font moves nothing out of them.
# Arguments: the program, then the xvfb-run, ffmpeg, sqlite3, xdotool and python3 programs.
# With SHOTS_DIR set, the grabbed pictures are kept there as PNG files.
set -eu
program=$1
xvfb=$2
ffmpeg=$3
sqlite=$4
xdotool=$5
python=$6

. "$(dirname "$0")/smoke_lib.sh"
if outside; then
    mkdir -p "$data" "$songs/Pop" "$songs/Videos"
    head -c 60000 /dev/urandom > "$songs/Pop/Marlo Quennel - Glass Harbour.mp3"
    head -c 70000 /dev/urandom > "$songs/Videos/Marlo Quennel - Glass Harbour.mp4"
    head -c 50000 /dev/urandom > "$songs/Pop/Tessa Vane - Night Ferry.mp3"
    head -c 40000 /dev/urandom > "$songs/Pop/Oren Blake - Paper Moons.mp3"
    library_settings
    enter_display "$@"
fi

PAGE=16121c
ACCENT=ff4fa3
LIST=100d15
HOME=0
PLAYLISTS=2

files() { "$sqlite" "$data/library.db" "SELECT COUNT(*) FROM files" 2>/dev/null || echo 0; }

finish_checks() { log_clean; }
start_program

# Home once loaded, then its accent "Quick scan" button at the bottom right.
wait_for home 60 \
    "$(lit $HOME)" \
    "1000 690 1175 760 $ACCENT 1500 99999 the Quick scan button" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 1000 690 1175 760 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
for _ in $(seq 1 300); do
    [ "$(files)" = 4 ] && break
    sleep 0.2
done
[ "$(files)" = 4 ] || { echo "after the scan the index holds $(files) files, not 4"; status=1; }
sleep 1  # the index is rebuilt after the scan

# Playlists from the sidebar, once the loading banner above the pages has gone: its row lit,
# the empty table filling the middle of the page and "Save playlist…" off (no accent at the
# bottom right).
"$xdotool" mousemove 100 $((35 + 48 * PLAYLISTS)) click 1
wait_for playlists 30 \
    "$(lit $PLAYLISTS)" "$(dark $HOME)" \
    "600 2 1170 28 $ACCENT 0 0 no banner" \
    "250 260 1170 560 $LIST 150000 999999 the empty table" \
    "1000 690 1175 760 $ACCENT 0 100 Save playlist off" || finish

# A song typed into the search box (under the heading and its two lines) and added with Enter:
# one row with its green tick, and "Save playlist…" in the accent colour.
"$xdotool" mousemove 700 107 click 1
"$xdotool" type "glass harbour"
sleep 1
"$xdotool" key Return
wait_for added 30 \
    "250 150 1170 560 not:$PAGE,$LIST 200 99999 the added row's text" \
    "1000 690 1175 760 $ACCENT 1500 99999 Save playlist on" || finish
green=$("$python" - "$base/shot.rgb" <<'PY'
import sys
W = 1280
shot = open(sys.argv[1], "rb").read()
n = 0
for y in range(150, 560):
    for x in range(650, 1175):
        r, g, b = shot[(y * W + x) * 3:(y * W + x) * 3 + 3]
        n += g > 100 and g - r > 40 and g - b > 30  # the look's green
print(n)
PY
)
[ "$green" -ge 10 ] || { echo "no green tick in the Status column ($green pixels)"; status=1; }

# The song has two versions: a click on its Version cell opens the chooser, whose accent frame
# reaches up over the column headers (which hold no accent of their own).
"$python" "$base/pixels.py" "$base/shot.rgb" "860 285 1110 318 $ACCENT 0 0 no accent on the headers" ||
    status=1
"$xdotool" mousemove 990 339 click 1
wait_for chooser 30 "860 285 1110 318 $ACCENT 150 99999 the open chooser's frame" || finish
finish
