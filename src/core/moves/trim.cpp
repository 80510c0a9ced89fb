#include "core/moves/trim.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/error.h"
#include "core/base/fsops.h"
#include "core/base/halves.h"
#include "core/base/parallel.h"
#include "core/base/text.h"
#include "core/base/zipfile.h"
#include "core/library/db.h"
#include "core/library/keep.h"
#include "core/library/scanner.h"
#include "core/library/schema.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace trim {

const QStringList JUNK_EXTS = {".part", ".crdownload", ".download", ".tmp",       ".!ut",
                               ".!qb",  ".bc!",        ".partial",  ".opdownload"};
const QStringList JUNK_NAMES = {"thumbs.db", ".ds_store", "ehthumbs.db", "ehthumbs_vista.db"};
const QStringList LEFTOVER_EXTS = {".nfo", ".sfv", ".par2", ".url", ".md5", ".sha1", ".torrent"};
const QStringList OLD_VIDEO = {".avi", ".wmv", ".mpg", ".mpeg", ".flv", ".vob", ".divx", ".3gp"};
constexpr std::string_view OLD_VIDEO_EXTS[] = {".avi", ".wmv", ".mpg",  ".mpeg",
                                               ".flv", ".vob", ".divx", ".3gp"};
const QStringList MEDIA = {".mp3",  ".mp4", ".zip", ".cdg", ".mkv", ".avi",  ".m4a", ".wav",
                           ".flac", ".ogg", ".wma", ".wmv", ".mpg", ".mpeg", ".mov", ".m4v",
                           ".webm", ".aac", ".kfn", ".kar", ".mid", ".midi"};

