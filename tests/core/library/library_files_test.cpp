#include "core/library/library_files.h"

#include <gtest/gtest.h>

#include "core/library/db.h"
#include "support/qt_print.h"
#include "support/test_library.h"

namespace {

class LibraryFilesTest : public ::testing::Test {
protected:
    LibraryFilesTest() : con(library.con()) {}

    library_files::Row song(const QString& path) {
        library_files::Row r;
        r.path = path;
        r.root = QStringLiteral("/lib");
        r.folder = QStringLiteral("/lib/A");
        r.name = QStringLiteral("Song.mp3");
        r.ext = QStringLiteral(".mp3");
        r.size = 1000;
        r.mtime = 5.5;
        r.seen = 3;
        return r;
    }

    QString text(const QString& sql) {
        db::Statement st = con.prepare(sql);
        const QString out = st.step() ? st.text(0) : QStringLiteral("<none>");
        while (st.step()) {
        }
        return out;
    }

    testsupport::TestLibrary library;
    db::Connection& con;
};

// The digest is kept only for the file it was taken of; a listed change drops it again.
TEST_F(LibraryFilesTest, DigestBelongsToOneSizeAndTime) {
    const QString p = QStringLiteral("/lib/A/Song.mp3");
    library_files::upsert(con, song(p));
    EXPECT_FALSE(library_files::set_digest(con, p, 999, 5.5, QStringLiteral("old")));
    EXPECT_TRUE(library_files::set_digest(con, p, 1000, 5.5, QStringLiteral("h")));
    con.commit();
    library_files::upsert(con, song(p));  // listed again unchanged
    EXPECT_EQ(text(QStringLiteral("SELECT hash FROM files")), QStringLiteral("h"));
    library_files::Row grown = song(p);
    grown.size = 2000;
    library_files::upsert(con, grown);
    EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(hash, 'null') FROM files")),
              QStringLiteral("null"));
    con.commit();
}

// A moved row takes its new folder, name, extension and names (a disc id and brand the new
// name lacks are kept); a row seen again or moved since the snapshot is not deleted as unseen.
TEST_F(LibraryFilesTest, ChangePathAndDeleteUnseen) {
    const QString from = QStringLiteral("/lib/A/Song.mp3");
    const QString to = QStringLiteral("/lib/B/Other.MP3");
    library_files::Row old = song(from);
    old.names = {QStringLiteral("Old A"), QStringLiteral("Old T"), QStringLiteral("SC1-01"),
                 QStringLiteral("Sound Choice")};
    library_files::upsert(con, old);
    const std::int64_t rowid = con.last_insert_id();
    const names::Parsed renamed{QStringLiteral("New A"), QStringLiteral("New T"), {}, {}};
    EXPECT_TRUE(library_files::change_path(con, from, to, renamed));
    EXPECT_FALSE(library_files::change_path(con, from, to, renamed));
    EXPECT_EQ(text(QStringLiteral("SELECT folder || '|' || name || '|' || ext || '|' || root "
                                  "|| '|' || artist || '|' || title || '|' || discid || '|' || "
                                  "brand FROM files")),
              QStringLiteral("/lib/B|Other.MP3|.mp3|/lib|New A|New T|SC1-01|Sound Choice"));
    // Within its folder, with a disc id and brand in the new name.
    const QString beside = QStringLiteral("/lib/B/SF2-02 - New A - New T.mp3");
    EXPECT_TRUE(library_files::change_path(con, to, beside,
                                           {QStringLiteral("New A"), QStringLiteral("New T"),
                                            QStringLiteral("SF2-02"), QStringLiteral("Sunfly")}));
    EXPECT_EQ(text(QStringLiteral("SELECT folder || '|' || name || '|' || discid || '|' || brand "
                                  "FROM files")),
              QStringLiteral("/lib/B|SF2-02 - New A - New T.mp3|SF2-02|Sunfly"));
    EXPECT_TRUE(library_files::change_path(con, beside, to, renamed));
    EXPECT_FALSE(library_files::delete_unseen(con, rowid, from, 9));  // moved meanwhile
    EXPECT_FALSE(library_files::delete_unseen(con, rowid, to, 3));    // written by scan 3
    EXPECT_TRUE(library_files::delete_unseen(con, rowid, to, 4));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM files")), QStringLiteral("0"));
    con.commit();
}

