#include "core/songs/convert.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "core/base/child.h"
#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/halves.h"
#include "core/base/paths.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "core/songs/loudness.h"

namespace convert {

const std::array<Format, 3> FORMATS{{
    {"mp4", "MP4 video (plays everywhere)", ".mp4"},
    {"mp3", "MP3 sound only", ".mp3"},
    {"flac", "FLAC (same sound, about half the size of WAV)", ".flac"},
}};

const std::array<Quality, 2> QUALITY{{
    {"good", "Good (faster)", {"-preset", "veryfast", "-crf", "21"}, "192k"},
    {"best", "Best (slower, bigger file)", {"-preset", "medium", "-crf", "18"}, "320k"},
}};

const std::array<const char*, 12> OLD_VIDEO{".avi", ".wmv",  ".mpg", ".mpeg", ".flv",  ".mov",
                                            ".mkv", ".webm", ".m4v", ".vob",  ".divx", ".3gp"};

namespace {

constexpr int kTailLines = 30;
constexpr qsizetype kMaxReason = 200;
// Less room than FFmpeg's write buffer, with its unfinished file still there: the drive is full.
constexpr std::int64_t kNearlyFull = 64 * 1024;

// Where the ending of a path's file name starts, or -1 when it has none (leading dots of the
// name do not start one).
qsizetype ending_at(const QString& path) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1) return -1;
    for (qsizetype i = slash + 1; i < dot; ++i) {
        if (path[i] != QLatin1Char('.')) return dot;
    }
    return -1;
}

QString fold(QString path) {
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path.toLower();
}

// Candidate k for a base path and ending: k = 0 the plain name, 1 "(converted)", then numbered.
QString candidate(const QString& base, const QString& ext, int k) {
    if (k == 0) return base + ext;
    if (k == 1) return base + QStringLiteral(" (converted)") + ext;
    return base + QStringLiteral(" (converted %1)").arg(k) + ext;
}

// The size and time of a file as the loudness stamps take them; none when it is gone.
std::optional<std::pair<std::int64_t, double>> stamp_of(const QString& path) {
    const std::optional<loudness::Stamp> s = loudness::stamp(path);
    if (!s) return std::nullopt;
    return std::make_pair(s->size, s->mtime);
}

QString text_of(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

}  // namespace

std::optional<QString> ffmpeg_path() {
    const QString bin = config::app_dir() + QStringLiteral("/bin/");
    for (const char* name : {"ffmpeg.exe", "ffmpeg"}) {
        const QFileInfo info(bin + QLatin1String(name));
        if (info.isFile()) return info.absoluteFilePath();
    }
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!found.isEmpty()) return found;
    return std::nullopt;
}

std::optional<QString> install() { return ffmpeg_path(); }

QString out_path(const QString& src, const QString& fmt) {
    const auto f = std::find_if(FORMATS.begin(), FORMATS.end(),
                                [&](const Format& x) { return fmt == QLatin1String(x.key); });
    if (f == FORMATS.end()) throw Error(QStringLiteral("Unknown format: ") + fmt);
    const qsizetype at = ending_at(src);
    const QString base = at < 0 ? src : src.left(at);
    const QString ext = QString::fromLatin1(f->ext);
    const QString own = fold(src);
    for (int k = 0;; ++k) {
        const QString c = candidate(base, ext, k);
        if (fold(c) != own && !QFileInfo::exists(c)) return c;
    }
}

