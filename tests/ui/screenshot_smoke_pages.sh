#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: a library folder
# is set in the settings and nothing is scanned yet. Home is checked once loaded, its "Quick scan"
# is clicked and the scan's mark on Home and in the database is checked; then the sidebar's
# Filing Rules and Fix problems rows are clicked and each page is checked at a few places; on
# Themes a colour theme is picked and must take hold and be saved, and on Support a question
# typed and sent must be answered (with no help service in reach, by lighting the e-mail
# button). Every state is waited for by grabbing the screen until it shows, up to a deadline.
# Checks count pixels of a colour in a generous box, so a different font moves nothing out of
# them.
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
    mkdir -p "$data" "$songs/Pop" "$songs/Copies" "$songs/Broken"
    # Two songs, an exact copy of one (MP3 and CDG) and an empty MP3: 7 files, 1 broken.
    head -c 60000 /dev/urandom > "$songs/Pop/Marlo Quennel - Glass Harbour.mp3"
    head -c 24000 /dev/urandom > "$songs/Pop/Marlo Quennel - Glass Harbour.cdg"
    head -c 50000 /dev/urandom > "$songs/Pop/Tessa Vane - Night Ferry.mp3"
    head -c 40000 /dev/urandom > "$songs/Pop/Oren Blake - Paper Moons.mp3"
    cp "$songs/Pop/Marlo Quennel - Glass Harbour."* "$songs/Copies/"
    : > "$songs/Broken/Dana Lune - Empty Rooms.mp3"
    library_settings
    enter_display "$@"
fi

PAGE=16121c
ACCENT=ff4fa3
LINK=ff84bf  # the look's link colour: its accent, made to read on the cards
CARD=221e27
PANEL=0e0b13
LIST=100d15
HOME=0
FILING=5
FIX=6
THEMES=9
SUPPORT=10

files() { "$sqlite" "$data/library.db" "SELECT COUNT(*) FROM files" 2>/dev/null || echo 0; }

finish_checks() { log_clean; }
start_program

# Home once loaded: its row lit, the score's accent dash, the four cards and the accent
# "Quick scan" button at the bottom right; nothing indexed yet.
wait_for home 60 \
    "$(lit $HOME)" \
    "240 60 520 130 $ACCENT 60 2000 the score's dash before any scan" \
    "240 240 1180 400 $CARD 60000 999999 the four cards" \
    "1000 690 1175 760 $ACCENT 1500 99999 the Quick scan button" \
    "600 560 1100 680 $PAGE 20000 999999 the page below the folders" || finish
[ "$(files)" = 0 ] || { echo "files indexed before any scan: $(files)"; status=1; }

# "Quick scan": the score is painted in its colour where the dash was, the Broken-files card
# offers "Review ›" in the accent colour, and the database holds the 7 files.
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 1000 690 1175 760 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
wait_for scanned 60 \
    "240 55 700 130 not:$PAGE,$ACCENT 1500 99999 the score in its colour" \
    "240 330 460 395 $LINK 30 2000 Review on the Broken-files card" || finish
[ "$(files)" = 7 ] || { echo "after the scan the index holds $(files) files, not 7"; status=1; }

# Filing Rules from the sidebar: both choices' accent arrows, the preview's empty panel, and the
# "Rename these files" button off (every name already fits "Artist - Title").
"$xdotool" mousemove 100 $((35 + 48 * FILING)) click 1
wait_for filing 30 \
    "$(lit $FILING)" "$(dark $HOME)" \
    "240 50 1180 150 $ACCENT 1000 9999 the accent arrows of both choices" \
    "880 130 1175 300 $PANEL 20000 99999 the preview panel" \
    "250 200 850 600 $LIST 200000 999999 the empty rename table" \
    "1000 690 1175 760 $ACCENT 0 100 the Rename button off" || finish

# Fix problems from the sidebar: the picked list's accent chip, the broken file's row in the
# table and the accent move button.
"$xdotool" mousemove 100 $((35 + 48 * FIX)) click 1
wait_for fix 30 \
    "$(lit $FIX)" "$(dark $FILING)" \
    "240 50 760 130 $ACCENT 1500 9999 the picked list's chip" \
    "240 150 860 200 $CARD 500 99999 the header and the one row" \
    "240 150 860 220 f0eaf5 50 9999 the row's text" \
    "880 690 1175 760 $ACCENT 4000 99999 the move button" || finish

# Themes from the sidebar: the chosen visualizer card's 3-wide accent border. Scrolled to its end,
# the colour themes' miniatures show, each in its own colours; a click on "Royal Purple" (the one
# place of its accent) puts that theme into force at once, so the sidebar's lit row leaves
# Neon Night's pink for the purple, and saves it.
PURPLE=a970ff
"$xdotool" mousemove 100 $((35 + 48 * THEMES)) click 1
wait_for themes 30 \
    "$(lit $THEMES)" "$(dark $FIX)" \
    "235 120 470 280 $ACCENT 800 99999 the chosen visualizer card's border" || finish
"$xdotool" mousemove 700 500
for _ in $(seq 1 40); do "$xdotool" click 5; done
wait_for themes_end 30 "240 60 1180 740 $PURPLE 40 99999 the Royal Purple miniature" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 240 60 1180 740 $PURPLE)
"$xdotool" mousemove "$x" "$y" click 1
row=$((35 + 48 * THEMES))
wait_for themes_picked 30 \
    "10 $((row - 20)) 205 $((row + 20)) $ACCENT 0 20 no pink left in the lit sidebar row" \
    "10 $((row - 20)) 205 $((row + 20)) $PURPLE 20 99999 the purple in the lit sidebar row" || finish
grep -q '"theme": "Royal Purple"' "$data/settings.json" ||
    { echo "the picked theme was not saved"; status=1; }

# Support from the sidebar: a question typed and sent; with no help service within reach the
# answer says so and lights the e-mail button in the accent beside Ask.
"$xdotool" mousemove 100 $((35 + 48 * SUPPORT)) click 1
wait_for support 30 "$(lit $SUPPORT)" \
    "860 620 1180 700 $PURPLE 300 99999 the Ask button" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 860 620 1180 700 $PURPLE)
asked=$x
"$xdotool" mousemove $((x - 300)) "$y" click 1
"$xdotool" type "How do I sync?"
"$xdotool" key Return
wait_for support_answered 60 \
    "$((asked + 60)) 620 1180 700 $PURPLE 300 99999 the lit e-mail button" || finish
finish