namespace {

void sort_biggest_first(std::vector<Item>& items) {
    // Sizes and places are sorted, not the items (a list can hold the whole library); the place
    // keeps items of one size in their order.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(items[i].size, i);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& [size, i] : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

// The folder text every path inside it begins with: tidied, folded, one separator at the end.
QString folder_prefix(const QString& folder, paths::Style style) {
    QString p = paths::fold(paths::normalize(folder, style), style);
    while (!p.isEmpty() && paths::is_separator(p.back(), style)) p.chop(1);
    return p + paths::separator(style);
}

// `folder_prefix` of the last few folders asked for on this thread: a run asks for the same
// library folders over and over.
const QString& cached_prefix(const QString& folder, paths::Style style) {
    struct Entry {
        QString folder;
        paths::Style style;
        QString prefix;
    };
    thread_local std::vector<Entry> cache;
    for (const Entry& e : cache)
        if (e.style == style && e.folder == folder) return e.prefix;
    if (cache.size() >= 8) cache.erase(cache.begin());
    cache.push_back({folder, style, folder_prefix(folder, style)});
    return cache.back().prefix;
}

// Whether `root` holds `path` (the folder itself does not count). `normal`: `path` is known to
// be in its normal form (paths::is_normal), as the index keeps them, and needs no tidying.
bool holds(const QString& root, const QString& path, paths::Style style, bool normal) {
    if (root.isEmpty()) return false;
    const QString& prefix = cached_prefix(root, style);
    if (normal) return paths::fold(path, style).startsWith(prefix);
    return paths::fold(paths::normalize(path, style), style).startsWith(prefix);
}

bool holds(const QString& root, const QString& path, paths::Style style) {
    return holds(root, path, style, paths::is_normal(path, style));
}

// The library folder of an item: its own `root` only when that holds the path, so no target
// can climb out of the library folder; else the folder `root_for` finds. `normal` as for `holds`.
std::optional<QString> item_root(const Item& item, const QStringList& roots, bool normal) {
    if (holds(item.root, item.path, paths::host_style(), normal)) return item.root;
    return root_for(item.path, roots);
}

QString why_not_moved(const QString& path) {
    if (!platform::is_regular_file(path)) return QStringLiteral("It is no longer there.");
    return QStringLiteral(
        "It could not be moved (the file may be in use, not allowed, or the disk full).");
}

// The moves of a run through one journal group: each item's file goes where the run's target
// says, and its MP3+G partner goes beside it under its own extension, as the next move of the
// same group. The partner is the file halves::Finder finds (the one rule every part of the
// program pairs files by), looked for once the moves that take the song's name away are made. A
// partner is made only once its song's own move is done: its check refuses it otherwise, and
// when the song's move is still to be tried again under a free name (its name was found taken),
// the partner's move is made anew once the song's is done. An item's result is known once its
// group is made.
class Moves {
public:
    Moves(db::Connection& con, const QString& batch, const QString& label,
          const std::vector<Item>& items)
        : group_(con, batch),
          label_(label),
          partners_(!std::all_of(items.begin(), items.end(),
                                 [](const Item& item) { return item.alone; })) {
        entries_.reserve(items.size());
        leaving_.reserve(qsizetype(std::min<std::size_t>(items.size(), journal::Group::kMaxMoves)));
        // A partner's check reads only its song's outcome.
        group_.set_callbacks_use_connection(false);
        // Between two groups the run works out the next moves on the disk alone, while the
        // rows of the group before settle.
        group_.set_settles_behind(true);
    }

    // Adds the move of `item` to where `target(path, root)` says, with its partner's; or notes
    // why it is skipped. The moves waiting are made first when the group is full or the item is
    // among the files they take away.
    template <typename Target>
    void take(const Item& item, const QStringList& roots, Target& target) {
        // Whether the path is in its normal form is asked once for the whole of its planning.
        const bool normal = paths::is_normal(item.path);
        const std::optional<QString> root = item_root(item, roots, normal);
        if (!root) {
            entries_.push_back({-1, QStringLiteral("It isn't inside a library folder.")});
            return;
        }
        const QString ext = paths::extension(item.path).toLower();
        const bool paired = halves::has_half(ext);
        // A song and its partner share one key, which stands for both their paths.
        const std::size_t key =
            qHash(partners_ && paired ? halves::key(item.path) + QLatin1Char('|')
                                      : paths::fold(item.path),
                  0);
        if (group_.full() || leaving_.contains(key)) make_waiting();
        QString dst;
        try {
            dst = target(item.path, *root, normal);
        } catch (const quarantine::Error& e) {
            // A library folder without a name of its own (a whole drive) has no Quarantine
            // folder: only its own items are left.
            entries_.push_back({-1, e.text()});
            return;
        }
        const int n = group_.add(item.path, dst, label_, /*keep_indexed=*/false);
        entries_.push_back({n, {}});
        if (!group_.outcome(n).error.isEmpty()) return;  // not a file to move
        leaving_.insert(key);
        if (paired && !item.alone) add_partner_of(n, item.path, ext, dst);
    }

    // Makes the moves waiting, and the partners put off until their songs' moves were made.
    void make_waiting() {
        group_.flush();
        while (!put_off_.empty()) {
            std::vector<Partner> again;
            again.swap(put_off_);
            for (const Partner& p : again)
                if (group_.outcome(p.song).path) add_partner(p.song, p.src, p.dst);
            group_.flush();
        }
        // The set keeps its room for the next group's moves, so that it does not grow (and
        // hash each of them again) anew.
        const qsizetype had = leaving_.size();
        leaving_.clear();
        leaving_.reserve(had);
    }

    // Waits until the rows of every move made are settled.
    void settle() { group_.wait_settled(); }

    // Adds what became of each item taken to `out`: moved, or skipped with
    // `why_failed(path, error)`. Moves still waiting when an error ended the run were not made,
    // and are not reported.
    template <typename WhyFailed>
    void report(const std::vector<Item>& items, WhyFailed& why_failed, MoveResult& out) const {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& entry = entries_[i];
            const Item& item = items[i];
            if (entry.n < 0) {
                out.skipped.push_back({item.path, entry.why});
                continue;
            }
            const journal::Group::Outcome& outcome = group_.outcome(entry.n);
            if (outcome.path) {
                ++out.moved;
                out.freed += item.size;
            } else if (out.error.isEmpty() || !outcome.error.isEmpty()) {
                out.skipped.push_back({item.path, why_failed(item.path, outcome.error)});
            }
        }
    }

private:
    // Per item in order: its move's number in the group, or -1 with the reason it was skipped.
    struct Entry {
        int n = -1;
        QString why;
    };
    // A partner refused because its song's move was to be tried again when its turn came.
    struct Partner {
        int song = 0;
        QString src;
        QString dst;
    };

    // Adds the move of the partner of the song at `path` (extension `ext`, move `n` to `dst`),
    // when it has one and the song's move did not fail already.
    void add_partner_of(int n, const QString& path, const QString& ext, const QString& dst) {
        const std::optional<QString> src = finder_.other_half(path);
        if (!src) return;
        const journal::Group::Outcome& first = group_.outcome(n);
        if (!first.path && !first.error.isEmpty()) return;  // made already, and failed
        // The partner goes into the song's folder, under the song's name and its own ending,
        // as `target` puts a file beside it.
        const QString own_ending = path.right(ext.size());
        const QString ending = paths::extension(paths::name(*src));
        add_partner(n, *src,
                    dst.endsWith(own_ending) ? dst.left(dst.size() - own_ending.size()) + ending
                                             : paths::join(paths::parent(dst), paths::name(*src)));
    }

    // Adds the move of the partner `src` of the song of move `song`, checked when its turn
    // comes.
    void add_partner(int song, const QString& src, const QString& dst) {
        group_.add(src, dst, label_, /*keep_indexed=*/false, -1, false,
                   [this, song, src, dst]() -> QString {
                       const journal::Group::Outcome& first = group_.outcome(song);
                       if (first.path) return {};
                       if (first.error.isEmpty()) put_off_.push_back({song, src, dst});
                       return not_first_;
                   });
    }

    journal::Group group_;
    const QString& label_;
    std::vector<Entry> entries_;
    halves::Finder finder_;  // each folder listed once, however many of its songs leave
    // The hashes of the folded paths and song stems (a song's key, standing for its partner's
    // path too) the waiting moves take away: an item among them is looked at on the disk only
    // once they are made. Two keys of one hash only make the waiting moves a little early.
    QSet<std::size_t> leaving_;
    // Whether any item's partner is searched for: when none is, no move of the run is a
    // partner's, and each item is keyed by its own folded path.
    const bool partners_;
    std::vector<Partner> put_off_;
    const QString not_first_ = QStringLiteral("The song's first file was not moved.");
};

// The run shared by both moves, through one journal group (see Moves): `target(path, root)` is
// where an item's file goes (throwing quarantine::Error when it has nowhere to go);
// `why_failed(path, error)` says why a move that was not made was not.
template <typename Target, typename WhyFailed>
MoveResult run(db::Connection& con, const config::Json& settings, const std::vector<Item>& items,
               const QString& kind, const QString& label, const core::Progress& progress,
               const core::ShouldStop& should_stop, Target target, WhyFailed why_failed) {
    const QStringList roots = config::get_text_list(settings, "library_folders");
    MoveResult out;
    out.batch = journal::start_batch(con, kind, label);
    const journal::BatchGuard complete(out.batch);
    const auto total = static_cast<std::int64_t>(items.size());
    Moves moves(con, out.batch, label, items);
    try {
        std::int64_t position = 0;
        for (const Item& item : items) {
            if (core::stop_asked(should_stop)) break;
            ++position;
            if (progress) core::report(progress, position, total, paths::name(item.path));
            moves.take(item, roots, target);
        }
        moves.make_waiting();
        moves.settle();
    } catch (const core::Error& e) {
        out.error = e.text();
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    moves.report(items, why_failed, out);
    return out;
}

}  // namespace

namespace {

// Texts that many rows share (the library folder, the extension), converted once and then
// handed out as shared copies: a few entries, compared as stored.
class SharedTexts {
public:
    QString get(std::string_view utf8) {
        for (const auto& [bytes, text] : texts_)
            if (bytes == utf8) return text;
        QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        if (texts_.size() < kMost) texts_.emplace_back(std::string(utf8), text);
        return text;
    }

private:
    static constexpr std::size_t kMost = 16;
    std::vector<std::pair<std::string, QString>> texts_;
};

// What `rows` reads of each row of `files`, in the columns `FileRows::add` takes.
const char* const ROW_COLUMNS =
    "SELECT path, root, folder, name, lower(ext) AS ext, size, mtime, status, dev, ino "
    "FROM files WHERE ";

// What the finders that list songs keep of a row (the rest they never read): its path, library
// folder, extension (lower case), size and time, and the other paths of its file.
struct SongRow {
    QString path;
    QString root;
    QString ext;
    std::int64_t size = 0;
    double mtime = 0;
    QStringList others;
};

template <typename R>
Item item_of(const R& r) {
    Item it;
    it.path = r.path;
    it.root = r.root;
    it.size = r.size;
    return it;
}

// The extension as SQL's lower() gives it (ASCII letters only), in `scratch`.
std::string_view ascii_lower(std::string_view text, std::string& scratch) {
    scratch.assign(text);
    for (char& c : scratch)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scratch;
}

// The rows of a query of ROW_COLUMNS made one per file, as `rows` promises, fed one statement
// row at a time: whole `Row`s, or for the finders that need less `SongRow`s.
template <typename R>
class FileRows {
public:
    // Takes the statement's row, whose lower-cased extension is `ext`. `wanted(statement)`, asked
    // on the first row of each file, may leave that file out with every path of it.
    template <typename Wanted>
    void add(const db::Statement& st, std::string_view ext, const Wanted& wanted) {
        if (st.is_null(9)) {
            if (wanted(st)) out_.push_back(make(st, ext));
            return;
        }
        const auto [file, fresh] = slot_of({st.is_null(8) ? 0 : st.int64(8), st.int64(9)});
        if (fresh) {
            file->row = wanted(st) ? out_.size() : kLeftOut;
            if (file->row != kLeftOut) out_.push_back(make(st, ext));
            return;
        }
        if (file->row == kLeftOut) return;
        R& first = out_[file->row];
        Itself& first_itself = file->itself;
        if (first_itself == Itself::Unknown)
            first_itself = platform::is_regular_file(first.path) ? Itself::Yes : Itself::No;
        const QString path = st.text(0);
        if (first_itself == Itself::No && platform::is_regular_file(path)) {
            // The file itself takes the place of a link met before it.
            first_itself = Itself::Yes;
            first.others.append(first.path);
            first.path = path;
            first.root = roots_.get(st.utf8(1));
            if constexpr (kFull) {
                first.folder = st.text(2);
                first.name = st.text(3);
            }
            first.ext = exts_.get(ext);
        } else {
            first.others.append(path);
        }
    }
    template <typename Wanted>
    void add(const db::Statement& st, const Wanted& wanted) {
        add(st, st.utf8(4), wanted);
    }
    void add(const db::Statement& st) {
        add(st, [](const db::Statement&) { return true; });
    }

