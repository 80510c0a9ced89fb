#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include "support/tempdir.h"

namespace testsupport {

// A stand-in FFmpeg in a temporary "bin/" folder, driven by side files beside it: "mode" picks
// what a conversion does, "duration" is what the probe reports, "pcm" and "rc" what a decode to
// WAV samples writes and ends with, "streams" (or "streams.<ending>" for inputs of that ending)
// the stream lines the probe prints for each input. A conversion whose output name holds "refuse"
// always fails; a conversion writes its process id to "pid".
class FakeFfmpeg {
public:
    FakeFfmpeg() {
        QDir().mkpath(dir_.file("bin"));
        path_ = dir_.write("bin/ffmpeg", R"(#!/bin/sh
dir=$(dirname "$0")
mode=$(cat "$dir/mode" 2>/dev/null)
last=""; for a in "$@"; do last="$a"; done
echo "$*" >> "$dir/calls"
case " $* " in
  *" -progress "*) ;;
  *" -f wav - "*)
    [ -f "$dir/pcm" ] && cat "$dir/pcm"
    [ "$mode" = stall ] && exec sleep 30
    exit $(cat "$dir/rc" 2>/dev/null || echo 0) ;;
  *)
    [ "$mode" = stallprobe ] && exec sleep 30
    echo "Input #0, wav, from 'x':" >&2
    echo "  Duration: $(cat "$dir/duration" 2>/dev/null || echo N/A), start: 0.000000" >&2
    k=0; next=""
    for a in "$@"; do
      if [ "$next" = 1 ]; then
        f="$dir/streams.${a##*.}"; [ -f "$f" ] || f="$dir/streams"
        [ -f "$f" ] && sed "s/Stream #0:/Stream #$k:/" "$f" >&2
        k=$((k+1)); next=""
      fi
      [ "$a" = "-i" ] && next=1
    done
    exit 1 ;;
esac
case "$last" in
  *refuse*) echo "Invalid data found when processing input" >&2; exit 1 ;;
esac
echo $$ > "$dir/pid"
case "$mode" in
  ok)
    printf 'frame=1\nout_time_us=N/A\nout_time_ms=1000000\nout_time_us=1000000\n'
    printf 'out_time_us=-5\nout_time_us=99000000\nprogress=end\n'
    echo "[info] fine" >&2
    echo data > "$last"; exit 0 ;;
  empty)
    : > "$last"
    echo "[mp4 @ 0x1] tag" >&2; echo "  Conversion failed!  " >&2; echo "[x] tagged" >&2
    exit 0 ;;
  silent) exit 1 ;;
  full) : > "$last"
        echo "[out#0/mp4 @ 0x1] Error muxing a packet: No space left on device" >&2
        echo "Conversion failed!" >&2; exit 1 ;;
  tagged) echo "[a] one" >&2; echo "[b] two " >&2; exit 1 ;;
  blank) echo "[a] one" >&2; echo "   " >&2; exit 1 ;;
  many) echo "early problem" >&2
        i=1; while [ $i -le 30 ]; do echo "[t] $i" >&2; i=$((i+1)); done; exit 1 ;;
  long) printf 'x%.0s' $(seq 1 300) >&2; echo >&2; exit 1 ;;
  flood) echo data > "$last"; head -c 20000000 /dev/zero | tr '\0' 'e' >&2
         echo >&2; echo "ok" ; exit 0 ;;
  busy) echo data > "$last"; while :; do echo "frame=1"; sleep 0.05; done ;;
  stall) echo data > "$last"; exec sleep 30 ;;
esac
exit 3
)");
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString& path() const { return path_; }
    void set(const char* side, const QByteArray& value) const {
        dir_.write(QStringLiteral("bin/") + QLatin1String(side), value);
    }
    QByteArray calls() const { return dir_.read("bin/calls"); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    QString path_;
};

}  // namespace testsupport
