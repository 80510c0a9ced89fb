// Speed of the tag check (first run over 10,000 files, and a cached run over 100,000) and of tag
// fixes, next to mutagen reading and writing the same files from one python3 process; the writes
// in alternating rounds, each with the processor time it took (ours, and the python process's),
// and the median of the rounds' ratios (above 1: ours is faster). Fixes of real-size songs
// (about 4 MB) are timed beside copying and flushing the same bytes, which each fix must do:
//   tag_apply_real_files_per_s   songs of about 4 MB written by apply
//   copy_flush_real_files_per_s  the same songs copied beside themselves, each copy flushed and
//                                renamed over its song, the folder flushed once, one at a time
//   tag_apply_real_vs_copy_x     apply's time over the copies' (median of alternating rounds)

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_load.h"
#include "bench_timing.h"
#include "core/library/db.h"
#include "core/songs/tags.h"

namespace {

QString python() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// Runs python3 with `script` over the paths listed in `list`; its time in milliseconds.
double python_ms(const QString& script, const QString& list) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(python(), {QStringLiteral("-c"), script, list});
    p.waitForFinished(-1);
    if (p.exitCode() != 0) std::fprintf(stderr, "%s\n", p.readAllStandardError().constData());
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

QString write_list(const QString& file, const QStringList& paths) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(paths.join(QLatin1Char('\n')).toUtf8());
    return file;
}

void add_rows(db::Connection& con, const QStringList& paths) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title) "
        "VALUES(?, '/', '/', ?, '.mp3', 1, 0, 'Some Artist', ?)"));
    for (const QString& p : paths) {
        st.bind(1, p).bind(2, QFileInfo(p).fileName()).bind(3, QFileInfo(p).completeBaseName());
        st.run();
    }
    tx.commit();
}

#ifndef _WIN32
// Copies `path` beside itself, flushes the copy and renames it over the song: what a tag write
// that never damages a song costs at the least. False on any failure.
bool copy_flush_replace(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = from + ".copy";
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    constexpr std::size_t kBuffer = 1 << 20;
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBuffer);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBuffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (::write(out, buffer.get(), static_cast<std::size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fdatasync(out) == 0;
    ::close(in);
    ok = ::close(out) == 0 && ok;
    return ok && ::rename(to.constData(), from.constData()) == 0;
}

bool flush_folder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Real-size songs: apply beside bare copies of the same bytes, in alternating rounds.
void real_size(const QTemporaryDir& dir) {
    constexpr int kSongs = 40;
    constexpr int kRounds = 5;
    const QString master = dir.filePath(QStringLiteral("real.mp3"));
    // About four minutes at 128 kb/s: some 4 MB.
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-y", "-f", "lavfi", "-i",
                       "anoisesrc=color=pink:a=0.2:seed=3:r=44100:d=250", "-b:a", "128k",
                       "-id3v2_version", "3", "-metadata", "artist=Some Artist", "-metadata",
                       "title=Some Title", "-metadata", "album=An Album", master});
    const std::int64_t size = QFileInfo(master).size();
    if (size < 1'000'000) {
        std::printf("tag_apply_real_vs_copy_x: skipped (ffmpeg made no real-size song)\n");
        return;
    }
    const QString ours_dir = dir.filePath(QStringLiteral("real-ours"));
    const QString peer_dir = dir.filePath(QStringLiteral("real-copies"));
    QDir().mkpath(ours_dir);
    QDir().mkpath(peer_dir);
    QStringList ours, peer;
    for (int i = 0; i < kSongs; ++i) {
        ours << QDir(ours_dir).filePath(QStringLiteral("Song %1.mp3").arg(i));
        peer << QDir(peer_dir).filePath(QStringLiteral("Song %1.mp3").arg(i));
        QFile::copy(master, ours.back());
        QFile::copy(master, peer.back());
    }
    db::Connection& con = db::connect(dir.filePath(QStringLiteral("real.db")));
    add_rows(con, ours);
    std::vector<double> ours_rate, peer_rate, ratio;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<tags::Change> changes;
        for (const QString& p : ours)
            changes.push_back({p, QStringLiteral("Real Artist %1").arg(round),
                               QStringLiteral("Real Title %1").arg(round)});
        QElapsedTimer t;
        t.start();
        const tags::ApplyResult r = tags::apply(con, changes);
        const double ours_s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        if (r.done != kSongs) std::fprintf(stderr, "apply wrote %d of %d\n", r.done, kSongs);
        t.restart();
        for (const QString& p : peer)
            if (!copy_flush_replace(p)) std::fprintf(stderr, "a copy failed\n");
        flush_folder(peer_dir);
        const double peer_s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        ours_rate.push_back(kSongs / ours_s);
        peer_rate.push_back(kSongs / peer_s);
        ratio.push_back(ours_s / peer_s);
    }
    figure("tag_apply_real_song_mb", static_cast<double>(size) / 1e6, "MB");
    figure("tag_apply_real_files_per_s", median(ours_rate), "files/s");
    figure("copy_flush_real_files_per_s", median(peer_rate), "files/s");
    std::printf("tag_apply_real_vs_copy_x: %.2f x\n", median(ratio));
    std::fflush(stdout);
}
#else
void real_size(const QTemporaryDir&) {
    std::printf("tag_apply_real_vs_copy_x: skipped (the copies are timed with POSIX calls)\n");
}
#endif

}  // namespace

