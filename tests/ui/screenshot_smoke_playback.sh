#!/bin/bash
# The real program under a virtual display, driven from outside: with a karaoke zip in the
# library, the quick-find keys open the Player, a search is typed and Enter pressed; the display
# is grabbed twice: the song's CD+G picture is on screen both times and the time has moved on.
# Arguments: the program, then the xvfb-run, ffmpeg, sqlite3, xdotool and python3 programs. With
# SHOTS_DIR set, the grabbed pictures are kept there as PNG files.
set -eu
program=$1
xvfb=$2
ffmpeg=$3
sqlite=$4
xdotool=$5
python=$6

. "$(dirname "$0")/smoke_lib.sh"
if outside; then
    # A karaoke zip: 30 s of a tone and CD+G packets that paint the whole picture amber.
    "$python" - "$songs/Mirelle Dawn - Glass Harbour.zip" <<'PY'
import io, math, struct, sys, wave, zipfile
sound = io.BytesIO()
with wave.open(sound, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    frames = bytearray()
    for i in range(44100 * 30):
        s = int(6000 * math.sin(2 * math.pi * 440 * i / 44100))
        frames += struct.pack("<hh", s, s)
    w.writeframes(bytes(frames))
def packet(instruction, data):
    return bytes([0x09, instruction, 0, 0]) + bytes(data).ljust(16, b"\0") + bytes(4)
colours = [0, 0] + [0x3F & (0xF << 2 | 0xA >> 2), 0x3F & ((0xA & 3) << 4 | 0x3)] + [0] * 12
graphics = packet(30, colours) + packet(1, [1, 0]) + packet(2, [1])
graphics += bytes(24) * (300 * 30)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("Mirelle Dawn - Glass Harbour.wav", sound.getvalue())
    z.writestr("Mirelle Dawn - Glass Harbour.cdg", graphics)
PY
    library_settings
    enter_display "$@"
fi

# grab_as NAME: the screen kept as "$base/NAME.rgb".
grab_as() {
    grab
    cp "$base/shot.rgb" "$base/$1.rgb"
    keep "$1"
}
# count SHOT x0 y0 x1 y1 RRGGBB: pixels of that colour in the box.
count() {
    "$python" - "$@" <<'PY'
import sys
W = 1280
shot = open(sys.argv[1], "rb").read()
x0, y0, x1, y1 = map(int, sys.argv[2:6])
want = bytes.fromhex(sys.argv[6])
print(sum(1 for y in range(y0, y1) for x in range(x0, x1)
          if shot[(y * W + x) * 3:(y * W + x) * 3 + 3] == want))
PY
}
# differ A B x0 y0 x1 y1: pixels that differ between two grabs in the box.
differ() {
    "$python" - "$@" <<'PY'
import sys
W = 1280
a = open(sys.argv[1], "rb").read()
b = open(sys.argv[2], "rb").read()
x0, y0, x1, y1 = map(int, sys.argv[3:7])
print(sum(1 for y in range(y0, y1) for x in range(x0, x1)
          if a[(y * W + x) * 3:(y * W + x) * 3 + 3] != b[(y * W + x) * 3:(y * W + x) * 3 + 3]))
PY
}
shown() { "$xdotool" search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }

# A first start makes the library database; the song's row is then laid down as a scan would.
QT_QPA_PLATFORM=xcb "$program" > "$base/out1.txt" 2>&1 &
pid=$!
for i in $(seq 1 300); do
    [ -n "$(shown "Velmora Library [0-9]")" ] && break
    sleep 0.2
done
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
zip="$songs/Mirelle Dawn - Glass Harbour.zip"
size=$(stat -c %s "$zip")
"$sqlite" "$data/library.db" "INSERT INTO files(path, root, folder, name, ext, size, mtime,
    artist, title) VALUES ('$zip', '$songs', '$songs', 'Mirelle Dawn - Glass Harbour.zip', '.zip',
    $size, 0, 'Mirelle Dawn', 'Glass Harbour')"

start_program
window=""
for i in $(seq 1 300); do
    window=$(shown "Velmora Library [0-9]")
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the main window never showed"; status=1; finish; }
sleep 3  # the library loads

# Quick find: the Player with the keyboard in its search box; type, then Enter plays.
"$xdotool" windowfocus --sync "$window" 2>/dev/null || "$xdotool" mousemove 640 12 click 1
"$xdotool" key --clearmodifiers ctrl+space
sleep 1
"$xdotool" type --delay 60 "glass harbour"
sleep 1
"$xdotool" key Return
AMBER=ffaa33
for i in $(seq 1 60); do
    grab_as first
    [ "$(count "$base/first.rgb" 250 120 780 380 $AMBER)" -gt 20000 ] && break
    sleep 0.5
done
n=$(count "$base/first.rgb" 250 120 780 380 $AMBER)
[ "$n" -gt 20000 ] || { echo "no CD+G picture on screen ($n amber pixels)"; status=1; finish; }
sleep 2
grab_as second
n=$(count "$base/second.rgb" 250 120 780 380 $AMBER)
[ "$n" -gt 20000 ] || { echo "the CD+G picture went away ($n amber pixels)"; status=1; }
moved=$(differ "$base/first.rgb" "$base/second.rgb" 235 380 790 470)
[ "$moved" -gt 20 ] || { echo "the time and seek strip did not move"; status=1; }
finish
