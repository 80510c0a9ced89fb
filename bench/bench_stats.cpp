// Show statistics at the size of a busy host's history: reading 500,000 sung songs from a
// history database (beside the sqlite3 command-line program reading the same rows), resolving
// the artists of 100,000 performances, and the figures of 500,000 performances.

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/library/db.h"
#include "core/share/showstats.h"
#include "draw.h"

namespace {

// Artist numbers and singer ids are drawn against these two bounds. The singers table is filled
// with ids 0 to SINGERS - 1, so raising the draw bound alone would give history rows that point at
// no singer.
constexpr int ARTISTS = 3000;
constexpr int SINGERS = 2000;

// The number alone fixes the spelling, so an artist reads the same in each row: 5 % 4 is 1, giving
// "The Artist5 Lights", and 6 gives "Artist6, Ada". A negative number would index before the
// array.
QString artist_name(int a) {
    static const char* const shapes[] = {"%1 Band", "The %1 Lights", "%1, Ada", "%1 & Friends"};
    return QString::fromLatin1(shapes[a % 4]).arg(QStringLiteral("Artist%1").arg(a));
}

// One history row as the host program saves it, in the spellings hosts meet.
void row(Draw& d, int i, QString& artist, QString& title) {
    const int a = d.below(ARTISTS);
    const QString song = QStringLiteral("Song %1 of %2").arg(d.below(12)).arg(a);
    // The caller reuses both strings from row to row, so each case has to set or clear both;
    // otherwise the previous row's value would be stored again.
    switch (i % 6) {
        case 0:
            artist = artist_name(a);
            title = song;
            break;
        case 1:
            artist = artist_name(a);
            title = song + QStringLiteral(" (Karaoke Version)");
            break;
        case 2:
            // The artist is found only in the title here: number 7 gives "QZ4007-07" and a title
            // such as "Artist7 & Friends - Song 3 of 7".
            artist = QStringLiteral("QZ%1-07").arg(4000 + a);
            title = artist_name(a) + QStringLiteral(" - ") + song;
            break;
        case 3:
            artist.clear();
            title = song;
            break;
        case 4:
            artist = artist_name(a);
            title = QStringLiteral("01-05 ") + song;
            break;
        default:
            artist = artist_name(a).toUpper();
            title = song.toLower();
            break;
    }
}

void make_history(const QString& path, int rows) {
    db::Connection con(path);
    con.exec(
        QStringLiteral("CREATE TABLE singers (id INTEGER PRIMARY KEY, name TEXT);"
                       "CREATE TABLE history (id INTEGER PRIMARY KEY, singer_id INTEGER,"
                       " artist TEXT, title TEXT, sung_at TEXT)"));
    // One transaction spans both tables' inserts; without it SQLite would commit each row by
    // itself, which is far slower.
    db::Transaction tx(con);
    for (int s = 0; s < SINGERS; ++s)
        con.prepare(QStringLiteral("INSERT INTO singers VALUES (?, ?)"))
            .bind(1, s)
            .bind(2, QStringLiteral("Singer %1").arg(s))
            .run();
    Draw d;
    // The id column is left out, so SQLite numbers the rows itself.
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT INTO history (singer_id, artist, title, sung_at) VALUES (?, ?, ?, ?)"));
    QString artist, title;
    // Two shows a week of about 40 songs, going back years.
    const showstats::Moment start = showstats::moment(2015, 1, 2, 20);
    for (int i = 0; i < rows; ++i) {
        row(d, i, artist, title);
        const int show = i / 40;
        // Row 85 is show 2, slot 5: 518,400 + 1,500 seconds after the start, plus the drawn
        // seconds. The cast comes before the multiplication because show 12,499 needs
        // 3,239,740,800 seconds, more than a 32-bit int holds.
        const showstats::Moment at =
            start + showstats::Moment(show) * 3 * 86400 + (i % 40) * 300 + d.below(60);
        st.bind(1, d.below(SINGERS)).bind(2, artist).bind(3, title);
        st.bind(4, showstats::format(at));
        st.run();
    }
    tx.commit();
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmorahost.db"));
    // The load must yield at least 100,000 performances, since the copy below takes that many from
    // the front.
    make_history(path, 500000);

    QElapsedTimer t;
    t.start();
    const showstats::Loaded loaded = showstats::load_paths({path});
    std::printf("history_load_500k_ms: %.0f ms\n", ms(t));
    std::printf("history_load_500k_performances: %zu count\n", loaded.performances.size());

    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty()) {
        std::printf("sqlite3_cli_500k_ms: skipped (no sqlite3 program; Debian package sqlite3)\n");
    } else {
        QProcess p;
        // Rows are discarded, so neither a terminal nor a pipe slows the program; its start-up
        // still counts in the time.
        p.setStandardOutputFile(QProcess::nullDevice());
        t.restart();
        p.start(cli, {QStringLiteral("-readonly"), path,
                      QStringLiteral("SELECT id, name FROM singers; SELECT singer_id, artist, "
                                     "title, sung_at FROM history WHERE sung_at IS NOT NULL;")});
        p.waitForFinished(-1);
        std::printf("sqlite3_cli_500k_ms: %.0f ms\n", ms(t));
    }

    // Artist resolution over 100,000 cleaned performances, a third of them artist-less.
    std::vector<showstats::Performance> some(loaded.performances.begin(),
                                             loaded.performances.begin() + 100000);
    Draw d;
    // Indexes 0, 3, 6 and so on lose their artist. The odd ones, such as 3 and 9, also get a title
    // that starts with an artist's name, with no dash after it.
    for (std::size_t i = 0; i < some.size(); i += 3) {
        const int a = d.below(ARTISTS);
        some[i].artist.clear();
        if (i % 2) some[i].title = artist_name(a) + QStringLiteral(" Evening Song");
    }
    t.restart();
    showstats::resolve(some);
    std::printf("resolve_100k_ms: %.0f ms\n", ms(t));

    t.restart();
    const showstats::PeriodStats st =
        showstats::stats(loaded.performances, loaded.index, std::nullopt);
    std::printf("stats_500k_ms: %.0f ms\n", ms(t));
    std::printf("stats_500k_shows: %lld count\n", static_cast<long long>(st.shows));
    return 0;
}
