#include "core/share/library_sync.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <blake2.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "platform/files.h"
#include "platform/readback.h"

namespace library_sync {

const QString REMOVED = QStringLiteral("_Removed by sync");
const QString PART = QStringLiteral(".orvsync-part");
const QString MISMATCH = QStringLiteral("the copy didn't match the original");

QString FileSystem::error_text(int code) { return fsops::system_text(code); }

namespace {

// Runs one fsops call and turns its error into the cause.
template <typename F>
int code_of(F&& call) {
    try {
        call();
        return 0;
    } catch (const fsops::Error& e) {
        return e.code() != 0 ? e.code() : EIO;
    }
}

class Disk final : public FileSystem {
public:
    int list(const QString& folder, platform::Listing& out) override {
        return fsops::list_folder(folder, out, nullptr, true);
    }
    bool is_folder(const QString& path) override { return platform::is_folder(path); }
    bool exists(const QString& path) override { return platform::exists(path); }
    int size(const QString& path, std::int64_t& out) override {
        if (const int code = fsops::injected(fsops::Op::Open, path)) return code;
        platform::Entry entry;
        const int code = platform::read_details(path, entry);
        out = entry.size;
        return code;
    }
    int copy(const QString& src, const QString& dst, const Sink& sink, bool& changed) override {
        changed = false;
        if (const int code = fsops::injected(fsops::Op::Open, src)) return code;
        platform::CopyWatch watch{sink};
        const int code = platform::copy_file(
            src, dst, false, [&] { return fsops::injected(fsops::Op::Copy, dst); }, &watch);
        changed = watch.changed;
        return code;
    }
    int flush(const QString& path) override { return platform::wait_written(path); }
    int replace(const QString& src, const QString& dst) override {
        return code_of([&] { fsops::rename_replace(src, dst); });
    }
    int move(const QString& src, const QString& dst) override {
        return code_of([&] { fsops::rename_noreplace(src, dst); });
    }
    int free_space(const QString& folder, std::int64_t& out) override {
        return code_of([&] { out = fsops::free_space(folder); });
    }
    int make_dirs(const QString& folder) override {
        return code_of([&] { fsops::make_dirs(folder); });
    }
    int remove(const QString& path) override {
        return code_of([&] { fsops::remove_file(path); });
    }
    int make_writable(const QString& path) override { return platform::make_writable(path); }
    int read(const QString& path, bool past_cache, const Sink& sink) override {
        if (past_cache) {
            if (const int code = fsops::injected(fsops::Op::Read, path)) return code;
            return platform::read_back(path, sink);
        }
        return code_of([&] {
            fsops::InFile in(path);
            std::vector<char> buffer(std::size_t{1} << 20);
            for (;;) {
                const std::size_t got = in.read(buffer.data(), buffer.size());
                if (got == 0) break;
                sink(buffer.data(), got);
            }
        });
    }
    bool concurrent() const override { return true; }
};

// A file met by the walk.
struct Found {
    QString rel;
    std::int64_t size = 0;
    double mtime = 0;
};

struct Walked {
    bool opened = false;              // the top folder could be listed
    std::vector<Found> files;         // in walk order
    QHash<QString, qsizetype> exact;  // relative path -> index in `files`
    // Relative paths of the folders not wholly known: subfolders that could not be listed, and
    // folders ("" for the top one) holding a name whose details could not be read.
    QStringList unreadable;
};

const QSet<QString>& library_exts() {
    static const QSet<QString> exts(config::ALL_EXTS.begin(), config::ALL_EXTS.end());
    return exts;
}

bool skipped_folder(const QString& name) {
    return name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1String(" - Quarantine")) ||
           name == REMOVED;
}

// Lists the tree under `root` without recursing: subfolders are taken back last first, each
// walked to its end before the next. Files keep the listing's order; nothing is sorted.
Walked walk(FileSystem& fs, const QString& root) {
    Walked out;
    const QChar sep = paths::separator();
    std::vector<std::pair<QString, QString>> stack{{root, QString()}};
    bool first = true;
    while (!stack.empty()) {
        const auto [folder, rel] = std::move(stack.back());
        stack.pop_back();
        platform::Listing listing;
        if (fs.list(folder, listing) != 0) {
            if (!first) out.unreadable.append(rel);
            first = false;
            continue;
        }
        if (first) out.opened = true;
        first = false;
        bool incomplete = false;
        for (const platform::Entry& entry : listing.files) {
            if (entry.error != 0) {
                // A name whose size and time cannot be read may be a song all the same: its
                // folder is not known whole. One that went away meanwhile is simply gone.
                if (entry.error != ENOENT) incomplete = true;
                continue;
            }
            if (!library_exts().contains(paths::extension(entry.name).toLower())) continue;
            const QString file_rel = rel.isEmpty() ? entry.name : rel + sep + entry.name;
            out.exact.insert(file_rel, static_cast<qsizetype>(out.files.size()));
            out.files.push_back({file_rel, entry.size, entry.mtime});
        }
        if (incomplete) out.unreadable.append(rel);
        for (const QString& name : listing.folders) {
            if (skipped_folder(name)) continue;
            stack.emplace_back(platform::child_path(folder, name),
                               rel.isEmpty() ? name : rel + sep + name);
        }
    }
    return out;
}

// The comparison key of a relative path on the copy, whose drive may ignore letter case.
QString folded(const QString& rel) { return rel.toCaseFolded(); }

// Whether `rel` lies beneath one of `folders` ("" is the top folder, beneath which all lies).
bool lies_under(const QString& rel, const QStringList& folders) {
    const QString key = folded(rel);
    const QChar sep = paths::separator();
    for (const QString& folder : folders) {
        if (folder.isEmpty()) return true;
        const QString f = folded(folder);
        if (key.size() > f.size() && key.startsWith(f) && key[f.size()] == sep) return true;
    }
    return false;
}

std::optional<std::int64_t> measure_free(FileSystem& fs, const QString& dest) {
    QString where = dest;
    if (!fs.is_folder(dest)) {
        qsizetype cut = -1;
        for (qsizetype i = dest.size() - 1; i >= 0; --i) {
            if (paths::is_separator(dest[i])) {
                cut = i;
                break;
            }
        }
        const QString parent = cut < 0 ? QString() : dest.left(cut);
        if (!parent.isEmpty()) where = parent;
    }
    std::int64_t bytes = 0;
    if (fs.free_space(where, bytes) != 0) return std::nullopt;
    return bytes;
}

struct Failure {
    QString text;
};

// `writing`, when given, is the file being written: a full drive then says so, naming its folder.
void check(FileSystem& fs, int code, const QString& writing = {}) {
    if (code != 0 && !writing.isEmpty() && fsops::no_space_code(code))
        throw Failure{fsops::no_space_text(paths::parent(writing))};
    if (code != 0) throw Failure{fs.error_text(code)};
}

// BLAKE2b with a 16-byte digest, fed chunk by chunk.
class Digest {
public:
    Digest() { blake2b_init(&state_, kBytes); }
    void add(const char* data, std::size_t n) {
        blake2b_update(&state_, reinterpret_cast<const std::uint8_t*>(data), n);
    }
    QString hex() {
        unsigned char out[kBytes];
        blake2b_final(&state_, out, sizeof out);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
    }

private:
    static constexpr std::size_t kBytes = 16;
    blake2b_state state_;
};

QString digest_of(FileSystem& fs, const QString& path, bool past_cache) {
    Digest digest;
    check(fs,
          fs.read(path, past_cache, [&](const char* data, std::size_t n) { digest.add(data, n); }));
    return digest.hex();
}

// The longest file name, in UTF-8 bytes, that the drives we copy to take (NTFS, exFAT and ext4
// take 255 characters or bytes; a UTF-8 byte count is never below the UTF-16 one).
constexpr qsizetype kMaxNameBytes = 255;

// The temporary name beside `path` while it is being written: its name + PART, or, when that
// would be longer than a drive takes, a short name made from a digest of the name, so that every
// name the drive allows can be copied.
QString part_of(const QString& path) {
    const QString name = paths::name(path);
    if (name.toUtf8().size() + PART.toUtf8().size() <= kMaxNameBytes) return path + PART;
    const QByteArray bytes = name.toUtf8();
    const QString digest =
        hash_bytes(bytes.constData(), static_cast<std::size_t>(bytes.size())).left(16);
    return platform::child_path(paths::parent(path), QLatin1Char('~') + digest + PART);
}

// Removes our own temporary file, clearing a read-only mark it took from its source.
int drop_part(FileSystem& fs, const QString& part) {
    if (!fs.exists(part)) return 0;
    fs.make_writable(part);
    return fs.remove(part);
}

// One checked copy: the bytes go to `part_of(dst)`, hashed on their way with `verify`; the copy's
// size is compared with the source's and, with `verify`, the digest of the copy read back from
// the drive with that of the bytes copied (else it is only flushed); only then does it take
// `dst`'s name. The folder of `dst` must exist. Throws `Failure`.
void copy_one(FileSystem& fs, const QString& src, const QString& dst, bool verify) {
    const QString part = part_of(dst);
    if (fs.exists(part)) fs.make_writable(part);
    Digest digest;
    bool changed = false;
    check(fs,
          fs.copy(src, part,
                  verify ? FileSystem::Sink(
                               [&](const char* data, std::size_t n) { digest.add(data, n); })
                         : FileSystem::Sink(),
                  changed),
          dst);
    std::int64_t copied = 0;
    std::int64_t original = 0;
    check(fs, fs.size(part, copied));
    check(fs, fs.size(src, original));
    // A source written to while it was read may have given a mix of two versions, which its
    // copy would match all the same.
    if (copied != original || (verify && (changed || digest_of(fs, part, true) != digest.hex()))) {
        drop_part(fs, part);
        throw Failure{MISMATCH};
    }
    if (!verify) check(fs, fs.flush(part), dst);
    if (fs.exists(dst)) fs.make_writable(dst);
    check(fs, fs.replace(part, dst));
}

// Carries out the checked copies of a run and keeps their outcomes in the order they were
// started. On a `concurrent` file system up to `kWorkers` copies run at once, each on a thread
// of this object's, so that the hashing, flushing and reading back of several files overlap;
// else each runs at once on the calling thread.
class Copier {
public:
    Copier(FileSystem& fs, bool verify, bool threaded) : fs_(fs), verify_(verify) {
        if (!threaded) return;
        for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { work(); });
    }
    ~Copier() {
        try {
            join();
        } catch (...) {  // a worker's error while the run unwinds from one of its own
        }
    }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    // Waits until the copy of `item` may start: a worker is free and no copy to `item`'s target
    // (letter case aside, for drives that ignore it) is under way. Throws what a worker failed
    // with.
    void wait_turn(const Item& item) {
        if (workers_.empty()) return;
        const QString key = folded(item.to);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return error_ || (waiting_ + busy_ < kWorkers && !targets_.contains(key));
        });
        if (error_) std::rethrow_exception(error_);
    }

    // The bytes of the copies done, failed ones included.
    std::int64_t bytes_done() {
        std::lock_guard lock(mutex_);
        return bytes_done_;
    }

    // Starts the copy of `item`, once `wait_turn` returned; it adds to `counter` once done.
    void start(const Item& item, int& counter) {
        Job job{&item, &counter, false, false, {}};
        try {
            // Made here, one at a time: two threads making one folder could fail each other.
            check(fs_, fs_.make_dirs(paths::parent(item.to)));
        } catch (const Failure& f) {
            job.failure = f.text;
        }
        if (workers_.empty() || !job.failure.isEmpty()) {
            if (job.failure.isEmpty()) run_job(job);
            std::lock_guard lock(mutex_);
            bytes_done_ += item.size;
            jobs_.push_back(std::move(job));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            targets_.insert(folded(item.to));
            job.queued = true;
            jobs_.push_back(std::move(job));
            ++waiting_;
        }
        changed_.notify_all();
    }

    // Waits for every copy started and adds their outcomes to `result` in the order they were
    // started. Throws what a worker failed with.
    void finish(Result& result) {
        join();
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        for (const Job& job : jobs_) {
            if (job.ok)
                ++*job.counter;
            else
                result.failed.emplace_back(job.item->from, job.failure);
        }
        jobs_.clear();
    }

