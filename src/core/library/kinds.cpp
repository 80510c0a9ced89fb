#include "core/library/kinds.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/config.h"
#include "core/base/halves.h"
#include "core/base/text.h"
#include "core/library/library_files.h"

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

// Appends a text as the database's lower() folds it (A to Z only), with its UTF-16 units
// rearranged so that comparing them compares code points; an absent text sorts before every
// other.
void append_sort_text(std::u16string& out, QStringView text, bool null) {
    out.push_back(null ? 0 : 1);
    for (const QChar qc : text)
        out.push_back(text::code_point_unit(text::ascii_lower(qc.unicode())));
}

// Where a row goes in "ORDER BY lower(artist), lower(title)": the rank of its artist among the
// distinct artists, then its title, whose first units are kept in `head` so that most
// comparisons look at numbers only; the whole title is `title_size` units at `title_at` in the
// build's one buffer of titles.
struct SortKey {
    std::uint32_t artist = 0;
    std::uint32_t row = 0;
    std::uint64_t head[2] = {0, 0};
    std::uint32_t title_at = 0;
    std::uint32_t title_size = 0;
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

// Builds a catalog from rows handed over one at a time, in the database's order, so that a
// build from the database never holds the rows it read beside the catalog it makes: each row
// is judged and keyed as it comes, and only what the order and the lyrics files need is kept
// until `finish`.
//
// An MP3 that nothing else marks waits for the ".cdg" rows (broken or not), any of which marks
// the MP3 whose other half it is (halves::key) as karaoke. The order is the database's
// "ORDER BY lower(artist), lower(title)", rows of equal keys in the order they came; they are
// sorted here, which is faster than the database's sorter.
class Classifier {
public:
    Classifier(const QHash<QString, QString>& overrides, paths::Style style, std::size_t expected,
               const QList<Row>& reuse)
        : style_(style), reuse_(reuse) {
        make_reuse_table();
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
            if (!it.value().isEmpty())
                chosen_.insert_or_assign(paths::fold(it.key(), style), it.value());
        }
        rows_.reserve(expected);
        kinds_.reserve(expected);
        keys_.reserve(expected);
    }

    void add(Stored st) {
        QString path = std::move(st.path);
        if (st.cdg) {
            cdg_paths_.push_back(std::move(path));
            return;
        }
        if (st.broken) return;
        const qsizetype sep = last_separator(path, style_);
        const QStringView file_name = QStringView(path).mid(sep + 1);
        QString ext = std::move(st.ext);
        if (ext.isEmpty()) ext = file_name.right(extension_size(file_name)).toString();
        ext = std::move(ext).toLower();

        bool karaoke = false;
        const auto choice = chosen_.empty() ? chosen_.cend() : chosen_.find(folded(path));
        if (choice != chosen_.cend()) {
            karaoke = choice->second == karaoke_choice_;
        } else if (KARAOKE_EXTS.contains(ext) || st.marked) {
            karaoke = true;
        } else {
            karaoke = folder_has_words(QStringView(path).left(std::max<qsizetype>(sep, 0))) ||
                      KARAOKE_WORDS.match(lowered_into(lowered_, file_name)).hasMatch();
            if (!karaoke && ext == mp3_) {
                waiting_[halves::key(path, style_)].push_back(
                    static_cast<std::uint32_t>(rows_.size()));
            }
        }
        kinds_.push_back(karaoke                            ? Kind::Karaoke
                         : config::VIDEO_EXTS.contains(ext) ? Kind::Video
                         : config::AUDIO_EXTS.contains(ext) ? Kind::Audio
                                                            : Kind::None);

        SortKey key;
        key.row = static_cast<std::uint32_t>(rows_.size());
        key.artist = artist_id(st.artist, st.artist_null);
        key.title_at = static_cast<std::uint32_t>(titles_.size());
        append_sort_text(titles_, st.title, st.title_null);
        key.title_size = static_cast<std::uint32_t>(titles_.size() - key.title_at);
        for (std::uint32_t i = 0; i < 8 && i < key.title_size; ++i)
            key.head[i / 4] |= std::uint64_t(titles_[key.title_at + i]) << (16 * (3 - i % 4));
        keys_.push_back(key);

        const QString& artist = st.artist;
        const QString& title = st.title;
        const QStringView shown =
            title.isEmpty() ? file_name.chopped(extension_size(file_name)) : QStringView(title);
        QString label;
        if (artist.isEmpty()) {
            label = title.isEmpty() ? shown.toString() : title;
        } else {
            label.reserve(artist.size() + 3 + shown.size());
            label.append(artist).append(QLatin1String(" - ")).append(shown);
        }
        if (const Row* same = reused(path)) {
            path = same->path;
            if (same->label == label) label = same->label;
        }
        rows_.push_back(Row{std::move(label), std::move(path), karaoke});
    }

