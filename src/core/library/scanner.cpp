// The scanner's entry points: the scan (its run is in scanner/run.cpp), indexing one file, and
// the pure parts that the scan, the journal and the tests share.

#include "core/library/scanner.h"
#include "core/library/scanner/known.h"
#include "core/library/scanner/run.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/base/text.h"
#include "core/library/checks.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/names.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace scanner {

namespace {

constexpr double kSameTime = 0.001;  // seconds an unchanged file's time may be off

// A meta value that must be a whole number; anything else fails the caller.
std::int64_t whole_number(const QString& text, const QString& key) {
    bool ok = false;
    // Blanks around the number are let through, so " 12 " reads as 12, while an empty text or
    // "12.5" throws.
    const std::int64_t n = text.trimmed().toLongLong(&ok);
    if (!ok) {
        throw std::runtime_error(
            QStringLiteral("The stored %1 is not a whole number: %2").arg(key, text).toStdString());
    }
    return n;
}

}  // namespace

// A damaged value throws here instead of reading as 0, so file_row cannot stamp a row with a
// generation that was never stored.
std::int64_t stored_generation(db::Connection& con) {
    return whole_number(db::get_meta(con, QStringLiteral("scan_gen"), QStringLiteral("0")),
                        QStringLiteral("scan_gen"));
}

names::Parsed read_name(const QString& stem) {
    try {
        return names::parse(stem);
    } catch (const std::exception&) {
        // A name the reader chokes on still gets indexed: the whole stem becomes the title and the
        // other name fields keep their defaults.
        names::Parsed fallback;
        fallback.title = stem;
        return fallback;
    }
}

QString stem_of(const QString& name, const QString& ext) {
    // Just the length of `ext` counts, so the lower-cased result of extension_of fits: "Song.MP3"
    // with ".mp3" gives "Song".
    return name.left(name.size() - ext.size());
}

ScanResult scan(db::Connection& con, const QStringList& roots, const ScanOptions& options) {
    const ScanResult result = run_scan(con, roots, options);
    // The scan's page cache and its snapshot are let go by now: the program shrinks back.
    platform::release_free_memory();
    return result;
}

void add_file(db::Connection& con, const QString& path, const QString& root) {
    add_file(con, path, root, sibling_names(paths::parent(path)));
}

void add_file(db::Connection& con, const QString& path, const QString& root,
              const QSet<QString>& siblings) {
    // The row is made before the transaction opens. A failed lookup or check therefore throws with
    // nothing written, and the transaction spans the write alone, not the reading of the file.
    const library_files::Row row = file_row(con, path, root, siblings);
    db::Transaction tx(con);
    library_files::replace(con, row);
    tx.commit();
}

library_files::Row file_row(db::Connection& con, const QString& path, const QString& root,
                            const QSet<QString>& siblings) {
    Entry details;
    if (const int err = platform::read_details(path, details)) {
        throw std::system_error(err, std::generic_category(),
                                "cannot look up " + path.toStdString());
    }
    library_files::Row row;
    row.path = path;
    row.root = root;
    row.folder = paths::parent(path);
    row.name = paths::name(path);
    row.ext = extension_of(row.name);
    // A macOS leftover is indexed with the junk finder's verdict, so no list takes it for a song.
    const checks::Result verdict =
        mac_leftover(row.name)
            ? checks::Result{checks::Status::Broken, mac_leftover_reason(), true}
            : checks::check_file(path, details.size, row.ext, siblings, false, 0);
    // Size and time were read before the check opened the file. If the file changes during the
    // check, the stored pair is the old one, and a later same_file test can notice the difference.
    row.size = details.size;
    row.mtime = details.mtime;
    row.names = read_name(stem_of(row.name, row.ext));
    row.status = verdict.status;
    row.reason = verdict.reason;
    // The row takes the generation stored at this moment; indexing one file does not advance it.
    row.seen = stored_generation(con);
    row.id = details.id;
    return row;
}

// ---- Pure parts ----------------------------------------------------------------------------

names::Parsed names_of(const QString& file_name) {
    return read_name(stem_of(file_name, extension_of(file_name)));
}

bool mac_leftover(const QString& name) { return name.startsWith(QLatin1String("._")); }

QString mac_leftover_reason() {
    return QStringLiteral("Mac leftover (a hidden ._ copy, not a real song)");
}

QString extension_of(const QString& name) { return paths::extension(name).toLower(); }

bool is_library_ext(const QString& ext) {
    // Built once, on the first call. The lookup is case-sensitive, so callers pass what
    // extension_of returns.
    static const QSet<QString> all(config::ALL_EXTS.begin(), config::ALL_EXTS.end());
    return all.contains(ext);
}