private:
    static constexpr int kWorkers = 6;

    struct Job {
        const Item* item;
        int* counter;  // the result's count it adds to once copied
        bool queued;   // waits for a worker
        bool ok;
        QString failure;  // why not, when not
    };

    void run_job(Job& job) {
        try {
            copy_one(fs_, job.item->from, job.item->to, verify_);
            job.ok = true;
        } catch (const Failure& f) {
            job.failure = f.text;
            drop_part(fs_, part_of(job.item->to));
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return error_ || closing_ || waiting_ > 0; });
            if (error_ || waiting_ == 0) return;
            while (!jobs_[next_].queued) ++next_;
            Job& job = jobs_[next_++];
            job.queued = false;
            --waiting_;
            ++busy_;
            lock.unlock();
            std::exception_ptr error;
            try {
                run_job(job);  // the job is this thread's until busy_ drops
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --busy_;
            bytes_done_ += job.item->size;
            targets_.remove(folded(job.item->to));
            if (error && !error_) error_ = error;
            changed_.notify_all();
        }
    }

    void join() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    FileSystem& fs_;
    const bool verify_;
    std::vector<std::thread> workers_;

    // Shared by the calling thread and the workers, under mutex_. A job's outcome is written by
    // the worker that took it, unlocked, and read once the workers are joined.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;  // in the order started; a deque, so that a job stays where it is
    std::size_t next_ = 0;  // no job before this one waits for a worker
    int waiting_ = 0;
    int busy_ = 0;
    std::int64_t bytes_done_ = 0;
    QSet<QString> targets_;  // folded targets of the copies waiting or under way
    bool closing_ = false;
    std::exception_ptr error_;
};