    Catalog finish() && {
        mark_lyrics_partners();
        sort();
        // The lists are filled from the sorted rows once everything else the build kept is
        // gone.
        Catalog cat;
        const auto count = [this](Kind kind) {
            return std::count(kinds_.begin(), kinds_.end(), kind);
        };
        const struct {
            Kind kind;
            QList<Row>& list;
        } lists[] = {
            {Kind::Karaoke, cat.karaoke}, {Kind::Video, cat.video}, {Kind::Audio, cat.audio}};
        cat.all.reserve(static_cast<qsizetype>(rows_.size()));
        for (const auto& l : lists) l.list.reserve(count(l.kind));
        for (const SortKey& key : keys_) {
            cat.all.append(std::move(rows_[key.row]));
            for (const auto& l : lists) {
                if (kinds_[key.row] != l.kind) continue;
                l.list.append(cat.all.back());
            }
        }
        return cat;
    }

private:
    // The case-folded path, a view of `path` in the POSIX style (where folding changes nothing).
    QStringView folded(const QString& path) {
        if (style_ == paths::Style::Posix) return path;
        fold_buffer_ = paths::fold(path, style_);
        return fold_buffer_;
    }

    // Whether a folder holds a karaoke word. No word can match across a separator, so the
    // folder and the file name are searched apart, and each folder once.
    bool folder_has_words(QStringView folder) {
        if (folder != last_folder_) {
            last_folder_ = folder.toString();
            auto known = folder_words_.find(last_folder_);
            if (known == folder_words_.end()) {
                known = folder_words_
                            .emplace(last_folder_,
                                     KARAOKE_WORDS.match(last_folder_.toLower()).hasMatch())
                            .first;
            }
            last_folder_words_ = known->second;
        }
        return last_folder_words_;
    }

    // Slots of the rows of `reuse_` by the hash of their path (linear probing; kNoRow for a
    // free slot), so that a build after a change shares the texts that did not change with the
    // catalog in hand instead of holding a second copy of them.
    void make_reuse_table() {
        if (reuse_.isEmpty()) return;
        std::size_t size = 1;
        while (size < static_cast<std::size_t>(reuse_.size()) * 2) size *= 2;
        reuse_slots_.assign(size, kNoRow);
        for (qsizetype i = 0; i < reuse_.size(); ++i) {
            std::size_t slot = text::hash(reuse_[i].path) & (size - 1);
            while (reuse_slots_[slot] != kNoRow) slot = (slot + 1) & (size - 1);
            reuse_slots_[slot] = static_cast<std::uint32_t>(i);
        }
    }

    // The row of `reuse_` with this path, if any.
    const Row* reused(const QString& path) const {
        if (reuse_slots_.empty()) return nullptr;
        const std::size_t mask = reuse_slots_.size() - 1;
        for (std::size_t slot = text::hash(path) & mask; reuse_slots_[slot] != kNoRow;
             slot = (slot + 1) & mask) {
            const Row& row = reuse_[reuse_slots_[slot]];
            if (row.path == path) return &row;
        }
        return nullptr;
    }

    // Artists are numbered as they come (an absent artist and each distinct text apart) and
    // ranked once all rows are in.
    std::uint32_t artist_id(const QString& artist, bool null) {
        if (null) {
            if (null_artist_id_ < 0) {
                null_artist_id_ = static_cast<std::int64_t>(artists_.size());
                artists_.emplace_back(QString(), true);
            }
            return static_cast<std::uint32_t>(null_artist_id_);
        }
        const auto [id, added] =
            artist_ids_.try_emplace(artist, static_cast<std::uint32_t>(artists_.size()));
        if (added) artists_.emplace_back(artist, false);
        return id->second;
    }

    void mark_lyrics_partners() {
        if (!waiting_.empty()) {
            for (const QString& cdg : cdg_paths_) {
                const auto found = waiting_.find(halves::key(cdg, style_));
                if (found == waiting_.end()) continue;
                for (const std::uint32_t row : found->second) {
                    rows_[row].is_karaoke = true;
                    kinds_[row] = Kind::Karaoke;
                }
            }
        }
        release(waiting_);
        release(cdg_paths_);
        release(folder_words_);
        release(chosen_);
        release(reuse_slots_);
        reuse_ = {};
    }