// A row taken to a spot whose row is stale replaces that row; with no row to take, the row at
// the spot stays. The folder follows a move out of the folder, also one where the old and new
// folders differ only after their common text ("/lib/A" and "/lib/AB").
TEST_F(LibraryFilesTest, TakePathReplacesTheStaleRowOnly) {
    const QString from = QStringLiteral("/lib/A/Song.mp3");
    const QString to = QStringLiteral("/lib/AB/Song.mp3");
    library_files::Row mine = song(from);
    mine.size = 1;
    library_files::upsert(con, mine);
    library_files::Row stale = song(to);
    stale.folder = QStringLiteral("/lib/AB");
    stale.size = 2;
    library_files::upsert(con, stale);
    const names::Parsed renamed{QStringLiteral("A"), QStringLiteral("T"), {}, {}};
    EXPECT_THROW(library_files::change_path(con, from, to, renamed), db::Error);  // taken
    EXPECT_TRUE(library_files::take_path(con, from, to, renamed));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) || '|' || path || '|' || folder || '|' || "
                                  "size || '|' || artist FROM files")),
              QStringLiteral("1|/lib/AB/Song.mp3|/lib/AB|1|A"));
    EXPECT_FALSE(library_files::take_path(con, from, to, renamed));  // no row to take
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) || '|' || size FROM files")),
              QStringLiteral("1|1"));
    // Back within one folder: the folder stays.
    EXPECT_TRUE(library_files::take_path(con, to, QStringLiteral("/lib/AB/Other.mp3"), renamed));
    EXPECT_EQ(text(QStringLiteral("SELECT folder || '|' || name FROM files")),
              QStringLiteral("/lib/AB|Other.mp3"));
    con.commit();
}

}  // namespace

// After a library folder is removed the index forgets the files under no remaining folder and
// their roots' scan totals; files under a remaining folder stay, also a removed folder's
// subfolder that is itself a library folder, and a sibling whose name merely starts the same.
// Many rows written a statement at a time end as the same rows written one by one, each with
// its own values, a row met twice (a later one for a stored path) included; so do rows whose
// texts were put in the database's encoding beforehand, also after their path was replaced by a
// longer or a shorter one, and texts beyond ASCII (accents, a character outside the basic plane).
TEST_F(LibraryFilesTest, UpsertAllWritesWhatUpsertWritesRowByRow) {
    const QStringList words = {QStringLiteral("Plain"), QStringLiteral("Ñandú"),
                               QStringLiteral("Hoppípolla"),
                               QString::fromUtf8("Tear \xF0\x9F\x8E\xA4")};
    // Enough rows for statements of every size, the largest (64 rows) twice.
    constexpr int kCount = 141;
    std::vector<library_files::Row> rows;
    for (int i = 0; i < kCount; ++i) {
        const QString& word = words[i % words.size()];
        library_files::Row r = song(QStringLiteral("/lib/A/%1 %2.mp3").arg(word).arg(i));
        r.root = i % 2 ? QStringLiteral("/lib") : QStringLiteral("/Bibliothèque");
        r.folder = QStringLiteral("/lib/%1").arg(word);
        r.name = QStringLiteral("%1 %2.mp3").arg(word).arg(i);
        r.size = 1000 + i;
        r.mtime = 5.5 + i;
        r.names.artist = QStringLiteral("Artist %1 %2").arg(word).arg(i);
        r.names.title = i % 5 ? word : QString();
        r.names.discid = QStringLiteral("SC%1").arg(i);
        r.names.brand = i % 3 ? QStringLiteral("SC") : QString();
        r.reason = QStringLiteral("reason %1 %2").arg(i).arg(word);
        r.status =
            i % 3 ? checks::Status::Ok : (i % 2 ? checks::Status::Broken : checks::Status::Warn);
        r.seen = i;
        r.opened = i % 4 != 0;
        if (i % 2) r.deep_at = double(i);
        if (i % 7) r.id = {std::uint64_t(1), std::uint64_t(100 + i)};
        rows.push_back(r);
    }
    rows.push_back(rows[5]);
    rows.back().size = 77;  // the same path again, listed anew
    rows.insert(rows.begin() + 20, rows[3]);
    rows[20].size = 78;  // and again within the statement that wrote it
    const auto table = [&] {
        QStringList out;
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT path, root, folder, name, ext, size, mtime, artist, title, discid, brand, "
            "status, reason, seen, deep_at, opened, dev, ino, typeof(title), hash "
            "FROM files ORDER BY rowid"));
        while (st.step()) {
            QStringList row;
            for (int c = 0; c < st.column_count(); ++c)
                row << (st.is_null(c) ? QStringLiteral("NULL") : st.text(c));
            out << row.join(QLatin1Char('|'));
        }
        return out;
    };
    {
        db::Transaction tx(con);
        for (const library_files::Row& r : rows) library_files::upsert(con, r);
        tx.commit();
    }
    const QStringList one_by_one = table();
    con.exec(QStringLiteral("DELETE FROM files"));
    {
        db::Transaction tx(con);
        library_files::upsert_all(con, rows);
        tx.commit();
    }
    EXPECT_EQ(table(), one_by_one);
    con.exec(QStringLiteral("DELETE FROM files"));
    {
        std::vector<library_files::Listed> listed;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            library_files::Row other = rows[i];
            other.path = i % 2 ? QStringLiteral("/x")
                               : QStringLiteral("/a much longer é path/") + other.path;
            listed.emplace_back(other);
            listed.back().set_path(rows[i].path);
        }
        db::Transaction tx(con);
        library_files::upsert_all(con, listed);
        tx.commit();
    }
    EXPECT_EQ(table(), one_by_one);
    EXPECT_EQ(one_by_one.size(), kCount);
    EXPECT_TRUE(one_by_one.filter(QString::fromUtf8("\xF0\x9F\x8E\xA4")).size() > 0);
}

