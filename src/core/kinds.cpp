/*
 * Sorts the library's files into karaoke, video and audio for display. The build first collects
 * the paths of ".cdg" files and the user's non-empty overrides, both in folded form, then walks
 * the remaining rows of the files table once. An override decides whether a row is karaoke;
 * without one, extension, brand, disc id, path words and ".cdg" partners do. Lists keep the
 * query's order, while the matching sets hold the same rows for lookup.
 */
#include "core/kinds.h"

#include "config.h"

namespace kinds {

const QStringList KARAOKE_EXTS{QStringLiteral(".zip"), QStringLiteral(".kfn"),
                               QStringLiteral(".kar")};

// The pattern is lower case and matches case-sensitively, so the text must be lowered before
// matching.
const QRegularExpression KARAOKE_WORDS = [] {
    QRegularExpression re(
        QStringLiteral("karaoke|karafun|kara-?fun|sing ?king|sing-?along|backing track|\\bkv\\b|"
                       "\\(kv\\)|instrumental with lyrics|lyrics? on screen|\\bkaraoke\\b|"
                       "chartbuster|sunfly|sound ?choice|zoom karaoke|party tyme|stingray"),
        QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}();

// Rows that compare equal must hash alike, so a field hashed here has to count in their comparison
// too.
size_t qHash(const Row& row, size_t seed) {
    return qHashMulti(seed, row.label, row.path, row.is_karaoke);
}

namespace {

// `path` without the extension of its file name (dots at the start of the name don't count).
QString without_extension(const QString& path, paths::Style style) {
    return path.chopped(paths::extension(paths::name(path, style)).size());
}

}  // namespace

Catalog build_catalog(db::Connection& con, const QHash<QString, QString>& overrides,
                      paths::Style style) {
    // MP3 files with a ".cdg" of the same name in the same folder are karaoke; a broken ".cdg"
    // still marks its partner.
    QSet<QString> cdg_stems;
    {
        auto& st = con.cached(QStringLiteral("SELECT path FROM files WHERE lower(ext)='.cdg'"));
        while (st.step()) cdg_stems.insert(without_extension(paths::fold(st.text(0), style), style));
    }
    QHash<QString, QString> chosen;
    chosen.reserve(overrides.size());
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        // An empty override is dropped, which leaves the file to the automatic rules; any value
        // other than "karaoke" forces it out of karaoke.
        if (!it.value().isEmpty()) chosen.insert(paths::fold(it.key(), style), it.value());
    }

    Catalog cat;
    const QString mp3 = QStringLiteral(".mp3");
    const QString karaoke_choice = QStringLiteral("karaoke");
    // A NULL status or ext fails these comparisons, so such a row is left out; only an empty ext
    // reaches the fallback below.
    auto& st = con.cached(QStringLiteral(
        "SELECT path, artist, title, brand, discid, ext FROM files WHERE status != 'broken' "
        "AND lower(ext) != '.cdg' ORDER BY lower(artist), lower(title)"));
    while (st.step()) {
        const QString path = st.text(0);
        const QString artist = st.text(1);
        const QString title = st.text(2);
        const QString file_name = paths::name(path, style);
        QString ext = st.text(5);
        if (ext.isEmpty()) ext = paths::extension(file_name);
        ext = ext.toLower();

        const QString folded = paths::fold(path, style);
        bool karaoke = false;
        const auto choice = chosen.constFind(folded);
        if (choice != chosen.cend()) {
            karaoke = *choice == karaoke_choice;
        } else {
            // The words are sought in the whole path, so a folder named "Karaoke" marks everything
            // under it.
            karaoke = KARAOKE_EXTS.contains(ext) || !st.text(3).isEmpty() ||
                      !st.text(4).isEmpty() || KARAOKE_WORDS.match(path.toLower()).hasMatch() ||
                      (ext == mp3 && cdg_stems.contains(without_extension(folded, style)));
        }

        const QString shown = title.isEmpty() ? paths::stem(file_name) : title;
        Row row{artist.isEmpty() ? shown : artist + QStringLiteral(" - ") + shown, path, karaoke};
        cat.all.append(row);
        // Karaoke is tested first, so a karaoke video is not listed under video; a file of no
        // known kind stays in the full list only.
        if (karaoke) {
            cat.karaoke.append(row);
            cat.set.karaoke.insert(std::move(row));
        } else if (config::VIDEO_EXTS.contains(ext)) {
            cat.video.append(row);
            cat.set.video.insert(std::move(row));
        } else if (config::AUDIO_EXTS.contains(ext)) {
            cat.audio.append(row);
            cat.set.audio.insert(std::move(row));
        }
    }
    return cat;
}

}  // namespace kinds
