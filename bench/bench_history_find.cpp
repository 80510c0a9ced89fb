// The History page opening the details of a batch of 100,000 moves, and the Find page answering
// each keystroke over a library of 100,000 songs (search and list refill). Prints
// "name: value unit" lines.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/search.h"
#include "core/moves/journal.h"
#include "draw.h"
#include "ui/pages/find.h"
#include "ui/pages/history.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace {

// The figure name "history_details_100k_ms" is fixed text further down, so a change here has to be
// carried over to it by hand.
constexpr int kMoves = 100000;
constexpr int kSongs = 100000;

const std::vector<std::string> kSyllables = {
    "ka",  "lo", "mer", "vin", "ta",  "ro",  "sel", "dun", "bri", "an", "ol",  "quen",
    "har", "bo", "lu",  "ne",  "sta", "gil", "mo",  "ra",  "tin", "ve", "das", "cor"};

// `syllables` must be at least 1, since the first letter is rewritten afterwards.
std::string word(Draw& draw, int syllables) {
    std::string w;
    for (int i = 0; i < syllables; ++i) w += draw.pick(kSyllables);
    // Taking 32 off turns an ASCII small letter into its capital ('k' 107 becomes 'K' 75), so
    // every entry of kSyllables has to begin with a to z.
    w[0] = static_cast<char>(w[0] - 32);
    return w;
}

// One batch of `kMoves` done moves with their reasons; returns its id.
QString big_batch(db::Connection& con) {
    const QString batch =
        journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Rename to {artist}"));
    journal::finish_batch(batch);
    // One transaction around all the inserts; without it SQLite would commit each of the 100,000
    // rows separately.
    db::Transaction tx(con);
    // The rows go straight into the table and no file is moved: the paths are made up, and only
    // batch, src, dst and note vary by binding.
    auto& st = con.cached(QStringLiteral(
        "INSERT INTO journal(batch, at, src, dst, state, note) VALUES (?, 0, ?, ?, 'done', ?)"));
    for (int i = 0; i < kMoves; ++i) {
        st.bind(1, batch)
            .bind(2, QStringLiteral("D:\\Karaoke\\Pop\\Old name %1.mp3").arg(i))
            .bind(3, QStringLiteral("D:\\Karaoke\\Pop\\New name %1.mp3").arg(i))
            .bind(4, QStringLiteral("rename"))
            .run();
    }
    tx.commit();
    return batch;
}

// Builds the songs in memory, without the database, and appends the queries to `typed`.
std::shared_ptr<search::Index> big_index(Draw& draw, std::vector<std::string>& typed) {
    std::vector<search::Row> rows;
    std::vector<std::string> artists;
    // 100,000 songs draw on 12,000 names, so an artist has about eight songs on average and a
    // query's artist word can match several.
    for (int i = 0; i < 12000; ++i) artists.push_back(word(draw, 2) + " " + word(draw, 3));
    for (int i = 0; i < kSongs; ++i) {
        const std::string artist = draw.pick(artists);
        const std::string title = word(draw, 2 + draw.below(2)) + " " + word(draw, 2);
        search::Row r;
        r.path = QString::fromStdString("D:\\Karaoke\\" + artist + " - " + title + ".mp3");
        r.ext = QStringLiteral(".mp3");
        r.artist = QString::fromStdString(artist);
        r.title = QString::fromStdString(title);
        rows.push_back(std::move(r));
        // Songs 0, 1000, ... 99000 give 100 queries, each the title and the artist's first word:
        // "Kalo Merta" by "Vinro Selbridun" is typed as "Kalo Merta Vinro". The artist always
        // holds a space, so find() succeeds.
        if (i % 1000 == 0) typed.push_back(title + " " + artist.substr(0, artist.find(' ')));
    }
    auto index = std::make_shared<search::Index>();
    index->build(rows);
    return index;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform when the application object is built, so this comes first; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the services and the window, so the folder is removed only after both are
    // destroyed.
    QTemporaryDir data;
    config::override_data_dir(data.path());
    QApplication application(argc, argv);
    services::Services services;
    app::MainWindow window(services);

    // --- History: the details of a batch of 100,000 moves, read, built, laid out and painted.
    db::Connection& con = db::connect(services.db_path());
    // Written before the page is built, so that row 0 can be selected below.
    big_batch(con);
    pages::HistoryPage history(services, window);
    history.resize(900, 600);
    history.show();
    history.list()->setCurrentRow(0);
    const double details = best_ms(3, [&history] {
        history.show_files();
        auto* dialog = history.findChild<QDialog*>(QStringLiteral("batchfiles"));
        dialog->grab();  // lays out and paints the first screen of rows
        dialog->close();
        // Deferred deletions wait for an event loop, and none runs between rounds; carrying them
        // out here keeps findChild from meeting an earlier round's closed dialog.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    figure("history_details_100k_ms", details, "ms");

    // --- Find: each keystroke of typed queries over 100,000 songs.
    Draw draw;
    std::vector<std::string> typed;
    const std::shared_ptr<search::Index> index = big_index(draw, typed);
    while (!window.ready()) {  // the start-up load starts once events flow
        QApplication::processEvents();
        QThread::msleep(1);
    }
    // Set after the wait, so the start-up load is not still under way when the made index goes in.
    services.set_index(index);
    pages::FindPage find(services, window);
    find.resize(900, 600);
    find.show();
    std::vector<double> keystrokes;
    for (const std::string& query : typed) {
        const QString text = QString::fromStdString(query);
        // Every prefix counts as one keystroke: a query of 16 characters adds 16 timings.
        for (qsizetype n = 1; n <= text.size(); ++n) {
            QElapsedTimer t;
            t.start();
            // The clock covers what runs inside setText; events left in the queue, such as
            // repaints, are not processed in this loop.
            find.query()->setText(text.left(n));
            keystrokes.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        // Emptied outside the timing, so the next query starts from a blank field.
        find.query()->clear();
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    // With an even number of timings this takes the upper of the two middle ones.
    figure("find_keystroke_median_ms", keystrokes[keystrokes.size() / 2], "ms");
    return 0;
}
