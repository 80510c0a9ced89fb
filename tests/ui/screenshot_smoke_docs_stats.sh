#!/bin/bash
# The real program under a virtual display, driven with the pointer from outside: after a Quick
# scan the sidebar's Tools row is clicked, then the Songbook card (its document made into the
# default folder), the Event questionnaire card (a Wedding questionnaire made) and the Show Stats
# card (its charts drawn from a show history copy in the Singer history folder). Every state is
# waited for by grabbing the screen until it shows; checks count pixels of a colour in a generous
# box, so a different font moves nothing out of them.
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
    mkdir -p "$data/Singer history" "$songs/Pop"
    # Each MP3 starts with a byte no MP3 starts with, so all four are "worth a look" and the score
    # is 50 in every run: random bytes alone pass the check when they start with 0xFF, and a
    # score from 60 to 78 is drawn in the default theme's accent, which the scan step waits out.
    for i in 1 2 3 4; do
        { printf 'V'; head -c 199999 /dev/urandom; } > "$songs/Pop/Singer $i - Song $i.mp3"
        head -c 24000 /dev/urandom > "$songs/Pop/Singer $i - Song $i.cdg"
    done
    printf '{"library_folders": ["%s"]}' "$songs" > "$data/settings.json"
    # A show history copy: three nights of the last week.
    "$python" - "$data/Singer history/velmorahost.db" <<'PY'
import datetime, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.executescript("CREATE TABLE singers (id INTEGER PRIMARY KEY, name TEXT);"
                "CREATE TABLE history (id INTEGER PRIMARY KEY, singer_id INTEGER, artist TEXT,"
                " title TEXT, sung_at TEXT);")
c.executemany("INSERT INTO singers VALUES (?, ?)", [(1, "Ada"), (2, "Bo & <b>Al</b>"), (3, "Cy")])
rows = []
for night in range(3):
    d = (datetime.datetime.now() - datetime.timedelta(days=1 + 2 * night)).replace(hour=20, minute=0)
    for k in range(12):
        rows.append((1 + k % 3, ["ABBA", "Queen", "Adele"][k % 3], ["Waterloo", "Bohemian Rhapsody",
                     "Hello"][k % 3], (d + datetime.timedelta(minutes=5 * k)).strftime("%Y-%m-%d %H:%M:%S")))
c.executemany("INSERT INTO history (singer_id, artist, title, sung_at) VALUES (?, ?, ?, ?)", rows)
c.commit()
PY
    HOME="$base" enter_display "$@"
fi

ACCENT=f2a33a
GOLD=ffd36b     # the Top artists bars
ORANGE=ff7a2f   # the regulars bars

start_program
wait_file() {
    local end=$((SECONDS + $2))
    while [ ! -s "$1" ] && [ $SECONDS -lt $end ]; do sleep 0.2; done
    [ -s "$1" ] || { echo "$1 was not made"; status=1; }
}
aside() {
    local win
    win=$("$xdotool" search --name "$1" | head -1)
    "$xdotool" windowmove "$win" 1400 0
}

# Home, then "Quick scan" so the index holds the songs.
quick_scan $ACCENT

# Tools from the sidebar, then Songbook (the third card of the first row): its accent button
# makes both documents in the default folder under the home folder.
open_tools
"$xdotool" mousemove 1010 130 click 1
wait_for songbook 30 "780 650 995 690 $ACCENT 1500 99999 Make the songbook" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 780 650 995 690 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
wait_file "$base/Velmora Songbook/Karaoke Songbook.pdf" 60
wait_file "$base/Velmora Songbook/Karaoke Songbook.html" 10
wait_for songbook_ready 30 "10 400 1000 700 $ACCENT 800 99999 the result's OK button" || finish
# Outside programs accept what was written, where they are installed.
if command -v qpdf > /dev/null; then
    qpdf --check "$base/Velmora Songbook/Karaoke Songbook.pdf" > /dev/null ||
        { echo "qpdf refuses the songbook"; status=1; }
fi
if command -v chromium > /dev/null; then
    timeout 90 chromium --headless --no-sandbox --disable-gpu --user-data-dir="$base/chromium" \
        --dump-dom "file://$base/Velmora Songbook/Karaoke Songbook.html" > "$base/dom.html" \
        2> /dev/null || true
    # The list is drawn by the page's script: its letter heads exist only once it ran.
    grep -q 'class="L"' "$base/dom.html" || { echo "Chromium drew no list of the web page"; status=1; }
else
    echo "chromium is not installed: the web page is not loaded in a browser"
fi

# The Event questionnaire (the middle card of the third row): a Wedding questionnaire.
aside Songbook
"$xdotool" mousemove 700 410 click 1
wait_for events 30 "740 650 995 690 $ACCENT 1500 99999 Make the questionnaire" \
    "260 300 400 370 c46f0e 500 99999 the accent colour button" || finish
read -r x y < <("$python" "$base/pixels.py" "$base/shot.rgb" centre 740 650 995 690 $ACCENT)
"$xdotool" mousemove "$x" "$y" click 1
wait_file "$base/Velmora Questionnaires/Wedding questionnaire.pdf" 30
if command -v qpdf > /dev/null; then
    qpdf --check "$base/Velmora Questionnaires/Wedding questionnaire.pdf" > /dev/null ||
        { echo "qpdf refuses the questionnaire"; status=1; }
fi

# Show Stats (the last card): the charts of the history copy, artists gold, regulars orange.
aside "Event questionnaire"
"$xdotool" mousemove 1010 550 click 1
wait_for stats 60 "480 200 990 500 $GOLD 300 99999 the Top artists bars" \
    "480 200 990 700 $ORANGE 300 99999 the regulars bars" \
    "10 250 480 700 $ACCENT 300 99999 the Top songs bars" || finish
finish