double parse_duration(const QString& text) {
    static const QRegularExpression kDuration(
        QStringLiteral("Duration:\\s*(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const auto m = kDuration.match(text);
    if (!m.hasMatch()) return 0.0;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 +
           m.captured(3).toDouble();
}

double duration(const QString& ff, const QString& src, int timeout_ms,
                const core::ShouldStop& should_stop) {
    double seconds = 0.0;
    child::Run run;
    run.program = ff;
    run.args = {QStringLiteral("-hide_banner"), QStringLiteral("-i"), src};
    run.timeout_ms = timeout_ms;
    run.should_stop = should_stop;
    run.on_stdout = [](QByteArrayView) { return true; };
    run.on_stderr_line = [&](QByteArrayView line) {
        if (seconds == 0.0 && line.contains("Duration:")) seconds = parse_duration(text_of(line));
    };
    const child::Outcome out = child::run(run);
    if (!out.started) {
        throw Error(QStringLiteral("FFmpeg could not be started (%1): %2").arg(ff, out.error));
    }
    return out.timed_out || out.stopped ? 0.0 : seconds;
}

Streams parse_streams(const QString& text, int input) {
    static const QRegularExpression kStream(
        QStringLiteral("^\\s*Stream #(\\d+):\\d+[^:]*:\\s*(Video|Audio|Subtitle):(.*)$"),
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
    Streams out;
    const QString wanted = QString::number(input);
    auto it = kStream.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1) != wanted) continue;  // another input's stream
        const QString kind = m.captured(2);
        if (kind == QLatin1String("Audio")) {
            ++out.audio;
        } else if (kind == QLatin1String("Subtitle")) {
            ++out.subtitle;
        } else if (m.captured(3).contains(QLatin1String("(attached pic)"))) {
            ++out.picture;
        } else {
            ++out.video;
        }
    }
    return out;
}

std::optional<std::vector<Streams>> streams(const QString& ff, const QStringList& paths,
                                            int timeout_ms, const core::ShouldStop& should_stop) {
    QString text;
    child::Run run;
    run.program = ff;
    run.args = {QStringLiteral("-hide_banner")};
    for (const QString& p : paths) run.args << QStringLiteral("-i") << p;
    run.timeout_ms = timeout_ms;
    run.should_stop = should_stop;
    run.on_stdout = [](QByteArrayView) { return true; };
    run.on_stderr_line = [&](QByteArrayView line) {
        if (line.contains("Stream #")) text += text_of(line) + QLatin1Char('\n');
    };
    const child::Outcome out = child::run(run);
    if (!out.started) {
        throw Error(QStringLiteral("FFmpeg could not be started (%1): %2").arg(ff, out.error));
    }
    if (out.timed_out || out.stopped) return std::nullopt;
    std::vector<Streams> each;
    for (int i = 0; i < static_cast<int>(paths.size()); ++i) each.push_back(parse_streams(text, i));
    return each;
}

std::optional<Streams> streams(const QString& ff, const QString& path, int timeout_ms,
                               const core::ShouldStop& should_stop) {
    const auto each = streams(ff, QStringList{path}, timeout_ms, should_stop);
    if (!each) return std::nullopt;
    return each->front();
}

QString lacks(const Streams& source, const Streams& copy) {
    const auto tell = [](const char* what, int had, int has) {
        if (has == 0) return QStringLiteral("the new file has no ") + QLatin1String(what);
        return QStringLiteral("the new file keeps %1 of the %2 %3 streams")
            .arg(has)
            .arg(had)
            .arg(QLatin1String(what));
    };
    if (copy.video < source.video) return tell("video", source.video, copy.video);
    if (copy.audio < source.audio) return tell("sound", source.audio, copy.audio);
    if (copy.subtitle < source.subtitle) return tell("subtitles", source.subtitle, copy.subtitle);
    if (copy.picture < source.picture) return tell("cover picture", source.picture, copy.picture);
    return {};
}

QStringList command(const QString& ff, const QString& src, const QString& dst, const QString& fmt,
                    const QString& quality) {
    const auto q = std::find_if(QUALITY.begin(), QUALITY.end(),
                                [&](const Quality& x) { return quality == QLatin1String(x.key); });
    if (q == QUALITY.end()) throw Error(QStringLiteral("Unknown quality: ") + quality);
    QStringList args{ff,
                     QStringLiteral("-hide_banner"),
                     QStringLiteral("-nostdin"),
                     QStringLiteral("-y"),
                     QStringLiteral("-i"),
                     src};
    const auto add = [&](std::initializer_list<const char*> words) {
        for (const char* w : words) args.append(QString::fromLatin1(w));
    };
    if (fmt == QLatin1String("flac")) {
        add({"-vn", "-map", "0:a:0", "-c:a", "flac", "-compression_level", "8"});
    } else if (fmt == QLatin1String("mp3")) {
        add({"-vn", "-c:a", "libmp3lame", "-b:a", q->bitrate});
    } else {
        add({"-map", "0:v:0?", "-map", "0:a:0?", "-c:v", "libx264"});
        for (const char* v : q->video) args.append(QString::fromLatin1(v));
        add({"-pix_fmt", "yuv420p", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:a", "aac",
             "-b:a", q->bitrate, "-movflags", "+faststart"});
    }
    add({"-progress", "pipe:1", "-nostats"});
    args.append(dst);
    return args;
}

