// Speed of the file checks over 100,000 real files next to a plain loop that opens the same
// files the checks open, through the same unbuffered reader, and reads their 16-byte heads; and of
// the song catalog and the health summary over a 100,000-row library.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

#include "core/base/fsops.h"
#include "core/base/zipfile.h"
#include "core/library/checks.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "core/library/health.h"
#include "core/library/kinds.h"

namespace {

// With kFilesPerFolder this makes the 100,000 files that the figures' names promise. The folder
// number also indexes the sibling sets in bench_checks.
constexpr int kFolders = 100;
// Must stay the sum of what the loops in bench_checks add: 350 pairs are 700 files, and 700 + 100
// + 200 = 1000. The vector of files is reserved from it.
constexpr int kFilesPerFolder = 1000;  // 350 MP3+CDG pairs, 100 zips, 200 videos

// What the timed loops need to know about a file, recorded as it is made so that they need not
// list a folder or ask for a size. `ext` keeps its dot, and `folder` is the index of the file's
// sibling set.
struct File {
    QString path;
    QString ext;
    std::int64_t size;
    int folder;
};

using Duration = std::chrono::steady_clock::duration;

// The shortest of `runs` timings; `work` returns how long its timed part took.
double best_ms(int runs, const std::function<Duration()>& work) {
    // Larger than any real timing, so the first run replaces it; with `runs` at 0 it would be
    // returned as it is.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const std::chrono::duration<double, std::milli> took = work();
        best = std::min(best, took.count());
    }
    return best;
}

// Times the whole of `work`.
std::function<Duration()> whole(const std::function<void()>& work) {
    // `work` is captured by copy because the argument is often a temporary made from a lambda,
    // gone before best_ms calls the result. What that lambda itself captured by reference must
    // still be alive then.
    return [work] {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::steady_clock::now() - start;
    };
}

// Makes a file of `size` bytes of which just `head` is written; the grown part reads as zeros. A
// `size` no larger than the head leaves the file at the head's length. A file that cannot be
// opened ends the program, since the figures would mean nothing without it.
void write(const QString& path, const QByteArray& head, std::int64_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(head);
    if (size > head.size()) f.resize(size);  // the rest stays a hole: cheap to make
}