// `to`, or the first of "<stem> (2)<ext>", "<stem> (3)<ext>" ... that is free.
int move_to_free_spot(FileSystem& fs, const QString& from, const QString& to) {
    const QString folder = paths::parent(to);
    const QString name = paths::name(to);
    for (int n = 1; n < 10000; ++n) {
        const QString spot =
            n == 1
                ? to
                : platform::child_path(folder, paths::stem(name) + QStringLiteral(" (%1)").arg(n) +
                                                   paths::extension(name));
        if (fs.exists(spot)) continue;
        const int code = fs.move(from, spot);
        if (code != EEXIST) return code;
    }
    return EEXIST;
}

// Whether the library folder is there and holds something, so that what its copy has beyond it
// may be taken off.
bool root_present(FileSystem& fs, const QString& root) {
    platform::Listing listing;
    if (!fs.is_folder(root) || fs.list(root, listing) != 0) return false;
    return !listing.files.empty() || !listing.folders.empty();
}

QString root_missing_text(const QString& root) {
    return QStringLiteral("the library folder %1 isn't there, so nothing was taken off its copy")
        .arg(root);
}

}  // namespace

FileSystem& disk() {
    static Disk instance;
    return instance;
}

QString hash_bytes(const char* data, std::size_t n) {
    unsigned char out[16];
    blake2b(out, data, nullptr, sizeof out, n, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex());
}

