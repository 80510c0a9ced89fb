// Speed of playlist reading (10,000 songs per format, beside totem-pl-parser), of repairing a
// 1,500-song playlist against a 100,000-file library with 50,000 journal rows, and of the
// loudness to-do list and summary over 100,000 indexed files.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_timing.h"
#include "core/library/db.h"
#include "core/songs/loudness.h"
#include "core/songs/playlists.h"

namespace {

// Takes the names built with QStringLiteral().arg() below. The leading :: matters: inside this
// namespace a plain figure would find this overload again, not the one from bench_timing.h. The
// UTF-8 copy is a temporary that lives until the call returns, so the pointer stays valid for it.
void figure(const QString& name, double value, const char* unit) {
    ::figure(name.toUtf8().constData(), value, unit);
}

// Run with python3 -c, so sys.argv[1] is the playlist path. The handler counts entries in a
// one-element list, which it can change without a global statement. The False tells the parser not
// to report the playlist itself as an entry when parsing fails.
const char* const kTotem =
    "import sys, gi\n"
    "gi.require_version('TotemPlParser', '1.0')\n"
    "from gi.repository import TotemPlParser, Gio\n"
    "p = TotemPlParser.Parser()\n"
    "n = [0]\n"
    "def entry(parser, uri, meta): n[0] += 1\n"
    "p.connect('entry-parsed', entry)\n"
    "p.parse(Gio.File.new_for_path(sys.argv[1]).get_uri(), False)\n";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString d = dir.path() + QLatin1Char('/');