QString reason(const QStringList& tail) {
    QString out;
    bool found = false;
    for (auto it = tail.crbegin(); it != tail.crend(); ++it) {
        if (!it->trimmed().isEmpty() && !it->startsWith(QLatin1Char('['))) {
            out = it->trimmed();
            found = true;
            break;
        }
    }
    if (!found) out = tail.isEmpty() ? QStringLiteral("unknown problem") : tail.back().trimmed();
    return out.left(kMaxReason);
}

QString part_path(const QString& dst) {
    const qsizetype at = ending_at(dst);
    return dst + QStringLiteral(".part") + (at < 0 ? QString() : dst.mid(at));
}

QString keep_reason(const QString& src, const QString& ff, const QString& made,
                    const std::optional<std::pair<std::int64_t, double>>& before) {
    if (halves::other_half(src)) return QStringLiteral("it is the sound half of an MP3+G pair");
    if (!before || stamp_of(src) != before)
        return QStringLiteral("it changed while it was being converted");
    try {
        // One FFmpeg run looks into both.
        const auto both = streams(ff, QStringList{src, made});
        if (!both || both->at(1).total() == 0)
            return QStringLiteral("couldn't check what the new file holds");
        return lacks(both->at(0), both->at(1));
    } catch (const std::exception&) {
        return QStringLiteral("couldn't check what the new file holds");
    }
}

namespace {

// What FFmpeg says while it converts: the last lines of its standard error, kept for the reason
// of a failure, and the time it has done, printed on its standard output, reported as a share of
// `total` seconds.
class FfmpegWatch {
public:
    FfmpegWatch(double total, const std::function<void(double)>& progress,
                const core::ShouldStop& should_stop)
        : total_(total), progress_(progress), should_stop_(should_stop) {}

    void take_error_line(QByteArrayView line) {
        tail_.push_back(text_of(line));
        while (tail_.size() > kTailLines) tail_.pop_front();
    }

    // Takes a chunk of standard output; false once a stop is asked.
    bool take_output(QByteArrayView chunk) {
        pending_.append(chunk.data(), chunk.size());
        qsizetype start = 0;
        for (;;) {
            const qsizetype nl = pending_.indexOf('\n', start);
            if (nl < 0) break;
            const QByteArrayView line = QByteArrayView(pending_).sliced(start, nl - start);
            start = nl + 1;
            if (core::stop_asked(should_stop_)) return false;
            if (!(line.startsWith("out_time_us=") || line.startsWith("out_time_ms="))) continue;
            bool ok = false;
            const qlonglong us = line.sliced(12).trimmed().toLongLong(&ok);
            if (!ok) continue;  // "N/A" until the first frame is out
            if (progress_) progress_(std::clamp(static_cast<double>(us) / 1e6 / total_, 0.0, 1.0));
        }
        pending_.remove(0, start);
        if (pending_.size() > child::kMaxLine) pending_.clear();  // no line is that long
        return true;
    }

    // Why the conversion failed, from the last lines of standard error.
    QString failure() const { return reason(QStringList(tail_.begin(), tail_.end())); }