QString hash(const QString& path, FileSystem& fs) {
    try {
        return digest_of(fs, path, false);
    } catch (const Failure& f) {
        throw fsops::Error(EIO, f.text);
    }
}

QString target_for(const QString& root, const QString& dest, paths::Style style) {
    QString name = paths::name(paths::normalize(root, style), style);
    if (name.isEmpty() || name == QLatin1String(".")) name = QStringLiteral("Library");
    return paths::join(dest, name, style);
}

QString check_folders(const QStringList& roots, const QString& dest, paths::Style style) {
    QHash<QString, QString> by_target;
    for (const QString& root : roots) {
        const QString target = target_for(root, dest, style);
        if (paths::is_under(dest, root, style) || paths::is_under(root, dest, style) ||
            paths::is_under(target, root, style)) {
            return QStringLiteral(
                       "The library folder %1 and the destination %2 lie inside one another. "
                       "Pick a destination outside the library.")
                .arg(root, dest);
        }
        // The copy's drive may ignore letter case, so names that fold alike are one folder.
        const QString key = paths::fold(target, paths::Style::Windows);
        const auto it = by_target.constFind(key);
        if (it != by_target.constEnd()) {
            return QStringLiteral(
                       "The library folders %1 and %2 would both be copied to %3. Rename one of "
                       "them or leave one out.")
                .arg(*it, root, target);
        }
        by_target.insert(key, root);
    }
    return QString();
}

