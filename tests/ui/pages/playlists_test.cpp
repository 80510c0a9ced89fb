/*
 * Tests the playlist page from its small text and ordering functions up to the whole page in a
 * window. The functions run on made-up items, and open_playlist runs on a library database, a
 * search index and lists in a temporary folder. The page tests share a fixture that answers
 * dialogs, records what would be launched or played, and keeps files, database and index in step.
 * A list opened on the page is read by a background job, so those tests call load() and then wait
 * before they look at the result. Further tests let outside programs read saved lists, and measure
 * the contrast and width of table cells.
 */
#include "ui/pages/playlists.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "core/library/db.h"
#include "core/library/search.h"
#include "core/songs/playlists.h"
#include "support/contrast.h"
#include "support/fake_shell.h"
#include "support/fit_faults.h"
#include "support/look_groups.h"
#include "support/qt_print.h"
#include "support/settle.h"
#include "support/song_files.h"
#include "support/tempdir.h"
#include "support/test_library.h"
#include "ui/look/style.h"
#include "ui/pages/find.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/operations.h"
#include "ui/pages/player/player_page.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/preview_fakes.h"

namespace {

using pages::PlaylistItem;
using testsupport::TempDir;

// The path rules are passed in by hand, so Windows and Posix cases both run on any host.
constexpr auto W = paths::Style::Windows;
constexpr auto P = paths::Style::Posix;

// The extension is kept with its dot and in small letters, as in "a.ZIP" to ".zip"; a path without
// a dot gets an empty one.
search::File file(const QString& path, const QString& brand = {}) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return {path, brand, QString(), dot < 0 ? QString() : path.mid(dot).toLower()};
}

// Only path and title are set and nothing exists on disk, which is enough for tests of order and
// selection.
PlaylistItem item(const QString& name) {
    PlaylistItem it;
    it.path = QStringLiteral("/k/") + name + QStringLiteral(".mp3");
    it.title = name;
    return it;
}

// Makes one item per letter, so "ABC" gives three rows titled A, B and C.
std::vector<PlaylistItem> items(const QString& names) {
    std::vector<PlaylistItem> out;
    for (const QChar c : names) out.push_back(item(QString(c)));
    return out;
}

// The reverse of items(): a list reads back as a string such as "BCADE", and a wrong move shows at
// a glance.
QString order(const std::vector<PlaylistItem>& list) {
    QString out;
    for (const PlaylistItem& it : list) out += it.title;
    return out;
}

// ---- Cells
// ---------------------------------------------------------------------------------------

TEST(PlaylistCells, SongVersionAndStatusTexts) {
    struct Case {
        const char* artist;
        const char* title;
        const char* path;
        const char* how;
        // May be unset: with "ok" as its state such an item still gets the check mark.
        std::optional<bool> found;
        const char* song;
        const char* version;
        const char* status;
        QColor colour;
    };
    // An artist without a title keeps the dash, a title without an artist stands alone, and an
    // item with neither shows its file name. The version is what follows the last dot, so "a..zip"
    // gives ZIP and "noext" gives nothing.
    const Case cases[] = {
        {"Ana", "Tide", "/k/a.mp4", "ok", std::nullopt, "Ana - Tide", "MP4", "\u2713",
         style::tone(style::Tone::Good)},
        {"Ana", "", "/k/a..zip", "ok", true, "Ana - ", "ZIP", "\u2713",
         style::tone(style::Tone::Good)},
        {"", "Tide", "/k/noext", playlists::BY_NAME, true, "Tide", "",
         "Fixed: same file, found in another folder", style::tone(style::Tone::Good)},
        {"", "", "/k/Some Song.cdg", playlists::NOT_FOUND, false, "Some Song.cdg", "CDG",
         "\u26A0 not found in your library", style::tone(style::Tone::Warn)},
    };
    for (const Case& c : cases) {
        PlaylistItem it;
        it.artist = QString::fromUtf8(c.artist);
        it.title = QString::fromUtf8(c.title);
        it.path = QString::fromUtf8(c.path);
        it.how = QString::fromUtf8(c.how);
        it.found = c.found;
        EXPECT_EQ(pages::song_text(it, P), QString::fromUtf8(c.song)) << c.path;
        EXPECT_EQ(pages::ext_text(it.path, P), QString::fromUtf8(c.version)) << c.path;
        EXPECT_EQ(pages::status_text(it), QString::fromUtf8(c.status)) << c.path;
        EXPECT_EQ(pages::status_colour(it), c.colour) << c.path;
    }
    // Extension, brand and folder are joined by two spaces each. With an empty brand both joints
    // remain, which makes the four spaces in the second text.
    EXPECT_EQ(pages::version_text(file(QStringLiteral("/k/Videos/a.mp4"), QStringLiteral("XY")), P),
              QStringLiteral("MP4  XY  Videos"));
    EXPECT_EQ(pages::version_text(file(QStringLiteral("/k/Videos/a.mp4")), P),
              QStringLiteral("MP4    Videos"));
}

// The chooser shows the file the playlist holds by the path rules of the system: without regard
// to letter case on Windows, exactly elsewhere; entry 0 when none matches.
TEST(PlaylistCells, ChooserShowsTheHeldFileByThePathRules) {
    PlaylistItem it;
    it.files = {file(QStringLiteral("D:\\K\\a.mp3")), file(QStringLiteral("D:\\K\\a.zip")),
                file(QStringLiteral("D:\\K\\a.mp4"))};
    // Drive, folder and name all differ in letter case from the second entry, and it still
    // matches.
    it.path = QStringLiteral("d:\\k\\A.ZIP");
    EXPECT_EQ(pages::current_version(it, W), 1);
    // Windows rules also take a slash for a backslash, so this spelling finds the third entry.
    it.path = QStringLiteral("D:/K/a.mp4");
    EXPECT_EQ(pages::current_version(it, W), 2);
    it.files = {file(QStringLiteral("/k/a.mp3")), file(QStringLiteral("/k/a.zip"))};
    // Under Posix rules "A.zip" is another file than "a.zip". No entry matches and the answer
    // falls back to 0, although that is the MP3.
    it.path = QStringLiteral("/k/A.zip");
    EXPECT_EQ(pages::current_version(it, P), 0);
    it.path = QStringLiteral("/k/a.zip");
    EXPECT_EQ(pages::current_version(it, P), 1);
}

// The Version cell is kept with the item, yet shows the version the path now holds after a pick
// and the plain extension once the song has a single version left.
TEST(PlaylistCells, TheVersionCellFollowsThePathAndTheVersions) {
    PlaylistItem it;
    it.files = {file(QStringLiteral("/k/Videos/a.mp4"), QStringLiteral("XY")),
                file(QStringLiteral("/k/Zips/a.zip")), file(QStringLiteral("/k/Discs/a.cdg"))};
    // The path alone decides what the cell shows; the test never tells the item that something
    // changed, it only sets the path and asks again.
    it.path = it.files[1].path;
    EXPECT_EQ(pages::version_cell(it), QStringLiteral("ZIP    Zips"));
    it.path = it.files[0].path;
    EXPECT_EQ(pages::version_cell(it), QStringLiteral("MP4  XY  Videos"));
    PlaylistItem copy = it;  // a copy keeps what was worked out, and follows its own path
    copy.path = it.files[2].path;
    EXPECT_EQ(pages::version_cell(copy), QStringLiteral("CDG    Discs"));
    EXPECT_EQ(pages::version_cell(it), QStringLiteral("MP4  XY  Videos"));
    // One version is left and there is nothing to tell apart, so brand and folder drop out of the
    // cell.
    it.files.resize(1);
    EXPECT_EQ(pages::version_cell(it), QStringLiteral("MP4"));
}

// ---- Reordering
// ----------------------------------------------------------------------------------

TEST(PlaylistOrder, MoveOneStep) {
    // `rows` is the selection before the step, `d` the direction (-1 up, 1 down) and `selected`
    // the rows the same items stand on afterwards.
    struct Case {
        std::vector<int> rows;
        int d;
        const char* after;  // null: nothing moves
        std::vector<int> selected;
    };
    // The selection moves as a whole or not at all: with rows 0 and 2 going up, row 0 has no room
    // and so row 2 stays too. Rows that do not touch each step over their own neighbour: 1 and 3
    // going up turn ABCDE into BADCE.
    const Case cases[] = {
        {{1, 2}, -1, "BCADE", {0, 1}}, {{1, 2}, 1, "ADBCE", {2, 3}}, {{0, 2}, -1, nullptr, {}},
        {{1, 3}, -1, "BADCE", {0, 2}}, {{2, 4}, 1, nullptr, {}},     {{}, 1, nullptr, {}},
    };
    for (const Case& c : cases) {
        std::vector<PlaylistItem> list = items(QStringLiteral("ABCDE"));
        const auto now = pages::move_step(list, c.rows, c.d);
        // A refused step must return nothing and also leave the list as it was.
        if (!c.after) {
            EXPECT_FALSE(now);
            EXPECT_EQ(order(list), QStringLiteral("ABCDE"));
            continue;
        }
        ASSERT_TRUE(now);
        EXPECT_EQ(order(list), QString::fromUtf8(c.after));
        EXPECT_EQ(*now, c.selected);
    }
}

