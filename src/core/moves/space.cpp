#include "core/moves/space.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "core/library/db.h"
#include "core/library/keep.h"
#include "core/moves/quarantine.h"
#include "platform/files.h"

namespace space {

namespace {

// A tally that remembers the order in which its keys first turned up; that order settles ties.
template <typename Key, typename Value>
class Ordered {
public:
    Value& operator[](const Key& key) {
        auto it = at_.find(key);
        if (it == at_.end()) {
            it = at_.insert(key, static_cast<int>(items_.size()));
            items_.push_back({key, Value{}});
        }
        return items_[static_cast<std::size_t>(*it)].second;
    }
    const std::vector<std::pair<Key, Value>>& items() const { return items_; }
    // The place of `key`'s tally, made on first use; it stays the same for good.
    int index(const Key& key) {
        auto it = at_.find(key);
        if (it == at_.end()) {
            it = at_.insert(key, static_cast<int>(items_.size()));
            items_.push_back({key, Value{}});
        }
        return *it;
    }
    Value& at(int index) { return items_[static_cast<std::size_t>(index)].second; }
    const Value* find(const Key& key) const {
        const auto it = at_.constFind(key);
        return it == at_.constEnd() ? nullptr : &items_[static_cast<std::size_t>(*it)].second;
    }

private:
    QHash<Key, int> at_;
    std::vector<std::pair<Key, Value>> items_;
};

template <typename T, typename Bytes>
void biggest_first(std::vector<T>& list, Bytes bytes) {
    std::stable_sort(list.begin(), list.end(),
                     [&](const T& a, const T& b) { return bytes(a) > bytes(b); });
}

// A set of file identities (device, inode), in one table found by open addressing and doubled
// when half full: one look per row of a whole library.
class IdSet {
public:
    // Adds the identity; false when it was there already.
    bool insert(std::int64_t dev, std::int64_t ino) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = spot(dev, ino) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (!s.used) {
                s = {dev, ino, true};
                ++used_;
                return true;
            }
            if (s.dev == dev && s.ino == ino) return false;
        }
    }

private:
    struct Slot {
        std::int64_t dev = 0;
        std::int64_t ino = 0;
        bool used = false;
    };
    static std::size_t spot(std::int64_t dev, std::int64_t ino) {
        const std::uint64_t h = static_cast<std::uint64_t>(ino) * 0x9E3779B97F4A7C15ULL ^
                                static_cast<std::uint64_t>(dev) * 0xC2B2AE3D27D4EB4FULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.used) insert(s.dev, s.ino);
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

QString root_key(const QString& root, paths::Style style) {
    return paths::fold(paths::normalize(root, style), style);
}

}  // namespace

std::optional<Volume> volume_of(const QString& folder) {
    platform::VolumeSpace v;
    if (platform::volume_space(folder, v) != 0 || v.total <= 0) return std::nullopt;
    return Volume{v.total, std::clamp<std::int64_t>(v.available, 0, v.total), v.id};
}

std::int64_t by_root(const std::vector<std::pair<QString, std::int64_t>>& table,
                     const QString& root, paths::Style style) {
    const QString want = root_key(root, style);
    std::int64_t sum = 0;
    for (const auto& [key, value] : table)
        if (!key.isEmpty() && root_key(key, style) == want) sum += value;
    return sum;
}

namespace {

// The rows of the index tallied by library folder, by extension and by top folder of each
// library folder. Rows come folder by folder, root after root: the tallies of a root and of its
// latest top folder are found without hashing for the few roots an index holds. A row's text is
// read as stored (UTF-8) and made into strings only when a root, extension or top folder turns
// up that the rows before did not have.
class Tallies {
public:
    explicit Tallies(paths::Style style) : style_(style) {}

    // Adds a row: its path, root and lower-case extension as stored, and its size.
    void add(std::string_view path, std::string_view root, std::string_view ext,
             std::int64_t size) {
        RootSlot& slot = slots_[slot_for(root)];
        by_root_bytes.at(slot.tally) += size;
        n_root.at(slot.tally) += 1;
        by_ext.at(ext_for(ext)) += size;
        add_top_folder(slot, path, root, size);
    }

