// Speed of the Inbox and the MP3+G pair check at library size: a look at 1,000 downloads over a
// 100,000-file index to a filled table, filing those songs beside plain journal moves of as many
// files, the pair check's search and listing over 100,000 index rows (30,000 of one kind), and
// zipping 1,000 loose pairs beside Info-ZIP's zip of the same pairs.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTableView>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_timing.h"
#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/library/search.h"
#include "core/moves/inbox.h"
#include "core/moves/journal.h"
#include "core/moves/pairs.h"
#include "make_library.h"
#include "ui/tools/inbox_page.h"
#include "ui/tools/pairs_page.h"

namespace {

// Builds throwaway libraries in one temporary folder, drives the real Inbox, journal and pair code
// over them, and prints each timing through `figure`. The sections run in order and lean on each
// other: the last look's plan is what the filing step then moves, and the pair check empties the
// index table before loading its own rows. All database work goes to one database under the
// temporary folder. Songs that fail go to stderr and leave the exit code at 0, so a figure counts
// only when no failure line came with it.
constexpr int kLibrary = 100000;
constexpr int kDownloads = 1000;
constexpr int kOfAKind = 30000;
constexpr int kPairs = 1000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An MP3 the file check accepts: frame headers, then a hole up to `size` bytes.
void write_mp3(const QString& path, qint64 size) {
    // Eight frames of 417 bytes make 3,336 bytes with a header at every multiple of 417. `size`
    // has to be larger than that, because `resize` would otherwise cut frames off instead of
    // extending the file.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x44);
    for (int i = 0; i < 8; ++i) f.write(frame);
    f.resize(size);
}

void write_cdg(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    // 300 packets of 24 bytes, 7,200 bytes in all. Only the first packet holds anything, and the
    // zeros after it deflate to almost nothing.
    QByteArray b(24 * 300, '\0');
    b[0] = char(0x09);
    b[1] = char(1);
    f.write(b);
}

// Music with bytes a compressor can't squeeze, as real MP3 audio is.
void write_noisy_mp3(const QString& path, int size, std::uint32_t seed) {
    QByteArray b(size, '\0');
    // The shifts below turn a zero state into zero again, so a zero start would fill the file with
    // zeros. The + 1 makes seed 0 start at 1. The arithmetic is unsigned because it has to wrap.
    std::uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    // Written after the loop, which would otherwise overwrite the frame marker with noise. `size`
    // must be at least 2.
    b[0] = char(0xFF);
    b[1] = char(0xFB);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(b);
}

// The index rows of every library file under `root`, names read as a scan reads them.
std::vector<search::Row> rows_of(const QString& root) {
    std::vector<search::Row> rows;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.nextFileInfo());
        // `completeBaseName` cuts at the last dot only, so "Dr. X - Y.mp3" is parsed as "Dr. X -
        // Y".
        const names::Parsed p = names::parse(fi.completeBaseName());
        rows.push_back(
            {fi.filePath(), QLatin1Char('.') + fi.suffix().toLower(), p.artist, p.title, {}, {}});
    }
    return rows;
}

