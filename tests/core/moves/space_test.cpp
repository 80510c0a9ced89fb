#include "core/moves/space.h"

#include <QFile>

#include <cstdlib>
#include <map>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/library/scanner.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "support/tempdir.h"
#include "support/test_library.h"

namespace {

using testsupport::FileRow;
using testsupport::TestLibrary;
constexpr paths::Style WIN = paths::Style::Windows;

FileRow row(const QString& path, std::int64_t size, const QString& root,
            const QString& status = QStringLiteral("ok")) {
    FileRow r;
    r.path = path;
    r.size = size;
    r.root = root;
    r.status = status;
    return r;
}

config::Json folders(std::initializer_list<const char*> list) {
    config::Json s = config::DEFAULTS();
    s["library_folders"] = config::Json::array();
    for (const char* f : list) s["library_folders"].push_back(f);
    return s;
}

// Volumes by drive text; a folder on no listed drive cannot be asked.
space::VolumeQuery volumes(std::map<QString, space::Volume> by_drive) {
    return [by_drive](const QString& folder) -> std::optional<space::Volume> {
        for (const auto& [prefix, v] : by_drive)
            if (folder.startsWith(prefix, Qt::CaseInsensitive)) return v;
        return std::nullopt;
    };
}

TEST(SpaceReport, TalliesFollowTheLibraryFolderHoweverItsRowsSpellIt) {
    TestLibrary lib;
    lib.add_files({
        row(QStringLiteral("G:\\DJ Music\\Karaoke\\A.mp3"), 100, QStringLiteral("G:\\DJ Music")),
        row(QStringLiteral("G:\\DJ Music\\Karaoke\\deep\\B.CDG"), 50,
            QStringLiteral("G:\\DJ Music\\")),
        row(QStringLiteral("g:\\dj music\\loose.mp3"), 7, QStringLiteral("g:\\dj music"),
            QStringLiteral("broken")),
        row(QStringLiteral("G:\\DJ Music\\Pop\\noext"), 3, QStringLiteral("G:\\DJ Music")),
        row(QStringLiteral("H:\\Old\\x.mp3"), 20,
            QStringLiteral("H:\\Old")),                      // not a library folder
        row(QStringLiteral("H:\\stray.mp3"), 5, QString()),  // no root
        // Its root only begins its path as text: it lies in no top folder of it.
        row(QStringLiteral("G:\\DJ Music 2\\y.mp3"), 1, QStringLiteral("G:\\DJ Music")),
    });
    const space::Report r =
        space::report(lib.con(), folders({"G:/DJ Music", "g:\\DJ MUSIC\\", "K:\\Gone"}), {}, WIN,
                      volumes({{QStringLiteral("G:"), {1000, 400}}}));

    EXPECT_EQ(r.total, 186);
    EXPECT_EQ(r.roots, (std::vector<space::RootUse>{{QStringLiteral("G:/DJ Music"), 161, 5},
                                                    {QStringLiteral("g:\\DJ MUSIC\\"), 161, 5},
                                                    {QStringLiteral("K:\\Gone"), 0, 0}}));
    EXPECT_EQ(r.ext, (std::vector<std::pair<QString, std::int64_t>>{{QStringLiteral(".mp3"), 133},
                                                                    {QStringLiteral(".cdg"), 50},
                                                                    {QStringLiteral("?"), 3}}));
    EXPECT_EQ(
        r.folders,
        (std::vector<space::FolderUse>{
            {QStringLiteral("DJ Music\\Karaoke"), 100, QStringLiteral("G:\\DJ Music\\Karaoke")},
            {QStringLiteral("DJ Music\\Karaoke"), 50, QStringLiteral("G:\\DJ Music\\Karaoke")},
            {QStringLiteral("Old\\(loose in the main folder)"), 20, QStringLiteral("H:\\Old")},
            {QStringLiteral("dj music\\(loose in the main folder)"), 7,
             QStringLiteral("g:\\dj music")},
            {QStringLiteral("DJ Music\\Pop"), 3, QStringLiteral("G:\\DJ Music\\Pop")}}));
    EXPECT_EQ(r.broken, (space::Tally{7, 1}));
    EXPECT_EQ(r.extra, (space::Tally{0, 0}));
    EXPECT_EQ(r.quarantine, (space::Tally{0, 0}));
    // Listed twice, one volume; the missing drive gives nothing.
    EXPECT_EQ(r.drives, (std::vector<space::Drive>{{QStringLiteral("G:"), 1000, 600, 400}}));
}

TEST(SpaceReport, EmptyIndexAndNoFolders) {
    TestLibrary lib;
    const space::Report none = space::report(lib.con(), folders({}), {}, WIN, volumes({}));
    EXPECT_EQ(none.total, 0);
    EXPECT_TRUE(none.roots.empty() && none.ext.empty() && none.folders.empty() &&
                none.drives.empty());
    const space::Report one =
        space::report(lib.con(), folders({"D:\\K", "E:\\"}), {}, WIN, volumes({}));
    EXPECT_EQ(one.roots, (std::vector<space::RootUse>{{QStringLiteral("D:\\K"), 0, 0},
                                                      {QStringLiteral("E:\\"), 0, 0}}));
}

TEST(SpaceReport, WholeDriveLabelsShareLabelsAndTheTopFifteen) {
    TestLibrary lib;
    std::vector<FileRow> rows;
    rows.push_back(row(QStringLiteral("E:\\Karaoke\\a.mp3"), 1000, QStringLiteral("E:\\")));
    for (int i = 0; i < 20; ++i)
        rows.push_back(row(QStringLiteral("D:\\K\\F%1\\a.mp3").arg(i), i < 10 ? 5 : 9,
                           QStringLiteral("D:\\K")));
    lib.add_files(rows);
    const space::Report r =
        space::report(lib.con(), folders({"E:\\", "D:\\K", "\\\\srv\\share\\K"}), {}, WIN,
                      volumes({{QStringLiteral("E:"), {10, 5}},
                               {QStringLiteral("D:"), {10, 5}},  // same numbers, another drive
                               {QStringLiteral("\\\\srv"), {30, 1}}}));
    ASSERT_EQ(r.folders.size(), 15u);
    EXPECT_EQ(r.folders[0],
              (space::FolderUse{QStringLiteral("\\Karaoke"), 1000, QStringLiteral("E:\\Karaoke")}));
    EXPECT_EQ(r.folders[1].label, QStringLiteral("K\\F10"));
    EXPECT_EQ(r.folders[10].label, QStringLiteral("K\\F19"));
    EXPECT_EQ(r.folders[11].label, QStringLiteral("K\\F0"));  // equal sizes: first seen first
    EXPECT_EQ(r.folders[14].label, QStringLiteral("K\\F3"));
    EXPECT_EQ(r.drives, (std::vector<space::Drive>{{QStringLiteral("E:"), 10, 5, 5},
                                                   {QStringLiteral("D:"), 10, 5, 5},
                                                   {QStringLiteral("\\\\srv\\share"), 30, 29, 1}}));
}

TEST(SpaceReport, ByRootSkipsEmptyKeys) {
    const std::vector<std::pair<QString, std::int64_t>> table = {
        {QString(), 100},
        {QStringLiteral("D:\\a\\..\\K"), 1},
        {QStringLiteral("d:/k//"), 2},
        {QStringLiteral("D:\\Kx"), 4}};
    EXPECT_EQ(space::by_root(table, QStringLiteral("D:\\K"), WIN), 3);
    EXPECT_EQ(space::by_root(table, QString(), WIN), 0);
}

#ifndef _WIN32  // links are made with the POSIX calls
// A song reached under more paths (a link, a hard link) takes its room once: the report never
// shows room that moving one of its paths could not free.
TEST(SpaceReport, AFileUnderSeveralPathsTakesItsRoomOnce) {
    TestLibrary lib;
    const QString root = lib.dir().file(QStringLiteral("K"));
    const QString song =
        lib.dir().write(QStringLiteral("K/A/Artist - Song.mp3"), QByteArray(5000, 'a'));
    lib.dir().write(QStringLiteral("K/B/Other - Song.mp3"), QByteArray(3000, 'b'));
    ASSERT_EQ(::link(song.toUtf8().constData(),
                     lib.dir().file(QStringLiteral("K/B/Hard.mp3")).toUtf8().constData()),
              0);
    ASSERT_EQ(::symlink("../A/Artist - Song.mp3",
                        lib.dir().file(QStringLiteral("K/B/Link.mp3")).toUtf8().constData()),
              0);
    scanner::scan(lib.con(), {root});
    const space::Report r = space::report(lib.con(), folders({root.toUtf8().constData()}), {},
                                          paths::Style::Posix, volumes({}));
    EXPECT_EQ(r.total, 8000);
    ASSERT_EQ(r.roots.size(), 1u);
    EXPECT_EQ(r.roots[0].bytes, 8000);
    EXPECT_EQ(r.roots[0].files, 2);
    std::int64_t folders_total = 0;
    for (const space::FolderUse& f : r.folders) folders_total += f.bytes;
    EXPECT_EQ(folders_total, 8000);
}
#endif

// A drive is listed once, by the volume's identity: its free bytes may differ between two
// questions (a move or a copy under way), and two drives may well show the same numbers.
TEST(SpaceReport, EachVolumeIsListedOnceByItsIdentity) {
    TestLibrary lib;
    int asked = 0;
    const space::VolumeQuery moving = [&](const QString& folder) -> std::optional<space::Volume> {
        ++asked;
        if (folder.startsWith(QStringLiteral("/mnt/two"))) return space::Volume{500, 100, 9};
        return space::Volume{1000, 400 - asked, 7};  // free shrinks while the report asks
    };
    const space::Report r = space::report(
        lib.con(), folders({"/srv/karaoke", "/srv/music", "/mnt/two/k", "/srv/videos"}), {},
        paths::Style::Posix, moving);
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(r.drives, (std::vector<space::Drive>{{QStringLiteral("/srv/karaoke"), 1000, 601, 399},
                                                   {QStringLiteral("/mnt/two/k"), 500, 400, 100}}));

    // Equal numbers on two volumes: two drives.
    const space::Report twins =
        space::report(lib.con(), folders({"/a", "/b"}), {}, paths::Style::Posix,
                      [](const QString& folder) -> std::optional<space::Volume> {
                          return space::Volume{1000, 250, folder == QStringLiteral("/a") ? 1u : 2u};
                      });
    EXPECT_EQ(twins.drives, (std::vector<space::Drive>{{QStringLiteral("/a"), 1000, 750, 250},
                                                       {QStringLiteral("/b"), 1000, 750, 250}}));
}

// The free bytes shown are those this user can fill: the same the system's own free-space
// figure and a sync onto the drive go by, not the blocks the system keeps back. The volume's
// identity is the one its files carry.
TEST(SpaceVolume, FreeBytesAreTheOnesTheUserCanFill) {
    testsupport::TempDir dir;
    const std::optional<space::Volume> v = space::volume_of(dir.path());
    ASSERT_TRUE(v);
    std::int64_t user_free = 0;
    ASSERT_EQ(platform::free_space(dir.path(), user_free), 0);
    // Other programs write meanwhile: a little leeway, far less than a volume's reserve.
    constexpr std::int64_t kLeeway = std::int64_t{256} << 20;
    EXPECT_LE(std::abs(v->free - user_free), kLeeway) << v->free << " vs " << user_free;
    EXPECT_GT(v->total, 0);
    EXPECT_LE(v->free, v->total);
#ifndef _WIN32
    platform::FileId id;
    ASSERT_EQ(platform::file_identity(dir.path(), id), 0);
    EXPECT_EQ(v->id, id.volume);
#endif
    EXPECT_FALSE(space::volume_of(dir.file(QStringLiteral("missing/folder"))));
}

TEST(SpaceReport, ExtraCopiesArePricedFromTheIndex) {
    TestLibrary lib;
    const QString a = lib.dir().write(QStringLiteral("K/A/s.mp3"), "12345");
    const QString b = lib.dir().write(QStringLiteral("K/B/s.mp3"), "12345");
    lib.add_files({row(a, 5, lib.dir().file(QStringLiteral("K"))),
                   row(b, 5, lib.dir().file(QStringLiteral("K")))});
    auto groups = std::make_shared<std::vector<dupes::Group>>();
    groups->push_back({{{a}, {b}, {lib.dir().file(QStringLiteral("K/C/gone.mp3"))}}, 5, {}});
    config::Json s = config::DEFAULTS();
    s["library_folders"] = config::Json::array({lib.dir().file(QStringLiteral("K")).toStdString()});
    const space::Report r = space::report(lib.con(), s, groups);
    // One copy stays; the other and the unindexed one are listed, the latter at 0 bytes.
    EXPECT_EQ(r.extra.second, 2);
    EXPECT_EQ(r.extra.first, 5);
    EXPECT_EQ(space::report(lib.con(), s, std::make_shared<std::vector<dupes::Group>>()).extra,
              (space::Tally{0, 0}));
}

}  // namespace