    std::vector<R>& rows() { return out_; }

private:
    static constexpr bool kFull = std::is_same_v<R, Row>;

    R make(const db::Statement& st, std::string_view ext) {
        R r;
        r.path = st.text(0);
        r.root = roots_.get(st.utf8(1));
        r.ext = exts_.get(ext);
        // A NULL size or time reads as 0.
        r.size = st.int64(5);
        r.mtime = st.real(6);
        if constexpr (kFull) {
            if (!st.is_null(9))
                r.id = {static_cast<std::uint64_t>(st.is_null(8) ? 0 : st.int64(8)),
                        static_cast<std::uint64_t>(st.int64(9))};
            r.folder = st.text(2);
            r.name = st.text(3);
            r.status = checks::status_from_text(st.text(7));
        }
        return r;
    }

    // The row of each identity met (kLeftOut for a file left out), and whether that row's path
    // is the file itself. The disk is asked only once a second path of the identity turns up:
    // most files have one path, and a look at each of a hundred thousand would cost more than
    // the whole query.
    enum class Itself : std::uint8_t { Unknown, Yes, No };
    static constexpr std::size_t kLeftOut = std::numeric_limits<std::size_t>::max();
    using Id = std::pair<std::int64_t, std::int64_t>;
    struct File {
        Id id;
        std::size_t row = 0;
        Itself itself = Itself::Unknown;
        bool used = false;
    };