// Size and mtime are constants and nothing is read from disk, so the paths need not exist; the
// pair check relies on this. One transaction around the loop spares a commit per row, and a path
// that clashes with an existing row replaces it.
void insert_rows(db::Connection& con, const QString& root, const QStringList& files) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(
        QStringLiteral("INSERT OR REPLACE INTO files(path, root, folder, name, ext, size, mtime) "
                       "VALUES (?,?,?,?,?,1000,0)"));
    for (const QString& p : files)
        st.bind(1, p)
            .bind(2, root)
            .bind(3, paths::parent(p))
            .bind(4, paths::name(p))
            .bind(5, paths::extension(paths::name(p)).toLower())
            .run();
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before `QApplication`, which picks its platform plugin while it is constructed.
    // With "offscreen" the tables are laid out and painted without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QTemporaryDir tmp;
    // Set before `DB_PATH()` is first asked for, so the bench opens a database of its own under
    // the temporary folder.
    config::override_data_dir(tmp.path() + QStringLiteral("/data"));
    QDir().mkpath(tmp.path() + QStringLiteral("/data"));
    db::Connection& con = db::connect(config::DB_PATH());
    const QString lib = tmp.path() + QStringLiteral("/Karaoke");

    // ---- The Inbox: a look at 1,000 downloads over a 100,000-file index. ----
    benchlib::make_library(lib.toStdString(), kLibrary);
    auto index = std::make_shared<search::Index>();
    index->build(rows_of(lib));
    const QString inbox_dir = tmp.path() + QStringLiteral("/Inbox");
    QDir().mkpath(inbox_dir);
    for (int i = 0; i < kDownloads; ++i) {
        // The .mp3 and .cdg share a stem, which is what makes them one song: 1,000 songs, 2,000
        // files.
        const QString stem =
            inbox_dir + QStringLiteral("/Bench Artist %1 - Bench Song %2").arg(i).arg(i);
        write_mp3(stem + QStringLiteral(".mp3"), 200000);
        write_cdg(stem + QStringLiteral(".cdg"));
    }
    const QString dest = lib + QStringLiteral("/New songs");
    const config::Json rules = config::DEFAULTS()["filing"];
    inbox_page::PlanModel model;
    QTableView view;
    view.setModel(&model);
    view.resize(1000, 600);
    view.show();
    std::vector<inbox::Item> planned;
    const double look_ms = best_ms(3, [&] {
        auto items = std::make_shared<std::vector<inbox::Item>>(
            inbox::plan(inbox_dir, dest, rules, index.get(), 0.0));
        model.set_items(items);
        // Runs the layout and paint events that the new items queued. Without it the clock would
        // stop before the table is drawn.
        QCoreApplication::processEvents();
        // A copy that outlives the lambda: after the last round it holds the items that
        // `inbox::run` files below.
        planned = *items;
    });
    figure("inbox_look_1000_of_100k_ms", look_ms, "ms");

    // Filing those songs (two files each) beside plain journal moves of as many files.
    {
        const QString plain = tmp.path() + QStringLiteral("/plain");
        QDir().mkpath(plain);
        QStringList files;
        for (int i = 0; i < 2 * kDownloads; ++i) {
            const QString p = plain + QStringLiteral("/f%1.mp3").arg(i);
            // Only the name says .mp3. The content doesn't matter here, as these files are just
            // moved.
            write_cdg(p);
            files << p;
        }
        insert_rows(con, plain, files);
        const QString batch =
            journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Bench"));
        const auto start = std::chrono::steady_clock::now();
        {
            journal::Group group(con, batch);
            for (const QString& p : files)
                group.add(p, plain + QStringLiteral("/Renamed ") + paths::name(p),
                          QStringLiteral("rename"));
            group.flush();
        }
        // Finishing the batch is inside the timing, since the clock is read on the next line.
        journal::finish_batch(batch);
        // Two file moves count as one song, to match the Inbox figure: 2,000 moves in 0.5 s give
        // 2,000 songs/s.
        figure("journal_batch_songs_per_s", kDownloads / seconds_since(start), "songs/s");
    }
    {
        const auto start = std::chrono::steady_clock::now();
        const inbox::RunResult r = inbox::run(con, planned, config::DEFAULTS(), lib, {}, {});
        // Songs set aside were handled too, so they count. Failed ones don't, though their time is
        // still in the divisor.
        figure("inbox_file_songs_per_s", (r.filed + r.set_aside) / seconds_since(start), "songs/s");
        if (!r.failed.empty())
            std::fprintf(stderr, "%zu songs failed: %s\n", r.failed.size(),
                         qPrintable(r.failed.front().second));
    }

    // ---- The pair check: 100,000 index rows, 30,000 lyrics files without music. ----
    {
        // Clears the rows added earlier, so that the check sees exactly the 100,000 inserted
        // below.
        db::connect(config::DB_PATH()).exec(QStringLiteral("DELETE FROM files"));
        QStringList rows;
        for (int i = 0; i < kLibrary; ++i) {
            // Integer division puts 100 rows in a folder: row 12,345 goes to "Folder 123". Rows 0
            // to 29,999 are .cdg, the next 30,000 .zip and the last 40,000 .mp4. No stem repeats,
            // so no .cdg has a partner.
            const QString folder = lib + QStringLiteral("/Folder %1/").arg(i / 100);
            rows << folder + QStringLiteral("Artist %1 - Song %2").arg(i).arg(i) +
                        (i < kOfAKind ? QStringLiteral(".cdg")
                         : i < 60000  ? QStringLiteral(".zip")
                                      : QStringLiteral(".mp4"));
        }
        insert_rows(con, lib, rows);
        pairs_page::EntryModel entries;
        QTableView table;
        table.setModel(&entries);
        table.resize(1000, 600);
        table.show();
        // Covers the whole opening of the page: the database search, the grouping by kind, and
        // filling and painting the table with one kind.
        const double open_ms = best_ms(3, [&] {
            pairs_page::Found found =
                pairs_page::found_of(pairs::find(db::connect(config::DB_PATH())));
            entries.set_entries(found[QStringLiteral("no_mp3")], QStringLiteral("why"));
            QCoreApplication::processEvents();
        });
        figure("pairs_open_100k_ms", open_ms, "ms");
    }

    // ---- Zipping 1,000 loose pairs, beside Info-ZIP's zip of the same pairs. ----
    {
        const QString root = tmp.path() + QStringLiteral("/Pairs");
        const QString folder = root + QStringLiteral("/Pop");
        QDir().mkpath(folder);
        std::vector<pairs_page::Entry> chosen;
        std::map<QString, QString> roots;
        QStringList stems;
        for (int i = 0; i < kPairs; ++i) {
            const QString stem = folder + QStringLiteral("/Pair Artist %1 - Pair Song").arg(i);
            write_noisy_mp3(stem + QStringLiteral(".mp3"), 300000, std::uint32_t(i));
            write_cdg(stem + QStringLiteral(".cdg"));
            // Music first, lyrics second. `roots` is keyed by the music path, the first half of
            // the pair.
            chosen.emplace_back(
                std::make_pair(stem + QStringLiteral(".mp3"), stem + QStringLiteral(".cdg")));
            roots[stem + QStringLiteral(".mp3")] = root;
            stems << stem;
        }
        // Info-ZIP first, into a folder of its own: music stored, lyrics deflated, as we do.
        const QString other = tmp.path() + QStringLiteral("/infozip");
        QDir().mkpath(other);
        const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
        if (zip.isEmpty()) {
            std::printf("skip: zip is not installed\n");
        } else {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPairs; ++i) {
                // One process per pair, run one after another, so this figure includes 1,000
                // process starts. `zip` only reads the loose files, which leaves them in place for
                // `fix` below.
                QProcess p;
                p.start(zip,
                        {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-n"),
                         QStringLiteral(".mp3"), other + QStringLiteral("/%1.zip").arg(i),
                         stems[i] + QStringLiteral(".mp3"), stems[i] + QStringLiteral(".cdg")});
                // -1 waits without a limit; the default would give up after 30 seconds.
                p.waitForFinished(-1);
            }
            figure("infozip_zip_1000_s", seconds_since(start), "s");
        }
        const auto start = std::chrono::steady_clock::now();
        // All the pairs go through a single call, in this process.
        const pairs_page::FixResult r = pairs_page::fix(
            config::DB_PATH(), chosen, QStringLiteral("loose"), roots, config::DEFAULTS(), {}, {});
        figure("pairs_zip_1000_s", seconds_since(start), "s");
        if (!r.bad.empty())
            std::fprintf(stderr, "%zu pairs failed: %s\n", r.bad.size(),
                         qPrintable(r.bad.front().second));
    }
    return 0;
}
