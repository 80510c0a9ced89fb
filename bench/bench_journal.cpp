// Speed of journalled moves next to bare renames of the same files, of undoing them, of start-up
// recovery after a killed batch, and of the filing preview over a 100,000-row index.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <vector>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/moves/filing.h"
#include "core/moves/journal.h"

namespace {

constexpr int kMoves = 10000;
constexpr int kPreviewRows = 100000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` small files "<folder>/f<i>.mp3".
std::vector<QString> make_files(const QString& folder, int count) {
    QDir().mkpath(folder);
    std::vector<QString> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/f%1.mp3").arg(i);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("x");
        out.push_back(path);
    }
    return out;
}

QString renamed(const QString& path) {
    return paths::parent(path) + QStringLiteral("/Renamed ") + paths::name(path);
}

void index_rows(db::Connection& con, const std::vector<QString>& files) {
    db::Transaction tx(con);
    auto& st =
        con.cached(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                                  "VALUES (?,?,?,?,'.mp3',1,0)"));
    for (const QString& p : files)
        st.bind(1, p)
            .bind(2, paths::parent(p))
            .bind(3, paths::parent(p))
            .bind(4, paths::name(p))
            .run();
    tx.commit();
}

}  // namespace

int main() {
    QTemporaryDir tmp;
    db::Connection& con = db::connect(tmp.path() + QStringLiteral("/library.db"));

    // Bare renames and journalled renames of 10,000 files on one volume, in the same run.
    {
        const auto files = make_files(tmp.path() + QStringLiteral("/bare"), kMoves);
        const auto start = std::chrono::steady_clock::now();
        for (const QString& p : files) fsops::rename_noreplace(p, renamed(p));
        std::printf("bare_renames_per_s: %.0f files/s\n", kMoves / seconds_since(start));
    }
    QString batch;
    {
        const auto files = make_files(tmp.path() + QStringLiteral("/journal"), kMoves);
        index_rows(con, files);
        batch = journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Bench"));
        // As filing makes them: in groups, each planned in one commit and settled in another.
        const auto start = std::chrono::steady_clock::now();
        journal::Group group(con, batch);
        for (const QString& p : files) group.add(p, renamed(p), QStringLiteral("rename"));
        group.flush();
        std::printf("journal_moves_per_s: %.0f files/s\n", kMoves / seconds_since(start));
    }
    {
        const auto start = std::chrono::steady_clock::now();
        const auto result = journal::undo(con, batch);
        std::printf("undo_moves_per_s: %.0f files/s\n", result.restored / seconds_since(start));
    }

    // 100 finished batches of 100 moves, then a killed batch that left 10,000 rows planned.
    {
        db::Transaction tx(con);
        auto& st = con.cached(
            QStringLiteral("INSERT INTO journal(batch, src, dst, state, at) VALUES (?,?,?,?,0)"));
        for (int b = 0; b < 100; ++b)
            for (int i = 0; i < 100; ++i)
                st.bind(1, QStringLiteral("old%1").arg(b))
                    .bind(2, QStringLiteral("/gone/a%1").arg(i))
                    .bind(3, QStringLiteral("/gone/b%1").arg(i))
                    .bind(4, QStringLiteral("done"))
                    .run();
        const auto files = make_files(tmp.path() + QStringLiteral("/killed"), kMoves);
        for (int i = 0; i < kMoves; ++i) {
            // Half were moved before the kill, half were not.
            const QString& p = files[std::size_t(i)];
            if (i % 2) fsops::rename_noreplace(p, renamed(p));
            st.bind(1, QStringLiteral("killed"))
                .bind(2, p)
                .bind(3, renamed(p))
                .bind(4, QStringLiteral("planned"))
                .run();
        }
        tx.commit();
    }
    {
        const auto start = std::chrono::steady_clock::now();
        const int settled = journal::recover(con);
        std::printf("recover_10k_planned_ms: %.1f ms\n", seconds_since(start) * 1000.0);
        if (settled != kMoves) std::fprintf(stderr, "recovery settled %d rows\n", settled);
    }

    // The filing preview over 100,000 index rows, one in ten of which would be renamed.
    {
        db::Connection& lib = db::connect(tmp.path() + QStringLiteral("/preview.db"));
        db::Transaction tx(lib);
        auto& st = lib.cached(QStringLiteral(
            "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title) "
            "VALUES (?,?,?,?,'.mp3',1,0,?,?)"));
        for (int i = 0; i < kPreviewRows; ++i) {
            const QString folder = tmp.path() + QStringLiteral("/lib/F%1").arg(i / 1000);
            const QString artist = QStringLiteral("Artist %1").arg(i % 5000);
            const QString title = QStringLiteral("Song Title %1").arg(i);
            const QString name = (i % 10 ? artist : artist.toLower()) + QStringLiteral(" - ") +
                                 title + QStringLiteral(".mp3");
            st.bind(1, folder + QLatin1Char('/') + name)
                .bind(2, tmp.path())
                .bind(3, folder)
                .bind(4, name)
                .bind(5, artist)
                .bind(6, title)
                .run();
        }
        tx.commit();
    }
    {
        db::Connection& lib = db::connect(tmp.path() + QStringLiteral("/preview.db"));
        config::Json rules = config::DEFAULTS()["filing"];
        const auto start = std::chrono::steady_clock::now();
        const auto rows = filing::preview_why(lib, rules);
        std::printf("filing_preview_100k_ms: %.1f ms\n", seconds_since(start) * 1000.0);
        if (rows.size() != std::size_t(kPreviewRows / 10))
            std::fprintf(stderr, "preview proposed %zu renames\n", rows.size());
    }
    return 0;
}