    // Rows compare by the rank of their artist (texts that fold alike share one), then by title.
    void sort() {
        release(artist_ids_);
        std::vector<std::u16string> artist_texts;
        artist_texts.reserve(artists_.size());
        for (const auto& [text, null] : artists_) {
            std::u16string t;
            t.reserve(static_cast<std::size_t>(text.size()) + 1);
            append_sort_text(t, text, null);
            artist_texts.push_back(std::move(t));
        }
        release(artists_);
        std::vector<std::uint32_t> by_text(artist_texts.size());
        for (std::uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
        std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) {
            return artist_texts[a] < artist_texts[b];
        });
        std::vector<std::uint32_t> rank(artist_texts.size());
        std::uint32_t r = 0;
        for (std::size_t i = 0; i < by_text.size(); ++i) {
            if (i > 0 && artist_texts[by_text[i]] != artist_texts[by_text[i - 1]]) ++r;
            rank[by_text[i]] = r;
        }
        for (SortKey& key : keys_) key.artist = rank[key.artist];
        const std::u16string_view titles = titles_;
        std::stable_sort(keys_.begin(), keys_.end(), [titles](const SortKey& a, const SortKey& b) {
            if (a.artist != b.artist) return a.artist < b.artist;
            if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
            if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
            return titles.substr(a.title_at, a.title_size) <
                   titles.substr(b.title_at, b.title_size);
        });
        release(titles_);
    }

    // Empties a container and gives its memory back.
    template <typename T>
    static void release(T& container) {
        T().swap(container);
    }

    static constexpr std::uint32_t kNoRow = UINT32_MAX;

    paths::Style style_;
    QList<Row> reuse_;  // a copy shares the list: the caller may change its own meanwhile
    std::vector<std::uint32_t> reuse_slots_;
    TextMap<QString> chosen_;
    std::vector<Row> rows_;
    std::vector<Kind> kinds_;
    std::vector<SortKey> keys_;
    std::u16string titles_;
    std::vector<QString> cdg_paths_;
    TextMap<std::vector<std::uint32_t>> waiting_;  // pair key -> rows of unmarked MP3s
    TextMap<std::uint32_t> artist_ids_;
    std::vector<std::pair<QString, bool>> artists_;
    std::int64_t null_artist_id_ = -1;
    TextMap<bool> folder_words_;
    QString last_folder_;
    bool last_folder_words_ = false;
    QString fold_buffer_;
    QString lowered_;  // reused for each file name
    const QString mp3_ = QStringLiteral(".mp3");
    const QString karaoke_choice_ = QStringLiteral("karaoke");
};

}  // namespace

Catalog build_catalog(db::Connection& con, const QHash<QString, QString>& overrides,
                      paths::Style style, const QList<Row>& reuse) {
    std::size_t expected = 0;
    {
        auto& count = con.cached(QStringLiteral("SELECT COUNT(*) FROM files"));
        if (count.step()) expected = static_cast<std::size_t>(count.int64(0));
        count.reset();
    }
    Classifier classifier(overrides, style, expected, reuse);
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
        classifier.add(std::move(row));
    }
    st.reset();
    return std::move(classifier).finish();
}

QHash<QString, QString> follow(const QHash<QString, QString>& overrides,
                               const std::vector<std::pair<QString, QString>>& moves,
                               const std::function<bool(const QString&)>& still_there,
                               paths::Style style) {
    QHash<QString, QString> out;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        if (!it.value().isEmpty()) out.insert(paths::fold(it.key(), style), it.value());
    if (out.isEmpty()) return out;
    for (const auto& [from, to] : moves) {
        const QString key = paths::fold(from, style);
        const auto it = out.find(key);
        if (it == out.end()) continue;
        const QString next = paths::fold(to, style);
        if (next == key || (still_there && still_there(from))) continue;
        const QString choice = it.value();
        out.erase(it);
        if (!out.contains(next)) out.insert(next, choice);
    }
    return out;
}

Catalog classify(std::vector<Stored> stored, const QHash<QString, QString>& overrides,
                 paths::Style style) {
    Classifier classifier(overrides, style, stored.size(), {});
    for (Stored& row : stored) classifier.add(std::move(row));
    return std::move(classifier).finish();
}

}  // namespace kinds