TEST(PlaylistOrder, DropMovesTheRowsBeforeTheTarget) {
    // `target` is the row, counted before the move, in front of which the rows go; `at` is where
    // the first of them ends up.
    struct Case {
        std::vector<int> rows;
        int target;
        const char* after;
        int at;  // -1: nothing changes
    };
    // The moved rows above the target are subtracted from it. Rows 1 and 3 with target 5 are both
    // above, so B and D go in at 5 - 2 = 3 of ACEF, which gives ACEBDF. With target 2 only row 1
    // is above, so they go in at 2 - 1 = 1 and give ABDCEF.
    const Case cases[] = {
        {{1, 3}, 5, "ACEBDF", 3},  // lower edge of E
        {{1, 3}, 2, "ABDCEF", 1},  // middle of C
        {{1, 3}, 6, "ACEFBD", 4},  // the empty area below
        {{1, 3}, 3, "ACBDEF", 2},  // middle of D
        {{1, 2}, 2, "ABCDEF", 1},  // a block onto one of its own rows
        {{1, 2}, 3, "ABCDEF", 1},  // ... or onto the lower edge of one of them
        {{7, -1}, 0, "ABCDEF", -1},
        {{9, 0}, 6, "BCDEFA", 5},  // rows outside the playlist are left out
    };
    for (const Case& c : cases) {
        std::vector<PlaylistItem> list = items(QStringLiteral("ABCDEF"));
        const auto at = pages::drag_rows(list, c.rows, c.target);
        EXPECT_EQ(order(list), QString::fromUtf8(c.after)) << c.target;
        // No result is read as -1, which happens when none of the given rows lies in the list.
        EXPECT_EQ(at.value_or(-1), c.at) << c.target;
    }
}

// ---- Reports
// -------------------------------------------------------------------------------------

TEST(PlaylistReports, OpenCountsFixedAndMissingSongs) {
    // This sentence follows whenever something was fixed or is missing, since then a save would
    // change the file; a list with nothing to fix goes without it.
    const QString keep = QStringLiteral(". Saving keeps a copy of the original next to it.");
    struct Case {
        qint64 n, fixed, missing;
        QString message, detail;
        bool ok;
    };
    // One missing song is enough to make the report not ok, while fixed songs alone leave it ok.
    // "All" is said only when nothing was fixed or lost, an empty list included, and the wording
    // changes between one song and several.
    const Case cases[] = {
        {0, 0, 0, "Opened F.m3u8: all 0 songs are where the playlist says",
         "Nothing needed fixing.", true},
        {1204, 0, 0, "Opened F.m3u8: all 1,204 songs are where the playlist says",
         "Nothing needed fixing.", true},
        {4, 1, 0, "Opened F.m3u8: 4 songs",
         "1 song had been renamed or moved and was found again" + keep, true},
        {4, 2, 0, "Opened F.m3u8: 4 songs",
         "2 songs had been renamed or moved and were found again" + keep, true},
        {4, 3, 1, "Opened F.m3u8: 4 songs",
         "3 songs had been renamed or moved and were found again; 1 couldn't be found (marked "
         "\u26A0 in the list)" +
             keep,
         false},
        {2000, 0, 1500, "Opened F.m3u8: 2,000 songs",
         "1,500 couldn't be found (marked \u26A0 in the list)" + keep, false},
    };
    for (const Case& c : cases) {
        const pages::Report r =
            pages::open_report(QStringLiteral("F.m3u8"), c.n, c.fixed, c.missing);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.ok, c.ok) << c.message.toStdString();
    }
}

TEST(PlaylistReports, SaveTellsWhatWasLeftOut) {
    // The arguments are the file name, the number of songs written, the names the format could not
    // hold and the number of missing songs.
    const pages::Report plain = pages::save_report(QStringLiteral("P.m3u8"), 1234, {}, 0);
    EXPECT_EQ(plain.message, QStringLiteral("Saved P.m3u8 with 1,234 songs"));
    EXPECT_EQ(plain.detail, QStringLiteral("Open it in your karaoke or DJ program."));
    EXPECT_TRUE(plain.ok);
    // Two names are left out but only the first is quoted as an example. Names lost to the format
    // make the report not ok.
    const pages::Report both =
        pages::save_report(QStringLiteral("P.m3u"), 3, {QStringLiteral("Ř - One"), "Ş"}, 2);
    EXPECT_EQ(both.message, QStringLiteral("Saved P.m3u with 3 songs"));
    EXPECT_EQ(both.detail,
              QStringLiteral("2 songs have letters plain M3U can't hold (like Ř - One), so they "
                             "were left out. Save as M3U8 to keep them. 2 missing songs were "
                             "left out."));
    EXPECT_FALSE(both.ok);
    // Missing songs alone keep the report ok: they are mentioned, but the format lost nothing.
    const pages::Report missing = pages::save_report(QStringLiteral("P.m3u8"), 0, {}, 2);
    EXPECT_EQ(missing.detail, QStringLiteral("2 missing songs were left out."));
    EXPECT_TRUE(missing.ok);
}

// The first copy is never replaced; a later state that differs from every copy gets the next
// number, and a state already kept gets none.
TEST(PlaylistBackup, KeepsEveryStateOnceAndReplacesNone) {
    TempDir dir;
    // backup_name() only proposes a name and copies nothing, so the test writes the copies itself
    // between the calls.
    const QString list = dir.write(QStringLiteral("F.m3u8"), "one\n");
    EXPECT_EQ(pages::backup_name(list), list + QStringLiteral(".before-fix"));
    // The list now equals its copy, and an empty name says that no further copy is needed.
    dir.write(QStringLiteral("F.m3u8.before-fix"), "one\n");
    EXPECT_EQ(pages::backup_name(list), QString());
    // The content differs from the one copy there is. The first copy carries no number, so the
    // second gets 2.
    dir.write(QStringLiteral("F.m3u8"), "two\n");
    EXPECT_EQ(pages::backup_name(list), list + QStringLiteral(".before-fix.2"));
    dir.write(QStringLiteral("F.m3u8.before-fix.2"), "two\n");
    EXPECT_EQ(pages::backup_name(list), QString());
    // "three" matches neither copy, so both have to be compared before 3 is given out.
    dir.write(QStringLiteral("F.m3u8"), "three\n");
    EXPECT_EQ(pages::backup_name(list), list + QStringLiteral(".before-fix.3"));
}

// ---- Opening (the job's work)
// --------------------------------------------------------------------

testsupport::FileRow row(const QString& path, const char* artist, const char* title) {
    testsupport::FileRow r;
    r.path = path;
    r.artist = QString::fromUtf8(artist);
    r.title = QString::fromUtf8(title);
    return r;
}

// Turns the rows that go into the database into rows for the search index, so that both describe
// the same files.
std::vector<search::Row> index_rows(const std::vector<testsupport::FileRow>& rows) {
    std::vector<search::Row> out;
    for (const testsupport::FileRow& r : rows) {
        const qsizetype dot = r.path.lastIndexOf(QLatin1Char('.'));
        out.push_back({r.path, r.path.mid(dot).toLower(), r.artist, r.title, r.brand, r.discid});
    }
    return out;
}

// A song in place with two versions, a song renamed into another folder, one that is gone and a
// file outside the library: each item as the table shows it.
TEST(OpenPlaylist, FindsMovedSongsAndTheirVersions) {
    // The library has one song as MP3 and ZIP and one as a single MP3; the file in other/ exists
    // on disk but is entered nowhere.
    testsupport::TestLibrary lib;
    TempDir songs;
    const QString here = songs.write(QStringLiteral("lib/Ana - Tide.mp3"), "x");
    const QString zip = songs.write(QStringLiteral("lib/zips/Ana - Tide.zip"), "x");
    const QString moved = songs.write(QStringLiteral("lib/new/Bo - Lamp.mp3"), "x");
    const QString outside = songs.write(QStringLiteral("other/Party Mix.mp3"), "x");
    const std::vector<testsupport::FileRow> rows = {
        row(here, "Ana", "Tide"), row(zip, "Ana", "Tide"), row(moved, "Bo", "Lamp")};
    // The same rows go into the database and the index, because open_playlist is handed both.
    lib.add_files(rows);
    search::Index index;
    index.build(index_rows(rows));
    // The second entry names lib/old/, where nothing was written; the file of that name lies in
    // lib/new/. The third exists nowhere, and the fourth brings a title of its own.
    const QString list = songs.write(
        QStringLiteral("F.m3u8"),
        ("#EXTM3U\n" + here + "\n" + songs.file("lib/old/Bo - Lamp.mp3") + "\n" +
         songs.file("lib/Gone - Away.mp3") + "\n#EXTINF:-1,DJ - Party Mix\n" + outside + "\n")
            .toUtf8());

    const pages::OpenedPlaylist got =
        pages::open_playlist(lib.con(), index, list, {songs.file("lib")}, P);
    ASSERT_TRUE(got.error.isEmpty()) << got.error.toStdString();
    ASSERT_EQ(got.items.size(), 4u);
    // Bo - Lamp is the one that was fixed and Gone - Away the one that is missing; the song
    // outside the library counts as neither.
    EXPECT_EQ(got.fixed, 1);
    EXPECT_EQ(got.missing, 1);

    const PlaylistItem& a = got.items[0];
    EXPECT_EQ(a.path, here);
    EXPECT_EQ(a.artist, QStringLiteral("Ana"));
    // The MP3 and the ZIP share artist and title and so count as two versions of one song.
    EXPECT_EQ(a.files.size(), 2u);
    EXPECT_TRUE(a.is_ok());

    const PlaylistItem& b = got.items[1];
    EXPECT_EQ(b.path, moved);
    EXPECT_EQ(b.title, QStringLiteral("Lamp"));
    // The file name led to the new place, and the item takes its path and title from the file
    // found there.
    EXPECT_EQ(b.how, QString::fromUtf8(playlists::BY_NAME));
    EXPECT_EQ(b.found, true);
    EXPECT_EQ(b.files.size(), 1u);

    const PlaylistItem& gone = got.items[2];
    EXPECT_EQ(gone.found, false);
    // A song that is not found keeps the path from the playlist, so it is not lost from view. Its
    // title is the file name without the extension, not split at the dash.
    EXPECT_EQ(gone.path, songs.file("lib/Gone - Away.mp3"));
    EXPECT_EQ(gone.title, QStringLiteral("Gone - Away"));
    EXPECT_TRUE(gone.files.empty());

    // Found where the playlist says but not in the library: the playlist's own title.
    const PlaylistItem& mix = got.items[3];
    EXPECT_TRUE(mix.is_ok());
    EXPECT_EQ(mix.artist, QString());
    EXPECT_EQ(mix.title, QStringLiteral("DJ - Party Mix"));
    EXPECT_TRUE(mix.files.empty());
}