    Ordered<QString, std::int64_t> by_root_bytes;
    Ordered<QString, std::int64_t> n_root;
    Ordered<QString, std::int64_t> by_ext;
    Ordered<std::pair<QString, QString>, std::int64_t> by_folder;

private:
    struct RootSlot {
        std::string bytes;
        QString root;
        int tally = 0;  // in by_root_bytes and n_root alike
        std::string top;
        bool top_loose = false;
        int folder = -1;
    };
    static constexpr std::size_t kNearRoots = 8;

    std::size_t slot_for(std::string_view bytes) {
        for (std::size_t i = 0; i < std::min(slots_.size(), kNearRoots); ++i)
            if (slots_[i].bytes == bytes) return i;
        const QString root = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (const auto it = slot_of_.constFind(root); it != slot_of_.constEnd())
            return static_cast<std::size_t>(*it);
        const int tally = by_root_bytes.index(root);
        n_root.index(root);
        slot_of_.insert(root, static_cast<int>(slots_.size()));
        slots_.push_back({std::string(bytes), root, tally, {}, false, -1});
        return slots_.size() - 1;
    }
    // The tally of each extension met, by its text as stored; the few a library has.
    int ext_for(std::string_view bytes) {
        for (const auto& [text, at] : ext_at_)
            if (text == bytes) return at;
        QString ext = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (ext.isEmpty()) ext = QStringLiteral("?");
        const int at = by_ext.index(ext);
        ext_at_.emplace_back(std::string(bytes), at);
        return at;
    }
    bool is_sep(char c) const { return c == '/' || (style_ == paths::Style::Windows && c == '\\'); }
    void add_top_folder(RootSlot& slot, std::string_view path, std::string_view root,
                        std::int64_t size) {
        if (root.empty() || path.substr(0, root.size()) != root) return;
        // The path below the root, by text: a row whose root only starts its path as text
        // ("D:\\Karaoke" of "D:\\Karaoke 2\\x") does not lie in it and has no top folder there.
        std::size_t at = root.size();
        if (!is_sep(root.back())) {
            if (at >= path.size() || !is_sep(path[at])) return;
        }
        while (at < path.size() && is_sep(path[at])) ++at;
        std::size_t end = at;
        while (end < path.size() && !is_sep(path[end])) ++end;
        const bool loose = end >= path.size();  // directly in the library folder
        const std::string_view top = loose ? std::string_view() : path.substr(at, end - at);
        if (!loose && (top == "." || top == "..")) return;
        if (slot.folder < 0 || loose != slot.top_loose || top != slot.top) {
            slot.top.assign(top);
            slot.top_loose = loose;
            slot.folder = by_folder.index(
                {slot.root,
                 loose ? LOOSE
                       : QString::fromUtf8(top.data(), static_cast<qsizetype>(top.size()))});
        }
        by_folder.at(slot.folder) += size;
    }

