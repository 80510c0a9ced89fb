#include "core/moves/trim.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>

#include "core/base/error.h"
#include "core/base/fsops.h"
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
const QStringList MEDIA = {".mp3",  ".mp4", ".zip", ".cdg", ".mkv", ".avi",  ".m4a", ".wav",
                           ".flac", ".ogg", ".wma", ".wmv", ".mpg", ".mpeg", ".mov", ".m4v",
                           ".webm", ".aac", ".kfn", ".kar", ".mid", ".midi"};

namespace {

void sort_biggest_first(std::vector<Item>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.size > b.size; });
}

Item item_of(const Row& r) {
    Item it;
    it.path = r.path;
    it.root = r.root;
    it.size = r.size;
    return it;
}

// The folder text every path inside it begins with: tidied, folded, one separator at the end.
QString folder_prefix(const QString& folder, paths::Style style) {
    QString p = paths::fold(paths::normalize(folder, style), style);
    while (!p.isEmpty() && paths::is_separator(p.back(), style)) p.chop(1);
    return p + paths::separator(style);
}

// Whether `root` holds `path` (the folder itself does not count).
bool holds(const QString& root, const QString& path, paths::Style style) {
    if (root.isEmpty()) return false;
    return paths::fold(paths::normalize(path, style), style).startsWith(folder_prefix(root, style));
}

// The library folder of an item: its own `root` only when that holds the path, so no target
// can climb out of the library folder; else the folder `root_for` finds.
std::optional<QString> item_root(const Item& item, const QStringList& roots) {
    if (holds(item.root, item.path, paths::host_style())) return item.root;
    return root_for(item.path, roots);
}

QString why_not_moved(const QString& path) {
    if (!platform::is_regular_file(path)) return QStringLiteral("It is no longer there.");
    return QStringLiteral(
        "It could not be moved (the file may be in use, not allowed, or the disk full).");
}

// The run shared by both moves: `move_one(path, root, partner)` moves one item's file and
// partner, giving the main file's new path, or none with `why` set.
template <typename MoveOne>
MoveResult run(db::Connection& con, const config::Json& settings, const std::vector<Item>& items,
               const QString& kind, const QString& label, const core::Progress& progress,
               const core::ShouldStop& should_stop, MoveOne move_one) {
    const QStringList roots = config::get_text_list(settings, "library_folders");
    MoveResult out;
    out.batch = journal::start_batch(con, kind, label);
    const journal::BatchGuard complete(out.batch);
    const auto total = static_cast<std::int64_t>(items.size());
    std::int64_t position = 0;
    for (const Item& item : items) {
        if (core::stop_asked(should_stop)) break;
        ++position;
        core::report(progress, position, total, paths::name(item.path));
        const std::optional<QString> root = item_root(item, roots);
        if (!root) {
            out.skipped.push_back({item.path, QStringLiteral("It isn't inside a library folder.")});
            continue;
        }
        try {
            const std::optional<QString> partner = companion(item.path);
            QString why;
            if (move_one(out.batch, item.path, *root, partner, why)) {
                ++out.moved;
                out.freed += item.size;
            } else {
                out.skipped.push_back({item.path, why});
            }
        } catch (const quarantine::Error& e) {
            // A library folder without a name of its own (a whole drive) has no Quarantine
            // folder: only its own items are left.
            out.skipped.push_back({item.path, e.text()});
        } catch (const core::Error& e) {
            out.error = e.text();
            break;
        } catch (const std::exception& e) {
            out.error = QString::fromUtf8(e.what());
            break;
        }
    }
    return out;
}

}  // namespace