    // The entry of `id`, and whether it is new (then made, with `itself` unknown). The entries
    // lie in one table, found by open addressing and doubled when half full.
    std::pair<File*, bool> slot_of(const Id& id) {
        if (2 * (used_ + 1) > files_.size()) grow();
        const std::size_t mask = files_.size() - 1;
        for (std::size_t i = spot(id) & mask;; i = (i + 1) & mask) {
            File& f = files_[i];
            if (!f.used) {
                f.used = true;
                f.id = id;
                ++used_;
                return {&f, true};
            }
            if (f.id == id) return {&f, false};
        }
    }
    static std::size_t spot(const Id& id) {
        std::uint64_t h = static_cast<std::uint64_t>(id.second) * 0x9E3779B97F4A7C15ULL ^
                          static_cast<std::uint64_t>(id.first) * 0xC2B2AE3D27D4EB4FULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    void grow() {
        std::vector<File> old(std::max<std::size_t>(1024, 2 * files_.size()));
        old.swap(files_);
        const std::size_t mask = files_.size() - 1;
        for (const File& f : old) {
            if (!f.used) continue;
            std::size_t i = spot(f.id) & mask;
            while (files_[i].used) i = (i + 1) & mask;
            files_[i] = f;
        }
    }

    std::vector<R> out_;
    SharedTexts roots_;
    SharedTexts exts_;
    std::vector<File> files_;
    std::size_t used_ = 0;
};

}  // namespace

std::vector<Row> rows(db::Connection& con, const QString& where, const QStringList& args) {
    db::Statement st = con.prepare(QString::fromLatin1(ROW_COLUMNS) + where);
    for (int i = 0; i < args.size(); ++i) st.bind(i + 1, args[i]);
    FileRows<Row> out;
    while (st.step()) out.add(st);
    return std::move(out.rows());
}

std::optional<QString> root_for(const QString& path, const QStringList& roots, paths::Style style) {
    std::optional<QString> best;
    for (const QString& root : roots) {
        if (!holds(root, path, style)) continue;
        if (!best || root.size() > best->size()) best = root;
    }
    return best;
}

MoveResult quarantine(db::Connection& con, config::Json settings, const std::vector<Item>& items,
                      const QString& label, const core::Progress& progress,
                      const core::ShouldStop& should_stop) {
    const QString name = quarantine::quarantine_name(settings);
    auto target = [&name](const QString& path, const QString& root, bool normal) {
        return quarantine::aside_path_named(name, path, root, {}, normal);
    };
    auto why_failed = [](const QString& path, const QString&) { return why_not_moved(path); };
    return run(con, settings, items, QStringLiteral("quarantine"), label, progress, should_stop,
               target, why_failed);
}

namespace {

// The path of `path` below the library folder `root`, when `root` holds it (see `holds`). A path
// in its normal form, as the index keeps them, is cut after the folder's own text.
std::optional<QString> below(const QString& root, const QString& path, paths::Style style,
                             bool normal) {
    if (root.isEmpty()) return std::nullopt;
    const QString& prefix = cached_prefix(root, style);
    if (normal) {
        const QString folded = paths::fold(path, style);
        if (!folded.startsWith(prefix)) return std::nullopt;
        // Folding that keeps the length keeps every character in its place.
        if (folded.size() == path.size()) return path.mid(prefix.size());
    } else if (!paths::fold(paths::normalize(path, style), style).startsWith(prefix)) {
        return std::nullopt;
    }
    return paths::relative(path, root, style);
}

// Where `archive_target` puts the files of `root`: `dest`, then the folder's own name. A run
// archives thousands of files of the same folder, so the last one worked out on this thread is
// kept.
const QString& archive_folder(const QString& root, const QString& dest, paths::Style style) {
    struct Last {
        QString root;
        QString dest;
        paths::Style style = paths::Style::Posix;
        QString folder;
        bool set = false;
    };
    thread_local Last last;
    if (last.set && last.style == style && last.root == root && last.dest == dest)
        return last.folder;
    const QString top = paths::name(paths::normalize(root, style), style);
    last = {root, dest, style, top.isEmpty() ? dest : paths::join(dest, top, style), true};
    return last.folder;
}

}  // namespace

std::optional<QString> archive_target(const QString& path, const QString& root, const QString& dest,
                                      paths::Style style) {
    const std::optional<QString> rel = below(root, path, style, paths::is_normal(path, style));
    if (!rel) return std::nullopt;
    return paths::join(archive_folder(root, dest, style), *rel, style);
}

MoveResult archive(db::Connection& con, config::Json settings, const std::vector<Item>& items,
                   const QString& dest, const QString& label, const core::Progress& progress,
                   const core::ShouldStop& should_stop) {
    auto target = [&dest](const QString& path, const QString& root, bool normal) {
        const paths::Style style = paths::host_style();
        const std::optional<QString> rel = below(root, path, style, normal);
        if (!rel) throw quarantine::Error(QStringLiteral("It isn't inside a library folder."));
        return paths::join(archive_folder(root, dest, style), *rel, style);
    };
    auto why_failed = [](const QString& path, const QString& error) {
        return error.isEmpty() ? why_not_moved(path) : error;
    };
    return run(con, settings, items, QStringLiteral("archive"), label, progress, should_stop,
               target, why_failed);
}

namespace {

// The rows the shrinkable groups go by, fed as StaleRows is.
struct ShrinkRows {
    void add(const db::Statement& st) {
        const std::string_view ext = st.utf8(4);
        if (ext == ".wav") {
            wav.add(st);
            return;
        }
        for (const std::string_view v : OLD_VIDEO_EXTS)
            if (ext == v) {
                video.add(st);
                return;
            }
    }
    FileRows<SongRow> wav;
    FileRows<SongRow> video;
};

Shrinkable shrinkable_of(FileRows<SongRow>& wav, FileRows<SongRow>& video) {
    auto group = [](FileRows<SongRow>& found, double factor) {
        Group g;
        for (const SongRow& r : found.rows()) {
            g.items.push_back(item_of(r));
            g.size += r.size;
        }
        sort_biggest_first(g.items);
        g.save = static_cast<std::int64_t>(static_cast<double>(g.size) * factor);
        return g;
    };
    Shrinkable out;
    out.wav = group(wav, 0.45);
    out.video = group(video, 0.5);
    return out;
}

}  // namespace

Shrinkable shrinkable(db::Connection& con) {
    // One pass over the index for both groups, each made one row per file as `rows` does.
    QStringList exts{QStringLiteral(".wav")};
    exts += OLD_VIDEO;
    QStringList marks;
    for (qsizetype i = 0; i < exts.size(); ++i) marks << QStringLiteral("?");
    db::Statement st =
        con.prepare(QString::fromLatin1(ROW_COLUMNS) +
                    QStringLiteral("lower(ext) IN (%1)").arg(marks.join(QLatin1Char(','))));
    for (int i = 0; i < exts.size(); ++i) st.bind(i + 1, exts[i]);
    ShrinkRows found;
    while (st.step()) found.add(st);
    return shrinkable_of(found.wav, found.video);
}

namespace {

// The spellings of `prefix` under which stored paths begin, as a LIKE over the whole table
// would match them: ASCII letters in either case and, in the Windows style, either slash for a
// separator. Found by probing the path index at each such character, keeping only spellings that
// some path starts with, so a folder's rows are then read through the index, not by a scan of
// every row of the library.
QStringList present_spellings(db::Connection& con, const QString& prefix, bool windows) {
    db::Statement& probe =
        con.cached(QStringLiteral("SELECT 1 FROM files WHERE path >= ?1 AND path < ?2 LIMIT 1"));
    QStringList spellings = {QString()};
    for (const QChar c : prefix) {
        QString choices;
        const char16_t u = c.unicode();
        if (u < 0x80 && c.isLetter())
            choices = QString(c.toUpper()) + c.toLower();
        else if (windows && c == QLatin1Char('\\'))
            choices = QStringLiteral("/\\");
        if (choices.isEmpty()) {
            for (QString& s : spellings) s += c;
            continue;
        }
        QStringList next;
        for (const QString& s : spellings) {
            for (const QChar choice : choices) {
                // Paths starting with s + choice lie from there up to the same with the last
                // (ASCII) character raised by one.
                probe.bind(1, s + choice).bind(2, s + QChar(choice.unicode() + 1));
                const bool present = probe.step();
                probe.reset();  // no read left open on the connection
                if (present) next << s + choice;
            }
        }
        if (next.isEmpty()) return {};
        spellings = std::move(next);
    }
    return spellings;
}

}  // namespace

FolderView folder_view(db::Connection& con, const QString& folder, int top_files,
                       paths::Style style) {
    FolderView out;
    out.folder = paths::normalize(folder, style);
    const QChar sep = paths::separator(style);
    QString prefix = out.folder;
    while (!prefix.isEmpty() && paths::is_separator(prefix.back(), style)) prefix.chop(1);
    prefix += sep;
    const QString folded_prefix = paths::fold(prefix, style);

    // The index narrows the rows (ASCII case ignored); the exact test below decides.
    const bool windows = style == paths::Style::Windows;
    db::Statement& st = con.cached(QStringLiteral(
        "SELECT rowid, path, size, mtime, dev, ino FROM files WHERE path >= ?1 AND path < ?2"));
    // A file reached under two paths of the folder (a link, a hard link) takes its room once.
    std::set<std::pair<std::int64_t, std::int64_t>> files_met;

    QHash<QString, int> sub_at;
    std::vector<std::int64_t> first_row;  // per subfolder: its first row in the table's order
    int last_sub = -1;
    std::vector<FileEntry> all;
    for (const QString& spelling : present_spellings(con, prefix, windows)) {
        st.reset();
        st.bind(1, spelling).bind(2, spelling.chopped(1) + QChar(spelling.back().unicode() + 1));
        while (st.step()) {
            const QString stored = st.text(1);
            const QString p =
                paths::is_normal(stored, style) ? stored : paths::normalize(stored, style);
            if (!(windows ? paths::fold(p, style) : p).startsWith(folded_prefix)) continue;
            if (!st.is_null(5) &&
                !files_met.insert({st.is_null(4) ? 0 : st.int64(4), st.int64(5)}).second)
                continue;
            const std::int64_t row = st.int64(0);
            const std::int64_t size = st.is_null(2) ? 0 : st.int64(2);
            const QStringView rel = QStringView(p).mid(prefix.size());
            out.total += size;
            ++out.count;
            const qsizetype cut = rel.indexOf(sep);
            if (cut >= 0) {
                // Rows come in path order: most often the subfolder of the row before.
                const QStringView name = rel.left(cut);
                if (last_sub < 0 ||
                    out.subfolders[static_cast<std::size_t>(last_sub)].name != name) {
                    const QString key = name.toString();
                    auto it = sub_at.find(key);
                    if (it == sub_at.end()) {
                        it = sub_at.insert(key, static_cast<int>(out.subfolders.size()));
                        out.subfolders.push_back({key, 0, 0});
                        first_row.push_back(row);
                    }
                    last_sub = *it;
                }
                const auto at = static_cast<std::size_t>(last_sub);
                Subfolder& s = out.subfolders[at];
                s.bytes += size;
                ++s.files;
                first_row[at] = std::min(first_row[at], row);
            } else {
                out.here += size;
            }
            FileEntry f{stored, size, std::nullopt};
            if (!st.is_null(3)) f.mtime = st.real(3);
            all.push_back(std::move(f));
        }
    }
    // Biggest first; equal sizes in the order the table holds them.
    std::vector<std::size_t> order(out.subfolders.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (out.subfolders[a].bytes != out.subfolders[b].bytes)
            return out.subfolders[a].bytes > out.subfolders[b].bytes;
        return first_row[a] < first_row[b];
    });
    std::vector<Subfolder> subfolders;
    subfolders.reserve(order.size());
    for (const std::size_t i : order) subfolders.push_back(std::move(out.subfolders[i]));
    out.subfolders = std::move(subfolders);