namespace {

// The library folder `root` and its copy `target` as listed. On the disk the copy is listed on a
// second thread while the library is: most of the time goes to waiting on the file system, and
// the two trees are apart.
std::pair<Walked, Walked> walk_both(FileSystem& fs, const QString& root, const QString& target) {
    std::future<Walked> copy_listing;
    if (&fs == &disk()) {
        copy_listing = std::async(std::launch::async, [&fs, target] {
            return fs.is_folder(target) ? walk(fs, target) : Walked{};
        });
    }
    Walked source = walk(fs, root);
    Walked copy = copy_listing.valid()   ? copy_listing.get()
                  : fs.is_folder(target) ? walk(fs, target)
                                         : Walked{};
    return {std::move(source), std::move(copy)};
}

// Plans the copies, updates and renames that bring the copy of `root` at `target` up to date
// with the library folder, into `out`. Returns which of the copy's files a library file matched.
std::vector<bool> plan_matches(const QString& root, const QString& target, const Walked& source,
                               const Walked& copy, Plan& out) {
    // The copy's names folded, made on the first name the copy lacks as spelled: an up-to-date
    // copy never needs them.
    QHash<QString, qsizetype> copy_folded;
    bool have_folded = false;
    std::vector<bool> matched(copy.files.size(), false);
    for (const Found& file : source.files) {
        const auto item = [&] {
            return Item{paths::join(root, file.rel), paths::join(target, file.rel), file.size,
                        root};
        };
        qsizetype k = copy.exact.value(file.rel, -1);
        if (k < 0) {
            if (!have_folded) {
                for (qsizetype c = 0; c < static_cast<qsizetype>(copy.files.size()); ++c)
                    copy_folded.insert(folded(copy.files[c].rel), c);  // the last spelling wins
                have_folded = true;
            }
            // The same name in other letters, not itself a library file of its own spelling: the
            // copy's file is renamed, never removed and copied again.
            const qsizetype other = copy_folded.value(folded(file.rel), -1);
            if (other >= 0 && !matched[other] && !source.exact.contains(copy.files[other].rel)) {
                k = other;
                out.rename.push_back({paths::join(target, copy.files[other].rel),
                                      paths::join(target, file.rel), file.size, root});
            }
        }
        if (k < 0) {
            out.copy.push_back(item());
            continue;
        }
        matched[k] = true;
        const Found& there = copy.files[k];
        if (there.size != file.size || std::abs(there.mtime - file.mtime) > 2.0)
            out.update.push_back(item());
    }
    return matched;
}

// Plans taking off the copy's files that no library file matched (into `removal_folder`), into
// `out`; nothing when the library folder could not be opened or holds no songs, and nothing
// beneath a folder of it that could not be read, each said in a note.
void plan_extras(const QString& root, const QString& target, const QString& removal_folder,
                 const Walked& source, const Walked& copy, const std::vector<bool>& matched,
                 Plan& out) {
    bool has_extras = false;
    for (std::size_t k = 0; k < copy.files.size() && !has_extras; ++k) has_extras = !matched[k];
    if (!has_extras) return;
    if (!source.opened) {
        out.notes.append(
            QStringLiteral("%1 couldn't be opened, so nothing is taken off its copy.").arg(root));
        return;
    }
    if (source.files.empty() && !copy.files.empty()) {
        out.notes.append(QStringLiteral("%1 holds no songs while its copy does, so nothing is "
                                        "taken off its copy.")
                             .arg(root));
        return;
    }
    bool blocked = false;
    const QString removal_target = paths::join(removal_folder, paths::name(target));
    for (std::size_t k = 0; k < copy.files.size(); ++k) {
        if (matched[k]) continue;
        const Found& extra = copy.files[k];
        if (lies_under(extra.rel, source.unreadable)) {
            blocked = true;
            continue;
        }
        out.remove.push_back({paths::join(target, extra.rel),
                              paths::join(removal_target, extra.rel), extra.size, root});
    }
    if (blocked) {
        QStringList named;
        for (const QString& rel : source.unreadable) named.append(rel.isEmpty() ? root : rel);
        out.notes.append(QStringLiteral("Some folders in %1 couldn't be read, so nothing "
                                        "beneath them is taken off the copy: %2")
                             .arg(root, named.join(QStringLiteral(", "))));
    }
}

}  // namespace