    paths::Style style_;
    std::vector<RootSlot> slots_;
    QHash<QString, int> slot_of_;
    std::vector<std::pair<std::string, int>> ext_at_;
};

// The paths of the extra copies the keep rules would remove, each priced 0 until its row is
// met; their number goes to `out.extra`.
QHash<QString, std::int64_t> extra_copies(const std::vector<dupes::Group>* groups,
                                          const config::Json& settings, paths::Style style,
                                          Report& out) {
    QHash<QString, std::int64_t> extra_sizes;
    if (!groups || groups->empty()) return extra_sizes;
    const keep::Plan plan = keep::plan(*groups, settings, nullptr, style);
    extra_sizes.reserve(static_cast<qsizetype>(plan.remove.size()));
    for (const keep::Removal& r : plan.remove) extra_sizes.insert(r.path, 0);
    out.extra.second = static_cast<std::int64_t>(plan.remove.size());
    return extra_sizes;
}

// The drives of the library folders: one drive once, by the volume's identity where the system
// gives one (its free bytes may change between two questions), else by the drive part of the
// folder.
std::vector<Drive> drives_of(const QStringList& roots, const VolumeQuery& volumes,
                             paths::Style style) {
    std::vector<Drive> out;
    std::set<std::pair<std::uint64_t, std::int64_t>> seen_ids;
    QSet<QString> seen_drives;
    for (const QString& folder : roots) {
        const std::optional<Volume> v = volumes ? volumes(folder) : volume_of(folder);
        if (!v) continue;
        const QString drive = paths::drive(folder, style);
        if (v->id != 0) {
            if (!seen_ids.insert({v->id, v->total}).second) continue;
        } else if (!drive.isEmpty()) {
            if (seen_drives.contains(paths::fold(drive, style))) continue;
            seen_drives.insert(paths::fold(drive, style));
        }
        out.push_back({drive.isEmpty() ? folder : drive, v->total, v->total - v->free, v->free});
    }
    return out;
}

// The lists of the report from the tallies, biggest first.
void fill_lists(Report& out, const Tallies& tallies, const QStringList& roots, paths::Style style) {
    for (const QString& r : roots)
        out.roots.push_back({r, by_root(tallies.by_root_bytes.items(), r, style),
                             by_root(tallies.n_root.items(), r, style)});
    biggest_first(out.roots, [](const RootUse& u) { return u.bytes; });

    out.ext = tallies.by_ext.items();
    biggest_first(out.ext, [](const auto& e) { return e.second; });

    const QChar sep = paths::separator(style);
    for (const auto& [key, bytes] : tallies.by_folder.items()) {
        const auto& [root, top] = key;
        const QString label = paths::name(paths::normalize(root, style), style) + sep + top;
        const QString folder =
            top.startsWith(QLatin1String("(loose")) ? root : paths::join(root, top, style);
        out.folders.push_back({label, bytes, folder});
    }
    biggest_first(out.folders, [](const FolderUse& f) { return f.bytes; });
    if (out.folders.size() > static_cast<std::size_t>(TOP_FOLDERS))
        out.folders.resize(static_cast<std::size_t>(TOP_FOLDERS));
}

}  // namespace

Report report(db::Connection& con, config::Json settings,
              std::shared_ptr<const std::vector<dupes::Group>> groups, paths::Style style,
              const VolumeQuery& volumes, const RowSink& each_row) {
    const QStringList roots = config::get_text_list(settings, "library_folders");
    Report out;
    Tallies tallies(style);
    // The extra copies are priced from the index: only their own paths are looked up.
    QHash<QString, std::int64_t> extra_sizes = extra_copies(groups.get(), settings, style, out);

    // Files met under an earlier path (a link, a hard link): one file takes its room once.
    IdSet files_met;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT path, root, folder, name, lower(ext), size, mtime, status, dev, ino FROM files"));
    while (st.step()) {
        if (each_row) each_row(st);
        if (!st.is_null(9) && !files_met.insert(st.is_null(8) ? 0 : st.int64(8), st.int64(9)))
            continue;
        const std::string_view path = st.utf8(0);
        const std::int64_t size = st.is_null(5) ? 0 : st.int64(5);
        out.total += size;
        if (!extra_sizes.isEmpty()) {
            const QString text =
                QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
            if (const auto it = extra_sizes.find(text); it != extra_sizes.end()) *it = size;
        }
        tallies.add(path, st.utf8(1), st.utf8(4), size);
    }
    for (auto it = extra_sizes.cbegin(); it != extra_sizes.cend(); ++it) out.extra.first += *it;

    {
        // "status != 'ok'" is the condition of the index by status, which holds the rows with a
        // problem alone: named, it lets the index be read, and not every row.
        db::Statement b = con.prepare(QStringLiteral(
            "SELECT COALESCE(SUM(size),0), COUNT(*) FROM (SELECT max(size) AS size FROM files "
            "WHERE status='broken' AND status != 'ok' GROUP BY CASE WHEN ino IS NULL THEN 'p' || "
            "path "
            "ELSE 'i' || coalesce(dev, 0) || ':' || ino END)"));
        if (b.step()) out.broken = {b.int64(0), b.int64(1)};
    }

    const auto [q_files, q_bytes] = quarantine::quarantine_size(con);
    out.quarantine = {q_bytes, q_files};
    out.drives = drives_of(roots, volumes, style);
    fill_lists(out, tallies, roots, style);
    return out;
}

}  // namespace space