qsizetype library_ext_length(const QString& name) {
    constexpr qsizetype kLongest = 8;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers a name without a dot (-1) and one whose only dot is its first character (0), such as
    // ".mp3".
    if (dot <= 0) return -1;
    const qsizetype len = name.size() - dot;
    // This test must come before the copy below, because `lower` has room for kLongest characters,
    // dot included.
    if (len > kLongest) return -1;
    qsizetype first = 0;
    while (first < dot && name[first] == QLatin1Char('.')) ++first;
    // For "...mp3" the last dot is at 2 and `first` also reaches 2, so the name has no stem and no
    // extension.
    if (first == dot) return -1;  // only leading dots before it
    char16_t lower[kLongest];
    for (qsizetype i = 0; i < len; ++i) {
        const char16_t c = name[dot + i].unicode();
        // Folds A to Z alone, so a non-ASCII letter cannot turn into a match. "Song.MP3" has its
        // dot at 4 and a length of 4, and is compared as ".mp3".
        lower[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    const QStringView ext(lower, len);
    for (const QString& known : config::ALL_EXTS) {
        if (known.size() == len && ext == known) return len;
    }
    return -1;
}

QString library_ext(const QString& name, qsizetype ext_len) {
    // `ext_len` must lie between 0 and the length of the name, so a -1 from library_ext_length has
    // to be sorted out before this call.
    const QStringView tail = QStringView(name).right(ext_len);
    // A match returns the configured string itself, which shares its data instead of allocating a
    // new text. The ASCII test is needed because Qt's case-insensitive compare also equates
    // letters such as the Kelvin sign and "k", which library_ext_length does not accept.
    for (const QString& known : config::ALL_EXTS) {
        if (known.size() == tail.size() && tail.compare(known, Qt::CaseInsensitive) == 0 &&
            std::all_of(tail.begin(), tail.end(), [](QChar c) { return c.unicode() < 0x80; }))
            return known;
    }
    return tail.toString().toLower();
}

bool is_own_temporary(const QString& name, qsizetype ext_len) {
    static const QLatin1String kPart(".part");
    // The name is taken apart from its end. "Song.mp3.part.mp3" has 17 characters and an `ext_len`
    // of 4, so ".part" is expected at 8 and the first extension at 4.
    const qsizetype part_at = name.size() - ext_len - kPart.size();
    const qsizetype first_at = part_at - ext_len;
    // Demands at least one character before the first extension, and keeps the slices below inside
    // the name.
    if (ext_len <= 0 || first_at <= 0) return false;
    const QStringView view(name);
    return view.sliced(part_at, kPart.size()) == kPart &&
           view.sliced(first_at, ext_len)
                   .compare(view.sliced(name.size() - ext_len), Qt::CaseInsensitive) == 0;
}

std::optional<QString> quarantine_folder(const QString& root, const QString& quarantine_name,
                                         paths::Style style) {
    // Made absolute and tidied first, so that a relative root or one with a trailing separator
    // still yields a folder name for {root}.
    const QString full = paths::normalize(paths::absolute(root, style), style);
    const QString name = paths::name(full, style);
    if (name.isEmpty()) return std::nullopt;
    QString folder_name = quarantine_name;
    folder_name.replace(QLatin1String("{root}"), name);
    // Tidied again after the join because the configured name may hold "..": for /data/Music and
    // "..", the result is "/", which quarantine_folders can then recognise as holding the library.
    return paths::normalize(paths::join(paths::parent(full, style), folder_name, style), style);
}

QStringList quarantine_folders(const QStringList& library_folders, const QString& quarantine_name,
                               paths::Style style) {
    QStringList out;
    for (const QString& root : library_folders) {
        const std::optional<QString> q = quarantine_folder(root, quarantine_name, style);
        if (!q) continue;
        // The check runs over every library folder, `root` included. With "{root} - Quarantine"
        // and the library folders /m/A and "/m/A - Quarantine", the first one's Quarantine folder
        // is the second library folder, so it is left out of the list.
        bool holds_library = false;
        for (const QString& other : library_folders) {
            holds_library = holds_library || paths::is_under(other, *q, style);
        }
        if (holds_library) continue;
        // A configured name without {root} gives library folders with the same parent one shared
        // Quarantine folder, which is listed once.
        bool known = false;
        for (const QString& o : out) known = known || paths::same(o, *q, style);
        if (!known) out.push_back(*q);
    }
    return out;
}

bool enters(const QString& name, const QString& path, const WalkRules& rules,
            const QSet<QString>& skip_folded) {
    if (name.startsWith(QLatin1Char('.'))) return false;
    if (name.endsWith(QLatin1String(" - Quarantine"))) return false;
    if (skip_folded.isEmpty()) return true;
    // `skip_folded` must hold paths normalized and folded in this same style, or nothing matches.
    // The folding comes last, so folders settled by their name, or by an empty set, don't pay for
    // it.
    return !skip_folded.contains(paths::fold(paths::normalize(path, rules.style), rules.style));
}

bool same_file(const Known& known, std::int64_t size, double mtime) {
    // The size must match exactly, the time to under a millisecond: a difference of 0.0004 s is
    // the same file, one of 0.002 s is a change.
    return known.size == size && std::fabs(known.mtime - mtime) < kSameTime;
}

bool unchanged(const Known& known, std::int64_t size, double mtime, bool deep, bool zip) {
    // A row whose verdict is not ok counts as changed even when size and time match. In a deep
    // scan so does a zip without a deep check on record; other files don't need one.
    return same_file(known, size, mtime) && known.ok && (!deep || known.has_deep_at || !zip);
}

namespace {

constexpr std::size_t kPathBlock = std::size_t(1) << 20;  // bytes of one block of paths

std::uint64_t hash_bytes(std::string_view bytes) {
    // The seed is fixed so that a hash made beforehand with hash_of equals the one `find` computes
    // for the same bytes.
    return std::uint64_t(qHashBits(bytes.data(), bytes.size(), 0));
}

}  // namespace

PathTable::Ref PathTable::keep(std::string_view text) {
    // A text goes into the last block only if it fits the spare capacity, so appending never
    // reallocates a block. A text longer than kPathBlock gets a block of its own size. After
    // `adopt`, the last block is the adopted one, and its spare room may be used too.
    if (blocks_.empty() || blocks_.back().size() + text.size() > blocks_.back().capacity()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(kPathBlock, text.size()));
    }
    std::string& block = blocks_.back();
    const Ref ref{std::uint32_t(blocks_.size() - 1), std::uint32_t(block.size()),
                  std::uint32_t(text.size())};
    block.append(text);
    return ref;
}

std::string_view PathTable::text(const Ref& ref) const {
    return std::string_view(blocks_[ref.block]).substr(ref.at, ref.bytes);
}

QByteArray PathTable::key_bytes(const QString& path) const {
    return (style_ == paths::Style::Posix ? path : paths::fold(path, style_)).toUtf8();
}

std::string_view PathTable::key_of(std::size_t row) const {
    // On Posix the stored path is its own key, and `keys_` stays empty. In the other styles
    // `keys_` runs parallel to `rows_`, so a row's key must be in place before this is called for
    // it.
    if (style_ != paths::Style::Posix) return text(keys_[row]);
    const Known& k = rows_[row];
    return text(Ref{k.path_block, k.path_at, k.path_bytes});
}

QString PathTable::path(const Known& known) const {
    const std::string_view bytes = text(Ref{known.path_block, known.path_at, known.path_bytes});
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void PathTable::reserve(std::size_t rows) {
    rows_.reserve(rows);
    if (style_ != paths::Style::Posix) keys_.reserve(rows);
    // The slot count is a power of two, since `place` and `find` wrap with a mask, and at least
    // twice the rows: 1,000 rows get 2,048 slots.
    std::size_t capacity = 16;
    while (capacity < rows * 2) capacity *= 2;
    if (capacity <= slots_.size()) return;
    slots_.assign(capacity, Slot{});
    // A new size moves every slot, so the rows are entered again, in their old order, which lets
    // the later of two equal paths win as before.
    for (std::size_t i = 0; i < rows_.size(); ++i) place(i, hash_bytes(key_of(i)));
}

void PathTable::place(std::size_t row, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    // Probes slot by slot from the hash's low bits. An index of 0 marks an empty slot, hence row +
    // 1. The loop ends because the callers keep at least half of the slots empty.
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.index == 0) {
            slot.index = std::uint32_t(row + 1);
            slot.check = std::uint32_t(hash >> 32);
            return;
        }
        // The hash's upper half is compared first, so the key bytes are read just for likely
        // matches.
        if (slot.check == std::uint32_t(hash >> 32) && key_of(slot.index - 1) == key_of(row)) {
            slot.index = std::uint32_t(row + 1);  // the same path stored twice: the later wins
            return;
        }
    }
}

