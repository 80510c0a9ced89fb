#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: the sidebar's
# Trends row is clicked and this week's chart, served by a local HTTPS server on 127.0.0.1 that a
# throwaway CA vouches for, must be listed as cards; then the Wishlist row is clicked and the
# song saved there must show as a card. The program runs from a copy of its own in a folder
# beside that CA's certificate, which it trusts there. Every state is waited for by grabbing the
# screen until it shows; checks count pixels of a colour in a generous box.
# Arguments: the program, the chart server, then the xvfb-run, ffmpeg, xdotool and python3
# programs. With SHOTS_DIR set, the grabbed pictures are kept there as PNG files.
set -eu
program=$1
server=$2
xvfb=$3
ffmpeg=$4
xdotool=$5
python=$6

. "$(dirname "$0")/smoke_lib.sh"
if outside; then
    trap 'touch "$base/bin/stop"; sleep 0.2; rm -rf "$base"' EXIT
    mkdir -p "$base/bin"
    cp "$program" "$base/bin/velmora-library"
    "$server" "$base/bin" &
    for _ in $(seq 1 100); do [ -s "$base/bin/port" ] && break; sleep 0.1; done
    port=$(cat "$base/bin/port")
    printf '{"theme": "Neon Night", "trends": {"chart_host": "https://127.0.0.1:%s", "search_host": "https://127.0.0.1:%s"}}' \
        "$port" "$port" > "$data/settings.json"
    printf '[{"key": "lune dana|empty rooms", "artist": "Dana Lune", "title": "Empty Rooms", "added": "2026-01-02", "sources": {"me": ""}}]' \
        > "$data/wishlist.json"
    enter_display "$@"
fi

ACCENT=ff4fa3
TRENDS=3
WISHLIST=4

program="$base/bin/velmora-library"
start_program

wait_for home 60 "$(lit 0)" || finish

# Trends: its row lit, then the first card's accent "Buy" once the chart has been checked.
"$xdotool" mousemove 100 $((35 + 48 * TRENDS)) click 1
wait_for trends 60 "$(lit $TRENDS)" \
    "560 215 1010 330 $ACCENT 300 99999 the first card's Buy button" || finish
grep -q "/most-played/" "$base/bin/hits.txt" || {
    echo "the chart was not asked of the local server"
    status=1
}

# Wishlist: its row lit and the saved song's card with its Buy button.
"$xdotool" mousemove 100 $((35 + 48 * WISHLIST)) click 1
wait_for wishlist 60 "$(lit $WISHLIST)" \
    "560 215 1010 340 $ACCENT 300 99999 the card's Buy button" \
    "560 340 1010 460 $ACCENT 0 50 one card only" || finish
finish