    const auto bigger = [](const FileEntry& a, const FileEntry& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.path > b.path;
    };
    if (top_files >= 0 && all.size() > static_cast<std::size_t>(top_files)) {
        std::partial_sort(all.begin(), all.begin() + top_files, all.end(), bigger);
        all.resize(static_cast<std::size_t>(top_files));
    } else {
        std::sort(all.begin(), all.end(), bigger);
    }
    out.files = std::move(all);
    return out;
}

PlayRecords read_plays(db::Connection& con, const QStringList& roots) {
    PlayRecords out;
    bool library_read = true;
    std::tie(out.hist, out.sources) = plays::history(con, roots, &library_read);
    if (!library_read) out.unreadable << QStringLiteral("Library player");
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty()) {
        const QString host_db = paths::join(paths::join(appdata, QStringLiteral("VelmoraHost")),
                                            QStringLiteral("velmorahost.db"));
        if (platform::is_regular_file(host_db)) {
            try {
                keep::OutsideDb db(host_db, 2000);
                db.each_row("SELECT path FROM history LIMIT 1", [](sqlite3_stmt*) {});
            } catch (const db::Error&) {
                out.unreadable << QStringLiteral("Velmora Host");
            }
        }
    }
    for (const QString& vdj : plays::vdj_databases(roots)) {
        try {
            fsops::read_head(vdj, 1);
        } catch (const core::Error&) {
            out.unreadable << QStringLiteral("DJ software");
            break;
        }
    }
    return out;
}

namespace {

// The text `a` followed by `b` as paths::fold gives it for a style, for finding it among keys
// of that form: where the text is all ASCII it is read through one character at a time (Windows
// folding then only lowers A to Z and turns '/' into '\'), else the folded text is made once.
class Folded {
public:
    Folded(QStringView a, QStringView b, paths::Style style)
        : a_(a), b_(b), windows_(style == paths::Style::Windows) {
        if (windows_ && !(ascii(a) && ascii(b))) {
            made_ = paths::fold(a.toString().append(b), style);
            a_ = made_;
            b_ = {};
            windows_ = false;  // folded already
        }
    }
    Folded(const Folded&) = delete;
    Folded& operator=(const Folded&) = delete;

    qsizetype size() const { return a_.size() + b_.size(); }
    char16_t at(qsizetype i) const {
        const char16_t c = i < a_.size() ? a_[i].unicode() : b_[i - a_.size()].unicode();
        if (!windows_) return c;
        return c == u'/' ? u'\\' : text::ascii_lower(c);
    }
    // A hash of the length and the last characters, where names differ.
    std::uint64_t hash() const {
        constexpr qsizetype kTail = 32;
        char16_t tail[kTail];
        const qsizetype n = std::min(size(), kTail);
        for (qsizetype i = 0; i < n; ++i) tail[i] = at(size() - n + i);
        return text::hash(QStringView(tail, n)) ^
               static_cast<std::uint64_t>(size()) * 0x9E3779B97F4A7C15ULL;
    }
    bool operator==(const Folded& o) const {
        if (o.size() != size()) return false;
        for (qsizetype i = size(); i-- > 0;)
            if (at(i) != o.at(i)) return false;
        return true;
    }

private:
    static bool ascii(QStringView v) {
        char16_t any = 0;
        for (const QChar c : v) any |= c.unicode();
        return any < 0x80;
    }
    QStringView a_;
    QStringView b_;
    bool windows_;
    QString made_;
};

// Positions found by a hash: the hashes sorted, with the start of each run of hashes that
// share their top bits, so a look-up reads one short run.
class Hashed {
public:
    void add(std::uint64_t hash, std::size_t position) { entries_.emplace_back(hash, position); }
    void finish() {
        std::sort(entries_.begin(), entries_.end());
        while ((std::size_t{1} << bits_) < entries_.size() && bits_ < 24) ++bits_;
        starts_.assign((std::size_t{1} << bits_) + 1, 0);
        for (const auto& e : entries_) ++starts_[bucket(e.first) + 1];
        for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
    }
    // Calls `each(position)` for the positions of `hash`, in order, until it returns true.
    template <typename Each>
    void find(std::uint64_t hash, const Each& each) const {
        if (entries_.empty()) return;
        const std::size_t b = bucket(hash);
        for (std::size_t i = starts_[b]; i < starts_[b + 1]; ++i)
            if (entries_[i].first == hash && each(entries_[i].second)) return;
    }
    // The same from the last position back.
    template <typename Each>
    void find_last(std::uint64_t hash, const Each& each) const {
        if (entries_.empty()) return;
        const std::size_t b = bucket(hash);
        for (std::size_t i = starts_[b + 1]; i > starts_[b];)
            if (entries_[--i].first == hash && each(entries_[i].second)) return;
    }
    bool empty() const { return entries_.empty(); }

private:
    std::size_t bucket(std::uint64_t hash) const {
        return bits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bits_));
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> entries_;
    std::vector<std::uint32_t> starts_;
    int bits_ = 0;
};

// What follows the last separator of a path ('/', and in the Windows style '\' too).
QStringView last_part(const QString& path, paths::Style style) {
    const bool windows = style == paths::Style::Windows;
    qsizetype i = path.size();
    while (i > 0 && path[i - 1] != u'/' && !(windows && path[i - 1] == u'\\')) --i;
    return QStringView(path).sliced(i);
}

// The length of paths::extension of a file name that holds no separator: from its last dot,
// unless only dots come before that one.
qsizetype plain_extension_length(QStringView file) {
    const qsizetype dot = file.lastIndexOf(u'.');
    if (dot <= 0) return 0;
    for (qsizetype i = dot; i > 0; --i)
        if (file[i - 1] != u'.') return file.size() - dot;
    return 0;
}

// The length of the extension of a path's file name (paths::extension of paths::name). The
// extension stops at a separator, so where the file name is what follows the last separator
// (always in the POSIX style; for a tidy path in the Windows style) the path's own will do.
qsizetype extension_length(const QString& path, bool tidy, paths::Style style) {
    if (tidy || style == paths::Style::Posix) return paths::extension(path).size();
    return paths::extension(paths::name(path, style)).size();
}

}  // namespace

