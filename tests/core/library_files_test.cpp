#include "core/library_files.h"

#include <gtest/gtest.h>

#include "core/db.h"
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

// A moved row takes its new folder, name and extension; a row seen again or moved since the
// snapshot is not deleted as unseen.
TEST_F(LibraryFilesTest, ChangePathAndDeleteUnseen) {
    const QString from = QStringLiteral("/lib/A/Song.mp3");
    const QString to = QStringLiteral("/lib/B/Other.MP3");
    library_files::upsert(con, song(from));
    const std::int64_t rowid = con.last_insert_id();
    EXPECT_TRUE(library_files::change_path(con, from, to));
    EXPECT_FALSE(library_files::change_path(con, from, to));
    EXPECT_EQ(text(QStringLiteral("SELECT folder || '|' || name || '|' || ext || '|' || root "
                                  "FROM files")),
              QStringLiteral("/lib/B|Other.MP3|.mp3|/lib"));
    EXPECT_FALSE(library_files::delete_unseen(con, rowid, from, 9));  // moved meanwhile
    EXPECT_FALSE(library_files::delete_unseen(con, rowid, to, 3));    // written by scan 3
    EXPECT_TRUE(library_files::delete_unseen(con, rowid, to, 4));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM files")), QStringLiteral("0"));
    con.commit();
}

}  // namespace
