/*
 * Checks the path functions against tables of literal inputs and expected results, under both
 * Windows and POSIX rules. The style is an argument of the calls that depend on it, so one run
 * covers both sets of rules whatever system it runs on. Rows hold plain C strings, which q() turns
 * into QStrings just before each call, and a failing table row prints its input. Some tables lean
 * on each other: what is_normal accepts must also pass through normalize unchanged.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include "support/qt_print.h"

namespace {

using paths::Style;
constexpr Style W = Style::Windows;
constexpr Style P = Style::Posix;

// Decodes as UTF-8, which the rows with accented letters rely on. An empty literal gives an empty
// QString, and Qt's == treats that as equal to a null QString().
QString q(const char* text) { return QString::fromUtf8(text); }

// One row of the normalize and tidy tables. The doubled backslashes are C++ escapes: "D:\\a" is
// the four characters D, colon, backslash, a.
struct Case {
    Style style;
    const char* in;
    const char* out;
};

// A ".." cancels the folder before it. With none left, a rooted path drops it and a relative path
// keeps it: "D:\a\..\..\b" becomes "D:\b", but "a\..\..\b" becomes "..\b". A trailing separator
// goes unless it is the root itself, and a bare "D:" gains none, because "D:" and "D:\" are
// different places on Windows. In POSIX style exactly two leading slashes stay two, while three
// shrink to one.
TEST(Paths, NormalizeTidiesSeparatorsDotsAndRoots) {
    const Case cases[] = {
        {W, "G:/DJ Music", "G:\\DJ Music"},
        {W, "g:\\dj music\\", "g:\\dj music"},
        {W, "H:\\Karaoke\\Pop\\..", "H:\\Karaoke"},
        {W, "D:\\\\a//b/./c\\", "D:\\a\\b\\c"},
        {W, "D:\\a\\..\\..\\b", "D:\\b"},  // never above the drive root
        {W, "D:\\", "D:\\"},
        {W, "D:/", "D:\\"},
        {W, "D:", "D:"},
        {W, "\\\\server\\share\\..\\x", "\\\\server\\share\\x"},  // never above the share root
        {W, "//server/share/Songs//", "\\\\server\\share\\Songs"},
        {W, "\\\\server\\share\\", "\\\\server\\share\\"},
        {W, "\\\\server\\share", "\\\\server\\share"},
        {W, "..\\..\\a", "..\\..\\a"},  // a relative path keeps its leading ".."
        {W, "a\\..\\..\\b", "..\\b"},
        {W, ".", "."},
        {W, "a\\.", "a"},
        {W, "", ""},
        {W, "D:\\Über\\Ça", "D:\\Über\\Ça"},  // letter case is kept
        {P, "/a//b/./c/", "/a/b/c"},
        {P, "/../a", "/a"},
        {P, "a/../../b", "../b"},
        {P, "a\\b", "a\\b"},  // a backslash is a letter in POSIX names
        {P, "//a//b/", "//a/b"},
        {P, "///a", "/a"},
        {P, "/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths::normalize(q(c.in), c.style), q(c.out)) << c.in;
        // A path said to be in tidy form comes back from the tidying unchanged.
        if (paths::is_normal(q(c.in), c.style)) {
            // The implication runs one way only. "D:\" also comes back unchanged, yet is_normal
            // answers false for it.
            EXPECT_EQ(q(c.in), q(c.out)) << c.in;
        }
    }
}

// An empty path is where this differs from normalize: tidy gives ".", normalize gives "". Roots
// keep their separator here too.
TEST(Paths, TidyWritesPathsTheWayTheSystemDoes) {
    const Case cases[] = {
        {W, "", "."},
        {W, "song.mp3", "song.mp3"},
        {W, "D:/Karaoke//Pop\\song.mp3", "D:\\Karaoke\\Pop\\song.mp3"},
        {W, "D:\\Karaoke\\", "D:\\Karaoke"},
        {W, "D:\\", "D:\\"},
        {W, "D:/", "D:\\"},
        {W, "D:\\a\\.\\b\\..\\c.mp3", "D:\\a\\c.mp3"},
        {W, "D:\\..\\x", "D:\\x"},
        {W, "..\\..\\x", "..\\..\\x"},
        {W, "\\\\server\\share\\Songs\\", "\\\\server\\share\\Songs"},
        {W, "\\", "\\"},
        {P, "", "."},
        {P, "/home/dj//songs/", "/home/dj/songs"},
    };
    for (const Case& c : cases) EXPECT_EQ(paths::tidy(q(c.in), c.style), q(c.out)) << c.in;
}

// True is a promise that normalize would change nothing; false promises nothing. "/" and "D:\" are
// refused although normalize leaves both alone, so code may skip the tidying on true but must not
// take false to mean untidy. Dots count only when they make up a whole part: "/a..b/x" is
// accepted, "/a/../b" is not.
TEST(Paths, IsNormalOnlyForPlainlyTidyPaths) {
    const struct {
        Style style;
        const char* path;
        bool normal;
    } cases[] = {
        {P, "/a/b c/.hidden", true}, {P, "/a..b/x", true},     {P, "/", false},
        {P, "//a/b", false},         {P, "/a//b", false},      {P, "/a/b/", false},
        {P, "/a/./b", false},        {P, "/a/../b", false},    {P, "a/b", false},
        {W, "D:\\a\\b", true},       {W, "\\a", true},         {W, "D:\\a/b", false},
        {W, "D:\\", false},          {W, "D:a", false},        {W, "\\\\srv\\share\\x", false},
        {W, "D:\\a\\..\\b", false},  {W, "D:\\a\\b\\", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::is_normal(q(c.path), c.style), c.normal) << c.path;
        // Just the accepted rows are compared with normalize, since a refused path may or may not
        // change.
        if (c.normal) {
            EXPECT_EQ(paths::normalize(q(c.path), c.style), q(c.path)) << c.path;
        }
    }
}

// The split falls at the last separator and nothing is tidied first. So "D:\a\" has an empty name
// and the parent "D:\a", and "G:/DJ Music" has the parent "G:/" with its slash as written. A share
// such as "\\server\share" plays the part of the drive. POSIX style knows no drives, which makes
// "C:\x" a single name with no parent.
TEST(Paths, DriveParentAndName) {
    struct Row {
        Style style;
        const char* path;
        const char* drive;
        const char* parent;
        const char* name;
    };
    const Row rows[] = {
        {W, "D:\\a\\b.mp3", "D:", "D:\\a", "b.mp3"},
        {W, "D:\\a\\", "D:", "D:\\a", ""},
        {W, "D:\\", "D:", "D:\\", ""},  // the parent of a root is the root
        {W, "G:/DJ Music", "G:", "G:/", "DJ Music"},
        {W, "\\\\server\\share\\x\\y.cdg", "\\\\server\\share", "\\\\server\\share\\x", "y.cdg"},
        {W, "\\\\server\\share\\", "\\\\server\\share", "\\\\server\\share\\", ""},
        {W, "\\\\server", "\\\\server", "\\\\server", ""},
        {W, "a.mp3", "", "", "a.mp3"},
        {P, "/music/a b.mp3", "", "/music", "a b.mp3"},
        {P, "/", "", "/", ""},
        {P, "C:\\x", "", "", "C:\\x"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(paths::drive(q(r.path), r.style), q(r.drive)) << r.path;
        EXPECT_EQ(paths::parent(q(r.path), r.style), q(r.parent)) << r.path;
        EXPECT_EQ(paths::name(q(r.path), r.style), q(r.name)) << r.path;
    }
}

TEST(Paths, IsAbsolute) {
    EXPECT_TRUE(paths::is_absolute(q("D:\\x"), W));
    EXPECT_TRUE(paths::is_absolute(q("D:/x"), W));
    EXPECT_TRUE(paths::is_absolute(q("\\\\server\\share\\x"), W));
    EXPECT_TRUE(paths::is_absolute(q("\\\\server\\share"), W));
    // A leading separator is enough, even with no drive named. "D:x" is the opposite case: it
    // names a drive but starts from that drive's current folder, so it is not absolute.
    EXPECT_TRUE(paths::is_absolute(q("\\x"), W));
    EXPECT_FALSE(paths::is_absolute(q("D:x"), W));
    EXPECT_FALSE(paths::is_absolute(q("x\\y"), W));
    EXPECT_TRUE(paths::is_absolute(q("/x"), P));
    EXPECT_FALSE(paths::is_absolute(q("D:\\x"), P));
}

// Joining works on the text and tidies nothing, so "D:\a/" and "b" give "D:\a/b" with the mixed
// separators kept. "D:" and "x" give "D:x" with no separator put in, since "D:\x" would be another
// place. Drive letters match in either case, and the second path's spelling wins: "D:\a" and "d:b"
// give "d:\a\b".
TEST(Paths, Join) {
    const struct {
        Style style;
        const char* a;
        const char* b;
        const char* out;
    } rows[] = {
        {W, "D:\\a", "b", "D:\\a\\b"},
        {W, "D:\\a\\", "b", "D:\\a\\b"},
        {W, "D:\\a/", "b", "D:\\a/b"},
        {W, "D:\\a", "E:b", "E:b"},    // another drive drops the first path
        {W, "D:\\a", "\\b", "D:\\b"},  // a root keeps the drive
        {W, "D:\\a", "d:b", "d:\\a\\b"},
        {W, "D:\\a", "F:\\z", "F:\\z"},
        {W, "\\\\s\\sh", "x", "\\\\s\\sh\\x"},
        {W, "D:", "x", "D:x"},
        {W, "", "x", "x"},
        {P, "/a", "b", "/a/b"},
        {P, "/a/", "b", "/a/b"},
        {P, "/a", "/b", "/b"},
        {P, "", "b", "b"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(paths::join(q(r.a), q(r.b), r.style), q(r.out)) << r.a << " + " << r.b;
    }
}

// The last dot splits the name, but leading dots belong to the stem: ".hidden" has no extension,
// while "..a.zip" splits before "zip". An extension includes its dot and can be the dot alone, as
// for "a.". In each row, stem and extension put together give the name again.
TEST(Paths, StemAndExtension) {
    const struct {
        const char* name;
        const char* stem;
        const char* ext;
    } rows[] = {
        {"a.b.mp3", "a.b", ".mp3"},
        {"Song.MP3", "Song", ".MP3"},
        {".hidden", ".hidden", ""},
        {"..a", "..a", ""},
        {"a.", "a", "."},
        {"noext", "noext", ""},
        {"", "", ""},
        {"x.tar.gz", "x.tar", ".gz"},
        {"..a.zip", "..a", ".zip"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(paths::stem(q(r.name)), q(r.stem)) << r.name;
        EXPECT_EQ(paths::extension(q(r.name)), q(r.ext)) << r.name;
    }
    // A dot in a folder name is not an extension.
    EXPECT_EQ(paths::extension(q("/music/v1.0/readme")), QString());
}

TEST(Paths, FoldSameAndIsUnder) {
    // Windows folding unifies the separators and lowers letters beyond ASCII as well, here Ä.
    // POSIX folding leaves this path as it is.
    EXPECT_EQ(paths::fold(q("G:/DJ Music/Ä"), W), q("g:\\dj music\\ä"));
    EXPECT_EQ(paths::fold(q("/Music/A"), P), q("/Music/A"));

    // The comparison ignores a trailing separator and resolves "..", so callers need not tidy
    // either path first. Letter case counts in POSIX style only.
    EXPECT_TRUE(paths::same(q("G:/DJ Music/"), q("g:\\dj music"), W));
    EXPECT_TRUE(paths::same(q("D:\\a\\b\\..\\c"), q("d:\\A\\C"), W));
    EXPECT_FALSE(paths::same(q("/Music"), q("/music"), P));
    EXPECT_TRUE(paths::same(q("/music/"), q("/music"), P));

    // A folder counts as being under itself, with or without a trailing separator. The match must
    // end at a separator, or "/musical" would pass as part of "/music". An empty folder holds
    // nothing, not even "/a.mp3", whereas the root "/" holds it.
    const struct {
        Style style;
        const char* path;
        const char* folder;
        bool under;
    } rows[] = {
        {W, "D:\\Karaoke\\Pop\\a.mp3", "d:\\karaoke", true},
        {W, "D:\\Karaoke", "D:\\Karaoke\\", true},
        {W, "D:\\Karaoke Extra\\a.mp3", "D:\\Karaoke", false},  // a longer name is not inside
        {W, "D:\\a.mp3", "D:\\", true},
        {W, "E:\\a.mp3", "D:\\", false},
        {W, "\\\\nas\\songs\\x\\a.cdg", "//NAS/Songs", true},
        {W, "D:\\Karaoke", "D:\\Karaoke\\Pop", false},
        {P, "/music/pop/a.mp3", "/music", true},
        {P, "/Music/pop/a.mp3", "/music", false},
        {P, "/musical/a.mp3", "/music", false},
        {P, "/a.mp3", "/", true},
        {P, "/a.mp3", "", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(paths::is_under(q(r.path), q(r.folder), r.style), r.under)
            << r.path << " in " << r.folder;
    }
}

// The second argument is the folder to start from. Shared leading parts drop out, each part left
// in the start folder becomes a "..", and the rest of the path follows: from "/music/rock" to
// "/music/pop/a.mp3" that is one ".." for "rock", then "pop/a.mp3".
TEST(Paths, Relative) {
    EXPECT_EQ(paths::relative(q("D:\\a\\b\\c.mp3"), q("D:\\a"), W), q("b\\c.mp3"));
    EXPECT_EQ(paths::relative(q("D:\\a"), q("D:\\a\\b\\c"), W), q("..\\.."));
    EXPECT_EQ(paths::relative(q("d:\\A\\x"), q("D:\\a\\y"), W), q("..\\x"));
    EXPECT_EQ(paths::relative(q("D:\\a"), q("D:\\a\\"), W), q("."));
    // No relative path leads from one drive or share to another, and an empty string says so. The
    // same folder gives "." instead, so the two results can be told apart.
    EXPECT_EQ(paths::relative(q("E:\\a"), q("D:\\a"), W), QString());
    EXPECT_EQ(paths::relative(q("\\\\nas\\songs\\a"), q("\\\\nas\\other"), W), QString());
    EXPECT_EQ(paths::relative(q("/music/pop/a.mp3"), q("/music/rock"), P), q("../pop/a.mp3"));
    EXPECT_EQ(paths::relative(q("/Music/a"), q("/music"), P), q("../Music/a"));
}

TEST(Paths, AbsoluteAndNative) {
    // A relative path is resolved against the process's current folder, so that expectation has to
    // be built while the test runs.
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(paths::absolute(q("a/../b"), P), cwd + q("/b"));
    EXPECT_EQ(paths::absolute(q("/x/./y/"), P), q("/x/y"));
    EXPECT_EQ(paths::absolute(q("D:/x/../y"), W), q("D:\\y"));
    EXPECT_EQ(paths::absolute(q("E:x"), W), q("E:\\x"));  // another drive than the current one
    EXPECT_EQ(paths::absolute(q("\\\\nas\\songs\\.\\a"), W), q("\\\\nas\\songs\\a"));

    EXPECT_EQ(paths::native(q("D:/a/b"), W), q("D:\\a\\b"));
    // In POSIX style a backslash is part of a name, and converting it would point to another file.
    EXPECT_EQ(paths::native(q("/a\\b"), P), q("/a\\b"));
    EXPECT_EQ(paths::separator(W), QLatin1Char('\\'));
    EXPECT_TRUE(paths::is_separator(QLatin1Char('/'), W));
    EXPECT_FALSE(paths::is_separator(QLatin1Char('\\'), P));
}

}  // namespace