namespace {

// The rows the stale finder goes by, fed one row of ROW_COLUMNS (or STALE_COLUMNS) at a time:
// the CDG files (whatever their state), and the other files that are not broken (status !=
// 'broken' as SQL has it) and are old enough to be candidates; a file changed within the period
// is no candidate whatever its records, so its row is not even made.
struct StaleRows {
    explicit StaleRows(double years) : cutoff(plays::years_ago(years)) {}
    void add(const db::Statement& st) {
        const auto every = [](const db::Statement&) { return true; };
        const auto old_enough = [this](const db::Statement& s) {
            return s.real(6) <= cutoff;  // a NULL time reads as 0
        };
        const std::string_view ext = ascii_lower(st.utf8(4), ext_);
        if (ext == ".cdg")
            cdgs.add(st, ext, every);
        else if (!st.is_null(7) && st.utf8(7) != "broken")
            songs.add(st, ext, old_enough);
    }
    double cutoff;
    FileRows<SongRow> cdgs;
    FileRows<SongRow> songs;

private:
    std::string ext_;
};

// ROW_COLUMNS in the same places for the stale finder's own pass: the extension as stored
// (StaleRows lowers it, sparing SQL a string per row) and the folder and name it never reads
// left out.
const char* const STALE_COLUMNS =
    "SELECT path, root, NULL, NULL, ext, size, mtime, status, dev, ino FROM files";

Stale stale_of(StaleRows& rows, const PlayRecords& recs, double years);

}  // namespace

namespace {

// The stale songs from one pass over the index on `con`.
Stale stale_pass(db::Connection& con, const PlayRecords& recs, double years) {
    StaleRows rows(years);
    {
        db::Statement st = con.prepare(QString::fromLatin1(STALE_COLUMNS));
        while (st.step()) rows.add(st);
    }
    return stale_of(rows, recs, years);
}

// Whether a second connection to the database of `con` sees what `con` sees: a file of its own,
// and nothing written on `con` left uncommitted.
bool shares_its_view(db::Connection& con) {
    const QString& path = con.path();
    return !path.isEmpty() && path != QLatin1String(":memory:") &&
           !path.startsWith(QLatin1String("file:")) && !con.in_transaction();
}

}  // namespace

Stale stale(db::Connection& con, const QStringList& roots, double years,
            const std::optional<PlayRecords>& records) {
    std::optional<PlayRecords> read;
    if (!records) read = read_plays(con, roots);
    const PlayRecords& recs = records ? *records : *read;
    return stale_pass(con, recs, years);
}

Overview overview(db::Connection& con, config::Json settings,
                  std::shared_ptr<const std::vector<dupes::Group>> groups, double years,
                  const std::optional<PlayRecords>& records, paths::Style style,
                  const space::VolumeQuery& volumes) {
    Overview out;
    ShrinkRows shrink_rows;
    if (records && shares_its_view(con)) {
        // The stale songs are found on a second thread, from a pass of their own over the index
        // on a connection of its own, while this thread makes the report.
        const QString path = con.path();
        parallel::run(2, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t part = begin; part < end; ++part) {
                if (part == 0) {
                    out.report =
                        space::report(con, settings, groups, style, volumes,
                                      [&](const db::Statement& st) { shrink_rows.add(st); });
                } else {
                    db::Connection reader(path);
                    out.stale = stale_pass(reader, *records, years);
                }
            }
        });
        out.shrink = shrinkable_of(shrink_rows.wav, shrink_rows.video);
        return out;
    }
    std::optional<StaleRows> stale_rows;
    if (records) stale_rows.emplace(years);
    out.report = space::report(con, std::move(settings), std::move(groups), style, volumes,
                               [&](const db::Statement& st) {
                                   if (stale_rows) stale_rows->add(st);
                                   shrink_rows.add(st);
                               });
    if (records) out.stale = stale_of(*stale_rows, *records, years);
    out.shrink = shrinkable_of(shrink_rows.wav, shrink_rows.video);
    return out;
}

namespace {

// The size of the CDG of each MP3: the CDG whose path without its extension is the same in lower
// case, '/' read as '\' (the last such CDG met).
class CdgSizes {
public:
    CdgSizes(FileRows<SongRow>& cdgs, paths::Style style) : style_(style) {
        stems_.reserve(cdgs.rows().size());
        for (const SongRow& r : cdgs.rows()) {
            const QStringView stem = stem_of(r.path);
            table_.add(Folded(stem, {}, paths::Style::Windows).hash(), stems_.size());
            stems_.push_back({stem, r.size});
        }
        table_.finish();
    }

    // The size of the CDG of the MP3 at `path`; 0 when it has none.
    std::int64_t of(const QString& path) const {
        if (stems_.empty()) return 0;
        const Folded folded(stem_of(path), {}, paths::Style::Windows);
        std::int64_t size = 0;
        table_.find_last(folded.hash(), [&](std::size_t i) {
            if (!(folded == Folded(stems_[i].text, {}, paths::Style::Windows))) return false;
            size = stems_[i].size;
            return true;
        });
        return size;
    }

private:
    struct Stem {
        QStringView text;
        std::int64_t size;
    };
    QStringView stem_of(const QString& path) const {
        const bool tidy = style_ == paths::Style::Windows && paths::is_normal(path, style_);
        return QStringView(path).chopped(extension_length(path, tidy, style_));
    }

    paths::Style style_;
    std::vector<Stem> stems_;
    Hashed table_;
};

// The play records looked up by the paths of a file (see `latest`).
class PlayLookup {
public:
    PlayLookup(const PlayRecords& recs, paths::Style style) : style_(style) {
        // The play records by the hash of their key (a key is folded already).
        keys_.reserve(recs.hist.size());
        for (const auto& [key, record] : recs.hist) {
            key_table_.add(Folded(key, {}, paths::Style::Posix).hash(), keys_.size());
            keys_.emplace_back(&key, &record);
        }
        key_table_.finish();
        // The keys' file names (what follows their last separator). Tidying a path leaves its
        // file name as it is, unless that is empty, "." or "..": a path whose file name, folded,
        // is none of these has no record under any spelling, and is not looked up further.
        for (const auto& [key, record] : keys_)
            name_table_.add(Folded(last_part(*key, style), {}, paths::Style::Posix).hash(), 0);
        name_table_.finish();
    }

