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

. "$(dirname "$0")/smoke_lib.sh"
if outside; then
    printf '{"theme": "Neon Night"}' > "$data/settings.json"
    enter_display "$@"
fi

ACCENT=ff4fa3
PANEL=0e0b13
GLYPH=f0eaf5
HOME=0
PLAYER=1

# The visible windows whose title holds $1.
shown() { "$xdotool" search --onlyvisible --name "$1" 2>/dev/null || true; }

start_program

wait_for home 60 "$(lit $HOME)" || finish

# The Player page from the sidebar: its row lit, the analyser's dark screen, the checked "All"
# kind button and the accent "Save as playlist…" button, the light glyphs of Previous, Next and
# Stop.
"$xdotool" mousemove 100 $((35 + 48 * PLAYER)) click 1
wait_for player 30 \
    "$(lit $PLAYER)" "$(dark $HOME)" \
    "250 140 780 330 $PANEL 90000 999999 the analyser" \
    "800 40 870 75 $ACCENT 500 9999 the All button" \
    "810 645 1000 675 $ACCENT 3000 99999 the Save as playlist button" \
    "235 418 460 458 $GLYPH 150 3000 the transport glyphs" || finish

# "Mini player" (below the now-playing line): the main window goes, the mini player shows
# with its analyser and accent "Full view", and asks to stay on top.
"$xdotool" mousemove 300 122 click 1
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
wait_for back 30 "$(lit $PLAYER)" "250 140 780 330 $PANEL 80000 999999 the analyser" || finish
[ -z "$(shown "Mini player")" ] || { echo "the mini player is still shown"; status=1; }
for i in $(seq 1 25); do
    grep -q mini_geometry "$data/settings.json" && break
    sleep 0.2
done
grep -q mini_geometry "$data/settings.json" || { echo "the mini player's place was not saved"; status=1; }
finish
