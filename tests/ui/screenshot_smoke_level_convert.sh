#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: after a Quick
# scan the sidebar's Tools row is clicked, then the Volume levelling card (its check measures the
# songs into the library database) and the Convert media card (its finder lists the library's old
# video, and Convert makes an MP4 beside it while the old file goes to Quarantine). Every state
# is waited for by grabbing the screen, or by looking at the disk, until it shows.
# Arguments: the program, then the xvfb-run, ffmpeg, xdotool and python3 programs.
# With SHOTS_DIR set, the grabbed pictures are kept there as PNG files.
set -eu
program=$1
xvfb=$2
ffmpeg=$3
xdotool=$4
python=$5

. "$(dirname "$0")/smoke_lib.sh"
if outside; then
    mkdir -p "$songs/Videos"
    "$ffmpeg" -loglevel error -f lavfi -i testsrc=d=2:s=160x120:r=10 -f lavfi -i sine=f=440:d=2 \
        -shortest -c:v mpeg4 -c:a pcm_s16le "$songs/Videos/Kit Arbor - Midnight Rain.avi"
    for i in 1 2 3; do
        "$ffmpeg" -loglevel error -f lavfi -i "sine=f=$((300 * i)):d=3" \
            -af "volume=$((i * 4 - 10))dB" "$songs/Singer $i - Song $i.mp3"
    done
    library_settings
    enter_display "$@"
fi

ACCENT=ff4fa3

start_program
# until_true SECONDS WHAT COMMAND...: runs the command until it succeeds.
until_true() {
    local end=$((SECONDS + $1)) what=$2
    shift 2
    until "$@"; do
        if [ $SECONDS -ge $end ]; then
            echo "$what: not reached"
            status=1
            return 1
        fi
        sleep 0.2
    done
}
measured() {
    [ "$("$python" -c 'import sqlite3, sys
try:
    print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM loudness").fetchone()[0])
except Exception:
    print(0)' "$data/library.db")" = 4 ]
}

# Home, then "Quick scan" so the index holds the songs.
quick_scan $ACCENT

# Tools from the sidebar.
open_tools "240 60 1180 620 221e27 200000 999999 the tool cards"

# Volume levelling (the first card of the second row): its window offers to check the songs;
# the check measures the three songs and the video into the library database.
"$xdotool" mousemove 386 274 click 1
wait_for level 30 "820 645 990 695 $ACCENT 1500 99999 the Check button" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 820 645 990 695 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
until_true 60 "the songs and the video measured" measured || finish
wait_for level_done 30 "10 120 990 700 $ACCENT 3000 99999 the result's OK and the Check button" \
    || finish

# Convert media (the second card of the first row), with the levelling window moved aside: the
# format box shows; the finder lists the old video and Convert turns it into an MP4.
win=$("$xdotool" search --name "Volume levelling" | head -1)
"$xdotool" windowmove "$win" 1400 0
"$xdotool" mousemove 720 131 click 1
wait_for convert 30 "480 580 560 625 $ACCENT 100 99999 the format box" \
    "820 650 990 695 $ACCENT 0 100 Convert still off" || finish
"$xdotool" mousemove 219 558 click 1
wait_for convert_found 30 "820 650 990 695 $ACCENT 1500 99999 Convert on" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 820 650 990 695 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
until_true 60 "the new MP4 and the old file in Quarantine" test -f "$songs/Videos/Kit Arbor - Midnight Rain.mp4" \
    -a -f "$base/songs - Quarantine/Videos/Kit Arbor - Midnight Rain.avi" || finish
[ ! -e "$songs/Videos/Kit Arbor - Midnight Rain.avi" ] || { echo "the old video is still there"; status=1; }
wait_for converted 30 "820 560 990 660 $ACCENT 1500 99999 the result's OK button" || finish
finish