    // Whether FFmpeg said it ran out of room: the system's words for a full drive or a used-up
    // quota, which FFmpeg prints after what it was writing.
    bool said_full() const {
        static const QLatin1String kFull[] = {QLatin1String("No space left on device"),
                                              QLatin1String("Disk quota exceeded"),
                                              QLatin1String("not enough space on the disk")};
        return std::any_of(tail_.begin(), tail_.end(), [](const QString& line) {
            return std::any_of(std::begin(kFull), std::end(kFull), [&](QLatin1String words) {
                return line.contains(words, Qt::CaseInsensitive);
            });
        });
    }

private:
    double total_;
    const std::function<void(double)>& progress_;
    const core::ShouldStop& should_stop_;
    std::deque<QString> tail_;
    QByteArray pending_;  // an unfinished line of standard output
};

// Whether the drive holding `folder` has next to no room left, as a writer that ran out of it
// leaves it; false when that can't be told.
bool nearly_full(const QString& folder) {
    try {
        return fsops::free_space(folder) < kNearlyFull;
    } catch (const fsops::Error&) {
        return false;
    }
}

// Removes the temporary `temp` and forgets its record; one that cannot be removed waits for the
// start-up sweep.
void drop_temp(db::Connection& con, const QString& temp) {
    try {
        fsops::remove_file(temp);
        journal::made(con, temp);
    } catch (const fsops::Error&) {
    }
}

// Puts the finished temporary `temp` at `dst`, never over a file that appeared there meanwhile:
// the next free name instead. With `retire` and nothing against it (`result.kept` empty), the new
// file takes its place beside the source, which goes to `aside`. A new file is indexed under
// `root` (when given) in the step that places it.
Made place_converted(db::Connection& con, const QString& temp, const QString& dst,
                     const QString& src, const QString& aside, const std::optional<Retire>& retire,
                     const QString& root, Made result) {
    const qsizetype at = ending_at(dst);
    const QString ending = at < 0 ? QString() : dst.mid(at);
    const QString base = at < 0 ? dst : dst.left(at);
    for (int k = 0;; ++k) {
        const QString target = candidate(base, ending, k);
        if (journal::exists(target)) continue;
        if (retire && result.kept.isEmpty()) {
            QString why;
            const journal::BesideResult placed = journal::place_beside(
                con, retire->batch, temp, target, src, aside,
                QStringLiteral("Replaced by ") + paths::name(target), &why, retire->root);
            if (!placed.placed)
                throw Failed(QStringLiteral("the new file couldn't take its place: ") + why);
            result.path = target;
            result.aside = placed.aside;
            if (!placed.aside) result.kept = QStringLiteral("it couldn't be moved");
            return result;
        }
        try {
            journal::place_made(con, temp, target, root);
        } catch (const fsops::Error& e) {
            if (e.code() == EEXIST) continue;
            drop_temp(con, temp);
            throw;
        }
        result.path = target;
        return result;
    }
}

}  // namespace

Made convert(db::Connection& con, const QString& ff, const QString& src, const QString& dst,
             const QString& fmt, const QString& quality,
             const std::function<void(double)>& progress, const core::ShouldStop& should_stop,
             const std::optional<Retire>& retire, const QString& root) {
    const QStringList args = command(ff, src, QString(), fmt, quality);  // checks the keys first
    // Where the source would go, known before anything is made: a library folder without a
    // Quarantine folder fails here.
    const QString aside =
        retire ? quarantine::aside_path(retire->settings, src, retire->root) : QString();
    const auto before = stamp_of(src);
    double total = duration(ff, src, 30000, should_stop);
    if (core::stop_asked(should_stop)) throw Stopped();
    if (total == 0.0) total = 1.0;
    const QString temp = part_path(dst);

    FfmpegWatch watch(total, progress, should_stop);
    child::Run run;
    run.program = ff;
    run.args = args.mid(1);
    run.args.back() = temp;
    run.should_stop = should_stop;
    run.on_stderr_line = [&](QByteArrayView line) { watch.take_error_line(line); };
    run.on_stdout = [&](QByteArrayView chunk) { return watch.take_output(chunk); };
    // A kill from here on leaves the temporary to the start-up sweep.
    journal::making(con, temp);
    child::Outcome out;
    try {
        out = child::run(run);
    } catch (...) {
        drop_temp(con, temp);
        throw;
    }
    if (!out.started) {
        drop_temp(con, temp);
        throw Error(QStringLiteral("FFmpeg could not be started (%1): %2").arg(ff, out.error));
    }
    const QFileInfo made(temp);
    const bool good =
        !out.stopped && !out.crashed && out.exit_code == 0 && made.isFile() && made.size() > 0;
    if (!good || core::stop_asked(should_stop)) {
        // Asked while the unfinished file still holds the room it took.
        const QString folder = paths::parent(temp);
        const bool full = !out.stopped && (watch.said_full() || nearly_full(folder));
        drop_temp(con, temp);
        if (out.stopped || core::stop_asked(should_stop)) throw Stopped();
        if (full) throw Failed(fsops::no_space_text(folder));
        throw Failed(watch.failure());
    }

    Made result;
    if (retire) result.kept = keep_reason(src, ff, temp, before);
    return place_converted(con, temp, dst, src, aside, retire, retire ? retire->root : root,
                           std::move(result));
}

}  // namespace convert
