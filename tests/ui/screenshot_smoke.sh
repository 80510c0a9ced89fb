#!/bin/bash
# The real program under a virtual display with a theme saved: the screen is grabbed from
# outside and the theme's sidebar and page colours are checked at two points; the log holds
# no style-sheet warning. Arguments: the program, then the xvfb-run and ffmpeg programs.
set -eu
program=$1
xvfb=$2
ffmpeg=$3
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/VelmoraLibrary"
printf '{"theme": "Neon Night"}' > "$base/VelmoraLibrary/settings.json"
cat > "$base/run.sh" <<INNER
QT_QPA_PLATFORM=xcb "$program" > "$base/out.txt" 2>&1 &
pid=\$!
for i in \$(seq 1 120); do
    sleep 0.5
    "$ffmpeg" -loglevel error -y -f x11grab -video_size 1280x1024 -i "\$DISPLAY" -frames:v 1 \
        -f rawvideo -pix_fmt rgb24 "$base/shot.rgb"
    # The page colour at (600, 720), below the page's content, means the window is up and styled.
    if [ "\$(od -An -tx1 -j \$(( (720 * 1280 + 600) * 3 )) -N3 "$base/shot.rgb" | tr -d ' ')" = 16121c ]; then
        break
    fi
done
kill \$pid
wait \$pid || true
INNER
ORVALE_DATA="$base" "$xvfb" -a -s "-screen 0 1280x1024x24" bash "$base/run.sh"
pixel() { od -An -tx1 -j $(( ($2 * 1280 + $1) * 3 )) -N3 "$base/shot.rgb" | tr -d ' '; }
status=0
[ "$(pixel 600 720)" = 16121c ] || { echo "page colour is $(pixel 600 720), not 16121c"; status=1; }
[ "$(pixel 100 400)" = 0e0b13 ] || { echo "sidebar colour is $(pixel 100 400), not 0e0b13"; status=1; }
if grep -qi "style sheet\|stylesheet" "$base/out.txt" "$base/VelmoraLibrary/log.txt" 2>/dev/null; then
    echo "style-sheet warning in the log"; status=1
fi
[ $status = 0 ] || tail -20 "$base/out.txt"
exit $status