// A playlist that spells a library path in other letters finds the song on Windows.
TEST(OpenPlaylist, WindowsPathsMatchWithoutLetterCase) {
    testsupport::TestLibrary lib;
    TempDir dir;
    const std::vector<testsupport::FileRow> rows = {
        row(QStringLiteral("D:\\Karaoke\\Ana - Tide.mp3"), "Ana", "Tide"),
        row(QStringLiteral("D:\\Karaoke\\Ana - Tide.mp4"), "Ana", "Tide")};
    lib.add_files(rows);
    search::Index index;
    index.build(index_rows(rows));
    // The drive, folder and name are all spelled in other letters than in the library rows.
    const QString list = dir.write(QStringLiteral("F.m3u"), "d:\\karaoke\\ANA - TIDE.MP4\r\n");
    // There is no such file on the host, so this stands in for the disk and knows exactly one
    // path, compared by Windows rules.
    const auto exists = [](const QString& p) {
        return paths::same(p, QStringLiteral("D:\\Karaoke\\Ana - Tide.mp4"), W);
    };
    const pages::OpenedPlaylist got = pages::open_playlist(lib.con(), index, list, {}, W, exists);
    ASSERT_EQ(got.items.size(), 1u);
    EXPECT_EQ(got.items[0].artist, QStringLiteral("Ana"));
    EXPECT_EQ(got.items[0].title, QStringLiteral("Tide"));
    ASSERT_EQ(got.items[0].files.size(), 2u);
    // The library's second version, the MP4, is recognised as the one the playlist holds.
    EXPECT_EQ(pages::current_version(got.items[0], W), 1);
}

// Devices and other computers named by a playlist are never touched: they count as missing.
TEST(OpenPlaylist, DevicesAndForeignHostsAreNeverProbed) {
    testsupport::TestLibrary lib;
    TempDir dir;
    search::Index index;
    // A device path, a file named after the reserved device CON, a host that belongs to no library
    // folder, and a host that does.
    const QString list = dir.write(QStringLiteral("F.m3u"),
                                   "\\\\.\\PhysicalDrive0\r\nD:\\Karaoke\\con.mp3\r\n"
                                   "\\\\evil\\share\\a.mp3\r\n\\\\nas\\k\\b.mp3\r\n");
    QStringList probed;
    // Says yes to everything, so an entry that was looked up by mistake would come back as found
    // and spoil the count of missing ones.
    const auto exists = [&probed](const QString& p) {
        probed << p;
        return true;
    };
    const pages::OpenedPlaylist got =
        pages::open_playlist(lib.con(), index, list, {QStringLiteral("\\\\nas\\k")}, W, exists);
    ASSERT_EQ(got.items.size(), 4u);
    // The first three entries are given up without asking `exists`; the list of probed paths below
    // proves that just the fourth was asked for.
    EXPECT_EQ(got.missing, 3);
    EXPECT_EQ(got.items[3].found, true);  // inside a library folder on the network
    EXPECT_EQ(probed, QStringList{QStringLiteral("\\\\nas\\k\\b.mp3")});
}

TEST(OpenPlaylist, UnreadableFilesGiveTheirNameAndWhy) {
    testsupport::TestLibrary lib;
    TempDir dir;
    search::Index index;
    // The tags are never closed, so this fails while parsing; the second path in the loop fails
    // earlier because the file does not exist.
    const QString bad = dir.write(QStringLiteral("Broken.xspf"), "<playlist><trackList>");
    for (const QString& p : {bad, dir.file(QStringLiteral("Nowhere.m3u8"))}) {
        const pages::OpenedPlaylist got = pages::open_playlist(lib.con(), index, p, {}, P);
        EXPECT_TRUE(got.error.startsWith(paths::name(p) + QStringLiteral(": ")))
            << got.error.toStdString();
        // The name is followed by a colon and a space, hence the 2; anything longer means that a
        // reason was given too.
        EXPECT_GT(got.error.size(), paths::name(p).size() + 2);
        EXPECT_TRUE(got.items.empty());
    }
}

// ---- The page
// ------------------------------------------------------------------------------------

// Answers the page's questions and records them.
struct Answers : dialogs::Dialogs {
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    // The untyped save dialog gives an empty path; the page's save is answered by save_file_typed
    // below.
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString open_file(QWidget*, const QString& title, const QString&,
                      const QString& filter) override {
        // A question is kept as its parts joined by bars, here title|filter, so a test can compare
        // one string.
        asked << title + QLatin1Char('|') + filter;
        return open_to;
    }
    // Sends back both the path and the chosen filter, as the filter decides the format of a name
    // without an extension. The proposed path is recorded as well.
    QString save_file_typed(QWidget*, const QString& title, const QString& start,
                            const QString& filter, QString* selected) override {
        asked << title + QLatin1Char('|') + start + QLatin1Char('|') + filter;
        if (selected) *selected = filter_to_pick;
        return save_to;
    }
    bool ask(QWidget*, const QString& title, const QString& text) override {
        asked << title + QLatin1Char('|') + text;
        return answer;
    }
    // Answers no, so nothing that asks this way would go ahead.
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}

    // While a path is empty the dialog counts as cancelled.
    QString open_to, save_to, filter_to_pick;
    bool answer = true;
    QStringList asked;
};

// These must match the filter entries of the save dialog letter for letter, and the numbers follow
// the order of playlists::FORMATS.
const QString kM3u8 = QString::fromUtf8(playlists::FORMATS[0].label) + QStringLiteral(" (*.m3u8)");
const QString kM3u = QString::fromUtf8(playlists::FORMATS[1].label) + QStringLiteral(" (*.m3u)");
const QString kPls = QString::fromUtf8(playlists::FORMATS[2].label) + QStringLiteral(" (*.pls)");
const QString kXspf = QString::fromUtf8(playlists::FORMATS[3].label) + QStringLiteral(" (*.xspf)");

// The page on a recording shell, offered there as the playlist being built, over a library that
// holds a few songs, on disk and in the index.
class PlaylistPageTest : public ::testing::Test {
protected:
    // The order matters: dialogs and launcher are replaced before anything could use the real
    // ones, and files, database rows and index exist before the page is built on the services.
    PlaylistPageTest() {
        dialogs::install(&answers);
        preview::set_launcher(&launcher);
        // Returning true says the song was taken care of, so it goes no further to the launcher.
        preview::set_play_handler([this](const QString& p) {
            played << p;
            return true;
        });
        // Three files form one song in three versions. "Harbour Lights" has no artist and a title
        // that differs from its file name, so a hit on "lights" must come from the title.
        lib_rows = {
            row(songs.write("lib/Ana - Tide.mp3", "x"), "Ana", "Tide"),
            row(songs.write("lib/zips/Ana - Tide.zip", "x"), "Ana", "Tide"),
            row(songs.write("lib/video/Ana - Tide.mp4", "x"), "Ana", "Tide"),
            row(songs.write("lib/Bo - Lamp.mp3", "x"), "Bo", "Lamp"),
            row(songs.write("lib/Harbour.mp3", "x"), "", "Harbour Lights"),
            row(songs.write("lib/Cy - Harbour Bay.mp3", "x"), "Cy", "Harbour Bay"),
        };
        {
            // The block ends the transaction before the page is made. Size and time are fixed
            // values in the statement because the tests here do not look at them.
            db::Connection& con = db::connect(win.db_path());
            db::Transaction tx(con);
            for (const testsupport::FileRow& r : lib_rows) {
                con.cached(QStringLiteral(
                               "INSERT INTO files(path, root, folder, name, ext, size, mtime, "
                               "artist, title) VALUES (?,?,?,?,?,1,0,?,?)"))
                    .bind(1, r.path)
                    .bind(2, songs.file("lib"))
                    .bind(3, paths::parent(r.path))
                    .bind(4, paths::name(r.path))
                    .bind(5, r.path.mid(r.path.lastIndexOf(QLatin1Char('.'))))
                    .bind(6, r.artist)
                    .bind(7, r.title)
                    .run();
            }
            tx.commit();
        }
        auto index = std::make_shared<search::Index>();
        index->build(index_rows(lib_rows));
        // Reading the library again gives back this same index without a look at the database. The
        // lambda shares ownership, so the index outlives the constructor.
        win.services->library().set_reader([index](worker::Job&, const config::Json*) {
            return app::Loaded{index, nullptr};
        });
        win.land({index, nullptr});
        own_page = std::make_unique<pages::PlaylistPage>(*win.services, *win.shell);
        // `page` is what the shell offers as the playlist being built, which is how other pages
        // reach it; own_page keeps the ownership.
        page = app::offered(*win.shell, own_page.get());
    }
    // The hooks are global and point into this fixture. They are taken out before the members go,
    // or the next test would call into dead objects.
    ~PlaylistPageTest() override {
        dialogs::install(nullptr);
        preview::set_launcher(nullptr);
        preview::set_play_handler({});
    }

