#include "core/moves/pairs.h"

#include <cerrno>

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/base/zipfile.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "platform/listing.h"

namespace pairs {

const QStringList AUDIO = {QStringLiteral(".mp3"), QStringLiteral(".wav"), QStringLiteral(".ogg"),
                           QStringLiteral(".flac")};

namespace {

const QString kCdg = QStringLiteral(".cdg");
const QString kNotChecked = QStringLiteral("the new zip didn't check out");
const QString kNotPair = QStringLiteral("this zip isn't a music + CDG pair");
const QString kNotWhole = QStringLiteral("a file didn't come out whole");

bool is_pair_ext(const QString& ext) { return ext == kCdg || AUDIO.contains(ext); }

// The file-name part of a stored path (after its last "\" or "/"), and the folder before it.
qsizetype last_separator(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
}

// Creates `path` as a new empty file; fails when anything is there already.
void create_new(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw fsops::Error(journal::exists(path) ? EEXIST : EACCES,
                           QStringLiteral("Couldn't create \"%1\": %2").arg(path, f.errorString()));
}

// Removes our own temporary, ignoring a failure (the file is ours and nothing depends on it).
void drop(const QString& part) {
    try {
        fsops::remove_file(part);
    } catch (const fsops::Error&) {
    }
}

// Sorts `items` by the lower-case form of `key(item)`, keeping the order of equal keys; each key
// is lowered once, not once per comparison (lists run to tens of thousands).
template <typename T, typename Key>
void sort_by_lower(std::vector<T>& items, Key key) {
    std::vector<std::pair<QString, std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keyed.emplace_back(key(items[i]).toLower(), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keyed) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

void sort_by_lower(QStringList& list) {
    std::vector<QString> items(list.begin(), list.end());
    sort_by_lower(items, [](const QString& p) -> const QString& { return p; });
    list = QStringList(items.begin(), items.end());
}

}  // namespace

QString free_path(const QString& path) { return journal::free_name(path); }

Found find(db::Connection& con) {
    struct Folder {
        bool any_cdg = false;
        std::vector<QString> order;                      // stems in order first seen
        QHash<QString, QHash<QString, QString>> groups;  // stem -> ext -> path
    };
    std::vector<QString> folder_order;
    QHash<QString, Folder> folders;
    Found out;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT path, lower(ext) FROM files WHERE status != 'broken' OR lower(ext) = '.cdg'"));
    while (st.step()) {
        const QString path = st.text(0);
        const QString ext = st.text(1);
        if (ext == QLatin1String(".zip")) {
            out.zips.append(path);
            continue;
        }
        if (!is_pair_ext(ext)) continue;
        const qsizetype cut = last_separator(path);
        const QString folder = path.left(std::max<qsizetype>(cut, 0));
        const QString stem = paths::stem(path.mid(cut + 1)).toLower();
        auto it = folders.find(folder);
        if (it == folders.end()) {
            folder_order.push_back(folder);
            it = folders.insert(folder, Folder());
        }
        if (!it->groups.contains(stem)) it->order.push_back(stem);
        it->groups[stem][ext] = path;
        it->any_cdg = it->any_cdg || ext == kCdg;
    }
    for (const QString& name : folder_order) {
        const Folder& folder = folders[name];
        for (const QString& stem : folder.order) {
            const QHash<QString, QString>& group = folder.groups[stem];
            QString music;
            for (const QString& ext : AUDIO) {
                if (group.contains(ext)) {
                    music = group.value(ext);
                    break;
                }
            }
            const QString cdg = group.value(kCdg);
            if (!cdg.isEmpty() && !music.isEmpty()) {
                out.loose.emplace_back(music, cdg);
            } else if (!cdg.isEmpty()) {
                out.no_mp3.append(cdg);
            } else if (!music.isEmpty() && folder.any_cdg &&
                       music.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
                out.no_cdg.append(music);
            }
        }
    }
    sort_by_lower(out.no_cdg);
    sort_by_lower(out.no_mp3);
    sort_by_lower(out.zips);
    sort_by_lower(out.loose,
                  [](const std::pair<QString, QString>& p) -> const QString& { return p.first; });
    return out;
}

QString zip_pair(const QString& music, const QString& cdg) {
    const QString folder = paths::parent(music);
    const QString stem =
        journal::free_stem(folder, paths::stem(paths::name(music)), {QStringLiteral(".zip")});
    const QString target = paths::join(folder, stem + QStringLiteral(".zip"));
    const QString part = target + QStringLiteral(".part");
    const QString music_ext = paths::extension(paths::name(music)).toLower();

    platform::Entry music_details;
    platform::Entry cdg_details;
    for (const auto& [path, details] : {std::pair{music, &music_details}, {cdg, &cdg_details}}) {
        if (const int err = platform::read_details(path, *details))
            throw fsops::Error(
                err, QStringLiteral("Couldn't read \"%1\": %2").arg(path, fsops::system_text(err)));
    }
    create_new(part);
    try {
        {
            zipfile::Writer writer(part);
            writer.add_file(stem + music_ext, music, zipfile::Method::Stored,
                            std::int64_t(music_details.mtime));
            writer.add_file(stem + kCdg, cdg, zipfile::Method::Deflated,
                            std::int64_t(cdg_details.mtime));
            writer.close();
        }
        bool whole = false;
        {
            zipfile::Reader reader(part);
            std::vector<std::uint64_t> in_zip;
            for (const zipfile::Member& m : reader.members()) in_zip.push_back(m.size);
            std::vector<std::uint64_t> on_disk;
            for (const QString& p : {music, cdg}) {
                platform::Entry now;
                if (platform::read_details(p, now) == 0) on_disk.push_back(std::uint64_t(now.size));
            }
            std::sort(in_zip.begin(), in_zip.end());
            std::sort(on_disk.begin(), on_disk.end());
            whole = in_zip.size() == 2 && !reader.test() && in_zip == on_disk;
        }
        if (!whole) throw IoError(kNotChecked);
        fsops::put_in_place(part, target, /*replace=*/false);
    } catch (...) {
        drop(part);
        throw;
    }
    return target;
}

QStringList unzip(const QString& zip) {
    const QString folder = paths::parent(zip);
    const QString zip_stem = paths::stem(paths::name(zip));
    zipfile::Reader reader(zip);
    std::vector<std::pair<zipfile::Member, QString>> members;  // member, lower-case extension
    bool has_cdg = false;
    bool has_music = false;
    for (const zipfile::Member& m : reader.members()) {
        if (m.is_dir) continue;
        // Only the member's own name counts: its folder part never becomes a path here.
        const QString own = m.name.mid(last_separator(m.name) + 1);
        const QString ext = paths::extension(own).toLower();
        if (!is_pair_ext(ext)) continue;
        has_cdg = has_cdg || ext == kCdg;
        has_music = has_music || AUDIO.contains(ext);
        members.emplace_back(m, ext);
    }
    if (!has_cdg || !has_music) throw IoError(kNotPair);

    // One free name for the whole pair; a second member of the same kind gets its own number.
    QStringList exts;
    for (const auto& m : members)
        if (!exts.contains(m.second)) exts.append(m.second);
    const QString stem = journal::free_stem(folder, zip_stem, exts);

    QStringList made;
    for (const auto& [member, ext] : members) {
        const QString target = paths::join(folder, journal::free_stem(folder, stem, {ext}) + ext);
        const QString part = target + QStringLiteral(".part");
        create_new(part);
        try {
            QFile out(part);
            if (!out.open(QIODevice::WriteOnly))
                throw fsops::Error(
                    EACCES,
                    QStringLiteral("Couldn't write \"%1\": %2").arg(part, out.errorString()));
            std::uint64_t written = 0;
            bool write_failed = false;
            const bool whole = reader.stream(
                member,
                [&](const char* data, std::int64_t size) {
                    written += std::uint64_t(size);
                    if (written > member.size) return false;  // more than the zip promised
                    if (out.write(data, size) != size) {
                        write_failed = true;
                        return false;
                    }
                    return true;
                },
                {}, 1 << 20);
            if (write_failed)
                throw fsops::Error(
                    ENOSPC,
                    QStringLiteral("Couldn't write \"%1\": %2").arg(part, out.errorString()));
            out.close();
            if (!whole || written != member.size || QFile(part).size() != qint64(member.size))
                throw IoError(kNotWhole);
            fsops::put_in_place(part, target, /*replace=*/false);
        } catch (...) {
            drop(part);
            throw;
        }
        made.append(target);
    }
    return made;
}

}  // namespace pairs