std::vector<Row> rows(db::Connection& con, const QString& where, const QStringList& args) {
    db::Statement st = con.prepare(
        QStringLiteral("SELECT path, root, folder, name, lower(ext) AS ext, size, mtime, status, "
                       "dev, ino FROM files WHERE ") +
        where);
    for (int i = 0; i < args.size(); ++i) st.bind(i + 1, args[i]);
    std::vector<Row> out;
    // The row of each identity met, and whether that row's path is the file itself.
    std::map<std::pair<std::int64_t, std::int64_t>, std::pair<std::size_t, bool>> files;
    while (st.step()) {
        if (!st.is_null(9)) {
            const std::pair<std::int64_t, std::int64_t> id{st.is_null(8) ? 0 : st.int64(8),
                                                           st.int64(9)};
            const QString path = st.text(0);
            const bool itself = platform::is_regular_file(path);
            const auto [it, fresh] = files.try_emplace(id, out.size(), itself);
            if (!fresh) {
                Row& first = out[it->second.first];
                if (itself && !it->second.second) {
                    // The file itself takes the place of a link met before it.
                    it->second.second = true;
                    first.others.append(first.path);
                    first.path = path;
                    first.root = st.text(1);
                    first.folder = st.text(2);
                    first.name = st.text(3);
                    first.ext = st.text(4);
                } else {
                    first.others.append(path);
                }
                continue;
            }
        }
        Row r;
        r.path = st.text(0);
        r.root = st.text(1);
        r.folder = st.text(2);
        r.name = st.text(3);
        r.ext = st.text(4);
        r.size = st.is_null(5) ? 0 : st.int64(5);
        if (!st.is_null(6)) r.mtime = st.real(6);
        r.status = st.text(7);
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<QString> root_for(const QString& path, const QStringList& roots, paths::Style style) {
    std::optional<QString> best;
    for (const QString& root : roots) {
        if (!holds(root, path, style)) continue;
        if (!best || root.size() > best->size()) best = root;
    }
    return best;
}

std::optional<QString> companion(const QString& path) {
    const QString file = paths::name(path);
    const QString ext = paths::extension(file).toLower();
    static const QStringList TO_CDG = {".cdg", ".CDG", ".Cdg"};
    static const QStringList TO_MP3 = {".mp3", ".MP3", ".Mp3"};
    const QStringList* endings = nullptr;
    if (ext == QLatin1String(".mp3")) endings = &TO_CDG;
    if (ext == QLatin1String(".cdg")) endings = &TO_MP3;
    if (!endings) return std::nullopt;
    const QString stem = path.left(path.size() - ext.size());
    for (const QString& e : *endings)
        if (platform::is_regular_file(stem + e)) return stem + e;
    return std::nullopt;
}

MoveResult quarantine(db::Connection& con, config::Json settings, const std::vector<Item>& items,
                      const QString& label, const core::Progress& progress,
                      const core::ShouldStop& should_stop) {
    auto move_one = [&](const QString& batch, const QString& path, const QString& root,
                        const std::optional<QString>& partner, QString& why) {
        if (!quarantine::to_quarantine(con, settings, batch, path, root, label)) {
            why = why_not_moved(path);
            return false;
        }
        if (partner) quarantine::to_quarantine(con, settings, batch, *partner, root, label);
        return true;
    };
    return run(con, settings, items, QStringLiteral("quarantine"), label, progress, should_stop,
               move_one);
}

std::optional<QString> archive_target(const QString& path, const QString& root, const QString& dest,
                                      paths::Style style) {
    if (!holds(root, path, style)) return std::nullopt;
    const QString rel = paths::relative(path, root, style);
    const QString top = paths::name(paths::normalize(root, style), style);
    return paths::join(top.isEmpty() ? dest : paths::join(dest, top, style), rel, style);
}

MoveResult archive(db::Connection& con, config::Json settings, const std::vector<Item>& items,
                   const QString& dest, const QString& label, const core::Progress& progress,
                   const core::ShouldStop& should_stop) {
    auto move_one = [&](const QString& batch, const QString& path, const QString& root,
                        const std::optional<QString>& partner, QString& why) {
        const std::optional<QString> target = archive_target(path, root, dest);
        if (!target) {
            why = QStringLiteral("It isn't inside a library folder.");
            return false;
        }
        if (!journal::move(con, batch, path, *target, label, /*keep_indexed=*/false, &why)) {
            if (why.isEmpty()) why = why_not_moved(path);
            return false;
        }
        if (partner)
            journal::move(con, batch, *partner,
                          paths::join(paths::parent(*target), paths::name(*partner)), label,
                          /*keep_indexed=*/false);
        return true;
    };
    return run(con, settings, items, QStringLiteral("archive"), label, progress, should_stop,
               move_one);
}

Shrinkable shrinkable(db::Connection& con) {
    auto group = [&](const QString& where, const QStringList& args, double factor) {
        Group g;
        for (const Row& r : rows(con, where, args)) {
            g.items.push_back(item_of(r));
            g.size += r.size;
        }
        sort_biggest_first(g.items);
        g.save = static_cast<std::int64_t>(static_cast<double>(g.size) * factor);
        return g;
    };
    QStringList marks;
    for (qsizetype i = 0; i < OLD_VIDEO.size(); ++i) marks << QStringLiteral("?");
    Shrinkable out;
    out.wav = group(QStringLiteral("lower(ext)='.wav'"), {}, 0.45);
    out.video = group(QStringLiteral("lower(ext) IN (%1)").arg(marks.join(QLatin1Char(','))),
                      OLD_VIDEO, 0.5);
    return out;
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
    std::tie(out.hist, out.sources) = plays::history(con, roots);
    try {
        con.exec(QString::fromUtf8(schema::PLAYS_TABLE));
        db::Statement st = con.prepare(QStringLiteral("SELECT path, count, last FROM plays"));
        while (st.step()) {
        }
    } catch (const db::Error&) {
        out.unreadable << QStringLiteral("Library player");
    }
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

Stale stale(db::Connection& con, const QStringList& roots, double years,
            const std::optional<PlayRecords>& records) {
    const PlayRecords recs = records ? *records : read_plays(con, roots);
    const double cutoff = plays::years_ago(years);
    auto key_of = [](const QString& path) {
        QString k = path.left(path.size() - paths::extension(paths::name(path)).size()).toLower();
        k.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return k;
    };
    QHash<QString, std::int64_t> cdg_size;
    for (const Row& r : rows(con, QStringLiteral("lower(ext)='.cdg'")))
        cdg_size.insert(key_of(r.path), r.size);

    Stale out;
    out.sources = recs.sources;
    out.unreadable = recs.unreadable;
    out.years = years;
    for (const Row& r : rows(con, QStringLiteral("status != 'broken' AND lower(ext) != '.cdg'"))) {
        if (r.mtime.value_or(0) > cutoff) continue;
        // A song played under any path of its file (a link to it included) was played.
        std::optional<plays::Record> rec;
        const bool mp3 = r.ext == QLatin1String(".mp3");
        QStringList names{r.path};
        names += r.others;
        for (const QString& name : names) {
            auto take = [&rec](const std::optional<plays::Record>& other) {
                if (other && (!rec || other->last > rec->last)) rec = other;
            };
            take(plays::lookup(recs.hist, name));
            if (!mp3) continue;
            const QString stem =
                name.left(name.size() - paths::extension(paths::name(name)).size());
            for (const char* twin : {".cdg", ".zip"})
                take(plays::lookup(recs.hist, stem + QLatin1String(twin)));
        }
        if (rec && rec->last > cutoff) continue;
        Item it = item_of(r);
        if (mp3) it.size += cdg_size.value(key_of(r.path), 0);
        it.added = r.mtime;
        if (rec) {
            it.last = rec->last;
            it.count = rec->times;
        }
        out.size += it.size;
        out.items.push_back(std::move(it));
    }
    sort_biggest_first(out.items);
    return out;
}

namespace {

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