// Taking many rows out at once leaves the index and the rows kept aside as taking them out one by
// one does: each row kept whole under its own key, paths with no row skipped wherever they fall
// among the statements, the rows to drop gone and every other row left alone.
TEST_F(LibraryFilesTest, RemoveAndSetAsideDoesWhatRemoveAndSetAsideDoOneByOne) {
    constexpr int kCount = 150;  // statements of every size, the largest (64 rows) twice
    std::vector<library_files::Row> rows;
    for (int i = 0; i < kCount; ++i) {
        library_files::Row r = song(QStringLiteral("/lib/A/Song %1.mp3").arg(i));
        r.size = 1000 + i;
        r.hash = QStringLiteral("h%1").arg(i);
        r.reason = QStringLiteral("reason %1").arg(i);
        if (i % 7) r.id = {std::uint64_t(1), std::uint64_t(100 + i)};
        rows.push_back(r);
    }
    QStringList drop;
    std::vector<std::pair<QString, std::int64_t>> aside;
    // Paths in an order of their own, not the rows', keyed apart from their rowids; every fifth
    // has no row, and every ninth row stays.
    for (int i = kCount - 1; i >= 0; --i) {
        const QString path = QStringLiteral("/lib/A/Song %1.mp3").arg(i);
        if (i % 9 == 0) continue;
        if (i % 11 == 0) {
            drop.append(path);
            continue;
        }
        aside.emplace_back(i % 5 ? path : path + QStringLiteral(".gone"), 5000 - 3 * i);
    }
    const auto tables = [&] {
        QStringList out;
        for (const char* sql :
             {"SELECT path, size, hash, reason, dev, ino FROM files ORDER BY path",
              "SELECT move, path, root, folder, name, ext, size, mtime, hash, reason, seen, dev, "
              "ino FROM rows_aside ORDER BY move"}) {
            db::Statement st = con.prepare(QString::fromLatin1(sql));
            while (st.step()) {
                QStringList row;
                for (int c = 0; c < st.column_count(); ++c)
                    row << (st.is_null(c) ? QStringLiteral("NULL") : st.text(c));
                out << row.join(QLatin1Char('|'));
            }
            out << QStringLiteral("--");
        }
        return out;
    };
    const auto fill = [&] {
        con.exec(QStringLiteral("DELETE FROM files"));
        con.exec(QStringLiteral("DELETE FROM rows_aside"));
        db::Transaction tx(con);
        library_files::upsert_all(con, rows);
        tx.commit();
    };
    fill();
    {
        db::Transaction tx(con);
        for (const QString& path : drop) library_files::remove(con, path);
        for (const auto& [path, key] : aside) library_files::set_aside(con, path, key);
        tx.commit();
    }
    const QStringList one_by_one = tables();
    fill();
    {
        db::Transaction tx(con);
        library_files::remove_and_set_aside(con, drop, aside);
        tx.commit();
    }
    EXPECT_EQ(tables(), one_by_one);
    // Every row either stayed or was kept aside, but those dropped; two lines end the tables.
    EXPECT_EQ(one_by_one.size(), kCount - drop.size() + 2);
}

