#include "core/base/halves.h"

#include <algorithm>
#include <array>

#include "platform/listing.h"

namespace halves {

namespace {

const QString kCdg = QStringLiteral(".cdg");

// The three spellings of an extension tried before a listing: ".cdg", ".CDG", ".Cdg".
std::array<QString, 3> spellings(const QString& ext_lower) {
    QString title = ext_lower;
    if (title.size() > 1) title[1] = title[1].toUpper();
    return {ext_lower, ext_lower.toUpper(), title};
}

// Whether the file name ends in the extension of a half, in any letter case: only such a file
// can be one (its extension is a part of its end).
bool may_be_half(const QString& name) {
    if (name.endsWith(kCdg, Qt::CaseInsensitive)) return true;
    for (const QString& ext : music())
        if (name.endsWith(ext, Qt::CaseInsensitive)) return true;
    return false;
}

qsizetype last_separator(const QString& path, paths::Style style) {
    qsizetype at = path.lastIndexOf(QLatin1Char('/'));
    if (style == paths::Style::Windows) at = std::max(at, path.lastIndexOf(QLatin1Char('\\')));
    return at;
}

}  // namespace

const QStringList& music() {
    static const QStringList list = {QStringLiteral(".mp3"), QStringLiteral(".wav"),
                                     QStringLiteral(".ogg"), QStringLiteral(".flac")};
    return list;
}

bool has_half(const QString& ext_lower) { return ext_lower == kCdg || music().contains(ext_lower); }

QString stem_key(const QString& file_name) { return paths::stem(file_name).toLower(); }

QString key(const QString& path, paths::Style style) {
    const qsizetype cut = last_separator(path, style);
    const QString folder = cut < 0 ? QString() : path.left(cut);
    return paths::fold(folder, style) + paths::separator(style) + stem_key(path.mid(cut + 1));
}

std::optional<QString> Finder::other_half(const QString& path) {
    const qsizetype cut = last_separator(path, paths::host_style());
    const QString name = path.mid(cut + 1);
    const QString ext = paths::extension(name);
    const QString lower = ext.toLower();
    const bool cdg = lower == kCdg;
    if (!cdg && !music().contains(lower)) return std::nullopt;
    // A bare file name lies in the current folder.
    const QString folder = cut < 0 ? QStringLiteral(".") : cut == 0 ? path.left(1) : path.left(cut);
    const QString stem = stem_key(name);
    const QHash<QString, QStringList>* names = nullptr;
    if (const auto it = listed_.constFind(folder); it != listed_.cend()) {
        names = &*it;
        // A listed folder without another file of the stem holds no half: most files are lone.
        // The file itself is listed under its stem too, alone when it has no half.
        const auto same = names->constFind(stem);
        if (same == names->cend() || (same->size() == 1 && same->front() == name))
            return std::nullopt;
    }
    const QStringList wanted = cdg ? music() : QStringList{kCdg};
    const QString base = path.left(path.size() - ext.size());
    for (const QString& want : wanted) {
        // Once the folder is listed, a spelling is tried only when the listing holds it in
        // some letter case: a lone file costs no look at names that are not there.
        const QStringList* listed_names = nullptr;
        if (names) {
            const auto same = names->constFind(stem);
            listed_names = same == names->cend() ? nullptr : &*same;
        }
        const QString own_stem = name.left(name.size() - ext.size());
        for (const QString& spelled : spellings(want)) {
            if (names &&
                (!listed_names || !listed_names->contains(own_stem + spelled, Qt::CaseInsensitive)))
                continue;
            if (platform::is_regular_file(base + spelled)) return base + spelled;
        }
        if (!names) {
            auto it = listed_.find(folder);
            if (it == listed_.end()) {
                QHash<QString, QStringList> by_stem;
                platform::Listing listing;
                if (platform::list_folder(folder, listing, nullptr, false) == 0) {
                    for (const platform::Entry& e : listing.files)
                        if (may_be_half(e.name)) by_stem[stem_key(e.name)].append(e.name);
                }
                it = listed_.insert(folder, std::move(by_stem));
            }
            names = &*it;
        }
        const auto same = names->constFind(stem);
        if (same == names->cend()) continue;
        for (const QString& entry : *same) {
            if (paths::extension(entry).toLower() != want) continue;
            const QString found =
                cut < 0 ? entry
                        : platform::child_path(path.left(std::max<qsizetype>(cut, 1)), entry);
            if (platform::is_regular_file(found)) return found;
        }
    }
    return std::nullopt;
}

std::optional<QString> other_half(const QString& path) { return Finder().other_half(path); }

}  // namespace halves
