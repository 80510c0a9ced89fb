/*
 * Checks the decisions a library scan makes about names, paths and stored rows, and the folder
 * walk that feeds it. The ScannerRules cases need no disk: they pass literal paths and, where
 * letter case or separators matter, an explicit path style. The WalkTest cases build real folders
 * in a temporary directory, inject listing errors where needed and take steps from a scanner::Walk
 * until next() returns false. Whole-tree cases go through walk_all, which walks the same tree with
 * and without threads and demands equal results, so an expectation on its return value holds for
 * both ways of walking. Injected errors live outside the fixture and are cleared after each walk
 * test.
 */
#include "core/library/scanner.h"
#include "core/library/scanner/known.h"
#include "core/library/scanner/run.h"

#include <any>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "core/base/fsops.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

namespace {

using paths::Style;
using testsupport::TempDir;

// Passing the style in, instead of taking the platform's own, lets the Windows rules be tested on
// a POSIX machine and the other way round.
const Style W = Style::Windows;
const Style P = Style::Posix;

// ---- pure parts ----------------------------------------------------------------------------

TEST(ScannerRules, ExtensionFromLastDotIgnoringLeadingDots) {
    // Leading dots are stripped before the last dot is looked for: "..a.mp3" becomes "a.mp3" and
    // gives ".mp3", while ".hidden" becomes "hidden" and has no extension. A name ending in a dot
    // gives "." and not an empty string, so the two cases stay distinct.
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {
        {"Song.MP4", ".mp4"}, {"a.b.Zip", ".zip"}, {"noext", ""},
        {".hidden", ""},      {"..a.mp3", ".mp3"}, {"...", ""},
        {"._x.mp3", ".mp3"},  {"Song.", "."},      {"Björk - Jóga.FLAC", ".flac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scanner::extension_of(QString::fromUtf8(c.name)), QLatin1String(c.ext)) << c.name;
    }
    // is_library_ext takes the extension with its dot.
    EXPECT_TRUE(scanner::is_library_ext(QStringLiteral(".kfn")));
    EXPECT_TRUE(scanner::is_library_ext(QStringLiteral(".mid")));
    EXPECT_FALSE(scanner::is_library_ext(QStringLiteral(".txt")));
    EXPECT_FALSE(scanner::is_library_ext(QStringLiteral(".MP3")));  // callers lower-case first
    // The length counts the dot, so "Song.MP3" gives 4 and chopping that many characters off the
    // end leaves "Song". Unlike is_library_ext this takes the whole name in any letter case. -1
    // covers both a name without an extension and one whose extension isn't a library one; a
    // trailing space makes ".mp3 " a different extension.
    const struct {
        const char* name;
        int length;
    } lengths[] = {{"Song.MP3", 4},   {"a.b.Mpeg", 5}, {"x.midi", 5}, {"cover.jpg", -1},
                   {"noext", -1},     {".mp3", -1},    {"..mp3", -1}, {"._x.mp3", 4},
                   {"Song.mp3 ", -1}, {"Ünï.FLAC", 5}};
    for (const auto& c : lengths) {
        EXPECT_EQ(scanner::library_ext_length(QString::fromUtf8(c.name)), c.length) << c.name;
    }
}

TEST(ScannerRules, QuarantineFolderBesideTheLibraryFolder) {
    // {root} stands for the last component of the library folder, and the result is placed in that
    // folder's parent.
    const QString def = QStringLiteral("{root} - Quarantine");
    EXPECT_EQ(scanner::quarantine_folder(QStringLiteral("D:\\Karaoke"), def, W),
              QStringLiteral("D:\\Karaoke - Quarantine"));
    // A trailing separator must not count as an empty last component, which would leave nothing to
    // put in for {root}.
    EXPECT_EQ(scanner::quarantine_folder(QStringLiteral("D:\\Karaoke\\"), def, W),
              QStringLiteral("D:\\Karaoke - Quarantine"));
    EXPECT_EQ(scanner::quarantine_folder(QStringLiteral("D:\\Music\\Karaoke"),
                                         QStringLiteral("Set aside ({root})"), W),
              QStringLiteral("D:\\Music\\Set aside (Karaoke)"));
    // A drive root has neither a name for {root} nor a parent to hold a sibling, so there is no
    // quarantine folder at all.
    EXPECT_EQ(scanner::quarantine_folder(QStringLiteral("D:\\"), def, W), std::nullopt);
    EXPECT_EQ(scanner::quarantine_folder(QStringLiteral("/srv/music/karaoke"), def, P),
              QStringLiteral("/srv/music/karaoke - Quarantine"));
}

TEST(ScannerRules, QuarantineNamesThatWouldHideALibraryFolderAreIgnored) {
    // One library lies inside the other, two levels down. That leaves D:\A\B as a folder that
    // belongs to neither list entry yet holds one of them.
    const QStringList libs = {QStringLiteral("D:\\A"), QStringLiteral("D:\\A\\B\\C")};
    // An empty name makes D:\A\B the "Quarantine" of D:\A\B\C: it holds C, so it is no
    // Quarantine; neither is the library folder itself ("{root}").
    for (const char* name : {"", "{root}", "..", "."}) {
        // Dropped names may leave the list short or empty; what counts is that no folder that does
        // come back is, or contains, a library. The walk skips quarantine folders with all they
        // hold, so such an entry would make that library vanish from the scan.
        const QStringList q = scanner::quarantine_folders(libs, QString::fromUtf8(name), W);
        for (const QString& f : q) {
            for (const QString& lib : libs) {
                EXPECT_FALSE(paths::is_under(lib, f, W)) << name << " hides " << lib.toStdString();
            }
        }
    }
    // An ordinary name gives one folder per library, in the order of the libraries.
    EXPECT_EQ(scanner::quarantine_folders(libs, QStringLiteral("{root} - Q"), W),
              (QStringList{QStringLiteral("D:\\A - Q"), QStringLiteral("D:\\A\\B\\C - Q")}));
}

// Two rules keep the walk out of a folder besides the leading dot. The " - Quarantine" ending is
// compared letter for letter, so "Pop - quarantine" is entered, and the bare name "Quarantine"
// lacks the " - " and is entered too. Configured folders are compared as whole paths under the
// path style, so on Windows "SET ASIDE (KARAOKE)" is still recognised.
TEST(ScannerRules, WhichSubfoldersTheWalkEnters) {
    scanner::WalkRules rules;
    rules.style = W;
    rules.skip = {QStringLiteral("D:\\Music\\Set aside (Karaoke)")};
    // The skip list in folded form is a separate argument and must describe the same folders as
    // rules.skip; here it is the one entry above in lower case.
    const QSet<QString> folded = {QStringLiteral("d:\\music\\set aside (karaoke)")};
    const struct {
        const char* name;
        bool enters;
    } cases[] = {
        {"Pop - Quarantine", false}, {"Pop - quarantine", true},     {".git", false},
        {"Quarantine", true},        {"SET ASIDE (KARAOKE)", false}, {"Set aside", true},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(scanner::enters(name, QStringLiteral("D:\\Music\\") + name, rules, folded),
                  c.enters)
            << c.name;
    }
}

TEST(ScannerRules, UnchangedMeansSameSizeTimeWithinAMillisecondAndOk) {
    scanner::Known k;
    k.size = 1000;
    // Seconds since the epoch as a double. At this size neighbouring doubles lie about 0.00000024
    // apart, so the offsets of half a millisecond and more used below survive the addition.
    k.mtime = 1600000000.25;
    k.ok = true;
    const bool mp3 = false;
    const bool zip = true;
    // The tolerance works in both directions: 0.0005 later and 0.0009 earlier still count as the
    // same time, 0.002 later doesn't. The size has no tolerance; one byte more is a change.
    EXPECT_TRUE(scanner::unchanged(k, 1000, k.mtime + 0.0005, false, mp3));
    EXPECT_TRUE(scanner::unchanged(k, 1000, k.mtime - 0.0009, false, mp3));
    EXPECT_FALSE(scanner::unchanged(k, 1000, k.mtime + 0.002, false, mp3));
    EXPECT_FALSE(scanner::unchanged(k, 1001, k.mtime, false, mp3));
    // The last two arguments are whether this scan is a deep one and whether the file is a zip.
    // Only a zip has a deep check to miss, so an mp3 stays unchanged in a deep scan though
    // has_deep_at was never set.
    EXPECT_TRUE(scanner::unchanged(k, 1000, k.mtime, true, mp3));
    EXPECT_TRUE(scanner::unchanged(k, 1000, k.mtime, false, zip));
    EXPECT_FALSE(scanner::unchanged(k, 1000, k.mtime, true, zip));  // deep, never deep-checked
    k.has_deep_at = true;
    EXPECT_TRUE(scanner::unchanged(k, 1000, k.mtime, true, zip));
    k.ok = false;  // "warn" and "broken" are checked again at every scan
    // same_file compares just size and time, so it still holds where unchanged, which also wants
    // an ok verdict, no longer does.
    EXPECT_TRUE(scanner::same_file(k, 1000, k.mtime));
    EXPECT_FALSE(scanner::unchanged(k, 1000, k.mtime, false, mp3));
}

// find looks a path up and gives null when it is unknown; key_for always gives a spelling and
// remembers a new one. Using key_for's answer as the key is what stops one Windows file from
// getting two rows when it is listed in two letter cases.
TEST(ScannerRules, WindowsPathsInAnyLetterCaseAreOneFile) {
    scanner::PathTable table(W);
    const QString stored = QStringLiteral("D:\\Karaoke\\Pop\\A - B.mp3");
    table.add_stored(stored, scanner::Known{});
    const scanner::Known* k = table.find(QStringLiteral("d:\\KARAOKE\\pop\\a - b.MP3"));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(table.path(*k), stored);
    // Forward slashes are folded along with letter case, and the stored spelling wins over the one
    // asked for.
    EXPECT_EQ(table.key_for(QStringLiteral("d:/karaoke/pop/a - b.mp3")), stored);
    // A new file keeps the first spelling listed in the run, whatever spelling comes later.
    EXPECT_EQ(table.key_for(QStringLiteral("d:\\karaoke\\New.mp3")),
              QStringLiteral("d:\\karaoke\\New.mp3"));
    EXPECT_EQ(table.key_for(QStringLiteral("D:\\Karaoke\\NEW.MP3")),
              QStringLiteral("d:\\karaoke\\New.mp3"));

    // Under POSIX rules the two spellings are two files, so key_for hands back the new one instead
    // of the stored one.
    scanner::PathTable posix(P);
    posix.add_stored(QStringLiteral("/music/A.mp3"), scanner::Known{});
    EXPECT_EQ(posix.find(QStringLiteral("/music/a.mp3")), nullptr);
    EXPECT_NE(posix.find(QStringLiteral("/music/A.mp3")), nullptr);
    EXPECT_EQ(posix.key_for(QStringLiteral("/music/a.mp3")), QStringLiteral("/music/a.mp3"));
}

// The table keeps its paths in blocks of UTF-8: a library's worth of paths, long ones and
// paths in other scripts, spread over many blocks, is found again path for path.
TEST(ScannerRules, ATableOfManyPathsFindsEachAndOnlyThose) {
    scanner::PathTable table(P);
    std::vector<QString> paths;
    // The folder number repeats every 97 paths and the run of x grows from 0 to 120 in steps of
    // 10, so many paths share long beginnings and their lengths vary. The non-ASCII letters make
    // the UTF-8 length differ from QString::size().
    for (int i = 0; i < 30000; ++i) {
        QString p = QStringLiteral("/music/Kar\u00e4oke/\u6b4c %1/").arg(i % 97) +
                    QString(i % 13 * 10, QLatin1Char('x')) + QStringLiteral("song %1.mp3").arg(i);
        scanner::Known k;
        // A distinct rowid per path shows below that a lookup returns the right entry and not just
        // some entry. Starting at 1 keeps the first one apart from a zero.
        k.rowid = i + 1;
        table.add_stored(p, k);
        paths.push_back(std::move(p));
    }
    // With its slash this path takes 70001 bytes, and it has to be stored and read back whole like
    // the others.
    paths.push_back(QStringLiteral("/") + QString(70000, QLatin1Char('y')));  // above a block
    table.add_stored(paths.back(), scanner::Known{});
    // Lookups start only after every path is in, so entries from the first blocks must have
    // survived all the later growth.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const scanner::Known* k = table.find(paths[i]);
        ASSERT_NE(k, nullptr) << i;
        EXPECT_EQ(table.path(*k), paths[i]);
        if (i < 30000) {
            EXPECT_EQ(k->rowid, std::int64_t(i) + 1);
        }
    }
    // Neither of these paths was added, so a close resemblance to stored ones must not produce a
    // match.
    EXPECT_EQ(table.find(QStringLiteral("/music/Kar\u00e4oke/\u6b4c 1/song 1.mp3x")), nullptr);
    EXPECT_EQ(table.find(QStringLiteral("/music/karaoke/song 1.mp3")), nullptr);
}

TEST(ScannerRules, ARootInAnotherSpellingMapsOntoTheStoredRoot) {
    const QStringList stored = {QStringLiteral("D:\\Karaoke"), QStringLiteral("D:\\Music")};
    // walk_spelling looks among the stored roots first, then among the roots already taken in this
    // run, and falls back to the path as given. Paths found in the walk begin with the root's
    // spelling, so reusing the stored one makes them match the stored rows.
    EXPECT_EQ(scanner::walk_spelling(QStringLiteral("d:\\karaoke\\"), stored, {}, W),
              QStringLiteral("D:\\Karaoke"));
    EXPECT_EQ(
        scanner::walk_spelling(QStringLiteral("E:\\New"), stored, {QStringLiteral("e:\\new")}, W),
        QStringLiteral("e:\\new"));
    EXPECT_EQ(scanner::walk_spelling(QStringLiteral("E:\\New"), stored, {}, W),
              QStringLiteral("E:\\New"));
    // The spelling asked for comes first, followed by stored roots that name the same folder.
    // D:\Music is another folder and is left out.
    EXPECT_EQ(scanner::root_spellings(QStringLiteral("d:/karaoke"), stored, W),
              (QStringList{QStringLiteral("d:/karaoke"), QStringLiteral("D:\\Karaoke")}));
    // POSIX paths differ by letter case.
    EXPECT_EQ(scanner::walk_spelling(QStringLiteral("/Music"), {QStringLiteral("/music")}, {}, P),
              QStringLiteral("/Music"));
    EXPECT_EQ(scanner::root_spellings(QStringLiteral("/Music"), {QStringLiteral("/music")}, P),
              QStringList{QStringLiteral("/Music")});
}

// A folder that couldn't be listed says nothing about whether its files are gone, so rows at or
// below it must not be taken for missing. The match goes by whole path components: "Popular"
// begins with "Pop" but is a sibling, and the parent D:\K isn't covered either.
TEST(ScannerRules, RowsBelowAnUnlistedFolderStay) {
    const QStringList unlisted = {QStringLiteral("D:\\K\\Pop")};
    EXPECT_TRUE(scanner::under_unlisted(QStringLiteral("D:\\K\\Pop"), unlisted, W));
    EXPECT_TRUE(scanner::under_unlisted(QStringLiteral("d:\\k\\POP\\Sub"), unlisted, W));
    EXPECT_FALSE(scanner::under_unlisted(QStringLiteral("D:\\K\\Popular"), unlisted, W));
    EXPECT_FALSE(scanner::under_unlisted(QStringLiteral("D:\\K"), unlisted, W));
    EXPECT_FALSE(scanner::under_unlisted(QStringLiteral("/k/POP"), {QStringLiteral("/k/Pop")}, P));
}

// Capitals come before small letters here (C is 67, a is 97), which is why the walk tests expect
// folder "C" ahead of "a". A locale-aware comparison would break those expectations.
TEST(ScannerRules, CodePointOrder) {
    EXPECT_TRUE(scanner::code_point_less(QStringLiteral("B"), QStringLiteral("C")));
    EXPECT_TRUE(scanner::code_point_less(QStringLiteral("C"), QStringLiteral("a")));
    EXPECT_TRUE(scanner::code_point_less(QStringLiteral("a"), QStringLiteral("ab")));
    // U+FFFD sorts before U+1F3A4 by code point, though its UTF-16 unit is larger.
    EXPECT_TRUE(scanner::code_point_less(QString(QChar(0xFFFD)), QString::fromUtf8("🎤")));
    // The reverse must be false as well, or sorting with this comparison would not have a strict
    // order.
    EXPECT_FALSE(scanner::code_point_less(QString::fromUtf8("🎤"), QString(QChar(0xFFFD))));
}

TEST(ScannerRules, FallbackVerdictSentence) {
    EXPECT_EQ(scanner::could_not_check(QStringLiteral("std::bad_alloc")),
              QStringLiteral("Couldn't check it (std::bad_alloc) - worth a test play"));
}

// Each look of a walk thread tells whether blocks came from the disk since the last one. A
// read now and then (a file the cache let go of) must not send the rest of a warm scan to the
// opening pass, while a cold disk is told within a few looks and stays told.
TEST(ScannerRules, ADiskIsTakenForColdOnlyAfterSeveralRecentReads) {
    // Builds a looks string from a pattern: repeat("r.", 10) is twenty looks with a read at each
    // even index.
    const auto repeat = [](const std::string& part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    // Indexes count from 0. Eight reads in a row turn the vote at index 7; with a read at every
    // other look the eighth read falls on index 14. At every third look eight reads are spread
    // over 22 looks, and that never adds up to cold. The hundred quiet looks before "warm, then
    // cold" give no credit or delay: 100 + 7 = 107.
    const struct {
        const char* what;
        std::string looks;  // 'r': blocks were read since the look before
        int cold_at;        // the look from which the disk counts as cold; -1: never
    } cases[] = {
        {"a lone stray read", "r" + std::string(300, '.'), -1},
        {"a few reads close together", "..rrrr" + std::string(100, '.'), -1},
        {"a read every third look", repeat("r..", 200), -1},
        {"cold from the start", "rrrrrrrr", 7},
        {"every other look", repeat("r.", 10), 14},
        {"warm, then cold", std::string(100, '.') + "rrrrrrrrr", 107},
        {"cold once, then warm again", "rrrrrrrr" + std::string(50, '.'), 7},
    };
    for (const auto& c : cases) {
        scanner::ColdVote vote;
        int cold_at = -1;
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            const bool cold = vote.look(c.looks[i] == 'r');
            if (cold && cold_at < 0) cold_at = int(i);
            // Once cold_at is set, each later look must answer cold too, so this catches a vote
            // that falls back during the quiet tail of the last case.
            EXPECT_EQ(cold, cold_at >= 0) << c.what << " at look " << i;
        }
        EXPECT_EQ(cold_at, c.cold_at) << c.what;
        EXPECT_EQ(vote.cold(), c.cold_at >= 0) << c.what;
    }
}

// ---- the walk --------------------------------------------------------------------------

struct Walked {
    QStringList folders;                   // relative to the root, "" for the root
    std::map<QString, QStringList> files;  // relative folder -> file names in listing order
    QStringList unlisted;
    bool root_listed = false;
};

// Runs one walk to its end and records it relative to the root, so results can be compared with
// short literals. The expectations inside check each step as it arrives.
Walked walk_with(const QString& root, const scanner::WalkRules& rules, scanner::WalkAhead ahead) {
    Walked out;
    // Has to be read before ahead is moved into the walk; afterwards the moved-from function could
    // no longer be relied on to tell.
    const bool prepared = bool(ahead.prepare);
    scanner::Walk walk(root, rules, nullptr, std::move(ahead));
    scanner::Step step;
    while (walk.next(step)) {
        // The root itself becomes "", and a subfolder loses the root and the slash after it:
        // "/tmp/x/B/Sub" under "/tmp/x" becomes "B/Sub".
        QString rel = step.folder.mid(root.size());
        if (rel.startsWith(QLatin1Char('/'))) rel.remove(0, 1);
        out.folders.push_back(rel);
        // Indexing creates the entry even for a folder without files, so a test can tell a listed
        // empty folder from one that was never handed out.
        QStringList& names = out.files[rel];
        for (const scanner::Entry& e : step.files) {
            names.push_back(e.name);
            EXPECT_EQ(e.path, step.folder + QLatin1Char('/') + e.name);
        }
        // What `prepare` made of the step comes with it.
        if (prepared) {
            // Comparing with the step's own folder shows that a result made on another thread was
            // not paired with the wrong step. A missing or differently typed value makes any_cast
            // throw.
            EXPECT_EQ(std::any_cast<QString>(step.made), step.folder);
        }
    }
    // Read only after next() has returned false, when no further folder can be added. The extra 1
    // drops the slash after the root.
    for (const QString& u : walk.unlisted()) out.unlisted.push_back(u.mid(root.size() + 1));
    out.root_listed = walk.root_listed();
    return out;
}

// Walks `root` on the caller's thread and again with folders listed ahead on threads of the
// walk: both walks must hand out the same steps in the same order.
Walked walk_all(const QString& root, const scanner::WalkRules& rules = {}) {
    const Walked alone = walk_with(root, rules, {});
    scanner::WalkAhead ahead;
    ahead.threads = 3;
    // Runs on the walk's threads, but touches nothing except the step it is given, so it needs no
    // lock.
    ahead.prepare = [](scanner::Step& step) { step.made = step.folder; };
    const Walked threaded = walk_with(root, rules, std::move(ahead));
    EXPECT_EQ(threaded.folders, alone.folders);
    EXPECT_EQ(threaded.files, alone.files);
    EXPECT_EQ(threaded.unlisted, alone.unlisted);
    EXPECT_EQ(threaded.root_listed, alone.root_listed);
    // The comparisons above don't stop a failing test; the single-threaded result is returned as
    // the reference in any case.
    return alone;
}

class WalkTest : public ::testing::Test {
protected:
    // Without this an error injected by one test would also strike the walks of later tests.
    void TearDown() override { fsops::clear_faults(); }
    TempDir dir;
};

TEST_F(WalkTest, DepthFirstInCodePointOrderLeavingOutQuarantineAndDotFolders) {
    // The dot rule and the quarantine rule apply to folders: ".git" is left out while the file
    // ".dotfile.mp3" is listed. The two "Pop" folders differ only in the letter case of their
    // ending, so the test needs a file system that keeps such names apart.
    for (const char* f : {"B/x.mp3", "B/Sub/y.mp3", "a/z.mp3", "C/w.mp3", "Pop - Quarantine/q.mp3",
                          "Pop - quarantine/q.mp3", ".git/g.mp3", ".dotfile.mp3"}) {
        dir.write(QString::fromUtf8(f), "x");
    }
    // Made directly because write() would put a file in it. A folder without files still gets its
    // own step.
    QDir(dir.path()).mkpath(QStringLiteral("Empty"));
    const Walked w = walk_all(dir.path());
    EXPECT_EQ(w.folders, (QStringList{QString(), QStringLiteral("B"), QStringLiteral("B/Sub"),
                                      QStringLiteral("C"), QStringLiteral("Empty"),
                                      QStringLiteral("Pop - quarantine"), QStringLiteral("a")}));
    EXPECT_EQ(w.files.at(QString()), QStringList{QStringLiteral(".dotfile.mp3")});
    EXPECT_TRUE(w.files.at(QStringLiteral("Empty")).isEmpty());
    EXPECT_TRUE(w.unlisted.isEmpty());
    EXPECT_TRUE(w.root_listed);
}

TEST_F(WalkTest, ARootEndingInQuarantineIsWalkedAndConfiguredQuarantinesAreNot) {
    // The ending is judged for subfolders the walk meets, not for the root it was told to walk, so
    // a user's library may have such a name.
    dir.write(QStringLiteral("Old - Quarantine/a.mp3"), "x");
    EXPECT_EQ(walk_all(dir.file(QStringLiteral("Old - Quarantine"))).files.at(QString()),
              QStringList{QStringLiteral("a.mp3")});

    dir.write(QStringLiteral("Music/Set aside (Karaoke)/s.mp3"), "x");
    dir.write(QStringLiteral("Music/Karaoke/k.mp3"), "x");
    scanner::WalkRules rules;
    // The pattern turns Music/Karaoke into its sibling Music/Set aside (Karaoke). That name lacks
    // the " - Quarantine" ending, so only the skip list keeps the walk out.
    rules.skip = scanner::quarantine_folders({dir.file(QStringLiteral("Music/Karaoke"))},
                                             QStringLiteral("Set aside ({root})"));
    EXPECT_EQ(walk_all(dir.file(QStringLiteral("Music")), rules).folders,
              (QStringList{QString(), QStringLiteral("Karaoke")}));
}

TEST_F(WalkTest, AFolderThatCannotBeListedIsPassedOverWithAllBelowIt) {
    for (const char* f : {"A/a.mp3", "Locked/l.mp3", "Locked/Deep/d.mp3", "Z/z.mp3"}) {
        dir.write(QString::fromUtf8(f), "x");
    }
    // The injected error stays in force for both walks of walk_all, and its siblings A and Z must
    // still come out.
    fsops::inject(fsops::Op::List, dir.file(QStringLiteral("Locked")), EACCES);
    const Walked w = walk_all(dir.path());
    EXPECT_EQ(w.folders, (QStringList{QString(), QStringLiteral("A"), QStringLiteral("Z")}));
    // Only the folder that failed is reported. Locked/Deep was never discovered, so it has no
    // entry; under_unlisted covers it through its parent.
    EXPECT_EQ(w.unlisted, QStringList{QStringLiteral("Locked")});

    fsops::clear_faults();
    fsops::inject(fsops::Op::List, dir.path(), EIO);
    const Walked none = walk_all(dir.path());
    EXPECT_TRUE(none.folders.isEmpty());
    // root_listed separates a library that couldn't be read from one that is merely empty; both
    // hand out no files. A root that doesn't exist counts as not listed too.
    EXPECT_FALSE(none.root_listed);
    EXPECT_FALSE(walk_all(dir.file(QStringLiteral("missing"))).root_listed);
}

#ifndef _WIN32  // symbolic links are made with the POSIX call
TEST_F(WalkTest, LinksToFilesAreListedWithTheTargetsDetailsLinksToFoldersAreNot) {
    dir.write(QStringLiteral("Real/song.mp3"), QByteArray(5000, 'x'));
    dir.write(QStringLiteral("Lib/own.mp3"), "x");
    // A relative target is resolved from the folder the link lies in, hence the "../" although
    // both folders sit side by side. The assertion returns from this lambda only, so the test
    // itself goes on after a failed link.
    const auto link = [&](const char* target, const char* name) {
        ASSERT_EQ(::symlink(target, dir.file(QString::fromUtf8(name)).toUtf8().constData()), 0);
    };
    link("../Real/song.mp3", "Lib/linked.mp3");
    link("../Real", "Lib/Folder link");
    link("../Lib", "Lib/Loop");  // a link back up the tree
    link("nowhere.mp3", "Lib/broken.mp3");
    link("self1.mp3", "Lib/self2.mp3");  // links that point at each other
    link("self2.mp3", "Lib/self1.mp3");
    scanner::Walk walk(dir.file(QStringLiteral("Lib")));
    scanner::Step step;
    std::map<QString, scanner::Entry> seen;
    int steps = 0;
    while (walk.next(step)) {
        ++steps;
        // Copies the entries, since next() fills the same step again.
        for (const auto& e : step.files) seen[e.name] = e;
    }
    // One step means that neither folder link was entered. Following "Loop" would lead back into
    // Lib again and again.
    EXPECT_EQ(steps, 1);
    // Just linked.mp3 and own.mp3 remain: the dangling link and the two that point at each other
    // have no target file to describe.
    ASSERT_EQ(seen.size(), 2u);
    const scanner::Entry& l = seen.at(QStringLiteral("linked.mp3"));
    // The size is the target's 5000 bytes, not the length of the link itself.
    EXPECT_EQ(l.size, 5000);
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(seen.at(QStringLiteral("own.mp3")).size, 1);
}
#endif

TEST_F(WalkTest, DetailsComeWithTheListingAndAnyUnicodeNameSurvives) {
    const QString names[] = {QString::fromUtf8("Beyoncé - Déjà Vu.mp3"),
                             QString::fromUtf8("宇多田ヒカル - First Love.cdg"),
                             QString::fromUtf8("Zoë 🎤 Live.mp4"),
                             QString::fromUtf8("Ласковый Май.zip")};
    for (const QString& n : names) dir.write(QStringLiteral("Ünï/") + n, QByteArray(123, 'x'));
    dir.write(QStringLiteral("Ünï/locked.mp3"), "x");
    // This error hits a single file and not a folder listing: the entry is still handed out, with
    // the reason in its error field.
    fsops::inject(fsops::Op::List, QStringLiteral("locked.mp3"), EACCES);
    scanner::Walk walk(dir.file(QStringLiteral("Ünï")));
    scanner::Step step;
    ASSERT_TRUE(walk.next(step));
    QStringList got;
    for (const auto& e : step.files) {
        got.push_back(e.name);
        if (e.name == QLatin1String("locked.mp3")) {
            EXPECT_EQ(e.error, EACCES);
            // For an entry with an error, size and time are not looked at.
            continue;
        }
        EXPECT_EQ(e.size, 123);
        EXPECT_EQ(e.error, 0);
        QFile f(e.path);
        EXPECT_TRUE(f.exists()) << e.path.toStdString();
        // QDateTime gives whole milliseconds while the entry's time may be finer, so the two are
        // compared with a margin of 2 ms.
        const double mtime = double(QFileInfo(e.path).lastModified().toMSecsSinceEpoch()) / 1000;
        EXPECT_NEAR(e.mtime, mtime, 0.002);
    }
    // Both lists are sorted the same way because this test is about which names come back, not
    // about their order.
    got.sort();
    QStringList want(std::begin(names), std::end(names));
    want.push_back(QStringLiteral("locked.mp3"));
    want.sort();
    EXPECT_EQ(got, want);
}

TEST_F(WalkTest, ANameThatIsNotUtf8IsHandedOutAsUnreadable) {
    dir.write(QStringLiteral("ok.mp3"), "x");
    // Built as raw bytes and opened with the POSIX call, because 0xff and 0xfe never occur in
    // UTF-8 and a QString can't carry them through unchanged.
    const std::string raw = dir.path().toStdString() + "/bad\xff\xfe.mp3";
    const int fd = ::open(raw.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The temporary folder can't remove a name it can't spell.
    const auto unlink_raw = qScopeGuard([&raw] { ::unlink(raw.c_str()); });
    scanner::Walk walk(dir.path());
    scanner::Step step;
    ASSERT_TRUE(walk.next(step));
    int bad = 0;
    // Adds 1 for each entry marked EILSEQ. The unreadable name must not be dropped silently, nor
    // spoil its neighbour: two entries, exactly one of them bad.
    for (const auto& e : step.files) bad += e.error == EILSEQ;
    EXPECT_EQ(step.files.size(), 2u);
    EXPECT_EQ(bad, 1);
}

// A tree wider and deeper than the folders a walk lists ahead, with names whose code-point
// order differs from their UTF-16 order, comes out the same with threads; what `prepare` throws
// reaches the caller at that folder's step.
TEST_F(WalkTest, ListingAheadOnThreadsKeepsTheOrderAndPassesOnFailures) {
    // Folder "B4" sorts before "B4 x", and its subfolder C is walked in between, so the order
    // depends on depth as well as on names.
    for (int a = 0; a < 12; ++a) {
        for (int b = 0; b < 9; ++b) {
            dir.write(QStringLiteral("A%1/B%2/C/song %3.mp3").arg(a).arg(b).arg(a * b), "x");
            dir.write(QStringLiteral("A%1/B%2 x/song.mp3").arg(a).arg(b), "x");
        }
    }
    dir.write(QStringLiteral("\U0001F3B5 notes/n.mp3"), "x");  // a surrogate pair
    dir.write(QString(QChar(0xff5e)) + QStringLiteral(" wide/w.mp3"), "x");
    const Walked w = walk_all(dir.path());
    // The root is 1, each of the 12 A folders adds itself and 9 times three folders (B, its C and
    // "B x"), and the two specially named folders add 2: 1 + 12 * 28 + 2 = 339.
    EXPECT_EQ(w.folders.size(), 1 + 12 * (1 + 9 * 3) + 2);

    // More threads than folders listed ahead: most of them sleep through the walk, and a walk
    // dropped after its first step still wakes and joins every one.
    const auto many = [] {
        // Built afresh for each walk, since a walk takes its WalkAhead over.
        scanner::WalkAhead ahead;
        ahead.threads = 80;
        ahead.prepare = [](scanner::Step& step) { step.made = step.folder; };
        return ahead;
    };
    const Walked crowded = walk_with(dir.path(), {}, many());
    EXPECT_EQ(crowded.folders, w.folders);
    EXPECT_EQ(crowded.files, w.files);
    {
        // The inner scope ends the walk right after the first step, so its destructor runs with
        // nearly the whole tree still to do. A thread left asleep would hang the test here.
        scanner::Walk dropped(dir.path(), {}, nullptr, many());
        scanner::Step first;
        ASSERT_TRUE(dropped.next(first));
    }

    scanner::WalkAhead failing;
    failing.threads = 4;
    failing.prepare = [](scanner::Step& step) {
        // Twelve folders match, one below each A, and a thread may reach several of them early.
        // The caller must still see the first one in walk order, at that folder's turn.
        if (step.folder.endsWith(QLatin1String("B4 x"))) throw std::runtime_error("prepare failed");
    };
    scanner::Walk walk(dir.path(), {}, nullptr, std::move(failing));
    scanner::Step step;
    QString last;
    try {
        while (walk.next(step)) last = step.folder;
        ADD_FAILURE() << "the failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "prepare failed");
    }
    // last changes only when next() returns, so it holds the step before the failure. A0/B4/C
    // comes directly before "A0/B4 x", which shows that nothing was skipped and nothing was
    // reported early.
    EXPECT_TRUE(last.endsWith(QLatin1String("A0/B4/C"))) << last.toStdString();
}

// The threads of a walk make ready the subfolders of the folders they list without waiting for
// the caller to come to those folders: held up after the first step, the caller finds folders
// two levels down made ready, and then takes every folder in the walk's order. (On a busy
// machine the caller is held up like that at each folder, and threads that knew of nothing
// further sat idle meanwhile.)
TEST_F(WalkTest, ThreadsMakeSubfoldersReadyBeforeTheCallerComesToTheirFolder) {
    // Filled in walk order, each top folder followed by its six subfolders, 14 in all; the root is
    // left out because it is taken separately below.
    QStringList expected;
    for (const char* top : {"A", "B"}) {
        expected.append(QLatin1String(top));
        for (int i = 0; i < 6; ++i) {
            const QString folder = QStringLiteral("%1/s%2").arg(QLatin1String(top)).arg(i);
            dir.write(folder + QStringLiteral("/song.mp3"), "x");
            expected.append(folder);
        }
    }
    const auto relative = [this](const QString& folder) {
        return folder.size() > dir.path().size() ? folder.mid(dir.path().size() + 1) : QString();
    };
    // These must be declared before the walk: locals are destroyed in reverse order, so the walk's
    // threads are gone before the mutex, the condition and the list they use.
    std::mutex mutex;
    std::condition_variable ready;
    QStringList prepared;
    scanner::WalkAhead ahead;
    ahead.threads = 2;
    ahead.prepare = [&](scanner::Step& step) {
        // Two threads may be in here at once, and the test reads the list as well, so each access
        // to prepared takes the lock.
        std::lock_guard lock(mutex);
        prepared.append(relative(step.folder));
        ready.notify_all();
    };
    scanner::Walk walk(dir.path(), {}, nullptr, std::move(ahead));
    scanner::Step step;
    ASSERT_TRUE(walk.next(step));
    EXPECT_EQ(step.folder, dir.path());
    {
        // The lock lives in its own scope so that it is released before the loop below; the
        // threads need it in prepare, and next() could otherwise wait for them forever.
        std::unique_lock lock(mutex);
        // The caller has taken only the root at this point, so both names can appear only if
        // threads listed A and B by themselves. The time limit turns a stalled walk into a failed
        // expectation instead of a hang.
        const bool below = ready.wait_for(lock, std::chrono::seconds(20), [&] {
            return prepared.contains(QStringLiteral("A/s0")) &&
                   prepared.contains(QStringLiteral("B/s0"));
        });
        EXPECT_TRUE(below) << prepared.join(QStringLiteral(", ")).toStdString();
    }
    QStringList order;
    while (walk.next(step)) order.append(relative(step.folder));
    EXPECT_EQ(order, expected);
    // The walk still exists here, so the list is read under the lock. Being declared after the
    // walk, the lock is released before the walk's destructor joins the threads.
    std::lock_guard lock(mutex);
    EXPECT_EQ(prepared.size(), 1 + expected.size());  // each folder once, the root included
}

TEST_F(WalkTest, SiblingNamesHoldEveryEntryInLowerCase) {
    dir.write(QStringLiteral("F/Song.MP3"), "x");
    dir.write(QStringLiteral("F/Sub/x.mp3"), "x");
    // Subfolders count as siblings too, but what lies inside them doesn't: x.mp3 is absent. Names
    // are lower-cased, so a caller must lower-case what it looks up.
    EXPECT_EQ(scanner::sibling_names(dir.file(QStringLiteral("F"))),
              (QSet<QString>{QStringLiteral("song.mp3"), QStringLiteral("sub")}));
    // A folder that can't be listed throws instead of giving an empty set, which would read as a
    // file without siblings.
    EXPECT_THROW(scanner::sibling_names(dir.file(QStringLiteral("nope"))), std::system_error);
}

}  // namespace
