#include "core/library/backwards.h"

#include <QStringList>

#include <gtest/gtest.h>

#include "core/library/db.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// The result is kept per process and keyed by the table's row count, path lengths and newest
// mtime, so every library of these tests gets mtimes of its own.
double next_mtime() {
    static double t = 1'700'000'000;
    return t += 1000;
}

class Library {
public:
    Library() : con_(db::connect(dir_.file(QStringLiteral("library.db")))), mtime_(next_mtime()) {}

    void add(const QString& path, const QString& artist, const QString& title,
             const QString& ext = QStringLiteral(".mp3"),
             const QString& status = QStringLiteral("ok")) {
        con_.prepare(
                QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, "
                               "artist, title, status) VALUES (?1, 'D:\\Karaoke', 'D:\\Karaoke', "
                               "?1, ?2, 1, ?3, ?4, ?5, ?6)"))
            .bind(1, path)
            .bind(2, ext)
            .bind(3, mtime_)
            .bind(4, artist)
            .bind(5, title)
            .bind(6, status)
            .run();
        con_.commit();
    }
    void run(const QString& sql) {
        con_.exec(sql);
        con_.commit();
    }
    // The flagged paths, sorted.
    QStringList detect() {
        const QSet<QString> found = backwards::detect(con_);
        QStringList out(found.begin(), found.end());
        out.sort();
        return out;
    }
    db::Connection& con() { return con_; }

private:
    TempDir dir_;
    db::Connection& con_;
    double mtime_;
};

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Three files of one artist (written two ways) make a file carrying that artist in its title
// spot backwards; two are not enough.
TEST(Backwards, TitleSpotArtistOfThreeOtherFilesIsFlagged) {
    for (const bool third : {false, true}) {
        Library lib;
        lib.add(s("a.mp3"), s("Marlo Quennel"), s("Glass Harbour"));
        lib.add(s("b.mp3"), s("Marlo Quennel"), s("Tin Roof"));
        if (third) lib.add(s("c.mp3"), s("Quennel, Marlo"), s("Low Tide"));
        lib.add(s("d.mp3"), s("Lantern Song"), s("Marlo Quennel"));
        EXPECT_EQ(lib.detect(), third ? QStringList{s("d.mp3")} : QStringList{}) << third;
    }
}

TEST(Backwards, FilesThatAreNotBackwards) {
    struct Case {
        const char* why;
        const char* artist;
        const char* title;
        bool second_copy;
    };
    const Case cases[] = {
        {"the artist spot names one other file", "Lantern Song", "Marlo Quennel", true},
        {"artist and title give one key", "Marlo Quennel", "Quennel, Marlo", false},
        {"the title key is empty", "Lantern Song", "The", false},
        {"the artist key is empty", "...", "Marlo Quennel", false},
        {"a featured artist makes a key of its own", "Lantern Song",
         "Marlo Quennel feat. Dax Ferrow", false},
    };
    for (const Case& c : cases) {
        Library lib;
        lib.add(s("a.mp3"), s("Marlo Quennel"), s("Glass Harbour"));
        lib.add(s("b.mp3"), s("Marlo Quennel"), s("Tin Roof"));
        lib.add(s("c.mp3"), s("Quennel, Marlo"), s("Low Tide"));
        lib.add(s("x.mp3"), s(c.artist), s(c.title));
        if (c.second_copy) lib.add(s("x.zip"), s(c.artist), s(c.title), s(".zip"));
        EXPECT_EQ(lib.detect(), QStringList{}) << c.why;
    }
}

// Broken files and the .cdg half of a pair neither count nor get flagged.
TEST(Backwards, BrokenAndCdgRowsAreNotConsidered) {
    Library lib;
    lib.add(s("a.mp3"), s("Marlo Quennel"), s("Glass Harbour"));
    lib.add(s("a.cdg"), s("Marlo Quennel"), s("Glass Harbour"), s(".cdg"));
    lib.add(s("b.mp3"), s("Marlo Quennel"), s("Tin Roof"));
    lib.add(s("c.mp3"), s("Marlo Quennel"), s("Low Tide"), s(".mp3"), s("broken"));
    lib.add(s("d.mp3"), s("Lantern Song"), s("Marlo Quennel"));
    lib.add(s("d.cdg"), s("Lantern Song"), s("Marlo Quennel"), s(".cdg"));
    lib.add(s("e.mp3"), s("Moss Hollow"), s("Marlo Quennel"), s(".mp3"), s("broken"));
    EXPECT_EQ(lib.detect(), QStringList{});
    // A warned file counts; adding it changes the table, so the set is worked out again.
    lib.add(s("c2.mp3"), s("Marlo Quennel"), s("Low Tide"), s(".mp3"), s("warn"));
    EXPECT_EQ(lib.detect(), QStringList{s("d.mp3")});
}