    // Reading 10,000 songs.
    std::vector<playlists::Entry> songs;
    // 500 artists with 20 songs each: i = 1234 gives "Artist 234" and "Song number 1234". The é
    // puts a non-ASCII character in every path, so each format has to carry one. The songs are
    // names only; no such files are made.
    for (int i = 0; i < 10000; ++i) {
        songs.push_back({d + QStringLiteral("Lib/Artist %1/Artist %1 - Song number %2 é.mp3")
                                 .arg(i % 500)
                                 .arg(i),
                         QStringLiteral("Artist %1").arg(i % 500),
                         QStringLiteral("Song number %1").arg(i),
                         {},
                         {}});
    }
    const bool totem = QFile::exists(
        QStringLiteral("/usr/lib/x86_64-linux-gnu/girepository-1.0/TotemPlParser-1.0.typelib"));
    for (const char* fmt : {"m3u8", "m3u", "pls", "xspf"}) {
        const QString file = d + QStringLiteral("list.") + QLatin1String(fmt);
        playlists::write(file, songs, QString::fromLatin1(fmt), true);
        std::size_t n = 0;
        // The list is written before the timing starts, so only the read is measured.
        figure(QStringLiteral("playlist_read_10k_%1_ms").arg(QLatin1String(fmt)),
               best_ms(5, [&] { n = playlists::read(file).size(); }), "ms");
        if (!totem) {
            std::printf(
                "totem_read_10k_%s_ms: skipped (gir1.2-totemplparser-1.0 is not "
                "installed)\n",
                fmt);
            continue;
        }
        // none.m3u is never created, so this run costs the interpreter, the imports and the
        // parser's set-up but reads no entries. It is measured again for each format, close in
        // time to the run it is subtracted from.
        const double startup = best_ms(3, [&] {
            QProcess::execute(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral("-c"), QString::fromLatin1(kTotem),
                               d + QStringLiteral("none.m3u")});
        });
        const double whole = best_ms(3, [&] {
            QProcess::execute(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral("-c"), QString::fromLatin1(kTotem), file});
        });
        // The interpreter's start is taken off so only the parse is compared.
        figure(QStringLiteral("totem_read_10k_%1_ms").arg(QLatin1String(fmt)), whole - startup,
               "ms");
    }

    // A library of 100,000 files, 50,000 journal rows and a 1,500-song playlist to repair.
    db::Connection& con = db::connect(d + QStringLiteral("library.db"));
    // Must come before the loudness INSERT is prepared: SQLite refuses to prepare a statement that
    // names a missing table.
    loudness::ensure_table(con);
    {
        // One transaction around some 240,000 inserts; without it SQLite would commit each row on
        // its own.
        db::Transaction tx(con);
        db::Statement files = con.prepare(QStringLiteral(
            "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title) "
            "VALUES (?,?,?,?,?,?,?,?,?)"));
        // Names no columns, so the values depend on the table's column order.
        db::Statement loud =
            con.prepare(QStringLiteral("INSERT INTO loudness VALUES (?,?,?,?,0.5)"));
        for (int i = 0; i < 100000; ++i) {
            // 1,000 folders of 100 files: i = 4500 lands in F500 as "Artist 1500 - Title
            // 4500.mp3".
            const QString folder = d + QStringLiteral("Lib/F%1").arg(i % 1000);
            const QString name = QStringLiteral("Artist %1 - Title %2.mp3").arg(i % 3000).arg(i);
            const QString path = folder + QLatin1Char('/') + name;
            files.bind(1, path)
                .bind(2, d + QStringLiteral("Lib"))
                .bind(3, folder)
                .bind(4, name)
                .bind(5, ".mp3")
                .bind(6, std::int64_t{4000000 + i})
                .bind(7, 1.0e9)
                .bind(8, QStringLiteral("Artist %1").arg(i % 3000))
                .bind(9, QStringLiteral("Title %1").arg(i))
                .run();
            if (i % 10 != 0) {  // nine in ten measured, a tenth of those changed since
                loud.bind(1, path)
                    .bind(2, std::int64_t{4000000 + i + (i % 100 == 1 ? 1 : 0)})
                    .bind(3, 1.0e9)
                    .bind(4, -30.0 + (i % 200) * 0.1)
                    .run();
            }
        }
        db::Statement batch = con.prepare(QStringLiteral(
            "INSERT INTO batches(batch, kind, label, at) VALUES ('b', 'rename', 'x', 0)"));
        batch.run();
        db::Statement journal = con.prepare(QStringLiteral(
            "INSERT INTO journal(batch, src, dst, state, at) VALUES ('b', ?, ?, ?, 0)"));
        for (int i = 0; i < 50000; ++i) {
            journal.bind(1, d + QStringLiteral("Old/%1.mp3").arg(i))
                .bind(2, d + QStringLiteral("Mid/%1.mp3").arg(i))
                .bind(3, i % 7 == 0 ? "undone" : "done")
                .run();
        }
        tx.commit();
    }
    // A library database at rest: its write-ahead log folded back into the file.
    con.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::vector<playlists::Entry> list;
    for (int i = 0; i < 1500; ++i) {
        // Gone songs: a third through the journal, a third by name, a third by song.
        QString path;
        // The largest number is 1497 * 30 = 44910, below 50,000, so each of these paths is the src
        // of a journal row.
        if (i % 3 == 0) path = d + QStringLiteral("Old/%1.mp3").arg(i * 30);
        if (i % 3 == 1)
            path = d + QStringLiteral("Gone/Artist %1 - Title %2.mp3").arg(i % 3000).arg(i * 60);
        // File i is in the library under the same artist and title without "(live)": entry 2 looks
        // for "Artist 2 - Title 2.mp3" in F2.
        if (i % 3 == 2)
            path = d + QStringLiteral("Gone/Artist %1 - Title %2 (live).mp3").arg(i % 3000).arg(i);
        // Only the path is filled in, so the repair has no stored artist or title to go by.
        list.push_back({path, {}, {}, {}, {}});
    }
    figure(QStringLiteral("repair_1500_of_100k_ms"),
           best_ms(3, [&] { playlists::repair(con, list); }), "ms");
    std::size_t todo = 0;
    figure(QStringLiteral("todo_100k_ms"),
           best_ms(3, [&] { todo = loudness::todo(con, false).size(); }), "ms");
    figure(QStringLiteral("summary_100k_ms"), best_ms(3, [&] { loudness::summary(con); }), "ms");
    return todo > 0 ? 0 : 1;
}