    // The latest record of the song `r` under any path of its file (a link to it included),
    // or null.
    const plays::Record* latest(const SongRow& r) const {
        if (keys_.empty()) return nullptr;
        const plays::Record* rec = nullptr;
        const bool mp3 = r.ext == QLatin1String(".mp3");
        look_up(r.path, mp3, rec);
        for (const QString& other : r.others) look_up(other, mp3, rec);
        return rec;
    }

private:
    bool may_be_named(const Folded& name) const {
        bool found = false;
        name_table_.find(name.hash(), [&](std::size_t) { return found = true; });
        return found;
    }
    // The record under the key `text` (folded), or null.
    const plays::Record* record_of(const Folded& text) const {
        const plays::Record* found = nullptr;
        key_table_.find(text.hash(), [&](std::size_t i) {
            if (!(text == Folded(*keys_[i].first, {}, paths::Style::Posix))) return false;
            found = keys_[i].second;
            return true;
        });
        return found;
    }
    static void take(const plays::Record* other, const plays::Record*& rec) {
        if (other && (!rec || other->last > rec->last)) rec = other;
    }
    // Whether the file name of `name` (or, for an MP3, of its CDG or zip) is among the keys'.
    bool named(const QString& name, bool mp3) const {
        const QStringView part = last_part(name, style_);
        if (part == u"" || part == u"." || part == u"..") return true;
        if (may_be_named(Folded(part, {}, style_))) return true;
        if (!mp3) return false;
        // The extension lies in the file name: it holds no separator. In the POSIX style the
        // file name is all that follows the last separator.
        const qsizetype ext = style_ == paths::Style::Posix
                                  ? plain_extension_length(part)
                                  : paths::extension(paths::name(name, style_)).size();
        const QStringView stem_part = part.chopped(ext);
        for (const QStringView ending : {QStringView(u".cdg"), QStringView(u".zip")})
            if (may_be_named(Folded(stem_part, ending, style_))) return true;
        return false;
    }
    // The records of one path of the file: its own and, for an MP3, those of its CDG and of a
    // zip of its name, each under its play-history key (plays::key). A tidy path's key is the
    // path folded, and so is its stem's with another ending.
    void look_up(const QString& name, bool mp3, const plays::Record*& rec) const {
        if (!named(name, mp3)) return;
        const bool tidy = paths::is_normal(name, style_);
        if (tidy)
            take(record_of(Folded(name, {}, style_)), rec);
        else
            take(record_of(Folded(plays::key(name, style_), {}, paths::Style::Posix)), rec);
        if (!mp3) return;
        const QStringView stem = QStringView(name).chopped(extension_length(name, tidy, style_));
        for (const QStringView ending : {QStringView(u".cdg"), QStringView(u".zip")}) {
            if (tidy) {
                take(record_of(Folded(stem, ending, style_)), rec);
            } else {
                const QString key = plays::key(stem.toString().append(ending), style_);
                take(record_of(Folded(key, {}, paths::Style::Posix)), rec);
            }
        }
    }

    paths::Style style_;
    std::vector<std::pair<const QString*, const plays::Record*>> keys_;
    Hashed key_table_;
    Hashed name_table_;
};

Stale stale_of(StaleRows& rows, const PlayRecords& recs, double years) {
    const paths::Style style = paths::host_style();
    const CdgSizes cdg_sizes(rows.cdgs, style);
    const PlayLookup plays_of(recs, style);
    Stale out;
    out.sources = recs.sources;
    out.unreadable = recs.unreadable;
    out.years = years;
    // The songs are looked up in pieces on a few threads, each piece into a list of its own; the
    // lists are joined in the rows' order.
    const std::vector<SongRow>& songs = rows.songs.rows();
    constexpr std::size_t kPiece = 4096;
    std::vector<std::vector<Item>> pieces((songs.size() + kPiece - 1) / kPiece);
    parallel::run(pieces.size(), 2, [&](std::size_t begin, std::size_t end) {
        for (std::size_t piece = begin; piece < end; ++piece) {
            std::vector<Item>& found = pieces[piece];
            const std::size_t last = std::min(songs.size(), (piece + 1) * kPiece);
            for (std::size_t i = piece * kPiece; i < last; ++i) {
                const SongRow& r = songs[i];
                const plays::Record* rec = plays_of.latest(r);
                if (rec && rec->last > rows.cutoff) continue;
                Item it = item_of(r);
                if (r.ext == QLatin1String(".mp3")) it.size += cdg_sizes.of(r.path);
                it.added = r.mtime;
                if (rec) {
                    it.last = rec->last;
                    it.count = rec->times;
                }
                found.push_back(std::move(it));
            }
        }
    });
    std::size_t count = 0;
    for (const std::vector<Item>& found : pieces) count += found.size();
    out.items.reserve(count);
    for (std::vector<Item>& found : pieces) {
        for (Item& it : found) {
            out.size += it.size;
            out.items.push_back(std::move(it));
        }
    }
    sort_biggest_first(out.items);
    return out;
}

// The halves of one folder's listing, by their stem keys (halves::stem_key): which of them hold
// a CD+G, and which music. Made at the first question; every listed file counts, so a name that
// could be a half is never missed.
class Halves {
public:
    // Whether the file `name` of `listing` has no other half there: a file without one kind.
    bool alone(const platform::Listing& listing, const QString& name) {
        const QString ext = paths::extension(name).toLower();
        if (!halves::has_half(ext)) return true;
        if (!made_) {
            for (const platform::Entry& e : listing.files) {
                const QString own = paths::extension(e.name).toLower();
                if (own == QLatin1String(".cdg"))
                    kinds_[halves::stem_key(e.name)] |= kCdg;
                else if (halves::has_half(own))
                    kinds_[halves::stem_key(e.name)] |= kMusic;
            }
            made_ = true;
        }
        const int kinds = kinds_.value(halves::stem_key(name));
        return !(kinds & (ext == QLatin1String(".cdg") ? kMusic : kCdg));
    }

private:
    static constexpr int kCdg = 1;
    static constexpr int kMusic = 2;
    QHash<QString, int> kinds_;
    bool made_ = false;
};

QString junk_key(const QString& path) {
    QString k = path.toLower();
    k.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return k;
}

// The reason a file is junk, or none. `entry` carries the listing's size and time.
std::optional<QString> junk_reason(const platform::Entry& entry, double now) {
    const QString lower = entry.name.toLower();
    const QString ext = paths::extension(lower);
    if (scanner::mac_leftover(entry.name)) return scanner::mac_leftover_reason();
    if (JUNK_EXTS.contains(ext)) {
        if (now - entry.mtime < 172800.0) return std::nullopt;  // may still be downloading
        return QStringLiteral("Unfinished download");
    }
    if (JUNK_NAMES.contains(lower)) return QStringLiteral("Windows/Mac picture cache");
    if (LEFTOVER_EXTS.contains(ext)) return QStringLiteral("Download leftover");
    if (MEDIA.contains(ext) && entry.size == 0) return QStringLiteral("Empty file (0 bytes)");
    return std::nullopt;
}

}  // namespace

List junk(const QStringList& roots, const QStringList& quarantine_names,
          const core::ShouldStop& should_stop, double now) {
    if (now == 0) now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QSet<QString> skip;
    for (const QString& q : quarantine_names) skip.insert(junk_key(q));
    // Other library folders are walked as their own; none is entered from another.
    QSet<QString> libraries;
    for (const QString& r : roots) libraries.insert(paths::fold(paths::normalize(r)));

    List out;
    for (const QString& root : roots) {
        std::vector<QString> stack{root};
        while (!stack.empty()) {
            const QString folder = std::move(stack.back());
            stack.pop_back();
            if (core::stop_asked(should_stop)) return out;  // unsorted, as found
            platform::Listing listing;
            if (platform::list_folder(folder, listing, nullptr, /*details=*/true) != 0) continue;
            Halves halves_here;
            for (const platform::Entry& e : listing.files) {
                if (e.error != 0) continue;
                const std::optional<QString> why = junk_reason(e, now);
                if (!why) continue;
                Item it;
                it.path = platform::child_path(folder, e.name);
                it.root = root;
                it.size = e.size;
                it.why = *why;
                it.added = e.mtime;
                it.alone = halves_here.alone(listing, e.name);
                out.size += it.size;
                out.items.push_back(std::move(it));
            }
            // Pushed last to first, so the first listed is walked next.
            for (auto f = listing.folders.rbegin(); f != listing.folders.rend(); ++f) {
                const QString path = platform::child_path(folder, *f);
                const QString name = f->toLower();
                if (skip.contains(junk_key(path)) ||
                    name.endsWith(QLatin1String(" - quarantine")) ||
                    name == QLatin1String("$recycle.bin") ||
                    name == QLatin1String("system volume information") ||
                    libraries.contains(paths::fold(paths::normalize(path))))
                    continue;
                stack.push_back(path);
            }
        }
    }
    sort_biggest_first(out.items);
    return out;
}

