#include "core/library/kinds.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/config.h"
#include "core/base/text.h"

namespace kinds {

const QStringList KARAOKE_EXTS{QStringLiteral(".zip"), QStringLiteral(".kfn"),
                               QStringLiteral(".kar")};

const QRegularExpression KARAOKE_WORDS = [] {
    QRegularExpression re(
        QStringLiteral("karaoke|karafun|kara-?fun|sing ?king|sing-?along|backing track|\\bkv\\b|"
                       "\\(kv\\)|instrumental with lyrics|lyrics? on screen|\\bkaraoke\\b|"
                       "chartbuster|sunfly|sound ?choice|zoom karaoke|party tyme|stingray"),
        QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}();

namespace {

// Position of the separator before the file name, or -1.
qsizetype last_separator(QStringView path, paths::Style style) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (style == paths::Style::Posix) return slash;
    return std::max(slash, path.lastIndexOf(QLatin1Char('\\')));
}

// Length of the extension of a file name (from its last dot; dots at the start of the name
// don't start one), 0 when it has none.
qsizetype extension_size(QStringView file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return 0;
    for (qsizetype i = 0; i < dot; ++i) {
        if (file_name[i] != QLatin1Char('.')) return file_name.size() - dot;
    }
    return 0;
}

// A folded path without the extension of its file name.
QStringView without_extension(QStringView path, paths::Style style) {
    return path.chopped(extension_size(path.mid(last_separator(path, style) + 1)));
}

// A text as the database's lower() folds it (A to Z only), with its UTF-16 units rearranged so
// that comparing them compares code points; an absent text sorts before every other.
std::u16string sort_text(const QString& text, bool null) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(text.size()) + 1);
    out.push_back(null ? 0 : 1);
    for (const QChar qc : text)
        out.push_back(text::code_point_unit(text::ascii_lower(qc.unicode())));
    return out;
}

// Where a row goes in "ORDER BY lower(artist), lower(title)": the rank of its artist among the
// distinct artists, then its title, whose first units are kept in `head` so that most
// comparisons look at numbers only.
struct SortKey {
    std::uint32_t artist = 0;
    std::uint32_t row = 0;
    std::uint64_t head[2] = {0, 0};
};

// Lower-cases `text` into `buffer`, reusing its memory.
const QString& lowered_into(QString& buffer, QStringView text) {
    buffer.resize(0);
    buffer.append(text);
    buffer = std::move(buffer).toLower();
    return buffer;
}

// Text keys for the lookups of a build; lookups take views as well as texts.
struct TextHash {
    using is_transparent = void;
    size_t operator()(QStringView text) const { return text::hash(text); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const { return a == b; }
};
template <typename T>
using TextMap = std::unordered_map<QString, T, TextHash, TextEqual>;

enum class Kind : std::uint8_t { None, Audio, Video, Karaoke };

}  // namespace

std::vector<Stored> read_rows(db::Connection& con) {
    std::vector<Stored> out;
    auto& st = con.cached(QStringLiteral(
        "SELECT path, artist, title, COALESCE(brand, '') != '' OR COALESCE(discid, '') != '', "
        "ext, lower(ext) = '.cdg', status = 'broken' FROM files "
        "WHERE status != 'broken' OR lower(ext) = '.cdg'"));
    while (st.step()) {
        Stored row;
        row.path = st.text(0);
        row.artist = st.text(1);
        row.artist_null = st.is_null(1);
        row.title = st.text(2);
        row.title_null = st.is_null(2);
        row.marked = st.int64(3) != 0;
        row.ext = st.text(4);
        row.cdg = st.int64(5) != 0;
        row.broken = st.int64(6) != 0;
        out.push_back(std::move(row));
    }
    return out;
}

Catalog build_catalog(db::Connection& con, const QHash<QString, QString>& overrides,
                      paths::Style style) {
    return classify(read_rows(con), overrides, style);
}

