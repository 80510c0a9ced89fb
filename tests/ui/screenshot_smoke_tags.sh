#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: after a Quick
# scan the sidebar's Tools row is clicked, then the Tag editor card; in its window the tag check
# finds the songs whose tags differ from their names and "Use the file names" writes them. Every
# state is waited for by grabbing the screen until it shows; the songs' tags are then read with
# mutagen. Checks count pixels of a colour in a generous box, so a different font moves nothing
# out of them.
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
    mkdir -p "$data" "$songs/Pop"
    for i in 1 2 3; do
        "$ffmpeg" -v error -y -f lavfi -i "sine=frequency=440:duration=0.5" -id3v2_version 3 \
            -metadata "artist=Wrong Artist" -metadata "title=Wrong Title $i" \
            "$songs/Pop/Singer $i - Song $i.mp3"
    done
    library_settings
    enter_display "$@"
fi

ACCENT=ff4fa3
TOOLS=7

start_program

# Home, then "Quick scan" so the index holds the songs.
quick_scan $ACCENT

# Tools from the sidebar, then the Tag editor (the second card of the second row): its window
# opens with the primary button off (nothing listed yet).
open_tools "240 60 1180 620 221e27 200000 999999 the tool cards"
"$xdotool" mousemove 680 272 click 1
wait_for tags 30 "700 640 1000 700 $ACCENT 0 100 Use the file names still off" \
    "14 $((35 + 48 * TOOLS - 17)) 50 $((35 + 48 * TOOLS + 17)) warm 0 50 the sidebar covered" \
    || finish

# "Find empty or wrong tags" (top left): the result's accent OK button, and the primary button
# on for the three songs.
"$xdotool" mousemove 110 118 click 1
wait_for tags_checked 60 "10 400 1000 640 $ACCENT 500 99999 the result's OK button" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 10 400 1000 640 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
wait_for tags_listed 30 "700 640 1000 700 $ACCENT 1500 99999 Use the file names on" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 700 640 1000 700 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
wait_for tags_written 60 "10 400 1000 640 $ACCENT 500 99999 the result's OK button" || finish

# What the files hold now: their names' artist and title (read by the system's Python, which has
# mutagen; a private one earlier on the search path may not).
reader=$python
[ -x /usr/bin/python3 ] && reader=/usr/bin/python3
"$reader" - "$base/songs/Pop" <<'PY' || status=1
import sys, os, mutagen
folder = sys.argv[1]
for i in (1, 2, 3):
    f = mutagen.File(os.path.join(folder, f"Singer {i} - Song {i}.mp3"), easy=True)
    got = (f.get("artist", [""])[0], f.get("title", [""])[0])
    if got != (f"Singer {i}", f"Song {i}"):
        print(f"song {i} holds {got}")
        sys.exit(1)
PY
finish
