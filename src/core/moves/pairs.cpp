#include "core/moves/pairs.h"

#include <cerrno>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/fsops.h"
#include "core/base/halves.h"
#include "core/base/paths.h"
#include "core/base/zipfile.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "platform/listing.h"

namespace pairs {

const QStringList AUDIO = {QStringLiteral(".mp3"), QStringLiteral(".wav"), QStringLiteral(".ogg"),
                           QStringLiteral(".flac")};

namespace {

const QString kCdg = QStringLiteral(".cdg");
const QString kNotChecked = QStringLiteral("the new zip didn't check out");
const QString kNotPair = QStringLiteral("this zip isn't a music + CDG pair");
const QString kNotWhole = QStringLiteral("a file didn't come out whole");
const QString kGone = QStringLiteral("in use or already gone");

bool is_pair_ext(const QString& ext) { return halves::has_half(ext); }

// The file-name part of a stored path (after its last "\" or "/"), and the folder before it.
qsizetype last_separator(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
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

Found find(db::Connection& con) {
    struct Folder {
        bool any_cdg = false;
        std::vector<QString> order;                      // stems in order first seen
        QHash<QString, QHash<QString, QString>> groups;  // stem -> ext -> path
        QSet<QString> broken_music;                      // stems of music marked broken
    };
    std::vector<QString> folder_order;
    QHash<QString, Folder> folders;
    Found out;
    // A broken CD+G still completes its pair; broken music does not, but is told apart from
    // none.
    db::Statement st =
        con.prepare(QStringLiteral("SELECT path, lower(ext), status = 'broken' FROM files"));
    while (st.step()) {
        const QString path = st.text(0);
        const QString ext = st.text(1);
        const bool broken = st.int64(2) != 0;
        if (ext == QLatin1String(".zip")) {
            if (!broken) out.zips.append(path);
            continue;
        }
        if (!is_pair_ext(ext)) continue;
        const qsizetype cut = last_separator(path);
        const QString folder = path.left(std::max<qsizetype>(cut, 0));
        const QString stem = halves::stem_key(path.mid(cut + 1));
        auto it = folders.find(folder);
        if (it == folders.end()) {
            folder_order.push_back(folder);
            it = folders.insert(folder, Folder());
        }
        if (broken && ext != kCdg) {
            it->broken_music.insert(stem);
            continue;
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
            for (const QString& ext : halves::music()) {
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
                if (folder.broken_music.contains(stem)) out.music_broken.append(cdg);
            } else if (!music.isEmpty() && folder.any_cdg &&
                       music.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
                out.no_cdg.append(music);
            }
        }
    }
    sort_by_lower(out.no_cdg);
    sort_by_lower(out.no_mp3);
    sort_by_lower(out.music_broken);
    sort_by_lower(out.zips);
    sort_by_lower(out.loose,
                  [](const std::pair<QString, QString>& p) -> const QString& { return p.first; });
    return out;
}

namespace {

// The member names and sizes a pair zip must hold, checked from the archive on disk.
bool holds_whole(const QString& zip, const QString& music, const QString& cdg) {
    zipfile::Reader reader(zip);
    std::vector<std::uint64_t> in_zip;
    for (const zipfile::Member& m : reader.members()) in_zip.push_back(m.size);
    std::vector<std::uint64_t> on_disk;
    for (const QString& p : {music, cdg}) {
        platform::Entry now;
        if (platform::read_details(p, now) == 0) on_disk.push_back(std::uint64_t(now.size));
    }
    std::sort(in_zip.begin(), in_zip.end());
    std::sort(on_disk.begin(), on_disk.end());
    return in_zip.size() == 2 && !reader.test() && in_zip == on_disk;
}

// A failure while new files were written, as the user reads it: a full drive names the song's
// own folder (the files are written in its Quarantine folder, on the same drive).
[[noreturn]] void rethrow_as_sentence(const std::exception& e, const QString& song_folder) {
    const auto* err = dynamic_cast<const core::Error*>(&e);
    if (err && fsops::no_space_code(err->code())) throw IoError(fsops::no_space_text(song_folder));
    if (const auto* io = dynamic_cast<const IoError*>(&e)) throw *io;
    throw IoError(err ? err->text() : QString::fromUtf8(e.what()));
}

// Where a new file for `place` is written: its spot in the Quarantine folder of `root` (a free
// name), its folder made.
QString build_spot(const config::Json& settings, const QString& place, const QString& root) {
    QString spot;
    try {
        spot = quarantine::aside_path(settings, place, root);
    } catch (const quarantine::Error& e) {
        throw IoError(e.text());
    }
    fsops::make_dirs(paths::parent(spot));
    return journal::free_name(spot);
}

}  // namespace

Fixes::Fixes(db::Connection& con, config::Json settings, QString batch)
    : con_(con), settings_(std::move(settings)), batch_(std::move(batch)) {}

void Fixes::gone(const QString& path) {
    if (auto it = siblings_.find(paths::parent(path)); it != siblings_.end())
        it->remove(paths::name(path).toLower());
}

void Fixes::retire(const QString& path, const QString& root, const QString& why) {
    std::optional<QString> moved;
    try {
        moved = quarantine::to_quarantine(con_, settings_, batch_, path, root, why);
    } catch (const quarantine::Error& e) {
        throw IoError(e.text());
    }
    if (!moved) throw IoError(kGone);
    gone(path);
}

QString Fixes::zip_pair(const QString& music, const QString& cdg, const QString& root) {
    const QString folder = paths::parent(music);
    const QString stem =
        journal::free_stem(folder, paths::stem(paths::name(music)), {QStringLiteral(".zip")});
    const QString target = paths::join(folder, stem + QStringLiteral(".zip"));
    const QString music_ext = paths::extension(paths::name(music)).toLower();

    platform::Entry music_details;
    platform::Entry cdg_details;
    for (const auto& [path, details] : {std::pair{music, &music_details}, {cdg, &cdg_details}}) {
        if (const int err = platform::read_details(path, *details))
            throw IoError(
                QStringLiteral("Couldn't read \"%1\": %2").arg(path, fsops::system_text(err)));
    }
    QString built;
    try {
        built = build_spot(settings_, target, root);
        // Recorded before its first byte, so a kill while it is written leaves nothing behind
        // (the ZIP writer's own temporary "<built>.XXXXXX" included).
        journal::making(con_, built);
        try {
            {
                zipfile::Writer writer(built);
                writer.add_file(stem + music_ext, music, zipfile::Method::Stored,
                                std::int64_t(music_details.mtime));
                writer.add_file(stem + kCdg, cdg, zipfile::Method::Deflated,
                                std::int64_t(cdg_details.mtime));
                writer.close();
            }
            if (!holds_whole(built, music, cdg)) throw IoError(kNotChecked);
        } catch (const std::exception&) {
            drop(built);
            journal::made(con_, built);
            throw;
        }
    } catch (const std::exception& e) {
        rethrow_as_sentence(e, folder);
    }
    const QString why = QStringLiteral("Zipped into ") + paths::name(target);
    const journal::ExchangeResult done =
        journal::exchange(con_, batch_,
                          {{music, quarantine::aside_path(settings_, music, root), why},
                           {cdg, quarantine::aside_path(settings_, cdg, root), why}},
                          {{built, target, QStringLiteral("zip of the pair"), root}}, &siblings_);
    if (!done.done) throw IoError(done.error);
    return target;
}

QStringList Fixes::unzip(const QString& zip, const QString& root) {
    const QString folder = paths::parent(zip);
    const QString zip_stem = paths::stem(paths::name(zip));
    std::vector<std::pair<QString, QString>> built;  // (where written, place)
    const auto drop_built = [&] {
        for (const auto& [made, place] : built) {
            drop(made);
            journal::made(con_, made);
        }
    };
    try {
        zipfile::Reader reader(zip);
        std::vector<std::pair<zipfile::Member, QString>> members;  // member, lower-case ext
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
        QSet<QString> places;
        for (const auto& [member, ext] : members) {
            // Free on the disk, and not the place of a member before it.
            QString place;
            for (int n = 1; place.isEmpty(); ++n) {
                const QString asked = n == 1 ? stem : stem + QStringLiteral(" (%1)").arg(n);
                const QString free =
                    paths::join(folder, journal::free_stem(folder, asked, {ext}) + ext);
                if (!places.contains(paths::fold(free))) place = free;
            }
            places.insert(paths::fold(place));
            const QString spot = build_spot(settings_, place, root);
            journal::making(con_, spot);
            built.emplace_back(spot, place);
            fsops::OutFile out(spot);
            std::uint64_t written = 0;
            const bool whole = reader.stream(
                member,
                [&](const char* data, std::int64_t size) {
                    written += std::uint64_t(size);
                    if (written > member.size) return false;  // more than the zip promised
                    out.write(data, std::size_t(size));
                    return true;
                },
                {}, 1 << 20);
            out.finish();
            platform::Entry on_disk;
            if (!whole || written != member.size || platform::read_details(spot, on_disk) != 0 ||
                std::uint64_t(on_disk.size) != member.size)
                throw IoError(kNotWhole);
        }
    } catch (const std::exception& e) {
        drop_built();
        rethrow_as_sentence(e, folder);
    }
    std::vector<journal::Incoming> incoming;
    for (const auto& [made, place] : built)
        incoming.push_back(
            {made, place, QStringLiteral("unpacked from ") + paths::name(zip), root});
    // The new files are indexed in the step that ends the job.
    const journal::ExchangeResult done = journal::exchange(
        con_, batch_,
        {{zip, quarantine::aside_path(settings_, zip, root), QStringLiteral("Unzipped")}}, incoming,
        &siblings_);
    if (!done.done) throw IoError(done.error);
    QStringList placed;
    for (const auto& [made, place] : built) placed.append(place);
    return placed;
}

}  // namespace pairs