Plan plan(const QStringList& roots, const QString& dest, bool remove_extras,
          const core::Progress& progress, const core::ShouldStop& should_stop, FileSystem& fs) {
    if (const QString refusal = check_folders(roots, dest); !refusal.isEmpty())
        throw Error(EINVAL, refusal);
    Plan out;
    const QString removal_folder = paths::join(dest, REMOVED);
    for (qsizetype i = 0; i < roots.size(); ++i) {
        if (core::stop_asked(should_stop)) break;
        const QString& root = roots[i];
        core::report(progress, i, roots.size(),
                     QStringLiteral("Reading ") + paths::name(root) + QStringLiteral("…"));
        const QString target = target_for(root, dest);
        const auto [source, copy] = walk_both(fs, root, target);
        const std::vector<bool> matched = plan_matches(root, target, source, copy, out);
        if (remove_extras) plan_extras(root, target, removal_folder, source, copy, matched, out);
    }
    for (const Item& item : out.copy) out.bytes += item.size;
    for (const Item& item : out.update) out.bytes += item.size;
    out.free = measure_free(fs, dest);
    return out;
}

Result run(const Plan& p, bool verify, const core::Progress& progress,
           const core::ShouldStop& should_stop, FileSystem& fs) {
    Result result;
    const std::int64_t total = std::max<std::int64_t>(1, p.bytes);
    QElapsedTimer clock;
    clock.start();
    qint64 last_report = -1;

    // Letter-case renames first, so that an update of the same file writes the new spelling.
    for (const Item& item : p.rename) {
        if (core::stop_asked(should_stop)) {
            result.stopped = true;
            return result;
        }
        const QString temporary = part_of(item.from);
        try {
            check(fs, fs.make_dirs(paths::parent(item.to)));
            check(fs, fs.move(item.from, temporary));
            if (const int code = fs.move(temporary, item.to)) {
                fs.move(temporary, item.from);
                check(fs, code);
            }
            ++result.renamed;
        } catch (const Failure& f) {
            result.failed.emplace_back(item.from, f.text);
        }
    }

    Copier copier(fs, verify, fs.concurrent() && p.copy.size() + p.update.size() > 1);
    for (int phase = 0; phase < 2 && !result.stopped; ++phase) {
        const std::vector<Item>& items = phase == 0 ? p.copy : p.update;
        int& counter = phase == 0 ? result.copied : result.updated;
        for (const Item& item : items) {
            if (core::stop_asked(should_stop)) {
                result.stopped = true;
                break;
            }
            copier.wait_turn(item);
            const qint64 now = clock.elapsed();
            if (progress && (last_report < 0 || now - last_report > 100)) {
                progress(copier.bytes_done(), total, paths::name(item.from));
                last_report = now;
            }
            copier.start(item, counter);
        }
    }
    copier.finish(result);
    if (result.stopped) return result;

    QHash<QString, bool> present;  // each library folder is looked at again before removals
    for (const Item& item : p.remove) {
        if (core::stop_asked(should_stop)) {
            result.stopped = true;
            return result;
        }
        auto it = present.find(item.root);
        if (it == present.end()) it = present.insert(item.root, root_present(fs, item.root));
        if (!*it) {
            result.failed.emplace_back(item.from, root_missing_text(item.root));
            continue;
        }
        try {
            check(fs, fs.make_dirs(paths::parent(item.to)));
            check(fs, move_to_free_spot(fs, item.from, item.to));
            ++result.removed;
        } catch (const Failure& f) {
            result.failed.emplace_back(item.from, f.text);
        }
    }
    core::report(progress, total, total, QString());
    return result;
}

}  // namespace library_sync
