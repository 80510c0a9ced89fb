/*
 * Checks the library sync in its two steps: plan() compares library folders with their copies
 * under a destination and lists copies, updates, renames and removals, and run() carries that plan
 * out and counts what became of it. The folder rules are tested first, on Windows paths as plain
 * text. Next come tests on a real disk in a temporary folder, with faults injected for the errors
 * a healthy disk won't give. The rest hand plan() and run() a drive held in memory, whose switches
 * and hooks a test sets before or between the two calls. That lets it change the drive after the
 * plan was made.
 */
#include "core/share/library_sync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fsops.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// A drive in memory with the troubles of real ones: names that ignore letter case (as on
// Windows drives), read-only files that refuse to be replaced or removed, a size limit, a drive
// that vanishes, folders that refuse listing, writes that the cache shows whole while the drive
// holds something else, and sources written to while they are copied. Safe to call from several
// threads; it counts copies onto a name that another copy is still writing.
class FakeDrive final : public library_sync::FileSystem {
public:
    // The two byte arrays start out equal in add() and come apart when copy() damages the drive's
    // side. list(), size() and an ordinary read() go by data, so a damaged copy looks right until
    // it is read past the cache.
    struct Node {
        QString path;
        QByteArray data;  // what the cache shows
        QByteArray disk;  // what the drive holds
        double mtime = 0;
        bool read_only = false;
    };

    bool fold_case = true;
    // While this is set the calls fail or answer false, but the stored files stay in the map. A
    // test can therefore still look through node() and names() at what a pulled drive was left
    // with.
    bool gone = false;
    bool torn_writes = false;  // copies land damaged on the drive
    bool threads = false;      // let the sync copy several files at once
    QSet<QString> changing;    // keys of sources written to while they are copied
    // One FakeDrive holds the library and its copy together, so this limit covers both sides: set
    // it relative to used(), not to the size of the copy.
    std::int64_t capacity = 1 << 30;
    QSet<QString> unlistable;                          // folder keys
    QSet<QString> no_details;                          // file keys listed without details
    qsizetype max_name = 255;                          // longest name written, in UTF-8 bytes
    // Runs with the lock held and before copy() looks at gone, so a hook that sets gone makes that
    // very copy fail.
    std::function<void(const QString&)> on_copy;       // called before each copy
    std::function<void(const QString&)> on_read_back;  // called before each read past the cache
    int copies = 0;
    int overlaps = 0;  // copies onto a name another copy still writes (renamed or removed after)

    // Two spellings that fold alike share one entry, and Node::path remembers which spelling is in
    // force. The sets of troubled files and folders are looked up by this key as well, so a test
    // has to insert key(path), not the bare path.
    QString key(const QString& path) const { return fold_case ? path.toCaseFolded() : path; }

    // Stores the same bytes for cache and drive, replaces any file already under that key and
    // creates the folders above it, without which list() would not find it. With the default time,
    // a library file and its copy have the same age unless a test gives another.
    void add(const QString& path, const QByteArray& data, double mtime = 1000) {
        Node n{path, data, data, mtime, false};
        files_[key(path)] = n;
        add_folders(paths::parent(path));
    }
    // Walks from the folder up to the root: "/usb/Karaoke/A" records itself, "/usb/Karaoke" and
    // "/usb". The root gets no entry of its own.
    void add_folders(const QString& path) {
        QString p = path;
        while (!p.isEmpty() && p != QLatin1String("/")) {
            folders_[key(p)] = p;
            p = paths::parent(p);
        }
    }
    // The pointer leads into the map, so it is dead once that entry is removed. replace() and
    // move() copy the node out before they remove it for this reason.
    Node* node(const QString& path) {
        auto it = files_.find(key(path));
        return it == files_.end() ? nullptr : &*it;
    }
    // Gives the paths as they are spelled now, in the order of their keys, for the whole drive:
    // the library's files are among them.
    QStringList names() const {
        QStringList out;
        for (const Node& n : files_) out.append(n.path);
        return out;
    }
    std::int64_t used() const {
        std::int64_t n = 0;
        for (const Node& f : files_) n += f.data.size();
        return n;
    }