    // The assertion leaves only this helper when it fails; the calling test goes on.
    void wait_open() {
        testsupport::settle([this] { return !page->opening(); });
        ASSERT_FALSE(page->opening());
    }
    QStringList paths_on_page() const {
        QStringList out;
        for (const PlaylistItem& it : page->playlist()) out << it.path;
        return out;
    }
    // Selects whole rows by number, as a test for moving, removing or dragging needs them.
    void select(const std::vector<int>& rows) { page->table()->select_rows(rows); }
    // Finds a button of the report panel by its label. The result is null when the report offers
    // no such action, so callers check it first.
    QPushButton* action(const QString& text) const {
        for (QPushButton* b : page->panel()->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // The songs of the library as the search finds them.
    search::Song song(const char* text) const {
        // Takes the best hit only, and gives an empty song when there is none.
        const auto found = win.services->index()->search(QString::fromUtf8(text), 1);
        return found.empty() ? search::Song() : found.front();
    }
    // The path is relative to the temporary folder, not to the library folder, so callers still
    // write "lib/..." or "old/...".
    QString lib(const char* rel) const { return songs.file(QString::fromUtf8(rel)); }

    TempDir songs;
    std::vector<testsupport::FileRow> lib_rows;
    testsupport::PageShell win;
    Answers answers;
    testsupport::FakeLauncher launcher;
    QStringList played;
    // Declared after `win`, so the page is destroyed before the shell and services it refers to.
    std::unique_ptr<pages::PlaylistPage> own_page;
    // Does not own. Tests that open a main window point it at that window's page instead.
    pages::PlaylistPage* page = nullptr;
};

TEST_F(PlaylistPageTest, StartsEmptyAndIsThePlaylistBeingBuilt) {
    ASSERT_NE(page, nullptr);
    QHeaderView* head = page->table()->horizontalHeader();
    EXPECT_EQ(page->model()->columnCount(), 3);
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_EQ(page->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole), "Song");
    EXPECT_EQ(page->model()->headerData(2, Qt::Horizontal, Qt::DisplayRole), "Status");
    // The columns fill the table's width.
    page->resize(900, 500);
    // The column widths are worked out on layout, so the page has to be shown and its events
    // handled before they can be added up.
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(head->sectionSize(0) + head->sectionSize(1) + head->sectionSize(2),
              page->table()->viewport()->width());
    page->hide();
    EXPECT_TRUE(page->results()->isHidden());
    EXPECT_TRUE(page->panel()->isHidden());
    EXPECT_FALSE(page->portable()->isChecked());
    EXPECT_FALSE(page->save_button()->isEnabled());
    EXPECT_EQ(page->info()->text(),
              "Empty playlist. Add songs above, or open one you already have.");
    // The Player finds the page as the playlist being built.
    auto* building = dynamic_cast<player::Building*>(page);
    // The Player knows the page only through this interface, so the page has to implement it.
    ASSERT_NE(building, nullptr);
    EXPECT_TRUE(building->items().empty());
}

TEST_F(PlaylistPageTest, SearchShowsResultsAndEnterAddsTheTopOrTheSelection) {
    // Blanks alone are no search and keep the result list closed.
    page->query()->setText(QStringLiteral("   "));
    EXPECT_TRUE(page->results()->isHidden());
    // The file is called Harbour.mp3, so this hit comes from the title in the library.
    page->query()->setText(QStringLiteral("lights"));
    ASSERT_FALSE(page->results()->isHidden());
    EXPECT_EQ(page->results()->item(0)->text(), QStringLiteral("Harbour Lights"));
    // Three files share artist and title and take one line with their number, not three lines.
    page->query()->setText(QStringLiteral("tide"));
    EXPECT_EQ(page->results()->item(0)->text(), QStringLiteral("Ana - Tide    (3 versions)"));

    // Nothing is selected in the results, so Return takes the top one.
    QTest::keyClick(page->query(), Qt::Key_Return);
    ASSERT_EQ(page->playlist().size(), 1u);
    // The video goes in; every copy stays a version to choose from.
    EXPECT_EQ(page->playlist()[0].path, lib("lib/video/Ana - Tide.mp4"));
    EXPECT_EQ(page->playlist()[0].files.size(), 3u);
    // The search text is selected after an add, so the next search can be typed over it.
    EXPECT_EQ(page->query()->selectedText(), QStringLiteral("tide"));
    EXPECT_TRUE(page->save_button()->isEnabled());
    EXPECT_EQ(page->info()->text(), QStringLiteral("Added 1 song. 1 in this playlist."));

    page->query()->setText(QStringLiteral("harbour"));
    ASSERT_EQ(page->results()->count(), 2);
    // With a selection, add_top() adds the selected songs and not just the first: 1 + 2 = 3.
    page->results()->item(0)->setSelected(true);
    page->results()->item(1)->setSelected(true);
    page->add_top();
    EXPECT_EQ(page->playlist().size(), 3u);
    EXPECT_EQ(page->info()->text(), QStringLiteral("Added 2 songs. 3 in this playlist."));

    // Nothing found: nothing added, the line stays.
    page->query()->setText(QStringLiteral("zzzzqqq"));
    // With no result there is nothing to add, and the message of the last add must not turn into a
    // false one.
    page->add_top();
    EXPECT_EQ(page->playlist().size(), 3u);
    EXPECT_EQ(page->info()->text(), QStringLiteral("Added 2 songs. 3 in this playlist."));
}

TEST_F(PlaylistPageTest, CountsOfThousandsCarryTheSeparator) {
    // The same song 1,499 times: repeats are kept as rows. One more makes 1,500, which is large
    // enough for the separator, while the add itself still reads "1 song".
    std::vector<search::Song> many(1499, song("lamp"));
    page->add_songs(many);
    page->add_songs({song("lamp")});
    EXPECT_EQ(page->info()->text(), QStringLiteral("Added 1 song. 1,500 in this playlist."));
    EXPECT_EQ(page->model()->rowCount(), 1500);
}

// Other pages hand songs over: Find its song records, the Player exactly the file it picked.
TEST_F(PlaylistPageTest, FindAndThePlayerAddSongsHere) {
    // Both pages share one shell, and through it the Find page reaches the playlist without
    // knowing this fixture.
    pages::FindPage find(*win.services, *win.shell);
    find.run(QStringLiteral("lamp"));
    ASSERT_GT(find.results()->count(), 0);
    find.results()->item(0)->setSelected(true);
    find.to_playlist();
    ASSERT_EQ(page->playlist().size(), 1u);
    EXPECT_EQ(page->playlist()[0].path, lib("lib/Bo - Lamp.mp3"));

    player::Building& building = *page;
    player::PickedSong picked;
    picked.artist = QStringLiteral("Ana");
    picked.title = QStringLiteral("Tide");
    // A search hit for this song would go in as its MP4, so the ZIP in the list proves that the
    // picked file is kept. Its other versions are still looked up, which gives 3 files.
    picked.file = file(lib("lib/zips/Ana - Tide.zip"));
    building.add_songs({picked});
    ASSERT_EQ(page->playlist().size(), 2u);
    EXPECT_EQ(page->playlist()[1].path, lib("lib/zips/Ana - Tide.zip"));
    EXPECT_EQ(page->playlist()[1].files.size(), 3u);
    const auto seen = building.items();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, lib("lib/zips/Ana - Tide.zip"));
    EXPECT_TRUE(seen[1].found);
}

// The Player page beside it offers the playlist being built among its playlists.
TEST_F(PlaylistPageTest, ThePlayerListsThePlaylistBeingBuilt) {
    auto player = std::make_unique<player_page::PlayerPage>(*win.services, *win.shell);
    // The songs are added before fill_playlists(), which writes their number into the first row.
    page->add_songs({song("lamp"), song("tide")});
    player->ops().fill_playlists();
    ASSERT_GE(player->pl_list()->count(), 1);
    EXPECT_EQ(player->pl_list()->item(0)->text(),
              QStringLiteral("\u2605 Playlist you're building (2 songs)"));
}

