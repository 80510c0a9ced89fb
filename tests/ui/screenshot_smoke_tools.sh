#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: after a Quick
# scan the sidebar's Tools row is clicked, then the Disk space card (its overview, a folder
# opened from a bar) and the Library sync card (a check and a sync to a folder beside the
# library). Every state is waited for by grabbing the screen until it shows. Checks count pixels
# of a colour in a generous box, so a different font moves nothing out of them.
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
    mkdir -p "$data" "$songs/Pop/80s & <More>" "$songs/Rock" "$base/copy"
    for i in 1 2 3 4; do
        head -c $((i * 200000)) /dev/urandom > "$songs/Pop/80s & <More>/Singer $i - Song $i.mp3"
        head -c 24000 /dev/urandom > "$songs/Pop/80s & <More>/Singer $i - Song $i.cdg"
    done
    head -c 3000000 /dev/urandom > "$songs/Rock/Big Band - Loud Night.mp3"
    library_settings
    enter_display "$@"
fi

PAGE=16121c
ACCENT=ff4fa3
BLUE=3aa0ff   # folder bars
GREY=87828d   # the drive bar
TOOLS=7

start_program

# Home, then "Quick scan" so the index holds the songs.
quick_scan $ACCENT

# Tools from the sidebar: its row lit and its cards shown.
open_tools "240 60 1180 620 221e27 200000 999999 the tool cards"

# Disk space (the first card of the fourth row): its window shows the drive's grey bar; scrolled
# down, the blue bars of the folder charts.
"$xdotool" mousemove 355 554 click 1
wait_for space 60 "300 90 900 140 $GREY 500 99999 the drive bar" || finish
for _ in 1 2 3 4 5 6 7 8; do "$xdotool" mousemove 500 400 click 5; done
wait_for space_charts 30 "300 60 900 620 $BLUE 2000 99999 the folder bars" || finish

# The label of the first blue bar (the library folder) opens it: accent links in the crumb row,
# the chart of the folders inside it.
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" first 300 60 900 620 $BLUE)
"$xdotool" mousemove 60 $((y + 4)) click 1
wait_for space_folder 30 \
    "90 50 700 75 $ACCENT 100 99999 the crumbs' links" \
    "300 100 900 300 $BLUE 500 99999 the folder's bars" || finish

# Library sync (the first card): the space window is moved aside first, since the virtual
# display has no window manager to bring the main window forward.
win=$("$xdotool" search --name "Disk space" | head -1)
"$xdotool" windowmove "$win" 1400 0
"$xdotool" mousemove 365 130 click 1
wait_for sync 30 "10 640 1000 700 $ACCENT 0 100 Sync now still off" \
    "14 $((35 + 48 * TOOLS - 17)) 50 $((35 + 48 * TOOLS + 17)) warm 0 50 the sidebar covered" \
    || finish
"$xdotool" mousemove 449 288 click 1
"$xdotool" type --delay 5 "$base/copy"
"$xdotool" mousemove 117 671 click 1
wait_for sync_checked 60 "780 650 995 690 $ACCENT 1500 99999 Sync now on" || finish
"$xdotool" mousemove 900 671 click 1
end=$((SECONDS + 60))
while [ "$(find "$base/copy/songs" -type f 2>/dev/null | wc -l)" != 9 ] && [ $SECONDS -lt $end ]; do
    sleep 0.2
done
copied=$(find "$base/copy/songs" -type f | wc -l)
[ "$copied" = 9 ] || { echo "the copy holds $copied files, not 9"; status=1; }
wait_for synced 30 "10 520 1000 640 $ACCENT 1000 99999 the result's OK button" || finish
finish