// Builds the tree, finds out which files the checks would open, then times the plain loop and the
// checks on it and prints both rates and their ratio. All files must exist and all sibling sets be
// full before the first check, because an MP3 is added before its CDG.
void bench_checks(const QString& root) {
    // The length is given because the bytes contain zeros, and a plain C string would end at the
    // first one.
    const QByteArray mp3_head("ID3\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    const QByteArray mp4_head = QByteArray("\0\0\0\x20", 4) + "ftypisom\0\0\0\x01";
    const QByteArray mkv_head = QByteArray("\x1A\x45\xDF\xA3\x01\x00\x00\x00\x00\x00\x00\x1F", 12);
    // The literal is split because a hex escape takes in every hex digit after it: joined up, the
    // "A" of "AVI" would become part of the escape before it.
    const QByteArray avi_head(
        "RIFF\x10\x00\x00\x00"
        "AVI LIST",
        16);
    // One zip is built here and its bytes are written out for each zip in the tree, so zipping is
    // done once and not 10,000 times. The inner scope closes the writer before the file is read
    // back.
    const QString zip_template = root + QStringLiteral("/template.zip");
    {
        zipfile::Writer w(zip_template);
        w.add_bytes(QStringLiteral("Song.cdg"), QByteArray(4800, '\0'));
        w.add_bytes(QStringLiteral("Song.mp3"), mp3_head + QByteArray(40000, '\0'));
        w.close();
    }
    QFile tf(zip_template);
    if (!tf.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray zip_bytes = tf.readAll();
    const QByteArray cdg_bytes(4800, '\x09');

    std::vector<File> files;
    files.reserve(kFolders * kFilesPerFolder);
    // One set per folder, holding lower-cased names with their extensions, so a lookup has to use
    // lower case too.
    std::vector<QSet<QString>> siblings(kFolders);
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = root + QStringLiteral("/Disc %1").arg(d);
        QDir().mkpath(folder);
        auto add = [&](const QString& name, const QString& ext, const QByteArray& head,
                       std::int64_t size) {
            const QString path = folder + QLatin1Char('/') + name + ext;
            write(path, head, size);
            files.push_back({path, ext, size, d});
            siblings[d].insert((name + ext).toLower());
        };
        for (int i = 0; i < 350; ++i) {
            // The artist repeats every 37 songs, but the song number keeps names unique: 0 and 37
            // give "Artist 0 - Song 0" and "Artist 0 - Song 37".
            const QString name = QStringLiteral("Artist %1 - Song %2").arg(i % 37).arg(i);
            // Nominal size only: 16 bytes are written. Together the MP3s claim 122.5 GB and the
            // videos 800 GB, so the tree depends on a file system that keeps holes.
            add(name, QStringLiteral(".mp3"), mp3_head, 3'500'000);
            add(name, QStringLiteral(".cdg"), cdg_bytes, cdg_bytes.size());
        }
        for (int i = 0; i < 100; ++i)
            add(QStringLiteral("Zipped %1").arg(i), QStringLiteral(".zip"), zip_bytes,
                zip_bytes.size());
        for (int i = 0; i < 200; ++i) {
            // Turns through the three formats, giving 67 MP4, 67 MKV and 66 AVI files per folder.
            const int k = i % 3;
            add(QStringLiteral("Video %1").arg(i),
                k == 0   ? QStringLiteral(".mp4")
                : k == 1 ? QStringLiteral(".mkv")
                         : QStringLiteral(".avi"),
                k == 0   ? mp4_head
                : k == 1 ? mkv_head
                         : avi_head,
                40'000'000);
        }
    }

    // The plain loop opens exactly the files the checks open (zips and full-sized media; never
    // a lyrics file) through the same unbuffered reader, and reads each one's first 16 bytes.
    std::vector<const File*> opened;
    // The pointers collected here stay valid because `files` does not grow after this point.
    for (const File& f : files) {
        if (checks::check_cheap(f.path, f.size, f.ext, siblings[f.folder]).needs_open)
            opened.push_back(&f);
    }
    // Adds up the bytes read, so that the reads have a result that is used; a total of 0 is
    // reported below as unexpected.
    std::size_t sink = 0;
    const auto head_loop = [&] {
        char head[16];
        for (const File* f : opened) {
            fsops::InFile in(f->path);
            sink += in.read(head, sizeof head);
        }
    };
    int not_ok = 0;
    const auto check_loop = [&] {
        // The loop runs four times, once to warm up and three times timed. Without the reset a
        // single bad file would be counted four times.
        not_ok = 0;
        for (const File& f : files) {
            const checks::Result r = checks::check_file(f.path, f.size, f.ext, siblings[f.folder]);
            if (r.status != checks::Status::Ok) ++not_ok;
        }
    };
    head_loop();  // warm the file cache
    check_loop();
    const double head_ms = best_ms(3, whole(head_loop));
    const double check_ms = best_ms(3, whole(check_loop));
    // Goes to stderr and stops nothing, so the figures on stdout are still printed and should be
    // distrusted when this appears.
    if (not_ok || sink == 0) std::fprintf(stderr, "unexpected: %d files not ok\n", not_ok);
    // Both rates divide by the whole tree, though the plain loop opens just part of it, so they
    // compare directly. For example, 500 ms for 100,000 files gives 200,000 files/s.
    const double n = static_cast<double>(files.size());
    std::printf("check_100k_files_per_s: %.0f files/s\n", n / check_ms * 1000);
    std::printf("head_read_100k_files_per_s: %.0f files/s\n", n / head_ms * 1000);
    // A ratio of times, so lower is better: 1.50 means the checks take half as long again as the
    // plain loop.
    std::printf("check_vs_plain_read: %.2f x\n", check_ms / head_ms);
    std::fprintf(stderr, "checks open %zu of %zu files\n", opened.size(), files.size());
}

// Made-up names that vary like real ones: most artists differ early, some share "The ".
class Names {
public:
    // Keeps a reference to the caller's generator, which must outlive this object. Draws made here
    // and by the caller come from one sequence, so an added or removed draw changes all the data
    // after it.
    explicit Names(std::mt19937& rng) : rng_(rng) {}

    // Joins one to three syllables and capitalises the first letter: "tor" and "vel" give
    // "Torvel". There is at least one syllable, so `w[0]` exists.
    QString word() {
        static const char* const parts[] = {"ka",  "lo",  "mi", "ren", "sa",  "tor", "vel", "an",
                                            "bri", "co",  "da", "el",  "fin", "gra", "hol", "ja",
                                            "ne",  "ost", "pa", "qui", "ru",  "sty", "ul",  "wen"};
        QString w;
        const int n = 1 + static_cast<int>(rng_() % 3);
        for (int i = 0; i < n; ++i) w += QLatin1String(parts[rng_() % std::size(parts)]);
        w[0] = w[0].toUpper();
        return w;
    }
    // Both bounds are included: words(1, 4) adds 0 to 3 to 1. `max` must not be below `min`; one
    // below it would make the divisor zero.
    QString words(int min, int max) {
        QStringList list;
        const int n = min + static_cast<int>(rng_() % static_cast<unsigned>(max - min + 1));
        for (int i = 0; i < n; ++i) list << word();
        return list.join(QLatin1Char(' '));
    }

private:
    std::mt19937& rng_;
};

// A 100,000-row `files` table laid out as a scan writes it, folder by folder: karaoke discs of
// MP3+CDG pairs, folders of karaoke zips, music albums, music videos and a few other kinds, with
// some files marked "warn" or "broken".
void fill_library(db::Connection& con) {
    // A fixed seed, so that runs of the benchmark measure the same library.
    std::mt19937 rng(7);
    Names names(rng);
    std::vector<QString> artists;
    for (int i = 0; i < 4000; ++i)
        artists.push_back((rng() % 10 == 0 ? QStringLiteral("The ") : QString()) +
                          names.words(1, 2));
    // Draws from a fixed pool, so artists recur across folders and kinds.
    const auto artist = [&] { return artists[rng() % artists.size()]; };

    // One transaction around all the inserts; otherwise each row would be committed by itself and
    // filling the table would take far longer.
    db::Transaction tx(con);
    // Prepared once and bound anew for each row. The bind numbers follow the placeholders, not the
    // columns: `root` and `mtime` are constants, so `size`, the sixth column, is number 5.
    auto st = con.prepare(QStringLiteral(
        "INSERT INTO files (path, root, folder, name, ext, size, mtime, artist, title, brand, "
        "discid, status) VALUES (?1, '/library', ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8, ?9, ?10)"));
    int rows = 0;
    const auto add = [&](const QString& folder, const QString& stem, const QString& ext,
                         const QString& a, const QString& t, const QString& brand,
                         const QString& discid) {
        const QString name = stem + ext;
        // Rolls 0 to 2 give 3% broken, 3 to 7 give 5% warn, and the rest are ok. Each row rolls
        // for itself, so the two files of a pair can differ in status.
        const unsigned roll = rng() % 100;
        const QString status = roll < 3   ? QStringLiteral("broken")
                               : roll < 8 ? QStringLiteral("warn")
                                          : QStringLiteral("ok");
        st.bind(1, folder + QLatin1Char('/') + name).bind(2, folder).bind(3, name).bind(4, ext);
        st.bind(5, static_cast<std::int64_t>(3'000'000 + rng() % 5'000'000));
        st.bind(6, a).bind(7, t).bind(8, brand).bind(9, discid).bind(10, status);
        st.run();
        ++rows;
    };
    // The count is tested between folders, so the last folder is finished and the table can pass
    // 100,000. Ten discs add 269 rows; 371 such rounds make 99,799, and discs 3710 to 3716 bring
    // the total to 100,011.
    for (int disc = 0; rows < 100000; ++disc) {
        switch (disc % 10) {
            case 0:
            case 1:
            case 2:
            case 3: {  // a karaoke disc: MP3+CDG pairs
                // Padded to four digits: disc 12 becomes "SF0012", and its third track
                // "SF0012-03".
                const QString id = QStringLiteral("SF%1").arg(disc, 4, 10, QLatin1Char('0'));
                const QString folder = QStringLiteral("/library/Karaoke/Sunfly/") + id;
                for (int track = 1; track <= 15; ++track) {
                    const QString a = artist(), t = names.words(1, 4);
                    const QString d =
                        id + QStringLiteral("-%1").arg(track, 2, 10, QLatin1Char('0'));
                    const QString stem = d + QStringLiteral(" - ") + a + QStringLiteral(" - ") + t;
                    // Both rows share one stem and differ in extension, which is what makes them a
                    // pair.
                    add(folder, stem, QStringLiteral(".mp3"), a, t, QStringLiteral("Sunfly"), d);
                    add(folder, stem, QStringLiteral(".cdg"), a, t, QStringLiteral("Sunfly"), d);
                }
                break;
            }
            case 4:
            case 5: {  // downloaded karaoke zips
                const QString folder = QStringLiteral("/library/Karaoke/Zips/Batch %1").arg(disc);
                for (int i = 0; i < 40; ++i) {
                    const QString a = artist(), t = names.words(1, 4);
                    add(folder, a + QStringLiteral(" - ") + t, QStringLiteral(".zip"), a, t, {},
                        {});
                }
                break;
            }
            case 6:
            case 7: {  // a music album
                const QString a = artist();
                const QString folder =
                    QStringLiteral("/library/Music/") + a + QLatin1Char('/') + names.words(1, 3);
                // Chosen by disc number, so an album has one format throughout: disc 6 is FLAC,
                // disc 7 is MP3.
                const QString ext =
                    disc % 3 == 0 ? QStringLiteral(".flac") : QStringLiteral(".mp3");
                for (int track = 1; track <= 12; ++track) {
                    const QString t = names.words(1, 4);
                    add(folder, QStringLiteral("%1 - ").arg(track, 2, 10, QLatin1Char('0')) + t,
                        ext, a, t, {}, {});
                }
                break;
            }
            case 8: {  // music videos
                const QString folder = QStringLiteral("/library/Videos/Set %1").arg(disc);
                for (int i = 0; i < 25; ++i) {
                    const QString a = artist(), t = names.words(1, 4);
                    add(folder, a + QStringLiteral(" - ") + t,
                        i % 2 ? QStringLiteral(".mp4") : QStringLiteral(".mkv"), a, t, {}, {});
                }
                break;
            }
            default: {  // other karaoke formats and MIDI files
                const QString folder = QStringLiteral("/library/Other/Set %1").arg(disc);
                const QStringList exts = {QStringLiteral(".kfn"), QStringLiteral(".kar"),
                                          QStringLiteral(".mid"), QStringLiteral(".m4a")};
                for (int i = 0; i < 20; ++i) {
                    const QString a = artist(), t = names.words(1, 4);
                    add(folder, a + QStringLiteral(" - ") + t, exts[i % 4], a, t, {}, {});
                }
                break;
            }
        }
    }
    tx.commit();
}

// Fills the database once, then times building the catalog and the health summary over it. The
// rows name files that are not on disk; only the table is made.
void bench_library(const QString& root) {
    db::Connection& con = db::connect(root + QStringLiteral("/library.db"));
    fill_library(con);
    QHash<QString, QString> overrides;
    // Half the overrides say one thing and half the other. The keys lack the artist level that the
    // generated album paths have, so they name no row in the table: the map has a realistic size
    // without changing a row's kind.
    for (int i = 0; i < 500; ++i)
        overrides.insert(
            QStringLiteral("/library/music/some album %1/%2 - song.mp3").arg(i).arg(i % 12),
            i % 2 ? QStringLiteral("karaoke") : QStringLiteral("not-karaoke"));
    // The groups are made up and handed in, so finding duplicates is no part of the health figure.
    std::vector<dupes::Group> groups(2000);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i].copies = {
            {QStringLiteral("/a/%1.mp3").arg(i), QStringLiteral("/a/%1.cdg").arg(i)},
            {QStringLiteral("/b/%1.mp3").arg(i), QStringLiteral("/b/%1.cdg").arg(i)}};
        groups[i].bytes = 4'000'000;
    }
    // Only the building is timed, not the freeing of the catalog afterwards.
    qsizetype listed = 0;
    std::optional<kinds::Catalog> catalog;
    const double catalog_ms = best_ms(5, [&] {
        // Drops the catalog of the round before while the clock is not running; otherwise the
        // assignment below would free it inside the timed part. In the first round there is
        // nothing to drop.
        catalog.reset();
        const auto start = std::chrono::steady_clock::now();
        catalog = kinds::build_catalog(con, overrides);
        listed = catalog->all.size();
        return std::chrono::steady_clock::now() - start;
    });
    int score = 0;
    const double health_ms = best_ms(5, [&] {
        const auto start = std::chrono::steady_clock::now();
        // The summary is a temporary that is gone by the end of this statement, so unlike the
        // catalog's figure this one includes freeing the result.
        score = health::summary(con, groups).score;
        return std::chrono::steady_clock::now() - start;
    });
    // A floor well under the rows inserted, to catch a catalog that came out mostly empty. The
    // message gives the row count even when it was the score that set it off.
    if (listed < 60000 || score < 0)
        std::fprintf(stderr, "unexpected: %lld rows listed\n", static_cast<long long>(listed));
    std::printf("catalog_100k_ms: %.1f ms\n", catalog_ms);
    std::printf("health_100k_ms: %.1f ms\n", health_ms);
}

}  // namespace

int main() {
    // Holds the tree and the database, and removes them when main returns. An abort in the set-up
    // skips that and leaves the folder behind.
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    bench_checks(dir.path());
    bench_library(dir.path());
    return 0;
}