TEST_F(PlaylistPageTest, RemoveMoveAndDropKeepTheRightRowsSelected) {
    // Replaces the items behind the model directly; show_items() is what then makes table and
    // buttons follow.
    const auto fill = [this](const QString& names) {
        page->clear();
        std::vector<PlaylistItem>& list = page->model()->items();
        list = items(names);
        page->show_items();
    };
    fill(QStringLiteral("ABCDE"));
    select({1, 2});
    // The shortcut is fired by its signal, as a real key press would need the table to have the
    // focus.
    auto* del = page->table()->findChild<QShortcut*>();
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->key(), QKeySequence(Qt::Key_Delete));
    Q_EMIT del->activated();
    EXPECT_EQ(order(page->playlist()), QStringLiteral("ADE"));
    // The selection stays on the same row numbers, where D and E have moved up, so pressing Delete
    // again goes on from there.
    EXPECT_EQ(page->table()->selected_rows(), (std::vector<int>{1, 2}));

    fill(QStringLiteral("ABCDE"));
    select({1, 3});
    page->findChild<QPushButton*>(QStringLiteral("playlist_up"))->click();
    EXPECT_EQ(order(page->playlist()), QStringLiteral("BADCE"));
    EXPECT_EQ(page->table()->selected_rows(), (std::vector<int>{0, 2}));
    // B now stands on row 0, so the step is refused as a whole and D does not move either.
    page->findChild<QPushButton*>(QStringLiteral("playlist_up"))->click();  // at the edge
    EXPECT_EQ(order(page->playlist()), QStringLiteral("BADCE"));
    // Rows 0 and 2 were still selected after the refused step; moved down they are back on 1 and
    // 3.
    page->findChild<QPushButton*>(QStringLiteral("playlist_down"))->click();
    EXPECT_EQ(order(page->playlist()), QStringLiteral("ABCDE"));

    // A drop of the table's own rows on the lower edge of E.
    fill(QStringLiteral("ABCDEF"));
    // The drop position is read from the geometry of the rows, so the table needs a size that has
    // room for all six.
    page->table()->resize(600, 400);
    select({1, 3});
    const QRect e = page->table()->visualRect(page->model()->index(4, 0));
    // One pixel above the bottom of row 4 means "after E", that is target 5. Two of the moved rows
    // lie above it, so they land on 5 - 2 = 3.
    page->table()->drop_here(QPoint(e.center().x(), e.bottom() - 1));
    EXPECT_EQ(order(page->playlist()), QStringLiteral("ACEBDF"));
    EXPECT_EQ(page->table()->selected_rows(), (std::vector<int>{3, 4}));
    // Below the last row.
    page->table()->drop_here(QPoint(e.center().x(), 395));
    EXPECT_EQ(order(page->playlist()), QStringLiteral("ACEFBD"));

    // Files dragged in from elsewhere change nothing.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(lib("lib/Bo - Lamp.mp3"))});
    // The event goes to the viewport because item views take their drops there. It carries file
    // addresses and none of the table's own rows.
    QDropEvent drop(QPointF(e.center()), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(page->table()->viewport(), &drop);
    EXPECT_EQ(order(page->playlist()), QStringLiteral("ACEFBD"));
    // A drop event does not own its data, so the test deletes it once the event has been handled.
    delete data;
}

