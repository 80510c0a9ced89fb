// The songbook at 100,000 songs: collecting the list from the index, the PDF book (with its
// peak memory and qpdf's check of the result beside it) and the web page.
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include "bench_memory.h"
#include "bench_timing.h"
#include "core/library/db.h"
#include "core/share/songbook.h"

namespace {

constexpr int kSongs = 100000;

// A library index of `count` karaoke files (zip, and mp3 with a cdg partner), a few per artist.
void fill_library(db::Connection& con, int count) {
    // One transaction spans the whole fill; without it SQLite would commit after each of the
    // 133,334 inserts.
    db::Transaction tx(con);
    // Rows only, no files on disk. ?1 fills both path and name, so one bind serves two columns.
    auto& st = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, brand, "
        "discid) VALUES (?1, 'D:\\Karaoke', 'D:\\Karaoke', ?1, ?2, 1, 0, ?3, ?4, '', '')"));
    for (int i = 0; i < count; ++i) {
        // Integer division gives nine songs in a row the same artist: 0 to 8 go to artist 0, and
        // song 99999 is alone under artist 11111.
        const QString artist = QStringLiteral("The Artist %1").arg(i / 9);
        const QString title = QStringLiteral("Song %1 (Karaoke Version)").arg(i);
        // Every third song is a pair: 33,334 pairs of two rows and 66,666 single zips.
        const bool pair = i % 3 == 0;
        // The song number keeps stems distinct, while both halves of a pair share one stem.
        const QString stem = QStringLiteral("D:\\Karaoke\\%1 - %2").arg(artist).arg(i);
        st.bind(1, stem + (pair ? QStringLiteral(".mp3") : QStringLiteral(".zip")))
            .bind(2, pair ? QStringLiteral(".mp3") : QStringLiteral(".zip"))
            .bind(3, artist)
            .bind(4, title)
            .run();
        if (pair) {
            st.bind(1, stem + QStringLiteral(".cdg"))
                .bind(2, QStringLiteral(".cdg"))
                .bind(3, artist)
                .bind(4, title)
                .run();
        }
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is built, since Qt picks its platform there. A
    // value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    db::Connection& con = db::connect(dir.filePath(QStringLiteral("library.db")));
    fill_library(con, kSongs);

    songbook::Songs songs;
    figure("songbook_collect_100k_ms", best_ms(3, [&] { songs = songbook::collect(con); }), "ms");
    // The 133,334 rows must come back as 100,000 songs, each pair counted once; otherwise the
    // later figures would measure a different book.
    if (songs.size() != std::size_t(kSongs)) {
        std::fprintf(stderr, "collect found %zu songs, expected %d\n", songs.size(), kSongs);
        return 1;
    }

    const QString pdf = dir.filePath(QStringLiteral("Songbook.pdf"));
    // Read after collecting, so memory already held by the song list is not counted as the book's
    // growth.
    const long long before = read_status_bytes("VmRSS:");
    const bool peak_known = reset_peak();
    int pages = 0;
    const double pdf_ms = best_ms(1, [&] {
        pages = songbook::write_pdf(pdf, songs, QStringLiteral("Songbook"),
                                    QStringLiteral("Every song we have"),
                                    QStringLiteral("https://example.org/songbook"));
    });
    figure("songbook_pdf_100k_s", pdf_ms / 1000.0, "s");
    // Without a reset, VmHWM could still hold an earlier, higher peak, so the figure is left out.
    if (peak_known) {
        figure("songbook_pdf_peak_mb",
               static_cast<double>(read_status_bytes("VmHWM:") - before) / 1e6, "MB");
    }
    figure("songbook_pdf_pages", pages, "pages");

    if (!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        int rc = 0;
        const double check_ms = best_ms(1, [&] {
            QProcess proc;
            proc.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
            // -1 waits without limit; the default would give up after 30 seconds.
            proc.waitForFinished(-1);
            rc = proc.exitCode();
        });
        figure("qpdf_check_s", check_ms / 1000.0, "s");
        if (rc != 0) std::fprintf(stderr, "qpdf --check failed on the book\n");
    } else {
        std::fprintf(stderr, "qpdf is not installed: no qpdf_check_s\n");
    }

    const QString html = dir.filePath(QStringLiteral("songbook.html"));
    figure("songbook_html_100k_ms",
           best_ms(3, [&] { songbook::write_html(html, songs, QStringLiteral("Songbook")); }),
           "ms");
    // A failed or absent qpdf is reported on stderr only and leaves the exit status at 0.
    return 0;
}