int main() {
    QTemporaryDir dir;
    const QString master = dir.filePath(QStringLiteral("master.mp3"));
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.3",
                       "-id3v2_version", "3", "-metadata", "artist=Some Artist", "-metadata",
                       "title=Some Title", "-metadata", "album=An Album", master});
    QDir().mkpath(dir.filePath(QStringLiteral("first")));
    QDir().mkpath(dir.filePath(QStringLiteral("many")));
    QStringList first;
    for (int i = 0; i < 10000; ++i) {
        const QString p = dir.filePath(QStringLiteral("first/Song %1.mp3").arg(i));
        QFile::copy(master, p);
        first << p;
    }
    // The cached run: links to a few files, so 100,000 names cost no disk.
    QStringList many;
    for (int i = 0; i < 100000; ++i) {
        const QString p = dir.filePath(QStringLiteral("many/Song %1.mp3").arg(i));
        // A file system allows some 65,000 links to one file: ten copies share them.
        const QString source = dir.filePath(QStringLiteral("master%1.mp3").arg(i / 10000));
        if (i % 10000 == 0) QFile::copy(master, source);
        std::filesystem::create_hard_link(source.toStdString(), p.toStdString());
        many << p;
    }

    db::Connection& con = db::connect(dir.filePath(QStringLiteral("first.db")));
    add_rows(con, first);
    QElapsedTimer t;
    t.start();
    tags::mismatches(con);
    figure("tag_check_10k_first_ms", static_cast<double>(t.nsecsElapsed()) / 1e6, "ms");
    const QString list10k = write_list(dir.filePath(QStringLiteral("first.txt")), first);
    figure("mutagen_read_10k_ms",
           python_ms(QStringLiteral("import sys, mutagen\n"
                                    "for p in open(sys.argv[1]).read().split('\\n'):\n"
                                    "    f = mutagen.File(p, easy=True)\n"
                                    "    a = f.get('artist'); t = f.get('title')\n"),
                     list10k),
           "ms");

    db::Connection& big = db::connect(dir.filePath(QStringLiteral("many.db")));
    add_rows(big, many);
    tags::mismatches(big);  // fills the cache
    figure("tag_check_100k_cached_ms", best_ms(3, [&] { tags::mismatches(big); }), "ms");

    // Fixes in alternating rounds: 1,000 files written by apply, another 1,000 by mutagen, each
    // round with new values of the same length; the figures are the rounds' medians, each wall
    // time with the processor time it took (ours: every thread of the process; mutagen's: its
    // python process).
    constexpr int kRounds = 5;
    QStringList for_mutagen;
    for (int i = 0; i < 1000; ++i) for_mutagen << first[1000 + i];
    const QString mutagen_list = write_list(dir.filePath(QStringLiteral("write.txt")), for_mutagen);
    std::vector<double> ours_rate, ours_cpu, theirs_rate, theirs_cpu, ratio;
    for (int round = 0; round < kRounds; ++round) {
        const QString artist = QStringLiteral("New Artist %1").arg(round);
        const QString title = QStringLiteral("New Title %1").arg(round);
        std::vector<tags::Change> changes;
        for (int i = 0; i < 1000; ++i) changes.push_back({first[i], artist, title});
        const double cpu = process_cpu_ms();
        t.restart();
        const tags::ApplyResult r = tags::apply(con, changes);
        const double ours = 1000.0 / (static_cast<double>(t.nsecsElapsed()) / 1e9);
        ours_cpu.push_back(process_cpu_ms() - cpu);
        if (r.done != 1000) std::fprintf(stderr, "apply wrote %d of 1000\n", r.done);

        const double child_cpu = children_cpu_ms();
        const double ms =
            python_ms(QStringLiteral("import sys, mutagen\n"
                                     "for p in open(sys.argv[1]).read().split('\\n'):\n"
                                     "    f = mutagen.File(p, easy=True)\n"
                                     "    f['artist'] = '%1'; f['title'] = '%2'\n"
                                     "    f.save(v2_version=3, v1=1)\n")
                          .arg(artist, title),
                      mutagen_list);
        const double theirs = 1000.0 / (ms / 1000.0);
        theirs_cpu.push_back(children_cpu_ms() - child_cpu);
        ours_rate.push_back(ours);
        theirs_rate.push_back(theirs);
        ratio.push_back(ours / theirs);
    }
    figure("tag_apply_files_per_s", median(ours_rate), "files/s");
    figure("tag_apply_cpu_ms", median(ours_cpu), "ms");
    figure("mutagen_write_files_per_s", median(theirs_rate), "files/s");
    figure("mutagen_write_cpu_ms", median(theirs_cpu), "ms");
    // Two decimals: the goal lies at 1.
    std::printf("tag_apply_vs_mutagen_x: %.2f x\n", median(ratio));
    real_size(dir);
    figure("load_average", load_average(), "");
    return 0;
}