TEST_F(PlaylistPageTest, TheVersionChooserChangesOnlyThePath) {
    page->add_songs({song("tide")});
    page->table()->resize(900, 400);
    const QModelIndex cell = page->model()->index(0, 1);
    // Of the three versions the video was chosen on adding, and the cell names its folder.
    EXPECT_EQ(cell.data().toString(), QStringLiteral("MP4    video"));
    // The chooser exists only while the cell is being edited, so it has to be opened before it can
    // be found by its name.
    page->table()->edit(cell);
    auto* box = page->table()->findChild<QComboBox*>(QStringLiteral("version_chooser"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(box->itemText(1), QStringLiteral("ZIP    zips"));
    box->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which stands for a choice by the
    // user, so the test emits it itself.
    Q_EMIT box->activated(1);
    EXPECT_EQ(page->playlist()[0].path, lib("lib/zips/Ana - Tide.zip"));
    EXPECT_EQ(cell.data().toString(), QStringLiteral("ZIP    zips"));
    // Another version is still a file in its place, so the status stays ok and its tooltip follows
    // the new path.
    EXPECT_TRUE(page->playlist()[0].is_ok());
    EXPECT_EQ(page->model()->index(0, 2).data(Qt::ToolTipRole).toString(),
              lib("lib/zips/Ana - Tide.zip"));
    // A song with one version has no chooser.
    page->add_songs({song("lamp")});
    // With a single version the cell cannot be edited, and it shows the bare extension without a
    // folder.
    EXPECT_FALSE(page->model()->index(1, 1).flags() & Qt::ItemIsEditable);
    EXPECT_EQ(page->model()->index(1, 1).data().toString(), QStringLiteral("MP3"));
}

// The table keeps each cell's measured size with its song, and measures again what a pick, a
// renamed song or another font changed.
TEST_F(PlaylistPageTest, MeasuredCellsFollowTheirTextAndTheFont) {
    PlaylistItem it = item(QStringLiteral("Tide"));
    // The second version lies in a folder with a long name, so picking it must widen the version
    // column.
    it.files = {file(QStringLiteral("/k/a/Tide.mp3")),
                file(QStringLiteral("/k/Copies from the old laptop drive/Tide.mp4"))};
    it.path = it.files[0].path;
    page->model()->items() = {it};
    page->show_items();
    // The size hint for a column is public in the base class but protected in QTableView, so it is
    // called through a base reference.
    const QAbstractItemView& view = *page->table();
    const int song = view.sizeHintForColumn(0);
    const int version = view.sizeHintForColumn(1);
    page->pick(0, 1);
    EXPECT_GT(view.sizeHintForColumn(1), version);
    // Going back has to give exactly the first width: a kept size must belong to the text it was
    // measured for.
    page->pick(0, 0);
    EXPECT_EQ(view.sizeHintForColumn(1), version);
    // The item is changed behind the model's back, so show_items() is needed before its new text
    // is measured.
    page->model()->items()[0].artist = QStringLiteral("Ana and the Harbour Lights");
    page->show_items();
    EXPECT_GT(view.sizeHintForColumn(0), song);
    QFont larger = page->table()->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    // No text changes here; the kept sizes must still be dropped, because they were measured with
    // the smaller font.
    page->table()->setFont(larger);
    EXPECT_GT(view.sizeHintForColumn(1), version);
}

// Media plays; a program or script in a playlist is never started, only shown in its folder.
TEST_F(PlaylistPageTest, DoubleClickPlaysMediaAndNeverStartsAProgram) {
    // Takes out the fixture's handler, which would accept the song itself; now it goes on to the
    // launcher and is recorded there.
    preview::set_play_handler({});
    const QString setup = songs.write(QStringLiteral("lib/setup.exe"), "MZ");
    const QString script = songs.write(QStringLiteral("lib/x.bat"), "@echo off");
    std::vector<PlaylistItem>& list = page->model()->items();
    for (const QString& p : {lib("lib/Bo - Lamp.mp3"), setup, script, lib("lib/gone.mp3")}) {
        PlaylistItem it;
        it.path = p;
        list.push_back(it);
    }
    page->show_items();
    // Row 4 does not exist and must simply do nothing. The missing song on row 3 is neither opened
    // nor shown.
    for (int r = 0; r < 5; ++r) page->play_row(r);
    EXPECT_EQ(launcher.opened, QStringList{lib("lib/Bo - Lamp.mp3")});
    // The two non-media files are shown in their folder, in row order, and do not appear among the
    // opened ones.
    ASSERT_EQ(launcher.shown.size(), 2u);
    EXPECT_EQ(launcher.shown[0].first, setup);
    EXPECT_EQ(launcher.shown[1].first, script);
}

TEST_F(PlaylistPageTest, ClearEmptiesThePlaylistAndKeepsTheSearch) {
    page->query()->setText(QStringLiteral("tide"));
    page->add_top();
    // Ticked so that the end of the test can tell that clearing leaves this choice alone.
    page->portable()->setChecked(true);
    answers.filter_to_pick = kM3u8;
    answers.save_to = songs.file(QStringLiteral("lists/a.m3u8"));
    // Saving does not create folders, so the folder must be there first.
    QDir().mkpath(songs.file(QStringLiteral("lists")));
    page->save();
    ASSERT_EQ(page->source(), answers.save_to);
    page->findChild<QPushButton*>(QStringLiteral("playlist_clear"))->click();
    EXPECT_TRUE(page->playlist().empty());
    // Without a source the next save cannot fall back on the file of the cleared playlist.
    EXPECT_TRUE(page->source().isEmpty());
    EXPECT_TRUE(page->panel()->isHidden());
    EXPECT_FALSE(page->save_button()->isEnabled());
    EXPECT_EQ(page->query()->text(), QStringLiteral("tide"));
    EXPECT_FALSE(page->results()->isHidden());
    EXPECT_TRUE(page->portable()->isChecked());
    // The next save proposes the default name again.
    page->add_top();
    // An empty path cancels the dialog, so nothing is written; only the name it proposes is of
    // interest.
    answers.save_to.clear();
    page->save();
    EXPECT_TRUE(answers.asked.last().contains(QStringLiteral("Karaoke playlist.m3u8")));
}

// The chosen filter decides the format of a name typed without a playlist extension; a name
// typed with one keeps it and its format; a name that had to grow its extension onto an
// existing file is asked about first.
TEST_F(PlaylistPageTest, SaveAppendsTheExtensionAndAsksBeforeReplacing) {
    page->add_songs({song("lamp")});
    QDir().mkpath(songs.file(QStringLiteral("lists")));
    // `typed` is the name given in the dialog, `filter` the format chosen there and `written` the
    // file that must exist afterwards.
    struct Case {
        const char* typed;
        QString filter;
        const char* written;
    };
    // An extension of a playlist format wins over the filter in any letter case: "Mix.xspf" stays
    // XSPF under the M3U8 filter. ".txt" does not count as one here, so "Party.m3u8.txt" gets
    // another ".m3u8".
    const Case cases[] = {
        {"Party", kM3u8, "Party.m3u8"},    {"PARTY.XSPF", kXspf, "PARTY.XSPF"},
        {"Party.m3u", kM3u8, "Party.m3u"}, {"Party.m3u8.txt", kM3u8, "Party.m3u8.txt.m3u8"},
        {"Party.PLS", kPls, "Party.PLS"},  {"Mix.xspf", kM3u8, "Mix.xspf"},
    };
    for (const Case& c : cases) {
        answers.save_to = songs.file(QStringLiteral("lists/") + QString::fromUtf8(c.typed));
        answers.filter_to_pick = c.filter;
        page->save();
        const QString written = songs.file(QStringLiteral("lists/") + QString::fromUtf8(c.written));
        EXPECT_TRUE(QFileInfo::exists(written)) << c.written;
        // The file is in the format its name says.
        EXPECT_EQ(playlists::read(written).size(), 1u) << c.written;
        EXPECT_EQ(page->source(), written);
        EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Saved ") +
                                                      QString::fromUtf8(c.written) +
                                                      QStringLiteral(" with 1 songs"));
    }
    // None of the six names existed before, so no question about replacing may have come up.
    EXPECT_FALSE(answers.asked.join("\n").contains(QStringLiteral("already exists")));
    EXPECT_EQ(playlists::fmt_for(songs.file("lists/Party.PLS")), QStringLiteral("pls"));

    // "Party" again with M3U8: Party.m3u8 exists and the dialog never asked about it.
    const QByteArray before = songs.read(QStringLiteral("lists/Party.m3u8"));
    page->add_songs({song("harbour")});
    answers.save_to = songs.file(QStringLiteral("lists/Party"));
    answers.filter_to_pick = kM3u8;
    // With "no" the file must keep its bytes although the page now holds a second song.
    answers.answer = false;
    page->save();
    EXPECT_TRUE(answers.asked.last().contains(QStringLiteral("Party.m3u8 already exists")));
    EXPECT_EQ(songs.read(QStringLiteral("lists/Party.m3u8")), before);
    // With "yes" the same save goes through, and the added song makes the bytes differ.
    answers.answer = true;
    page->save();
    EXPECT_NE(songs.read(QStringLiteral("lists/Party.m3u8")), before);
}

TEST_F(PlaylistPageTest, AFailedSaveSaysSoAndKeepsTheSource) {
    page->add_songs({song("lamp")});
    // The folder does not exist, so writing fails after the dialog has been answered.
    answers.save_to = songs.file(QStringLiteral("no such folder/P.m3u8"));
    answers.filter_to_pick = kM3u8;
    page->save();
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Couldn't save the playlist"));
    EXPECT_FALSE(page->panel()->detail()->text().isEmpty());
    // The playlist was never saved, so it must not claim a file; the song stays on the page for
    // another try.
    EXPECT_TRUE(page->source().isEmpty());
    EXPECT_EQ(page->playlist().size(), 1u);
}

// Opening shows what moved and what is missing; the fix writes only the found songs back over
// the file after keeping the first state; a later fix keeps the state it replaces too.
TEST_F(PlaylistPageTest, OpeningReportsAndTheFixKeepsEveryEarlierState) {
    // One song is in its place, one is listed under old/ but lies in lib/, and one exists nowhere.
    const QString list = songs.write(QStringLiteral("lists/Friday.m3u8"),
                                     ("#EXTM3U\n" + lib("lib/Bo - Lamp.mp3") + "\n" +
                                      lib("old/Harbour.mp3") + "\n" + lib("lib/Gone.mp3") + "\n")
                                         .toUtf8());
    // Read back before loading, as the measure for the copy that the fix has to make.
    const QByteArray original = songs.read(QStringLiteral("lists/Friday.m3u8"));
    page->load(list);
    wait_open();
    ASSERT_EQ(page->playlist().size(), 3u);
    EXPECT_EQ(page->source(), list);
    EXPECT_EQ(page->info()->text(), QStringLiteral("3 songs from Friday.m3u8."));
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Opened Friday.m3u8: 3 songs"));
    EXPECT_EQ(page->model()->index(1, 2).data().toString(),
              QStringLiteral("Fixed: same file, found in another folder"));
    EXPECT_EQ(page->model()->index(2, 2).data().toString(),
              QStringLiteral("\u26A0 not found in your library"));
    EXPECT_EQ(page->model()->index(2, 2).data(Qt::ToolTipRole).toString(), lib("lib/Gone.mp3"));
    // The report offers this action because the list on disk no longer fits what was found.
    QPushButton* fix = action(QStringLiteral("Save the fixed playlist"));
    ASSERT_NE(fix, nullptr);
    fix->click();
    // The copy must hold the file as it was before the fix, so it has to be made before the list
    // is written over.
    EXPECT_EQ(songs.read(QStringLiteral("lists/Friday.m3u8.before-fix")), original);
    const std::vector<playlists::Entry> now = playlists::read(list);
    // Three entries less the missing one; the moved song is written with the path where it was
    // found.
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[1].path, lib("lib/Harbour.mp3"));
    EXPECT_TRUE(
        page->panel()->detail()->text().contains(QStringLiteral("1 missing songs were left out.")));

    // The library moves again; the second fix leaves the first copy alone.
    const QByteArray first_fix = songs.read(QStringLiteral("lists/Friday.m3u8"));
    // Puts another state into the same file, as if a different program had saved it. It matches no
    // copy yet.
    songs.write(QStringLiteral("lists/Friday.m3u8"),
                ("#EXTM3U\n" + lib("elsewhere/Bo - Lamp.mp3") + "\n").toUtf8());
    const QByteArray second = songs.read(QStringLiteral("lists/Friday.m3u8"));
    page->load(list);
    wait_open();
    ASSERT_NE(action(QStringLiteral("Save the fixed playlist")), nullptr);
    action(QStringLiteral("Save the fixed playlist"))->click();
    // The second fix gives the new state the number 2 and leaves the first copy as it was.
    EXPECT_EQ(songs.read(QStringLiteral("lists/Friday.m3u8.before-fix")), original);
    EXPECT_EQ(songs.read(QStringLiteral("lists/Friday.m3u8.before-fix.2")), second);
    static_cast<void>(first_fix);
}

