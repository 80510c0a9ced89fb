#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: the sidebar's
# Tools row, then the Make karaoke card, whose window shows the account box with its accent
# "Buy credits" button, a "Make it" button that stays off while no account is connected, and
# the tip line's link. With no account stored the page sends nothing anywhere.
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
    library_settings
    enter_display "$@"
fi

ACCENT=ff4fa3
LINK=ff84bf  # the look's link colour

start_program

wait_for home 60 "$(lit 0)" || finish
open_tools "240 60 1180 620 221e27 200000 999999 the tool cards"

# Make karaoke: the second card of the fourth row. Its window opens over the main window.
"$xdotool" mousemove 698 554 click 1
wait_for maker 60 \
    "700 45 900 110 $ACCENT 1500 99999 the Buy credits button" \
    "0 420 1000 470 $LINK 30 99999 the tip line's link" \
    "850 380 1000 430 $ACCENT 0 20 Make it off without an account" || finish

# The song field takes a typed path; the page stays as it was, with nothing sent.
"$xdotool" mousemove 300 151 click 1
"$xdotool" type --delay 5 "$base/songs/Singer - Song.mp3"
wait_for maker_typed 30 \
    "850 380 1000 430 $ACCENT 0 20 Make it still off" \
    "0 420 1000 470 $LINK 30 99999 the tip line unchanged" || finish
finish
