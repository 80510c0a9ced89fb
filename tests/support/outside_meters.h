#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

// Outside loudness meters and FFmpeg, run as the user would, for comparing our figures with
// theirs. Each answers none when the tool is missing or prints nothing it can read.
namespace outside {

inline QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

inline std::optional<QString> run(const QString& program, const QStringList& args,
                                  bool want_stderr = false) {
    if (program.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000)) return std::nullopt;
    return QString::fromUtf8(want_stderr ? p.readAllStandardError() : p.readAllStandardOutput());
}

// The number in the first (or with `last`, the last) match of `pattern`'s first group.
inline std::optional<double> number(const std::optional<QString>& text, const char* pattern,
                                    bool last = false) {
    if (!text) return std::nullopt;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QString::fromLatin1(pattern)).globalMatch(*text);
    std::optional<double> found;
    while (it.hasNext()) {
        found = it.next().captured(1).toDouble();
        if (!last) break;
    }
    return found;
}

// Integrated loudness in LUFS.
inline std::optional<double> loudgain(const QString& file) {
    return number(run(tool("loudgain"), {QStringLiteral("-q"), QStringLiteral("-O"), file}),
                  "\\t(-?[0-9.]+) LUFS\\t");
}
inline std::optional<double> bs1770gain(const QString& file) {
    return number(run(tool("bs1770gain"), {QStringLiteral("--xml"), file}),
                  "<integrated lufs=\"(-?[0-9.]+)\"");
}
// With `dual_mono` a mono file counts as played on two speakers (FFmpeg's own setting for that).
inline std::optional<double> ebur128(const QString& file, bool dual_mono = false) {
    return number(run(tool("ffmpeg"),
                      {QStringLiteral("-nostats"), QStringLiteral("-hide_banner"),
                       QStringLiteral("-i"), file, QStringLiteral("-af"),
                       dual_mono ? QStringLiteral("ebur128=framelog=verbose:dualmono=true")
                                 : QStringLiteral("ebur128=framelog=verbose"),
                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                      true),
                  "I:\\s+(-?[0-9.]+) LUFS", true);
}
// The sample peak of all channels in dBFS.
inline std::optional<double> astats_peak_db(const QString& file) {
    return number(run(tool("ffmpeg"),
                      {QStringLiteral("-nostats"), QStringLiteral("-hide_banner"),
                       QStringLiteral("-i"), file, QStringLiteral("-af"),
                       QStringLiteral("astats=measure_perchannel=none:measure_overall=Peak_level"),
                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                      true),
                  "Peak level dB: (-?[0-9.]+)");
}

// Writes `seconds` of audio made by the FFmpeg filter graph `graph` (sources included) to
// `out`, the format taken from its ending. False when FFmpeg is missing or fails.
inline bool make(const QString& graph, const QString& out, double seconds = 10.0) {
    const QString ff = tool("ffmpeg");
    if (ff.isEmpty()) return false;
    QProcess p;
    p.start(ff, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-filter_complex"),
                 graph, QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-ar"),
                 QStringLiteral("44100"), QStringLiteral("-y"), out});
    return p.waitForFinished(600000) && p.exitCode() == 0;
}

// Band-limited noise (80 Hz to 8 kHz, each edge a sixth-order slope) of a colour, as a graph
// for `make`.
inline QString noise(const char* color, int seed, double amplitude = 0.3) {
    return QStringLiteral(
               "anoisesrc=color=%1:a=%2:seed=%3:r=44100,highpass=f=80,highpass=f=80,"
               "highpass=f=80,lowpass=f=8000,lowpass=f=8000,lowpass=f=8000")
        .arg(QLatin1String(color))
        .arg(amplitude)
        .arg(seed);
}

}  // namespace outside