QString members_json(const Members& members) {
    QString out = QStringLiteral("[");
    auto put_string = [&out](const QString& text) {
        out += QLatin1Char('"');
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u == '"' || u == '\\') {
                out += QLatin1Char('\\');
                out += c;
            } else if (u == '\n') {
                out += QLatin1String("\\n");
            } else if (u == '\t') {
                out += QLatin1String("\\t");
            } else if (u == '\r') {
                out += QLatin1String("\\r");
            } else if (u == '\b') {
                out += QLatin1String("\\b");
            } else if (u == '\f') {
                out += QLatin1String("\\f");
            } else if (u < 0x20 || u > 0x7e) {
                out +=
                    QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
        out += QLatin1Char('"');
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += QLatin1String(", ");
        out += QLatin1Char('[');
        put_string(members[i].first);
        out += QLatin1String(", ") + QString::number(members[i].second) + QLatin1Char(']');
    }
    out += QLatin1Char(']');
    return out;
}

std::optional<Members> parse_members(const QString& text) {
    config::Json j;
    try {
        j = config::parse_json(text.toUtf8());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_array()) return std::nullopt;
    Members out;
    for (const auto& e : j) {
        if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_number_integer())
            return std::nullopt;
        out.emplace_back(QString::fromStdString(e[0].get<std::string>()), e[1].get<std::int64_t>());
    }
    return out;
}

std::optional<Members> read_members(const QString& path) {
    try {
        const zipfile::Reader zip(path, zipfile::Names::Strict);
        Members out;
        for (const zipfile::Member& m : zip.members()) {
            if (m.is_dir || m.name.endsWith(QLatin1Char('\\'))) continue;
            const qsizetype cut = std::max(m.name.lastIndexOf(QLatin1Char('/')),
                                           m.name.lastIndexOf(QLatin1Char('\\')));
            const QString base = m.name.mid(cut + 1);
            if (!MEDIA.contains(paths::extension(base).toLower())) continue;
            out.emplace_back(base, static_cast<std::int64_t>(m.size));
        }
        return out;
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

namespace {

constexpr std::uint32_t CLOUD_BITS =
    platform::ATTR_OFFLINE | platform::ATTR_RECALL_ON_OPEN | platform::ATTR_RECALL_ON_DATA_ACCESS;

// One zip's look-up: what the cache or the zip says, and the row to remember when it was read.
struct Looked {
    std::optional<Members> members;
    bool read = false;  // the zip was opened: its row is to be written
    double mtime = 0;
    std::int64_t size = 0;
};

// Opens nothing inside a transaction: the cache is read by one query and the zip outside it.
std::optional<Looked> look(db::Connection& con, const QString& path) {
    platform::Entry e;
    if (platform::read_details(path, e) != 0) return std::nullopt;
    Looked out;
    out.mtime = e.mtime;
    out.size = e.size;
    db::Statement& st =
        con.cached(QStringLiteral("SELECT mtime, size, members FROM zip_members WHERE path=?"));
    st.bind(1, path);
    if (st.step()) {
        const double mtime = st.is_null(0) ? 0 : st.real(0);
        const bool same =
            std::abs(mtime - e.mtime) < 1.0 && !st.is_null(1) && st.int64(1) == e.size;
        if (same && st.is_null(2)) {
            st.reset();
            return out;  // remembered as unreadable
        }
        if (same) {
            std::optional<Members> cached = parse_members(st.text(2));
            st.reset();
            if (cached) {
                out.members = std::move(cached);
                return out;
            }
        }
    }
    st.reset();
    if (e.attrs & CLOUD_BITS) return std::nullopt;  // opening would download it
    out.members = read_members(path);
    out.read = true;
    return out;
}

void remember(db::Connection& con, std::vector<std::pair<QString, Looked>>& pending) {
    if (pending.empty()) return;
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT OR REPLACE INTO zip_members(path, mtime, size, members) VALUES (?,?,?,?)"));
    for (const auto& [path, l] : pending) {
        st.bind(1, path).bind(2, l.mtime).bind(3, l.size);
        if (l.members) {
            st.bind(4, members_json(*l.members));
        } else {
            st.bind_null(4);
        }
        st.run();
    }
    tx.commit();
    pending.clear();
}

bool safe_member_name(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char(':'));
}

}  // namespace

std::optional<Members> zip_members(db::Connection& con, const QString& path) {
    con.exec(QString::fromUtf8(schema::ZIP_MEMBERS_TABLE));
    std::optional<Looked> l = look(con, path);
    if (!l) return std::nullopt;
    std::optional<Members> out = l->members;
    if (l->read) {
        std::vector<std::pair<QString, Looked>> pending{{path, std::move(*l)}};
        remember(con, pending);
    }
    return out;
}

List unpacked_zips(db::Connection& con, const core::ShouldStop& should_stop) {
    con.exec(QString::fromUtf8(schema::ZIP_MEMBERS_TABLE));
    // The unpacked copies must be songs of the library in good order.
    QSet<QString> indexed_ok;
    {
        db::Statement st = con.prepare(QStringLiteral("SELECT path FROM files WHERE status='ok'"));
        while (st.step()) indexed_ok.insert(paths::fold(st.text(0)));
    }
    List out;
    std::vector<std::pair<QString, Looked>> pending;
    for (const Row& r : rows(con, QStringLiteral("lower(ext)='.zip' AND status != 'broken'"))) {
        if (core::stop_asked(should_stop)) break;
        std::optional<Looked> l = look(con, r.path);
        if (!l) continue;
        const std::optional<Members> members = l->members;
        if (l->read) pending.emplace_back(r.path, std::move(*l));
        if (pending.size() >= 200) remember(con, pending);
        if (!members || members->empty()) continue;
        bool all = true;
        for (const auto& [name, size] : *members) {
            if (!safe_member_name(name)) {
                all = false;
                break;
            }
            const QString beside = paths::join(r.folder, name);
            platform::Entry e;
            if (platform::read_details(beside, e) != 0 || e.size != size ||
                !indexed_ok.contains(paths::fold(beside))) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        Item it = item_of(r);
        const qsizetype n = static_cast<qsizetype>(members->size());
        it.why = QStringLiteral("All %1 file%2 already unpacked beside it")
                     .arg(n)
                     .arg(n == 1 ? QString() : QStringLiteral("s"));
        out.size += it.size;
        out.items.push_back(std::move(it));
    }
    remember(con, pending);
    sort_biggest_first(out.items);
    return out;
}

}  // namespace trim