Catalog classify(std::vector<Stored> stored, const QHash<QString, QString>& overrides,
                 paths::Style style) {
    TextMap<QString> chosen;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        if (!it.value().isEmpty())
            chosen.insert_or_assign(paths::fold(it.key(), style), it.value());
    }

    // One pass over the rows: every listed row (not broken, not ".cdg") is judged as it comes;
    // an MP3 that nothing else marks waits for the ".cdg" rows (broken or not), any of which
    // marks the MP3 of the same name in the same folder as karaoke. The catalog order is the
    // database's "ORDER BY lower(artist), lower(title)", rows of equal keys in the order the
    // database gives them; they are sorted here, which is faster than the database's sorter.
    std::vector<QString> cdg_paths;
    TextMap<std::vector<std::uint32_t>> waiting;  // folded stem -> rows of unmarked MP3s
    QString fold_buffer;
    // The case-folded path, a view of `path` in the POSIX style (where folding changes nothing).
    const auto folded = [&](const QString& path) -> QStringView {
        if (style == paths::Style::Posix) return path;
        fold_buffer = paths::fold(path, style);
        return fold_buffer;
    };
    std::vector<Row> rows;
    std::vector<Kind> kinds;
    std::vector<SortKey> keys;
    std::vector<std::u16string> titles;
    // Artists are numbered as they come (an absent artist and each distinct text apart) and
    // ranked once after the pass.
    TextMap<std::uint32_t> artist_ids;
    std::vector<std::pair<QString, bool>> artists;
    const QString mp3 = QStringLiteral(".mp3");
    const QString karaoke_choice = QStringLiteral("karaoke");
    // Whether a folder holds a karaoke word. No word can match across a separator, so the
    // folder and the file name are searched apart, and each folder once.
    TextMap<bool> folder_words;
    QString last_folder;
    QString lowered;  // reused for each file name
    std::int64_t null_artist_id = -1;
    bool last_folder_words = false;
    {
        for (Stored& st : stored) {
            QString path = std::move(st.path);
            if (st.cdg) {
                cdg_paths.push_back(std::move(path));
                continue;
            }
            if (st.broken) continue;
            const QString artist = std::move(st.artist);
            const QString title = std::move(st.title);
            const qsizetype sep = last_separator(path, style);
            const QStringView file_name = QStringView(path).mid(sep + 1);
            QString ext = std::move(st.ext);
            if (ext.isEmpty()) ext = file_name.right(extension_size(file_name)).toString();
            ext = std::move(ext).toLower();

            bool karaoke = false;
            const auto choice = chosen.empty() ? chosen.cend() : chosen.find(folded(path));
            if (choice != chosen.cend()) {
                karaoke = choice->second == karaoke_choice;
            } else if (KARAOKE_EXTS.contains(ext) || st.marked) {
                karaoke = true;
            } else {
                const QStringView folder = QStringView(path).left(std::max<qsizetype>(sep, 0));
                if (folder != last_folder) {
                    last_folder = folder.toString();
                    auto known = folder_words.find(last_folder);
                    if (known == folder_words.end()) {
                        known = folder_words
                                    .emplace(last_folder,
                                             KARAOKE_WORDS.match(last_folder.toLower()).hasMatch())
                                    .first;
                    }
                    last_folder_words = known->second;
                }
                karaoke = last_folder_words ||
                          KARAOKE_WORDS.match(lowered_into(lowered, file_name)).hasMatch();
                if (!karaoke && ext == mp3) {
                    waiting[without_extension(folded(path), style).toString()].push_back(
                        static_cast<std::uint32_t>(rows.size()));
                }
            }
            kinds.push_back(karaoke                            ? Kind::Karaoke
                            : config::VIDEO_EXTS.contains(ext) ? Kind::Video
                            : config::AUDIO_EXTS.contains(ext) ? Kind::Audio
                                                               : Kind::None);

            SortKey key;
            key.row = static_cast<std::uint32_t>(rows.size());
            if (st.artist_null) {
                if (null_artist_id < 0) {
                    null_artist_id = static_cast<std::int64_t>(artists.size());
                    artists.emplace_back(QString(), true);
                }
                key.artist = static_cast<std::uint32_t>(null_artist_id);
            } else {
                const auto [id, added] =
                    artist_ids.try_emplace(artist, static_cast<std::uint32_t>(artists.size()));
                if (added) artists.emplace_back(artist, false);
                key.artist = id->second;
            }
            std::u16string title_text = sort_text(title, st.title_null);
            for (std::size_t i = 0; i < 8 && i < title_text.size(); ++i)
                key.head[i / 4] |= std::uint64_t(title_text[i]) << (16 * (3 - i % 4));
            keys.push_back(key);
            titles.push_back(std::move(title_text));

            const QStringView shown =
                title.isEmpty() ? file_name.chopped(extension_size(file_name)) : QStringView(title);
            QString label;
            if (artist.isEmpty()) {
                label = title.isEmpty() ? shown.toString() : title;
            } else {
                label.reserve(artist.size() + 3 + shown.size());
                label.append(artist).append(QLatin1String(" - ")).append(shown);
            }
            rows.push_back(Row{std::move(label), std::move(path), karaoke});
        }
    }

    if (!waiting.empty()) {
        for (const QString& cdg : cdg_paths) {
            const auto found = waiting.find(without_extension(folded(cdg), style));
            if (found == waiting.end()) continue;
            for (const std::uint32_t row : found->second) {
                rows[row].is_karaoke = true;
                kinds[row] = Kind::Karaoke;
            }
        }
    }

    // Rows compare by the rank of their artist (texts that fold alike share one), then by title.
    std::vector<std::u16string> artist_texts;
    artist_texts.reserve(artists.size());
    for (const auto& [text, null] : artists) artist_texts.push_back(sort_text(text, null));
    std::vector<std::uint32_t> by_text(artists.size());
    for (std::uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
    std::sort(by_text.begin(), by_text.end(),
              [&](std::uint32_t a, std::uint32_t b) { return artist_texts[a] < artist_texts[b]; });
    std::vector<std::uint32_t> rank(artists.size());
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < by_text.size(); ++i) {
        if (i > 0 && artist_texts[by_text[i]] != artist_texts[by_text[i - 1]]) ++r;
        rank[by_text[i]] = r;
    }
    for (SortKey& key : keys) key.artist = rank[key.artist];
    std::stable_sort(keys.begin(), keys.end(), [&titles](const SortKey& a, const SortKey& b) {
        if (a.artist != b.artist) return a.artist < b.artist;
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        return titles[a.row] < titles[b.row];
    });

    Catalog cat;
    const auto count = [&kinds](Kind kind) { return std::count(kinds.begin(), kinds.end(), kind); };
    const struct {
        Kind kind;
        QList<Row>& list;
    } lists[] = {{Kind::Karaoke, cat.karaoke}, {Kind::Video, cat.video}, {Kind::Audio, cat.audio}};
    cat.all.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& l : lists) l.list.reserve(count(l.kind));
    for (const SortKey& key : keys) {
        cat.all.append(std::move(rows[key.row]));
        for (const auto& l : lists) {
            if (kinds[key.row] != l.kind) continue;
            l.list.append(cat.all.back());
        }
    }
    return cat;
}

}  // namespace kinds