    // Lists one level. The error tells a pulled drive (ENODEV), a missing folder (ENOENT) and a
    // folder that refuses (EACCES) apart, so the sync can treat "not there" and "not known"
    // differently.
    int list(const QString& folder, platform::Listing& out) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        if (!folders_.contains(key(folder))) return ENOENT;
        if (unlistable.contains(key(folder))) return EACCES;
        for (const Node& n : files_) {
            if (key(paths::parent(n.path)) != key(folder)) continue;
            platform::Entry e;
            e.name = paths::name(n.path);
            e.path = n.path;
            e.size = n.data.size();
            e.mtime = n.mtime;
            // The name is still listed and the call still succeeds; the trouble shows in this
            // entry's error alone. A caller that looks just at the return value would take the
            // folder as fully read.
            if (no_details.contains(key(n.path))) e.error = EACCES;
            out.files.push_back(e);
        }
        for (const QString& f : folders_) {
            // The second condition keeps a folder that is its own parent from being listed inside
            // itself, which would send a walk round in circles.
            if (key(paths::parent(f)) == key(folder) && key(f) != key(folder))
                out.folders.push_back(paths::name(f));
        }
        return 0;
    }
    bool is_folder(const QString& path) override {
        std::lock_guard lock(mutex_);
        return !gone && folders_.contains(key(path));
    }
    bool exists(const QString& path) override {
        std::lock_guard lock(mutex_);
        return !gone && (files_.contains(key(path)) || folders_.contains(key(path)));
    }
    int size(const QString& path, std::int64_t& out) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        const Node* n = node(path);
        if (n == nullptr) return ENOENT;
        out = n->data.size();
        return 0;
    }
    // Refuses in the order a drive would find out: source, folder, name length, read-only target,
    // room. It creates no folder, so make_dirs() has to come first.
    int copy(const QString& src, const QString& dst, const Sink& sink, bool& changed) override {
        std::lock_guard lock(mutex_);
        ++copies;
        if (on_copy) on_copy(src);
        if (gone) return ENODEV;
        const Node* from = node(src);
        if (from == nullptr) return ENOENT;
        // The bytes passed on stay the same for a source in this set; the flag is the one sign
        // that it was written to, so a caller that compares bytes alone misses it.
        changed = changing.contains(key(src));
        if (!folders_.contains(key(paths::parent(dst)))) return ENOENT;
        if (too_long(dst)) return ENAMETOOLONG;
        if (Node* there = node(dst); there != nullptr && there->read_only) return EACCES;
        const Node* old = node(dst);
        // The file being overwritten gives its room back first. With 400 bytes used, a limit of
        // 450 and a 100-byte file replacing another of 100, 400 - 100 + 100 fits, while the same
        // file under a new name needs 500 and fails.
        if (used() - (old ? old->data.size() : 0) + from->data.size() > capacity) return ENOSPC;
        // The copy takes over the source's modification time along with its bytes, and that is
        // what lets a later plan find it up to date.
        Node n = *from;
        n.path = dst;
        // Flips bits in the first byte, so the length stays right and a check of sizes passes. The
        // sink below is given the good bytes, which leaves reading past the cache as the way to
        // notice. An empty file has no byte to damage.
        if (torn_writes && !n.disk.isEmpty()) n.disk[0] = static_cast<char>(n.disk[0] ^ 0x55);
        files_[key(dst)] = n;
        if (sink) sink(n.data.constData(), static_cast<std::size_t>(n.data.size()));
        // A key stays in the set from its copy until replace() or remove() takes it out. Finding
        // it here means that two copies were using one working name at the same time.
        if (writing_.contains(key(dst))) ++overlaps;
        writing_.insert(key(dst));
        return 0;
    }
    // Reports whether the file is there and repairs nothing: a torn copy is still torn after a
    // flush.
    int flush(const QString& path) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        return node(path) == nullptr ? ENOENT : 0;
    }
    bool concurrent() const override { return threads; }
    // Takes the place of an existing target, unless that is read-only, in which case both files
    // stay as they were. The source's name leaves the set of files being written, which ends the
    // span in which a second copy onto it counts as an overlap.
    int replace(const QString& src, const QString& dst) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        if (node(src) == nullptr) return ENOENT;
        if (Node* there = node(dst); there != nullptr && there->read_only) return EACCES;
        Node n = *node(src);
        files_.remove(key(src));
        writing_.remove(key(src));
        n.path = dst;
        files_[key(dst)] = n;
        return 0;
    }
    // Unlike replace(), this refuses a name that is taken. The one exception is a target with the
    // source's own key, so a rename that changes letter case alone goes through. A target name
    // that is too long is refused even for a passing temporary name.
    int move(const QString& src, const QString& dst) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        if (node(src) == nullptr) return ENOENT;
        if (key(src) != key(dst) && exists(dst)) return EEXIST;
        if (!folders_.contains(key(paths::parent(dst)))) return ENOENT;
        if (too_long(dst)) return ENAMETOOLONG;
        Node n = *node(src);
        files_.remove(key(src));
        n.path = dst;
        files_[key(dst)] = n;
        return 0;
    }
    int free_space(const QString& folder, std::int64_t& out) override {
        std::lock_guard lock(mutex_);
        if (gone || !folders_.contains(key(folder))) return ENOENT;
        out = capacity - used();
        return 0;
    }
    int make_dirs(const QString& folder) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        add_folders(folder);
        return 0;
    }
    // Counts and records the call before it looks at the drive, so an attempt that is refused or
    // finds no file counts too. A count of 0 thus means that no removal was even tried. A missing
    // file is a success, a read-only one needs make_writable() first.
    int remove(const QString& path) override {
        std::lock_guard lock(mutex_);
        ++removals;
        removed_paths.append(path);
        if (gone) return ENODEV;
        Node* n = node(path);
        if (n == nullptr) return 0;
        if (n->read_only) return EACCES;
        files_.remove(key(path));
        writing_.remove(key(path));
        return 0;
    }
    int make_writable(const QString& path) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        if (Node* n = node(path)) n->read_only = false;
        return 0;
    }
    // With past_cache the bytes come from the drive's side, where a torn copy shows. The hook runs
    // first and may throw; the lock is released on the way out.
    int read(const QString& path, bool past_cache, const Sink& sink) override {
        std::lock_guard lock(mutex_);
        if (gone) return ENODEV;
        const Node* n = node(path);
        if (n == nullptr) return ENOENT;
        if (past_cache && on_read_back) on_read_back(path);
        const QByteArray& bytes = past_cache ? n->disk : n->data;
        sink(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return 0;
    }

    int removals = 0;
    QStringList removed_paths;

private:
    // Measures the last part of the path in UTF-8 bytes, not characters: 118 letters of two bytes
    // and "abc.mp3" make 243 bytes from 125 characters.
    bool too_long(const QString& path) const {
        return paths::name(path).toUtf8().size() > max_name;
    }

    // Recursive because move() calls exists() while it holds the lock, and a hook may call back
    // into the drive. add(), node(), names() and used() don't lock, so a test may call them from
    // outside just while no run is under way.
    std::recursive_mutex mutex_;  // held by each call
    QMap<QString, Node> files_;
    QMap<QString, QString> folders_;
    QSet<QString> writing_;  // keys of files copied and not yet renamed or removed
};

using Triples = std::vector<std::tuple<QString, QString, std::int64_t>>;

// Turns items into tuples so that whole lists compare with ==, order included. The library folder
// that an item also carries is left out.
Triples triples(const std::vector<library_sync::Item>& items) {
    Triples out;
    for (const library_sync::Item& i : items) out.emplace_back(i.from, i.to, i.size);
    return out;
}

// ---- Folder names and refusals (Windows paths as text) -------------------------------------