void PathTable::add_stored(std::string_view path, Known known) {
    // Grows before the row is added, so the table stays at most half full. The first row makes 128
    // slots; the 65th needs 130 and doubles them to 256.
    if ((rows_.size() + 1) * 2 > slots_.size())
        reserve(std::max<std::size_t>(64, rows_.size() * 2));
    const Ref ref = keep(path);
    known.path_block = ref.block;
    known.path_at = ref.at;
    known.path_bytes = ref.bytes;
    if (style_ != paths::Style::Posix) {
        const QByteArray key = key_bytes(QString::fromUtf8(path.data(), qsizetype(path.size())));
        keys_.push_back(keep(std::string_view(key.constData(), std::size_t(key.size()))));
    }
    rows_.push_back(known);
    // Comes last because `place` reads the new row, and off Posix its key, through key_of.
    place(rows_.size() - 1, hash_bytes(key_of(rows_.size() - 1)));
}

std::uint64_t PathTable::hash_of(std::string_view key) { return hash_bytes(key); }

std::uint32_t PathTable::adopt(std::string&& text) {
    // The text is taken over without a copy. The returned number is the block that add_adopted
    // expects, with `at` and `bytes` counted inside it.
    blocks_.push_back(std::move(text));
    return std::uint32_t(blocks_.size() - 1);
}