// A fixed playlist is written back in the encoding it was read in: a UTF-8 ".m3u" keeps every
// song it held, the Greek and Cyrillic ones too, while a new plain M3U is still Windows-1252.
TEST_F(PlaylistPageTest, TheFixKeepsAUtf8M3uInUtf8) {
    // A Greek and a Cyrillic name, which Windows-1252 cannot hold, and three plain ones.
    const std::vector<testsupport::FileRow> more = {
        row(songs.write("lib/\u0395\u03bb\u03ad\u03bd\u03b7 - "
                        "\u0398\u03ac\u03bb\u03b1\u03c3\u03c3\u03b1.mp3",
                        "x"),
            "\u0395\u03bb\u03ad\u03bd\u03b7", "\u0398\u03ac\u03bb\u03b1\u03c3\u03c3\u03b1"),
        row(songs.write("lib/\u0418\u0432\u0430\u043d - \u0420\u0435\u043a\u0430.mp3", "x"),
            "\u0418\u0432\u0430\u043d", "\u0420\u0435\u043a\u0430"),
        row(songs.write("lib/Dee - Rain.mp3", "x"), "Dee", "Rain"),
        row(songs.write("lib/Eve - Snow.mp3", "x"), "Eve", "Snow"),
        row(songs.write("lib/Fay - Sun.mp3", "x"), "Fay", "Sun"),
    };
    {
        // The new songs go into the files table only; the search index stays as the fixture built
        // it.
        db::Connection& con = db::connect(win.db_path());
        db::Transaction tx(con);
        for (const testsupport::FileRow& r : more) {
            con.cached(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, "
                                      "mtime, artist, title) VALUES (?,?,?,?,'.mp3',1,0,?,?)"))
                .bind(1, r.path)
                .bind(2, songs.file("lib"))
                .bind(3, paths::parent(r.path))
                .bind(4, paths::name(r.path))
                .bind(5, r.artist)
                .bind(6, r.title)
                .run();
        }
        tx.commit();
    }
    const QString greek = QStringLiteral(
        "\u0395\u03bb\u03ad\u03bd\u03b7 - \u0398\u03ac\u03bb\u03b1\u03c3\u03c3\u03b1.mp3");
    const QString cyrillic =
        QStringLiteral("\u0418\u0432\u0430\u043d - \u0420\u0435\u043a\u0430.mp3");
    // 12 songs: 5 renamed or moved (the Greek one among them), the Cyrillic one where it is, one
    // gone.
    const QStringList held = {lib("lib/Ana - Tide.mp3"),
                              lib("lib/zips/Ana - Tide.zip"),
                              lib("lib/video/Ana - Tide.mp4"),
                              lib("lib/Bo - Lamp.mp3"),
                              lib("old/Harbour.mp3"),
                              lib("old/Cy - Harbour Bay.mp3"),
                              songs.file(QStringLiteral("old/") + greek),
                              songs.file(QStringLiteral("lib/") + cyrillic),
                              lib("old/Dee - Rain.mp3"),
                              lib("old/Eve - Snow.mp3"),
                              lib("lib/Fay - Sun.mp3"),
                              lib("lib/Gone.mp3")};
    // Written as UTF-8 without a byte order mark under a name ending in .m3u, so the encoding can
    // be told from the bytes alone.
    const QString list = songs.write(
        QStringLiteral("lists/outside.m3u"),
        (QStringLiteral("#EXTM3U\n") + held.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    page->load(list);
    wait_open();
    ASSERT_EQ(page->playlist().size(), 12u);
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Opened outside.m3u: 12 songs"));
    QPushButton* fix = action(QStringLiteral("Save the fixed playlist"));
    ASSERT_NE(fix, nullptr);
    fix->click();
    // Twelve entries less the missing one. A save in Windows-1252 would have lost two more.
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Saved outside.m3u with 11 songs"));
    const QByteArray bytes = songs.read(QStringLiteral("lists/outside.m3u"));
    // The file had no byte order mark when it was opened, so the fix must not add one.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains(songs.file(QStringLiteral("lib/") + greek).toUtf8()));
    EXPECT_TRUE(bytes.contains(songs.file(QStringLiteral("lib/") + cyrillic).toUtf8()));
    // Starts on another value than the expected one, so Utf8 can only come from reading the file.
    playlists::Encoding found = playlists::Encoding::Latin1;
    const std::vector<playlists::Entry> now = playlists::read(list, paths::host_style(), &found);
    EXPECT_EQ(found, playlists::Encoding::Utf8);
    ASSERT_EQ(now.size(), 11u);
    // Positions are checked too: the missing song was the last entry, so those before it keep
    // their numbers.
    EXPECT_EQ(now[6].path, songs.file(QStringLiteral("lib/") + greek));
    EXPECT_EQ(now[7].path, songs.file(QStringLiteral("lib/") + cyrillic));
    EXPECT_EQ(now[9].path, lib("lib/Eve - Snow.mp3"));

    // Saved as a new plain M3U, the list is Windows-1252 as before and says what it left out.
    answers.save_to = songs.file(QStringLiteral("lists/new.m3u"));
    // The encoding of the opened list is not carried over to a new file: 12 entries less the
    // missing one and the two names that do not fit leave 9.
    answers.filter_to_pick = kM3u;
    page->save();
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Saved new.m3u with 9 songs"));
    EXPECT_EQ(playlists::read(songs.file(QStringLiteral("lists/new.m3u"))).size(), 9u);
}

TEST_F(PlaylistPageTest, AnUnreadablePlaylistChangesNothing) {
    // One song is on the page beforehand; a failed open must neither clear nor replace it.
    page->add_songs({song("lamp")});
    const QString bad = songs.write(QStringLiteral("lists/Bad.xspf"), "<playlist><trackList>");
    answers.open_to = bad;
    // Goes through the button and the dialog rather than load(), so the title and filters of the
    // question are checked as well.
    page->findChild<QPushButton*>(QStringLiteral("playlist_open"))->click();
    EXPECT_EQ(
        answers.asked.last(),
        QStringLiteral("Open a playlist|Playlists (*.m3u *.m3u8 *.pls *.xspf);;All files (*)"));
    wait_open();
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Couldn't read that playlist"));
    EXPECT_TRUE(page->panel()->detail()->text().startsWith(QStringLiteral("Bad.xspf: ")));
    EXPECT_EQ(page->playlist().size(), 1u);
    // The path of the unreadable file must not become the source, or the next save would propose
    // to write over it.
    EXPECT_TRUE(page->source().isEmpty());
}

// While one playlist opens, the newest one asked for waits; those in between never open, and
// the overtaken one never reaches the page.
TEST_F(PlaylistPageTest, OneOpenRunsAndTheNewestWaits) {
    QStringList lists;
    for (const char* name : {"a.m3u8", "b.m3u8", "c.m3u8"}) {
        lists << songs.write(QStringLiteral("lists/") + QString::fromUtf8(name),
                             (lib("lib/Bo - Lamp.mp3") + "\n").toUtf8());
    }
    // The three calls follow each other without a turn of the event loop: the first starts a job,
    // the second waits, and the third takes its place.
    for (const QString& p : lists) page->load(p);
    // Collects the jobs seen, beginning with the one that runs now. Two in the end means that
    // b.m3u8 never got one.
    std::set<worker::Job*> jobs = {page->opening()};
    QStringList sources;
    // The wait condition also keeps watch: it looks at the page on each turn, so a source that
    // showed up only briefly would be caught.
    testsupport::settle([&] {
        if (page->opening()) jobs.insert(page->opening());
        if (!page->source().isEmpty() && !sources.contains(page->source()))
            sources << page->source();
        return !page->opening();
    });
    EXPECT_EQ(sources, QStringList{lists[2]});
    EXPECT_EQ(jobs.size(), 2u);
    EXPECT_EQ(page->panel()->title()->text(),
              QStringLiteral("Opened c.m3u8: all 1 songs are where the playlist says"));
}

// What the page writes, from the page's own order and with Portable on and off, is read back by
// other programs as the same files in the same order.
TEST_F(PlaylistPageTest, OutsidePlayersReadWhatThePageSaves) {
    const QString mpg123 = QStandardPaths::findExecutable(QStringLiteral("mpg123"));
    // The second reader is a library used from Python, so its type description file has to be
    // installed as well.
    const bool totem = QFileInfo::exists(
        QStringLiteral("/usr/lib/x86_64-linux-gnu/girepository-1.0/TotemPlParser-1.0.typelib"));
    if (mpg123.isEmpty() || !totem) GTEST_SKIP() << "mpg123 or gir1.2-totemplparser-1.0 missing";
    QStringList mp3s;
    for (const char* name : {"lib/One.mp3", "lib/sub/Two #2.mp3", "lib/Caf\xc3\xa9.mp3"})
        mp3s << songs.write(QString::fromUtf8(name), testsupport::music_bytes(20000));
    std::vector<PlaylistItem>& list = page->model()->items();
    // The rows are laid out as third, first, second, so that the page's order differs from the
    // order in which the files were written.
    for (int k : {2, 0, 1}) {
        PlaylistItem it;
        it.path = mp3s[k];
        it.title = paths::stem(paths::name(mp3s[k]));
        list.push_back(it);
    }
    page->show_items();
    // Prints the local path of each parsed entry on a line of its own. The list's path arrives as
    // the first argument after the script.
    const QString script = QStringLiteral(
        "import sys, gi\n"
        "gi.require_version('TotemPlParser', '1.0')\n"
        "from gi.repository import TotemPlParser, Gio\n"
        "p = TotemPlParser.Parser()\n"
        "p.connect('entry-parsed', lambda parser, uri, meta: "
        "print(Gio.File.new_for_commandline_arg(uri).get_path()))\n"
        "p.parse(Gio.File.new_for_path(sys.argv[1]).get_uri(), False)\n");
    const QStringList expected = {mp3s[2], mp3s[0], mp3s[1]};
    for (const bool portable : {false, true}) {
        page->portable()->setChecked(portable);
        for (const auto& [filter, name] : {std::pair{kM3u8, "p.m3u8"}, std::pair{kM3u, "p.m3u"},
                                           std::pair{kPls, "p.pls"}, std::pair{kXspf, "p.xspf"}}) {
            answers.filter_to_pick = filter;
            // The lists are saved into lib/, beside the songs and one level above the one in sub/,
            // so entries point both into the same folder and below it.
            answers.save_to = songs.file(QStringLiteral("lib/") + QString::fromUtf8(name));
            page->save();
            QProcess t;
            t.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), script, answers.save_to});
            ASSERT_TRUE(t.waitForFinished(60000));
            // The text ends with a line break, and the empty part after it would count as a fourth
            // path if it were not skipped.
            EXPECT_EQ(QString::fromUtf8(t.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                      expected)
                << name << portable;
            // The command-line player gets M3U, M3U8 and PLS; XSPF is covered by the parser above.
            if (QString::fromUtf8(name).endsWith(QStringLiteral("xspf"))) continue;
            QProcess m;
            // Started in the folder of the list, so entries given relative to it lead to the
            // files.
            m.setWorkingDirectory(songs.file(QStringLiteral("lib")));
            m.start(mpg123, {"-t", "-v", "-@", answers.save_to});
            ASSERT_TRUE(m.waitForFinished(60000));
            const QString err = QString::fromUtf8(m.readAllStandardError());
            // Looks for the names one after another from the last hit on. A name out of order
            // gives -1 and fails, and the first three letters are enough to tell the songs apart.
            qsizetype at = 0;
            for (const QString& p : expected) {
                const qsizetype found = err.indexOf(paths::name(p).left(3), at);
                EXPECT_GE(found, at) << name << portable;
                at = std::max(at, found);
            }
            EXPECT_TRUE(err.contains("stream 3 of 3")) << name << portable;
        }
    }
}