TEST(SyncFolders, TargetFolderIsTheLibraryFolderNameUnderTheDestination) {
    const auto W = paths::Style::Windows;
    // Stray separators and a closing "." don't count towards the name. A drive root or a network
    // share has no folder name to take, so "Library" stands in. A bare "E:" as destination is
    // joined without a separator.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"D:\\Karaoke", "F:\\Gig", "F:\\Gig\\Karaoke"},
        {"D:\\Karaoke\\", "F:\\Gig", "F:\\Gig\\Karaoke"},
        {"D:/Music//Pop/.", "F:\\Gig\\", "F:\\Gig\\Pop"},
        {"E:\\", "F:\\Gig", "F:\\Gig\\Library"},
        {"E:", "F:\\Gig", "F:\\Gig\\Library"},
        {"\\\\server\\share", "F:\\Gig", "F:\\Gig\\Library"},
        {"D:\\Karaoke", "E:", "E:Karaoke"},
    };
    for (const auto& [root, dest, want] : cases)
        EXPECT_EQ(library_sync::target_for(root, dest, W), want) << root.toStdString();
}

// The comparison is made with the target, not just the destination: "D:\Music\Karaoke" sent to
// "d:\music" would land on "d:\music\Karaoke", which is the library itself once letter case is
// ignored.
TEST(SyncFolders, RefusesFoldersInsideOneAnotherAndTwoRootsOnOneTarget) {
    const auto W = paths::Style::Windows;
    const std::vector<std::tuple<QStringList, QString, bool>> cases = {
        {{"D:\\Karaoke"}, "F:\\Gig", false},
        {{"D:\\Karaoke"}, "D:\\Karaoke\\Backup", true},  // the copy inside the library
        {{"D:\\Karaoke\\Pop"}, "D:\\Karaoke", true},     // the library inside the copy
        {{"D:\\Music\\Karaoke"}, "d:\\music", true},     // the target is the library itself
        {{"E:\\"}, "E:\\Backup", true},                  // a drive root holds everything on it
        {{"E:"}, "E:\\Backup", true},
        {{"D:\\Karaoke"}, "D:\\Karaoke2", false},           // a common prefix is not containment
        {{"D:\\Karaoke", "E:\\karaoke"}, "F:\\Gig", true},  // one target name for both
        {{"D:\\", "E:\\"}, "F:\\Gig", true},                // both "Library"
        {{"D:\\Pop", "E:\\Rock"}, "F:\\Gig", false},
    };
    // check_folders() answers with the reason for a refusal, so an empty text means the folders
    // are accepted.
    for (const auto& [roots, dest, refused] : cases) {
        EXPECT_EQ(!library_sync::check_folders(roots, dest, W).isEmpty(), refused)
            << roots.join(',').toStdString() << " -> " << dest.toStdString();
    }
}

// ---- Plan and run on a real disk -------------------------------------------------------------

class SyncDisk : public ::testing::Test {
protected:
    // An injected fault outlasts the test that set it. Clearing it here also covers a test that an
    // ASSERT ends early, and keeps the fault from reaching the next one.
    void TearDown() override { fsops::clear_faults(); }