TEST(Backwards, EmptyLibraryFlagsNothing) {
    Library lib;
    EXPECT_EQ(lib.detect(), QStringList{});
    EXPECT_EQ(lib.detect(), QStringList{});
}

// The set is kept while the row count, the path lengths and the newest mtime stay the same:
// renaming a backwards file to its proper name (same length, same mtime) returns the old set.
TEST(Backwards, KeptSetIsReturnedUntilTheTableChanges) {
    Library lib;
    lib.add(s("a.mp3"), s("Marlo Quennel"), s("Glass Harbour"));
    lib.add(s("b.mp3"), s("Marlo Quennel"), s("Tin Roof"));
    lib.add(s("c.mp3"), s("Marlo Quennel"), s("Low Tide"));
    lib.add(s("Lantern Song - Marlo Quennel.mp3"), s("Lantern Song"), s("Marlo Quennel"));
    const QStringList flagged{s("Lantern Song - Marlo Quennel.mp3")};
    EXPECT_EQ(lib.detect(), flagged);

    lib.run(
        s("UPDATE files SET path = 'Marlo Quennel - Lantern Song.mp3', artist = 'Marlo Quennel', "
          "title = 'Lantern Song' WHERE path = 'Lantern Song - Marlo Quennel.mp3'"));
    EXPECT_EQ(lib.detect(), flagged);

    lib.run(s("UPDATE files SET path = path || 'x' WHERE path = 'a.mp3'"));
    EXPECT_EQ(lib.detect(), QStringList{});
}

// A failing query reaches the caller and leaves the kept set alone.
TEST(Backwards, DatabaseErrorsReachTheCallerAndKeepTheSet) {
    Library lib;
    lib.add(s("a.mp3"), s("Marlo Quennel"), s("Glass Harbour"));
    lib.add(s("b.mp3"), s("Marlo Quennel"), s("Tin Roof"));
    lib.add(s("c.mp3"), s("Marlo Quennel"), s("Low Tide"));
    lib.add(s("d.mp3"), s("Lantern Song"), s("Marlo Quennel"));
    EXPECT_EQ(lib.detect(), QStringList{s("d.mp3")});

    TempDir other;
    db::Connection bare(other.file(QStringLiteral("bare.db")));  // no files table
    EXPECT_THROW(backwards::detect(bare), db::Error);

    // Same signature: the kept set comes back although the columns now say otherwise.
    lib.run(s("UPDATE files SET artist = 'Someone Else' WHERE path = 'a.mp3'"));
    EXPECT_EQ(lib.detect(), QStringList{s("d.mp3")});
}

// Two libraries whose tables give the same signature still get their own results.
TEST(Backwards, TwoLibrariesWithEqualSignaturesKeepTheirOwnSets) {
    Library backwards_lib;
    backwards_lib.add(s("a.mp3"), s("Marlo Quennel"), s("Glass Harbour"));
    backwards_lib.add(s("b.mp3"), s("Marlo Quennel"), s("Tin Roof"));
    backwards_lib.add(s("c.mp3"), s("Marlo Quennel"), s("Low Tide"));
    backwards_lib.add(s("d.mp3"), s("Lantern Song"), s("Marlo Quennel"));
    Library plain_lib;
    for (const char* p : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
        plain_lib.add(s(p), s("Marlo Quennel"), s("Glass Harbour"));
    }
    backwards_lib.run(s("UPDATE files SET mtime = 5"));
    plain_lib.run(s("UPDATE files SET mtime = 5"));

    EXPECT_EQ(backwards_lib.detect(), QStringList{s("d.mp3")});
    EXPECT_EQ(plain_lib.detect(), QStringList{});
}

}  // namespace
