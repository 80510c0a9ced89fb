#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: after a Quick
# scan the sidebar's Tools row is clicked, then the Inbox card (its look lists the download and
# "File them now" files it into the library), the MP3+G pair check card (the lyrics file without
# music is listed and its button is on) and the Backup & restore card (its primary button).
# Every state is waited for by grabbing the screen until it shows. Checks count pixels of a
# colour in a generous box, so a different font moves nothing out of them.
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
    mkdir -p "$data" "$songs/Pop" "$base/Inbox" "$base/home"
    for i in 1 2; do
        head -c 300000 /dev/urandom > "$songs/Pop/Singer $i - Song $i.mp3"
        head -c 24000 /dev/urandom > "$songs/Pop/Singer $i - Song $i.cdg"
    done
    head -c 24000 /dev/urandom > "$songs/Pop/Lone Singer - No Music.cdg"
    head -c 300000 /dev/urandom > "$base/Inbox/New Artist - New Song.mp3"
    touch -d '1 hour ago' "$base/Inbox/New Artist - New Song.mp3"
    printf '{"theme": "Neon Night", "library_folders": ["%s"], "inbox": {"folder": "%s"}}' \
        "$songs" "$base/Inbox" > "$data/settings.json"
    HOME="$base/home" enter_display "$@"
fi

ACCENT=ff4fa3

start_program

# Home, then "Quick scan" so the index holds the songs.
quick_scan $ACCENT

open_tools

# Inbox (the first card of the third row): its look offers "File them now (1)" in the accent
# colour; pressed, the download lands in the library and the result's OK shows.
"$xdotool" mousemove 355 413 click 1
wait_for inbox 60 "800 645 995 695 $ACCENT 2500 99999 File them now on" || finish
"$xdotool" mousemove 900 671 click 1
end=$((SECONDS + 60))
while [ ! -f "$base/songs/New songs/New Artist - New Song.mp3" ] && [ $SECONDS -lt $end ]; do
    sleep 0.2
done
[ -f "$base/songs/New songs/New Artist - New Song.mp3" ] || { echo "the song was not filed"; status=1; }
[ ! -f "$base/Inbox/New Artist - New Song.mp3" ] || { echo "the download is still there"; status=1; }
wait_for inbox_filed 30 "10 450 1000 700 $ACCENT 800 99999 the result's OK button" || finish

# The pair check (the third card of the second row), its window moved aside first since the
# virtual display has no window manager: the lyrics file without music is listed and the go
# button ("Move 1 to Quarantine") is on.
win=$("$xdotool" search --name "^Inbox " | head -1)
"$xdotool" windowmove "$win" 1400 0
"$xdotool" mousemove 1013 274 click 1
wait_for pairs 60 "830 645 995 695 $ACCENT 2500 99999 the go button on" \
    "10 160 680 230 not:100c14,16121c,0f0c14 200 99999 a listed file" || finish

# Backup & restore (the third card of the third row): its primary "Make a backup…" button.
win=$("$xdotool" search --name "pair check" | head -1)
"$xdotool" windowmove "$win" 1400 0
"$xdotool" mousemove 1013 413 click 1
wait_for backup 60 "0 100 400 260 $ACCENT 1000 99999 the Make a backup button" || finish
finish