    // The time is set after the contents, since writing would move it. Opening with ReadWrite
    // keeps the bytes that were just written, where WriteOnly alone would empty the file.
    QString put(const QString& rel, const QByteArray& data, qint64 mtime = 1'600'000'000) {
        const QString path = tmp.write(rel, data);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(
            f.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
        return path;
    }

    TempDir tmp;
};

TEST_F(SyncDisk, PlansCopiesUpdatesAndRemovalsAndARunLeavesTheCopyUpToDate) {
    const QString lib = tmp.file(QStringLiteral("lib/Karaoke"));
    const QString dest = tmp.file(QStringLiteral("dest"));
    put("lib/Karaoke/new.mp3", "new song");
    put("lib/Karaoke/A/SONG.MP3", "loud song");
    put("lib/Karaoke/same.cdg", "graphics", 1'600'000'000);
    put("lib/Karaoke/two_secs.mp3", "abc", 1'600'000'000);
    put("lib/Karaoke/three_secs.mp3", "abc", 1'600'000'000);
    put("lib/Karaoke/bigger.mp3", "abcd");
    put("lib/Karaoke/cover.jpg", "picture");  // not a library file
    put("lib/Karaoke/.hidden/x.mp3", "skipped folder");
    put("lib/Karaoke/Old - Quarantine/x.mp3", "skipped folder");
    put("lib/Karaoke/._x.mp3", "dot file counts");
    put("dest/Karaoke/same.cdg", "graphics", 1'600'000'000);
    // Marks the edge of the allowed difference in time. With equal sizes, 2 seconds apart counts
    // as the same file, while three_secs.mp3 at 3 seconds apart is an update. FAT drives store
    // times in steps of two seconds, so a stricter rule would copy the same songs again and again.
    put("dest/Karaoke/two_secs.mp3", "abc", 1'600'000'002);
    put("dest/Karaoke/three_secs.mp3", "abc", 1'599'999'997);
    put("dest/Karaoke/bigger.mp3", "abc");
    put("dest/Karaoke/gone/extra.mp3", "not in the library");
    put("dest/Karaoke/stale.mp3.orvsync-part", "left over");
    put("dest/_Removed by sync/Karaoke/older.mp3", "never walked");

    std::vector<std::tuple<std::int64_t, std::int64_t, QString>> reports;
    const library_sync::Plan p = library_sync::plan(
        {lib}, dest, true,
        [&](auto n, auto total, const QString& t) { reports.emplace_back(n, total, t); });
    EXPECT_EQ(reports, (decltype(reports){{0, 1, QStringLiteral("Reading Karaoke…")}}));

    QStringList copies;
    for (const auto& item : p.copy) copies.append(QFileInfo(item.from).fileName());
    // Sorting takes the plan's own order out of the comparison. Plain string order puts "." before
    // capitals and capitals before small letters.
    copies.sort();
    EXPECT_EQ(copies, (QStringList{"._x.mp3", "SONG.MP3", "new.mp3"}));
    QStringList updates;
    for (const auto& item : p.update) updates.append(QFileInfo(item.from).fileName());
    updates.sort();
    EXPECT_EQ(updates, (QStringList{"bigger.mp3", "three_secs.mp3"}));
    // A removal is a move into "_Removed by sync", and the path below the library's name is kept
    // there, so equal names from different folders don't meet.
    EXPECT_EQ(triples(p.remove),
              (Triples{{dest + "/Karaoke/gone/extra.mp3",
                        dest + "/_Removed by sync/Karaoke/gone/extra.mp3", 18}}));
    // The sizes of the three copies (8, 9 and 15) and the two updates (4 and 3), 39 in all. The 18
    // bytes of the removal are not counted, as a move on the same drive writes none of them.
    EXPECT_EQ(p.bytes, 8 + 9 + 15 + 4 + 3);
    ASSERT_TRUE(p.free.has_value());
    EXPECT_GT(*p.free, 0);

    const library_sync::Result r = library_sync::run(p, true);
    EXPECT_EQ(r.copied, 3);
    EXPECT_EQ(r.updated, 2);
    EXPECT_EQ(r.removed, 1);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(tmp.read("dest/Karaoke/A/SONG.MP3"), "loud song");
    EXPECT_EQ(tmp.read("dest/_Removed by sync/Karaoke/gone/extra.mp3"), "not in the library");
    EXPECT_FALSE(QFile::exists(dest + "/Karaoke/gone/extra.mp3"));
    // The copy must carry the library's time, not the time of the run; otherwise the plan below
    // would list the same file as an update.
    EXPECT_EQ(QFileInfo(dest + "/Karaoke/A/SONG.MP3").lastModified().toSecsSinceEpoch(),
              1'600'000'000);
    // Nothing of ours but the stale temporary file is left, and that one is not ours to judge.
    EXPECT_TRUE(QFile::exists(dest + "/Karaoke/stale.mp3.orvsync-part"));

    const library_sync::Plan again = library_sync::plan({lib}, dest, true);
    EXPECT_TRUE(again.copy.empty());
    EXPECT_TRUE(again.update.empty());
    EXPECT_TRUE(again.remove.empty());

    // An outside tool agrees that every song file on the copy matches the library's.
    const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
    if (rsync.isEmpty()) {
        std::printf("rsync is not installed: the outside comparison is left out\n");
        return;
    }
    QProcess proc;
    // Compares contents by checksum and changes nothing. rsync takes the first rule that matches,
    // so the folders the sync skips come before the rule that lets folders in, and the last rule
    // drops whatever isn't a song.
    proc.start(rsync, {"-rc", "--dry-run", "-i", "--exclude=.*/", "--exclude=* - Quarantine/",
                       "--include=*/", "--include=*.mp3", "--include=*.MP3", "--include=*.cdg",
                       "--exclude=*", lib + "/", dest + "/Karaoke/"});
    ASSERT_TRUE(proc.waitForFinished(30000));
    const QStringList lines =
        QString::fromUtf8(proc.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Lines about folders are let through, since a folder's time or presence is not what is
    // compared here. A line that names a file is a difference in contents or a missing copy, and
    // fails the test.
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(QLatin1String("cd")) || line.endsWith(QLatin1Char('/')))
            << line.toStdString();
}

// The disk's copy shows the checker every byte it writes, over several chunks, and tells of a
// source written to in place while it is read (as a tag editor does), which the bytes alone
// cannot show.
TEST_F(SyncDisk, TheCopyShowsEveryByteWrittenAndTellsOfASourceWrittenMeanwhile) {
    // The odd length can't be a whole number of even-sized chunks, so the last chunk is a short
    // one. The shift adds 1 for each 4096 bytes, so neighbouring blocks differ and a repeated or
    // swapped block would show.
    QByteArray content(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + (i >> 12));
    const QString src = put("lib/Karaoke/clip.mp4", content);
    const QString dst = tmp.file("dest/clip.mp4");
    ASSERT_TRUE(QDir().mkpath(tmp.file("dest")));
    library_sync::FileSystem& fs = library_sync::disk();

    QByteArray seen;
    // Starts as true so that the expectation below holds only if copy() itself sets it to false.
    bool changed = true;
    ASSERT_EQ(
        fs.copy(
            src, dst, [&](const char* data, std::size_t n) { seen.append(data, n); }, changed),
        0);
    EXPECT_EQ(fs.flush(dst), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(seen, content);
    EXPECT_EQ(tmp.read("dest/clip.mp4"), content);
    EXPECT_EQ(QFileInfo(dst).lastModified().toSecsSinceEpoch(), 1'600'000'000);

    int chunks = 0;
    ASSERT_EQ(fs.copy(
                  src, dst,
                  [&](const char*, std::size_t) {
                      // Writes during the first chunk alone. More than one chunk afterwards proves
                      // that the source was still being read when it changed.
                      if (++chunks != 1) return;
                      QFile f(src);
                      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                      // Overwrites seven bytes in the middle, so the size stays the same and a
                      // check of the length before and after would notice nothing.
                      f.seek(10);
                      f.write("new tag");
                  },
                  changed),
              0);
    EXPECT_GT(chunks, 1);
    EXPECT_TRUE(changed);
}

TEST_F(SyncDisk, UnreadableSubfolderOfTheLibraryBlocksRemovalsBeneathIt) {
    const QString lib = tmp.file(QStringLiteral("lib/Karaoke"));
    const QString dest = tmp.file(QStringLiteral("dest"));
    put("lib/Karaoke/keep.mp3", "x");
    put("lib/Karaoke/Locked/a.mp3", "x");
    put("dest/Karaoke/keep.mp3", "x");
    put("dest/Karaoke/Locked/a.mp3", "x");
    // "Other" is missing from a library folder that could be read, so its file may go. "Locked" is
    // there but can't be read, so its copy has to be kept.
    put("dest/Karaoke/Other/b.mp3", "only on the copy");
    fsops::inject(fsops::Op::List, QStringLiteral("lib/Karaoke/Locked"), EACCES);
    const library_sync::Plan p = library_sync::plan({lib}, dest, true);
    ASSERT_EQ(p.remove.size(), 1u);
    EXPECT_TRUE(p.remove[0].from.endsWith(QLatin1String("Other/b.mp3")));
    ASSERT_EQ(p.notes.size(), 1);
    EXPECT_TRUE(p.notes[0].contains(QLatin1String("Locked")));
}

// A folder whose names list but whose files' details cannot be read is not known whole: nothing
// beneath it leaves the copy, and the note names it (the top folder by its own path).
TEST_F(SyncDisk, AFolderWhoseFilesCannotBeReadBlocksRemovalsBeneathIt) {
    const QString lib = tmp.file(QStringLiteral("lib/Karaoke"));
    const QString dest = tmp.file(QStringLiteral("dest"));
    put("lib/Karaoke/keep.mp3", "x");
    put("lib/Karaoke/Dim/a.mp3", "x");
    put("lib/Karaoke/Dim/Deeper/b.mp3", "x");
    put("lib/Karaoke/Other/c.mp3", "x");
    put("dest/Karaoke/keep.mp3", "x");
    put("dest/Karaoke/Dim/a.mp3", "x");
    put("dest/Karaoke/Dim/Deeper/b.mp3", "x");
    put("dest/Karaoke/Other/c.mp3", "x");
    put("dest/Karaoke/Other/gone.mp3", "only on the copy");
    struct Case {
        const char* unreadable;  // the file whose details cannot be read
        QStringList removed;     // what leaves the copy
        QString named;           // the folder the note names
    };
    // In the first case Dim is in doubt, and Deeper with it, while Other still loses its extra
    // file. In the second the doubt is about the top folder, so nothing at all may leave the copy.
    const Case cases[] = {
        {"lib/Karaoke/Dim/a.mp3", {dest + "/Karaoke/Other/gone.mp3"}, ": Dim"},
        {"lib/Karaoke/keep.mp3", {}, ": " + lib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unreadable);
        fsops::inject(fsops::Op::List, QString::fromLatin1(c.unreadable), EACCES);
        const library_sync::Plan p = library_sync::plan({lib}, dest, true);
        // Cleared inside the loop so that the second case runs with its own fault alone.
        fsops::clear_faults();
        QStringList removed;
        for (const library_sync::Item& item : p.remove) removed.append(item.from);
        EXPECT_EQ(removed, c.removed);
        ASSERT_EQ(p.notes.size(), 1);
        EXPECT_TRUE(p.notes[0].endsWith(c.named)) << p.notes[0].toStdString();
        // The file itself is left as the copy has it.
        EXPECT_TRUE(p.copy.empty());
        EXPECT_TRUE(p.update.empty());
    }
}

// Names up to the drive's limit are copied, updated and renamed: the temporary name never
// makes one too long.
TEST_F(SyncDisk, ANameAtTheDrivesLimitIsCopied) {
    const QString lib = tmp.file(QStringLiteral("lib/Karaoke"));
    const QString dest = tmp.file(QStringLiteral("dest"));
    // 251 letters and ".mp3" fill the limit exactly, so a temporary name made by adding an ending
    // to this one could not be created.
    const QString longest = QString(251, QLatin1Char('s')) + QStringLiteral(".mp3");  // 255 bytes
    const QString accented =  // 243 bytes, 125 characters
        QString(118, QChar(0xe9)) + QStringLiteral("abc.mp3");
    ASSERT_EQ(accented.toUtf8().size(), 243);
    put("lib/Karaoke/" + longest, "long song");
    put("lib/Karaoke/" + accented, "accented song");
    put("dest/Karaoke/" + accented, "old", 1'500'000'000);
    const library_sync::Plan p = library_sync::plan({lib}, dest, true);
    EXPECT_EQ(p.copy.size(), 1u);
    EXPECT_EQ(p.update.size(), 1u);
    const library_sync::Result r = library_sync::run(p, true);
    // The streamed text is worked out just when the expectation fails, so failed[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(r.failed.empty()) << r.failed[0].second.toStdString();
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.updated, 1);
    EXPECT_EQ(tmp.read("dest/Karaoke/" + longest), "long song");
    EXPECT_EQ(tmp.read("dest/Karaoke/" + accented), "accented song");
    EXPECT_EQ(QDir(dest + "/Karaoke").entryList(QDir::Files).size(), 2);  // nothing left over
}

TEST_F(SyncDisk, RefusedFoldersPlanNothing) {
    put("lib/Karaoke/a.mp3", "x");
    EXPECT_THROW(library_sync::plan({tmp.file("lib")}, tmp.file("lib/Karaoke/copy")),
                 library_sync::Error);
    EXPECT_FALSE(QFile::exists(tmp.file("lib/Karaoke/copy")));
}

TEST_F(SyncDisk, FreeSpaceIsMeasuredAtTheDestinationOrItsParent) {
    EXPECT_TRUE(library_sync::plan({}, tmp.path()).free.has_value());
    EXPECT_TRUE(library_sync::plan({}, tmp.file("not/yet")).free.has_value() ==
                QDir(tmp.file("not")).exists());
    // The folder "new" doesn't exist, but its parent does and lies on the same drive. One level up
    // is as far as the search goes: for "new/deeper/" the parent is "new", which is missing too,
    // so the free space stays unknown.
    EXPECT_TRUE(library_sync::plan({}, tmp.file("new")).free.has_value());
    EXPECT_FALSE(library_sync::plan({}, tmp.file("new/deeper/")).free.has_value());
}

TEST(SyncHash, IsBlake2bWithASixteenByteDigest) {
    // BLAKE2b mixes the digest's length into its starting state, so these 32 hex digits are not
    // the first part of a longer digest. A hash cut down to 16 bytes would fail here.
    EXPECT_EQ(library_sync::hash_bytes("", 0), QStringLiteral("cae66941d9efbd404e4d88758ea67670"));
    EXPECT_EQ(library_sync::hash_bytes("abc", 3),
              QStringLiteral("cf4ab791c62b8d2b2109c90275287816"));
    TempDir tmp;
    EXPECT_EQ(library_sync::hash(tmp.write("a.bin", "abc")),
              QStringLiteral("cf4ab791c62b8d2b2109c90275287816"));
}

// ---- The faults of real drives, on a drive in memory -----------------------------------------

class SyncFake : public ::testing::Test {
protected:
    // Library and copy live on this one drive, so setting gone takes both away at once.
    FakeDrive fs;
    const QString lib = QStringLiteral("/lib/Karaoke");
    const QString dest = QStringLiteral("/usb");
    const QString target = QStringLiteral("/usb/Karaoke");

    // The drive must be passed on here, and to run() as well: calls without it work on the real
    // disk.
    library_sync::Plan make_plan(bool remove_extras = true) {
        return library_sync::plan({lib}, dest, remove_extras, {}, {}, fs);
    }
};

TEST_F(SyncFake, ACaseOnlyDifferenceIsARenameNeverARemoval) {
    fs.add(lib + "/Song.mp3", "song");
    fs.add(lib + "/Other.mp3", "changed!");
    fs.add(target + "/song.mp3", "song");
    fs.add(target + "/OTHER.mp3", "old");
    const library_sync::Plan p = make_plan();
    EXPECT_TRUE(p.copy.empty());
    EXPECT_TRUE(p.remove.empty());
    // The sizes are those of the library's files (8 for "changed!", not 3 for "old"). Other.mp3
    // appears here and among the updates, since its name and its contents both differ, while
    // Song.mp3 needs no more than the rename.
    EXPECT_EQ(triples(p.rename), (Triples{{target + "/OTHER.mp3", target + "/Other.mp3", 8},
                                          {target + "/song.mp3", target + "/Song.mp3", 4}}));
    ASSERT_EQ(p.update.size(), 1u);
    EXPECT_EQ(p.update[0].to, target + "/Other.mp3");

    const library_sync::Result r = library_sync::run(p, false, {}, {}, fs);
    EXPECT_EQ(r.renamed, 2);
    EXPECT_EQ(r.updated, 1);
    EXPECT_TRUE(r.failed.empty());
    QStringList names = fs.names();
    names.sort();
    EXPECT_EQ(names, (QStringList{lib + "/Other.mp3", lib + "/Song.mp3", target + "/Other.mp3",
                                  target + "/Song.mp3"}));
    EXPECT_EQ(fs.node(target + "/Other.mp3")->data, "changed!");
}

TEST_F(SyncFake, NothingLeavesTheCopyUnlessItsLibraryFolderIsThereAndHoldsSongs) {
    fs.add(target + "/a.mp3", "copy");
    // The library's drive is not connected.
    library_sync::Plan p = make_plan();
    EXPECT_TRUE(p.remove.empty());
    EXPECT_EQ(p.notes.size(), 1);
    // The library folder is there but empty while its copy is not.
    fs.add_folders(lib);
    // An empty library folder is treated like a missing one, because a drive that isn't mounted
    // can leave just its empty mount folder behind. Taking it at its word would clear the whole
    // copy.
    p = make_plan();
    EXPECT_TRUE(p.remove.empty());
    EXPECT_EQ(p.notes.size(), 1);
    // With a song in it, the extra goes; but if the library vanishes before the run, it stays.
    fs.add(lib + "/b.mp3", "lib");
    p = make_plan();
    ASSERT_EQ(p.remove.size(), 1u);
    // The plan's removal was right when it was made. On this drive the library folder is missing,
    // so the file stays only if run() looks for that folder again and doesn't rely on the plan.
    FakeDrive other;  // the same copy, with the library drive pulled out meanwhile
    other.add(target + "/a.mp3", "copy");
    other.add(target + "/b.mp3", "lib");
    const library_sync::Result r =
        library_sync::run({{}, {}, p.remove, {}, 0, {}, {}}, false, {}, {}, other);
    EXPECT_EQ(r.removed, 0);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_TRUE(r.failed[0].second.contains(QLatin1String("isn't there")));
    EXPECT_NE(other.node(target + "/a.mp3"), nullptr);
}

// A name that differs from the copy's only in letter case and is at the drive's limit is
// renamed through a short temporary name.
TEST_F(SyncFake, ALetterCaseRenameAtTheNameLimitGoesThroughAShortName) {
    const QString stem(251, QLatin1Char('s'));
    fs.add(lib + "/" + stem + ".MP3", "song");
    fs.add(target + "/" + stem + ".mp3", "song");
    const library_sync::Plan p = make_plan();
    ASSERT_EQ(p.rename.size(), 1u);
    const library_sync::Result r = library_sync::run(p, false, {}, {}, fs);
    EXPECT_EQ(r.renamed, 1);
    EXPECT_TRUE(r.failed.empty());
    ASSERT_NE(fs.node(target + "/" + stem + ".MP3"), nullptr);
    // node() ignores letter case and would find the file under its old spelling too, so the stored
    // path has to be compared to see that the rename took place.
    EXPECT_EQ(fs.node(target + "/" + stem + ".MP3")->path, target + "/" + stem + ".MP3");
}

// Details that cannot be read in the library's top folder keep every file on the copy.
TEST_F(SyncFake, FilesWhoseDetailsCannotBeReadKeepTheirCopies) {
    fs.add(lib + "/a.mp3", "song");
    fs.add(lib + "/b.mp3", "song");
    fs.add(target + "/a.mp3", "song");
    fs.add(target + "/c.mp3", "gone from the library");
    fs.no_details.insert(fs.key(lib + "/a.mp3"));
    const library_sync::Plan p = make_plan();
    EXPECT_TRUE(p.remove.empty());
    ASSERT_EQ(p.notes.size(), 1);
    EXPECT_TRUE(p.notes[0].endsWith(": " + lib)) << p.notes[0].toStdString();
    EXPECT_EQ(p.copy.size(), 1u);  // b.mp3
}

TEST_F(SyncFake, WithVerifyACopyCountsOnlyWhenTheDriveHoldsTheSameBytes) {
    fs.add(lib + "/a.mp3", "the song's bytes");
    fs.add(lib + "/b.mp3", "changed version");
    fs.add(target + "/b.mp3", "old version", 1);
    fs.torn_writes = true;  // the cache shows the right bytes, the drive holds others
    const library_sync::Plan p = make_plan();

    library_sync::Result r = library_sync::run(p, true, {}, {}, fs);
    EXPECT_EQ(r.copied + r.updated, 0);
    ASSERT_EQ(r.failed.size(), 2u);
    // Failures name the library's file, and copies come before updates, so a.mp3 is the first of
    // the two.
    EXPECT_EQ(r.failed[0], std::make_pair(lib + "/a.mp3", library_sync::MISMATCH));
    EXPECT_EQ(fs.node(target + "/a.mp3"), nullptr);
    EXPECT_EQ(fs.node(target + "/a.mp3.orvsync-part"), nullptr);
    EXPECT_EQ(fs.node(target + "/b.mp3")->data, "old version");  // the old version stays whole

    // Without verify the sizes agree and the copy is taken, as asked.
    r = library_sync::run(p, false, {}, {}, fs);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.updated, 1);

    // A source written to while it is copied may give a mix of two versions, which the copy on
    // the drive matches all the same: it fails too, and the copy's old version stays.
    fs.torn_writes = false;
    fs.add(lib + "/b.mp3", "newest version", 2000);
    fs.changing.insert(fs.key(lib + "/b.mp3"));
    r = library_sync::run(make_plan(), true, {}, {}, fs);
    EXPECT_EQ(r.updated, 0);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0], std::make_pair(lib + "/b.mp3", library_sync::MISMATCH));
    // This is the version that the run without verify put there, not the "old version" of the
    // start.
    EXPECT_EQ(fs.node(target + "/b.mp3")->data, "changed version");
    EXPECT_EQ(fs.node(target + "/b.mp3.orvsync-part"), nullptr);
}

TEST_F(SyncFake, ReadOnlyFilesTakenSpotsAndLeftoversAreHandledWithoutDeletingSongs) {
    fs.add(lib + "/ro.mp3", "new");
    fs.add(target + "/ro.mp3", "old", 1);
    fs.node(target + "/ro.mp3")->read_only = true;
    fs.add(lib + "/left.mp3", "song");
    fs.add(target + "/left.mp3.orvsync-part", "half a song from last time");
    fs.node(target + "/left.mp3.orvsync-part")->read_only = true;
    fs.add(lib + "/keep.mp3", "k");
    fs.add(target + "/extra.mp3", "second extra");
    fs.add(dest + "/_Removed by sync/Karaoke/extra.mp3", "first extra");
    const library_sync::Plan p = make_plan();
    const library_sync::Result r = library_sync::run(p, false, {}, {}, fs);
    EXPECT_TRUE(r.failed.empty()) << r.failed[0].second.toStdString();
    EXPECT_EQ(fs.node(target + "/ro.mp3")->data, "new");
    EXPECT_EQ(fs.node(target + "/left.mp3")->data, "song");
    EXPECT_EQ(fs.node(dest + "/_Removed by sync/Karaoke/extra.mp3")->data, "first extra");
    // The number goes before the ending, so the second file still counts as an mp3 and the one
    // moved there earlier keeps its name and contents.
    EXPECT_EQ(fs.node(dest + "/_Removed by sync/Karaoke/extra (2).mp3")->data, "second extra");
    EXPECT_EQ(fs.removals, 0);  // nothing was deleted at all
}

TEST_F(SyncFake, AFullOrVanishedDriveFailsEachItemAndLeavesNoTemporaryFile) {
    for (int i = 0; i < 4; ++i)
        fs.add(lib + QStringLiteral("/%1.mp3").arg(i), QByteArray(100, 'x'));
    fs.add(target + "/extra.mp3", "x");
    // Works out at 401 bytes used and a limit of 551. The first song brings the drive to 501, and
    // each later one would need 601 and fails. The extra still leaves, as a move takes no room.
    fs.capacity = fs.used() + 150;  // room for one more song
    library_sync::Plan p = make_plan();
    library_sync::Result r = library_sync::run(p, false, {}, {}, fs);
    EXPECT_EQ(r.copied, 1);
    ASSERT_EQ(r.failed.size(), 3u);
    EXPECT_EQ(r.failed[0].second,
              QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
                  .arg(target));
    EXPECT_EQ(r.removed, 1);
    for (const QString& name : fs.names()) EXPECT_FALSE(name.endsWith(library_sync::PART));

    FakeDrive pulled;
    for (int i = 0; i < 4; ++i) pulled.add(lib + QStringLiteral("/%1.mp3").arg(i), "x");
    pulled.add_folders(target);
    pulled.on_copy = [&](const QString&) {
        // copy() raises the count before it calls the hook, so the drive goes during the second
        // copy: one song is done and three fail. The run still goes through its list, as stopped
        // is kept for a stop that was asked for.
        if (pulled.copies == 2) pulled.gone = true;
    };
    p = library_sync::plan({lib}, dest, true, {}, {}, pulled);
    r = library_sync::run(p, false, {}, {}, pulled);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.failed.size(), 3u);
    EXPECT_FALSE(r.stopped);
}

TEST_F(SyncFake, ProgressCountsPlannedBytesAndAStopEndsTheRunAtOnce) {
    fs.add(lib + "/1.mp3", QByteArray(10, 'a'));
    fs.add(lib + "/2.mp3", QByteArray(20, 'b'));
    fs.add(lib + "/3.mp3", QByteArray(30, 'c'));
    fs.add(target + "/x.mp3", "extra");
    const library_sync::Plan fresh = make_plan();
    library_sync::Plan p = fresh;
    p.copy[1].from = lib + "/vanished.mp3";  // gone since the plan
    std::vector<std::tuple<std::int64_t, std::int64_t, QString>> reports;
    const core::Progress progress = [&](auto n, auto total, const QString& name) {
        reports.emplace_back(n, total, name);
    };
    // A slow drive makes every item report.
    fs.on_copy = [](const QString&) { QThread::msleep(110); };
    library_sync::Result r = library_sync::run(p, false, progress, {}, fs);
    // Each report gives the bytes settled before the item it names. The vanished file counts with
    // its planned 20 bytes although nothing was copied, which takes the sum from 10 to 30 and lets
    // it end at exactly 60.
    EXPECT_EQ(reports,
              (decltype(reports){
                  {0, 60, "1.mp3"}, {10, 60, "vanished.mp3"}, {30, 60, "3.mp3"}, {60, 60, ""}}));
    EXPECT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.removed, 1);

    reports.clear();
    fs.on_copy = nullptr;
    int asked = 0;
    // The first question is answered with no and the second with yes, so one song is copied before
    // the run ends.
    r = library_sync::run(
        fresh, false, progress, [&] { return ++asked > 1; }, fs);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(reports.size(), 1u);  // no final report after a stop

    reports.clear();
    r = library_sync::run(library_sync::Plan{}, false, progress, {}, fs);
    // An empty plan has a total of 0 bytes. Reporting 1 of 1 shows the run as finished and spares
    // the receiver a division by zero.
    EXPECT_EQ(reports, (decltype(reports){{1, 1, ""}}));
}

// The same run on one thread and on several: every outcome, its place among the failures and
// what the drive ends up holding must agree, with verify and without.
TEST(SyncThreads, CopiesAtOnceGiveTheSameOutcomesInThePlansOrder) {
    const QString lib = QStringLiteral("/lib/Karaoke");
    const QString target = QStringLiteral("/usb/Karaoke");
    struct Outcome {
        int copied = 0;
        int updated = 0;
        std::vector<std::pair<QString, QString>> failed;
        QMap<QString, QByteArray> held;  // the drive's files under the target, by name
        int overlaps = 0;
        // Compares every member, overlaps included, so a run on several threads may not have two
        // copies on one working name where the run on a single thread had none.
        bool operator==(const Outcome&) const = default;
    };
    // Builds a new drive and plan for each call, so no round sees what an earlier one left.
    const auto sync = [&](bool threads, bool verify) {
        FakeDrive fs;
        fs.threads = threads;
        for (int i = 0; i < 24; ++i) {
            // Two digits with a leading zero make the order of names the order of numbers, which
            // the positions used below depend on. Of the 24 songs, the six whose number divides by
            // 4 are updates and 18 are copies.
            const QString name = QStringLiteral("/%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
            fs.add(lib + name, QByteArray(10 + i, char('a' + i)));
            if (i % 4 == 0) fs.add(target + name, "older", 1);  // an update
        }
        fs.node(target + "/08.mp3")->read_only = true;
        fs.changing = {fs.key(lib + "/05.mp3"), fs.key(lib + "/12.mp3")};
        library_sync::Plan p = library_sync::plan({lib}, QStringLiteral("/usb"), true, {}, {}, fs);
        // The copies begin 01, 02, 03, since 00 is an update, so position 2 is song 03.
        p.copy[2].from = lib + "/vanished.mp3";
        // Pairs of songs whose names on the drive differ only in letter case: the later wins.
        for (int i = 18; i < 24; i += 2) {
            const QString twin = QStringLiteral("/Twin%1.mp3").arg(i);
            p.copy.push_back({lib + QStringLiteral("/%1.mp3").arg(i), target + twin, 10 + i, lib});
            p.copy.push_back(
                {lib + QStringLiteral("/%1.mp3").arg(i + 1), target + twin.toUpper(), 11 + i, lib});
            // Items added by hand must be added to the total too, or progress would run past it.
            // For i = 18 the two sizes are 28 and 29, and 21 + 36 gives the same 57.
            p.bytes += 21 + 2 * i;
        }

        std::vector<std::int64_t> done;
        const library_sync::Result r = library_sync::run(
            p, verify,
            [&](std::int64_t n, std::int64_t total, const QString&) {
                EXPECT_EQ(total, p.bytes);
                done.push_back(n);
            },
            {}, fs);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), p.bytes);
        Outcome out{r.copied, r.updated, r.failed, {}, fs.overlaps};
        for (const QString& name : fs.names()) {
            if (name.startsWith(target)) out.held.insert(name, fs.node(name)->data);
        }
        return out;
    };
    for (const bool verify : {false, true}) {
        const Outcome one = sync(false, verify);
        // 03 (now vanished) and 05 are copies, 12 an update, so it comes last.
        std::vector<std::pair<QString, QString>> failed = {
            {lib + "/vanished.mp3", library_sync::disk().error_text(ENOENT)}};
        // Without verify nobody asks whether the source changed, so songs 05 and 12 count as
        // copied there and the vanished file is the one failure.
        if (verify) {
            failed.emplace_back(lib + "/05.mp3", library_sync::MISMATCH);
            failed.emplace_back(lib + "/12.mp3", library_sync::MISMATCH);
        }
        EXPECT_EQ(one.failed, failed) << verify;
        // 24 songs and 6 twins make 30 items: 29 succeed without verify and 27 with it.
        EXPECT_EQ(one.copied + one.updated, 24 + 6 - int(failed.size())) << verify;
        EXPECT_EQ(one.held.value(target + "/TWIN22.MP3"), QByteArray(10 + 23, char('a' + 23)));
        for (const QString& name : one.held.keys()) EXPECT_FALSE(name.endsWith(library_sync::PART));
        // Threads take turns differently from run to run, so one matching round proves little;
        // several give a clash a chance to show.
        for (int round = 0; round < 5; ++round) EXPECT_EQ(sync(true, verify), one) << verify;
    }
}

TEST(SyncThreads, AStopLetsTheCopiesUnderWayFinishAndAnErrorOfAThreadComesOut) {
    const QString lib = QStringLiteral("/lib/Karaoke");
    FakeDrive fs;
    fs.threads = true;
    for (int i = 0; i < 12; ++i) fs.add(lib + QStringLiteral("/%1.mp3").arg(i), "song");
    const library_sync::Plan p =
        library_sync::plan({lib}, QStringLiteral("/usb"), true, {}, {}, fs);
    int asked = 0;
    // The question is put before each item: five answers are no and the sixth is yes, so five
    // copies were begun. All five must be finished and renamed, or a working file would be left
    // behind.
    library_sync::Result r = library_sync::run(
        p, true, {}, [&] { return ++asked > 5; }, fs);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.copied, 5);
    EXPECT_TRUE(r.failed.empty());
    for (const QString& name : fs.names()) EXPECT_FALSE(name.endsWith(library_sync::PART));

    // Throws while a copy is being read back, a step that needs verify to be on. An exception that
    // leaves a thread's own function ends the whole program, so the run has to carry it over to
    // its caller.
    fs.on_read_back = [](const QString& path) {
        if (path.contains(QLatin1String("/7.mp3"))) throw std::runtime_error("driver fault");
    };
    // The plan is made afresh because five songs are on the copy by now. The drive lists names as
    // text (0, 1, 10, 11, 2 and so on), so 7.mp3 was not among those five and is still to be
    // copied.
    EXPECT_THROW(
        library_sync::run(library_sync::plan({lib}, QStringLiteral("/usb"), true, {}, {}, fs), true,
                          {}, {}, fs),
        std::runtime_error);
}

}  // namespace