TEST(LibraryFilesForget, DropsRowsAndTotalsOutsideTheRemainingFolders) {
    struct Case {
        paths::Style style;
        QStringList folders;  // what remains
        QStringList kept;
        QStringList gone;
        QStringList totals_kept;
        QStringList totals_gone;
    };
    const std::vector<Case> cases = {
        {paths::Style::Posix,
         {QStringLiteral("/k/Pop"), QStringLiteral("/k/Old/Keep")},
         {QStringLiteral("/k/Pop/a.mp3"), QStringLiteral("/k/Pop/Sub/b.mp3"),
          QStringLiteral("/k/Old/Keep/c.mp3")},
         {QStringLiteral("/k/Old/d.mp3"), QStringLiteral("/k/Pop2/e.mp3"),
          QStringLiteral("/k/pop/f.mp3")},
         {QStringLiteral("total:/k/Pop"), QStringLiteral("total:/k/Old/Keep")},
         {QStringLiteral("total:/k/Old"), QStringLiteral("total:/k/pop")}},
        {paths::Style::Windows,
         {QStringLiteral("D:/karaoke")},
         {QStringLiteral("D:\\Karaoke\\a.mp3"), QStringLiteral("d:\\KARAOKE\\x\\b.cdg")},
         {QStringLiteral("E:\\Karaoke\\a.mp3"), QStringLiteral("D:\\Karaoke2\\c.mp3")},
         {QStringLiteral("total:D:\\Karaoke")},
         {QStringLiteral("total:E:\\Karaoke")}},
    };
    for (const Case& c : cases) {
        testsupport::TestLibrary library;
        for (const QString& path : c.kept + c.gone) library.add_file(path);
        db::Connection& con = library.con();
        for (const QString& k : c.totals_kept + c.totals_gone) db::set_meta(con, k, 12);

        EXPECT_EQ(library_files::forget_outside(con, c.folders, c.style), c.gone.size());
        for (const QString& path : c.kept) {
            db::Statement st = con.prepare(QStringLiteral("SELECT 1 FROM files WHERE path=?"));
            EXPECT_TRUE(st.bind(1, path).step()) << path.toStdString();
            st.reset();
        }
        db::Statement rows = con.prepare(QStringLiteral("SELECT COUNT(*) FROM files"));
        ASSERT_TRUE(rows.step());
        EXPECT_EQ(rows.int64(0), c.kept.size());
        rows.reset();
        for (const QString& k : c.totals_kept) EXPECT_TRUE(db::get_meta(con, k)) << k.toStdString();
        for (const QString& k : c.totals_gone)
            EXPECT_FALSE(db::get_meta(con, k)) << k.toStdString();
        EXPECT_FALSE(con.in_transaction());
    }
}

namespace {

// Opened rows are marked many to a statement: every row that still has its path and a plain
// "ok" is marked, whatever the size of the group, and no other.
TEST_F(LibraryFilesTest, SetOpenedMarksOnlyRowsThatStillHaveTheirPathAndAPlainOk) {
    std::vector<std::pair<std::int64_t, QString>> rows;
    for (int i = 0; i < 150; ++i) {
        library_files::Row r = song(QStringLiteral("/lib/A/%1.mp3").arg(i));
        r.opened = false;
        if (i == 7) r.status = checks::Status::Warn;
        if (i == 8) r.reason = QStringLiteral("Looked odd");
        library_files::upsert(con, r);
        rows.emplace_back(con.last_insert_id(), r.path);
    }
    rows[9].second = QStringLiteral("/lib/A/moved.mp3");  // the row has another path now
    con.commit();
    EXPECT_EQ(library_files::set_opened(con, rows), 147);
    con.commit();
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(name) FROM (SELECT substr(path, 8) AS "
                                  "name FROM files WHERE opened=0 ORDER BY rowid)")),
              QStringLiteral("7.mp3,8.mp3,9.mp3"));
    EXPECT_EQ(library_files::set_opened(con, {}), 0);
}

}  // namespace