// Paints a cell's background and no text: the picture a text's contrast is measured against.
class NoText : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base class fills in everything else first, so the cell is painted with its usual
    // background and only the text is gone.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.clear();
    }
};

// Takes the page fixture and adds a group of looks as parameter, so the looks are spread over
// several tests.
class PlaylistPageLooks : public PlaylistPageTest,
                          public ::testing::WithParamInterface<testsupport::LookGroup> {};

// The status marks, good and warning by meaning, stay readable on the table in each of the 16
// colour themes and 10 skins (one group of looks at a time).
TEST_P(PlaylistPageLooks, StatusMarksAreReadableInEveryLook) {
    // The page as the main window shows it: a skin paints its backdrop behind the page.
    app::MainWindow window(*win.services);
    // From here on `page` is the one inside the window, because the fixture's own page would be
    // painted without the window's backdrop.
    page = dynamic_cast<pages::PlaylistPage*>(window.page(QStringLiteral("playlists")));
    ASSERT_NE(page, nullptr);
    std::vector<PlaylistItem>& list = page->model()->items();
    list = items(QStringLiteral("ABC"));
    // Row 0 keeps the default state, row 1 was found again and row 2 is missing, so good and
    // warning marks are both measured.
    list[1].how = QString::fromUtf8(playlists::BY_JOURNAL);
    list[1].found = true;
    list[2].how = QString::fromUtf8(playlists::NOT_FOUND);
    list[2].found = false;
    page->show_items();
    window.show();
    window.show_page(QStringLiteral("playlists"));
    window.banner()->hide();
    NoText blank;
    // The look is global. It is remembered here and put back at the end so that later tests start
    // from the same one.
    const QString before = style::CURRENT();
    for (const QString& look : GetParam().looks) {
        SCOPED_TRACE(look.toStdString());
        app::apply_saved_theme(look);
        window.grab();  // the look's first paint settles the layout
        const QImage with = window.grab().toImage();
        // The two pictures differ only in the status column's text, so whatever differs between
        // them belongs to the letters. Passing null gives the column its normal delegate back,
        // which must happen before `blank` goes.
        page->table()->setItemDelegateForColumn(2, &blank);
        const QImage without = window.grab().toImage();
        page->table()->setItemDelegateForColumn(2, nullptr);
        for (int r = 0; r < 3; ++r) {
            const QRect cell = page->table()->visualRect(page->model()->index(r, 2));
            // The cell's place is given within the table's viewport while the pictures show the
            // whole window, so it is moved into window coordinates.
            const QRect area(page->table()->viewport()->mapTo(&window, cell.topLeft()),
                             cell.size());
            EXPECT_GE(testsupport::text_contrast(with, without, area), 4.5) << "row " << r;
        }
    }
    app::apply_saved_theme(before);
}

INSTANTIATE_TEST_SUITE_P(Looks, PlaylistPageLooks, ::testing::ValuesIn(testsupport::look_groups()),
                         testsupport::look_group_name);

// Song names of 61 to 63 characters in several scripts read whole at the main window's size
// (the status takes only the room it needs), and hovering a song shows its name; with short
// names the song still takes the room to spare.
TEST_F(PlaylistPageTest, LongSongNamesReadWholeAndHoverShowsThem) {
    app::MainWindow window(*win.services);
    page = dynamic_cast<pages::PlaylistPage*>(window.page(QStringLiteral("playlists")));
    ASSERT_NE(page, nullptr);
    const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("Marlo Quennel & The Harbour Lights"),
         QStringLiteral("Glass Harbour (Live) [SC]")},
        {QStringLiteral("Вера Ланская и Хор"),
         QStringLiteral("Миллион огней над тихой рекой [караоке] 2")},
        {QStringLiteral("Δέσποινα Μόρου & Η Ορχήστρα"),
         QStringLiteral("Όταν ο δρόμος γίνεται χρυσός ξανά")},
    };
    std::vector<PlaylistItem>& list = page->model()->items();
    list.clear();
    for (const auto& [artist, title] : names) {
        const QString shown = artist + QStringLiteral(" - ") + title;
        // Guards the test data: a name edited to another length would no longer test what is meant
        // here.
        ASSERT_GE(shown.size(), 61) << shown.toStdString();
        ASSERT_LE(shown.size(), 63) << shown.toStdString();
        PlaylistItem it;
        it.path = lib("lib/") + shown + QStringLiteral(".mp3");
        it.artist = artist;
        it.title = title;
        list.push_back(it);
    }
    page->show_items();
    window.show();
    window.resize(1180, 760);
    window.show_page(QStringLiteral("playlists"));
    QCoreApplication::processEvents();
    QTableView* table = page->table();
    // Size hints for columns are public only through the base class, hence the second name for the
    // same table.
    const QAbstractItemView& view = *table;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return table->columnWidth(0) >= view.sizeHintForColumn(0); }, 5000))
        << table->columnWidth(0) << " of " << view.sizeHintForColumn(0);
    // Collects texts that do not fit their place; an empty list means that everything on the page
    // can be read whole.
    const QStringList faults = testsupport::fit_faults(page);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    for (int r = 0; r < int(names.size()); ++r)
        EXPECT_EQ(
            page->model()->index(r, 0).data(Qt::ToolTipRole).toString(),
            names[std::size_t(r)].first + QStringLiteral(" - ") + names[std::size_t(r)].second);

    // Short names: the status keeps the width of its text or header, the song takes the rest.
    list.clear();
    for (const char* shown : {"Ana - Tide", "Вера - Ночь", "星野 - 海"}) {
        PlaylistItem it;
        it.path = lib("lib/") + QString::fromUtf8(shown) + QStringLiteral(".mp3");
        const QStringList parts = QString::fromUtf8(shown).split(QStringLiteral(" - "));
        it.artist = parts[0];
        it.title = parts[1];
        list.push_back(it);
    }
    page->show_items();
    // The width to expect is the larger of what the texts and the header need, so neither is cut
    // off.
    const int status =
        std::max(view.sizeHintForColumn(2), table->horizontalHeader()->sectionSizeHint(2));
    // The columns may be set in later events, so the width is waited for and not read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->columnWidth(2) == status; }, 5000))
        << table->columnWidth(2) << " for a status of " << status;
    EXPECT_EQ(table->columnWidth(0) + table->columnWidth(1) + table->columnWidth(2),
              table->viewport()->width());
    // The song column gets more than twice what its longest text needs, so the spare room really
    // went there.
    EXPECT_GT(table->columnWidth(0), 2 * view.sizeHintForColumn(0));
    EXPECT_EQ(page->model()->index(1, 0).data(Qt::ToolTipRole).toString(),
              QString::fromUtf8("Вера - Ночь"));
}

// Playlists from elsewhere: a song on another computer of the network is never opened and counts
// as missing, markup in titles stays text, and a playlist of 100,000 songs opens without holding up
// the page.
TEST_F(PlaylistPageTest, OddPlaylistsOpenAsPlainMissingSongs) {
    // The address names the host nas, which holds no library folder, and the title carries tags
    // and an escaped sign that must come through letter for letter.
    const QString odd = songs.write(
        QStringLiteral("lists/Odd.m3u8"),
        "#EXTM3U\n#EXTINF:-1,<b>Loud</b> &amp; <i>clear</i>\nfile://nas/share/Loud.mp3\n" +
            lib("lib/Bo - Lamp.mp3").toUtf8() + "\n");
    page->load(odd);
    wait_open();
    ASSERT_EQ(page->playlist().size(), 2u);
    EXPECT_EQ(page->playlist()[0].found, false);
    EXPECT_EQ(page->model()->index(0, 0).data().toString(),
              QStringLiteral("<b>Loud</b> &amp; <i>clear</i>"));
    EXPECT_EQ(page->playlist()[1].found, true);
    // Names from a file can end up in these labels. As plain text, tags in them are shown and not
    // acted on.
    EXPECT_EQ(page->panel()->detail()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page->info()->textFormat(), Qt::PlainText);

    QByteArray many = "#EXTM3U\n";
    // The same existing song on each line keeps the test folder small while the page still gets
    // 100,000 rows.
    for (int i = 0; i < 100000; ++i) many += lib("lib/Bo - Lamp.mp3").toUtf8() + "\n";
    const QString big = songs.write(QStringLiteral("lists/Big.m3u8"), many);
    page->load(big);
    // Checked right after load(): the job must still be at work, or the count of ticks below would
    // prove nothing.
    ASSERT_TRUE(page->opening());
    int ticks = 0;  // the UI thread keeps turning while the job works
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The condition is tried again between rounds of events. A load that blocked the page
            // would be over by the first look and leave the count at 1.
            ++ticks;
            return !page->opening();
        },
        60000));
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(page->model()->rowCount(), 100000);
    EXPECT_EQ(page->info()->text(), QStringLiteral("100,000 songs from Big.m3u8."));
}

}  // namespace