void PathTable::add_adopted(std::uint32_t block, std::uint32_t at, std::uint32_t bytes, Known known,
                            std::uint64_t hash) {
    if ((rows_.size() + 1) * 2 > slots_.size())
        reserve(std::max<std::size_t>(64, rows_.size() * 2));
    known.path_block = block;
    known.path_at = at;
    known.path_bytes = bytes;
    rows_.push_back(known);
    // `hash` is trusted as given: it must be hash_of the row's key bytes, otherwise `find` looks
    // in other slots and misses the row.
    place(rows_.size() - 1, hash);
}

void PathTable::add_stored(const QString& path, Known known) {
    const QByteArray bytes = path.toUtf8();
    add_stored(std::string_view(bytes.constData(), std::size_t(bytes.size())), known);
}

const Known* PathTable::find(const QString& listed) const {
    // The test also guards the mask below: before the first row there may be no slots, and size()
    // - 1 would wrap around.
    if (rows_.empty()) return nullptr;  // a first scan: no path to turn into a key
    // The key's bytes as `key_bytes` makes them, in a buffer of the calling thread's own: the
    // walk's threads look up every listed file.
    const QString folded = style_ == paths::Style::Posix ? QString() : paths::fold(listed, style_);
    const QString& text_key = style_ == paths::Style::Posix ? listed : folded;
    thread_local std::vector<char> buffer;
    // One UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so
    // 100 units need no more than 300 bytes.
    if (buffer.size() < 3 * std::size_t(text_key.size()))
        buffer.resize(3 * std::size_t(text_key.size()));
    const std::string_view key(
        buffer.data(), std::size_t(text::put_utf8(buffer.data(), text_key) - buffer.data()));
    const std::uint64_t hash = hash_bytes(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        // Rows are not removed from the slots one by one, so an empty slot proves that the path is
        // not stored.
        if (slot.index == 0) return nullptr;
        if (slot.check == std::uint32_t(hash >> 32) && key_of(slot.index - 1) == key) {
            return &rows_[slot.index - 1];
        }
    }
}

// Gives one spelling per file where case does not count: the stored one if there is a row, else
// the first one listed. It may write to `listed_`, so unlike `find` it must not run on several
// threads at once.
QString PathTable::key_for(const QString& listed) {
    if (style_ == paths::Style::Posix) return listed;
    if (const Known* k = find(listed)) return path(*k);
    QString key = paths::fold(listed, style_);
    if (const auto it = listed_.constFind(key); it != listed_.cend()) return it.value();
    listed_.insert(key, listed);
    return listed;
}

QString walk_spelling(const QString& root, const QStringList& stored_roots,
                      const QStringList& earlier, paths::Style style) {
    // Stored spellings come before those of earlier roots, so the walk builds paths that match the
    // rows already in the index.
    for (const QString& s : stored_roots) {
        if (paths::same(s, root, style)) return s;
    }
    for (const QString& e : earlier) {
        if (paths::same(e, root, style)) return e;
    }
    return root;
}

QStringList root_spellings(const QString& root, const QStringList& stored_roots,
                           paths::Style style) {
    // The given spelling comes first, so the list is never empty; stored spellings that differ
    // from it in text but name the same place follow.
    QStringList out{root};
    for (const QString& s : stored_roots) {
        if (s != root && paths::same(s, root, style)) out.push_back(s);
    }
    return out;
}

bool under_unlisted(const QString& folder, const QStringList& unlisted, paths::Style style) {
    for (const QString& u : unlisted) {
        if (paths::is_under(folder, u, style)) return true;
    }
    return false;
}

// Plain QString order compares UTF-16 units and would put U+1F600 (stored as D83D DE00) before
// U+FF01; by code point it comes after.
bool code_point_less(const QString& a, const QString& b) { return text::compare(a, b) < 0; }

QString could_not_check(const QString& kind) {
    return QStringLiteral("Couldn't check it (") + kind + QStringLiteral(") - worth a test play");
}

}  // namespace scanner
