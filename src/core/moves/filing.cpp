/*
 * Builds new file names from a pattern and the artist, title and disc details in the index, and
 * previews, counts and carries out the renames. One walk over the index, `each_rename`, corrects
 * the artist and title, gets the name from `render` and `keep_kind`, and drops targets already
 * taken; the preview and count functions differ in what they do with each rename it hands over.
 * The walk itself moves no file. `apply` does that later from a list of path pairs, through the
 * journal, and looks for lyrics partners afresh.
 */
#include "core/moves/filing.h"

#include <QRegularExpression>
#include <QSet>

#include <functional>

#include "core/base/paths.h"
#include "core/library/backwards.h"
#include "core/library/db.h"
#include "core/library/kinds.h"
#include "core/library/names.h"
#include "core/moves/journal.h"

namespace filing {

// `fill` rejects a placeholder that is not listed here, while a listed one without a value is
// filled with nothing.
const QStringList TOKENS = {QStringLiteral("artist"), QStringLiteral("title"),
                            QStringLiteral("discid"), QStringLiteral("brand"),
                            QStringLiteral("code"),   QStringLiteral("year"),
                            QStringLiteral("added")};

// The lookup in `render` needs the brand spelled exactly as here, letter case included. Another
// brand gives an empty code, and a pattern's "[{code}]" then disappears with the empty brackets.
const QHash<QString, QString>& CODES() {
    static const QHash<QString, QString> codes = {
        {QStringLiteral("Sound Choice"), QStringLiteral("SC")},
        {QStringLiteral("Sunfly"), QStringLiteral("SF")},
        {QStringLiteral("Zoom"), QStringLiteral("ZM")},
        {QStringLiteral("Karaoke Version"), QStringLiteral("KV")},
        {QStringLiteral("Chartbuster"), QStringLiteral("CB")},
        {QStringLiteral("Pocket Songs"), QStringLiteral("PS")},
        {QStringLiteral("Essential Karaoke"), QStringLiteral("EK")},
        {QStringLiteral("Legends"), QStringLiteral("LG")},
        {QStringLiteral("Party Tyme"), QStringLiteral("PT")},
        {QStringLiteral("DK"), QStringLiteral("DK")},
        {QStringLiteral("Music Maestro"), QStringLiteral("MM")},
        {QStringLiteral("Lotza"), QStringLiteral("LZ")},
    };
    return codes;
}

// Each pair is the label followed by its pattern; the vector keeps them in this order.
const std::vector<std::pair<QString, QString>>& PRESETS() {
    static const std::vector<std::pair<QString, QString>> presets = {
        {QStringLiteral("Artist - Title"), QStringLiteral("{artist} - {title}")},
        {QStringLiteral("Title - Artist"), QStringLiteral("{title} - {artist}")},
        {QStringLiteral("Artist - Title [SC]"), QStringLiteral("{artist} - {title} [{code}]")},
        {QStringLiteral("Artist - Title (Sound Choice)"),
         QStringLiteral("{artist} - {title} ({brand})")},
        {QStringLiteral("Disc ID - Artist - Title"),
         QStringLiteral("{discid} - {artist} - {title}")},
    };
    return presets;
}

namespace {

// Compiled once, shared by every thread (QRegularExpression is safe to use concurrently).
struct Patterns {
    // The match takes in one white-space character after the word, so the replacement in `render`
    // has to put a blank back. Without that, "Alpha ft. Beta" would become "Alpha feat.Beta".
    QRegularExpression feat{
        QStringLiteral("\\b(feat\\.?|ft\\.?|featuring)\\s"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption};
    // The blanks before the brackets go too, so "Song []" leaves "Song" with no space at its end.
    QRegularExpression empty_brackets{QStringLiteral("\\s*[\\[(]\\s*[\\])]"),
                                      QRegularExpression::UseUnicodePropertiesOption};
    // An empty value between two separators leaves them side by side: "A -  - B" matches as two in
    // a row and becomes "A - B".
    QRegularExpression separators{QStringLiteral("(\\s-\\s)+"),
                                  QRegularExpression::UseUnicodePropertiesOption};
    QRegularExpression blanks{QStringLiteral("\\s+"),
                              QRegularExpression::UseUnicodePropertiesOption};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Control characters and those Windows refuses in a file name. Both kinds of slash are among them,
// so a value such as "AC/DC" cannot add a folder level to the name.
bool is_bad_char(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20) return true;
    switch (u) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'/':
        case u'\\':
        case u'|':
        case u'?':
        case u'*':
            return true;
        default:
            return false;
    }
}

// Whether `s` holds white space other than single spaces, which the file-name reader makes
// single spaces.
bool loose_spacing(const QString& s) {
    bool after_space = false;
    for (const QChar c : s) {
        const bool space = c.isSpace();
        // A single space at either end is not reported; the stripping in `render` takes care of
        // those.
        if (space && (after_space || c != QLatin1Char(' '))) return true;
        after_space = space;
    }
    return false;
}

// Strips the characters in `chars` from both ends.
QString strip(const QString& s, QStringView chars) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && chars.contains(s[b])) ++b;
    while (e > b && chars.contains(s[e - 1])) --e;
    return s.mid(b, e - b);
}

// Names Windows keeps for devices, whatever extension follows.
bool reserved_name(const QString& name) {
    static const QSet<QString> reserved = [] {
        QSet<QString> r = {QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"),
                           QStringLiteral("nul")};
        for (int i = 1; i <= 9; ++i) {
            r.insert(QStringLiteral("com%1").arg(i));
            r.insert(QStringLiteral("lpt%1").arg(i));
        }
        return r;
    }();
    // Only the part before the first dot counts, without blanks around it and in any letter case:
    // "NUL.live" is refused because of "nul".
    const QString first = name.section(QLatin1Char('.'), 0, 0).trimmed().toLower();
    return reserved.contains(first);
}

// The longest file name the file systems we meet accept.
constexpr qsizetype kMaxName = 255;
// Rows of the index read between two looks at the preview's stop flag.
constexpr std::int64_t kStopPoll = 256;

QString value_of(const Meta& meta, const char* key) {
    const auto it = meta.find(QString::fromLatin1(key));
    return it == meta.end() ? QString() : it->second;
}

// Fills `pattern` from `values`; "{{" and "}}" are literal braces.
QString fill(const QString& pattern, const QHash<QString, QString>& values) {
    QString out;
    out.reserve(pattern.size() + 32);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('{')) {
            if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('{')) {
                out += c;
                ++i;
                continue;
            }
            // The search takes the first closing brace even when two follow each other, so
            // "{artist}}}" reads as the placeholder and then one literal brace.
            const qsizetype close = pattern.indexOf(QLatin1Char('}'), i + 1);
            if (close < 0) throw PatternError(QStringLiteral("Unmatched \"{\" in the pattern"));
            const QString name = pattern.mid(i + 1, close - i - 1);
            if (!TOKENS.contains(name))
                throw PatternError(
                    QStringLiteral("Unknown placeholder {%1} in the pattern").arg(name));
            // The value is appended and not read again, so braces inside a title stay plain text
            // and cannot raise a PatternError.
            out += values.value(name);
            i = close;
        } else if (c == QLatin1Char('}')) {
            if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('}')) {
                out += c;
                ++i;
                continue;
            }
            throw PatternError(QStringLiteral("Unmatched \"}\" in the pattern"));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

QString apply_case(const QString& s, const QString& mode) {
    if (mode == QLatin1String("upper")) return s.toUpper();
    if (mode != QLatin1String("title")) return s;
    // Splitting on runs of white space and joining with one blank also tidies the spacing, which
    // the other modes leave alone.
    const QStringList words = s.split(patterns().blanks, Qt::SkipEmptyParts);
    QStringList out;
    out.reserve(words.size());
    for (const QString& w : words) {
        bool cased = false;
        bool lower = false;
        for (const QChar ch : w) {
            cased = cased || ch.isUpper() || ch.isLower() || ch.isTitleCase();
            lower = lower || ch.isLower();
        }
        // A word of two or more characters with capitals and no small letters is kept, so "ABBA"
        // stays while "hELLO" becomes "Hello". A title written wholly in capitals therefore hardly
        // changes in this mode.
        if (cased && !lower && w.size() > 1) {
            out.append(w);
        } else {
            // Opening brackets and quotes are passed over: "(live)" becomes "(Live)".
            qsizetype first = 0;
            // Stops at the last character at the latest, so there is one left to capitalise even
            // in a word made of quotes alone.
            while (first + 1 < w.size()) {
                const QChar ch = w[first];
                const auto kind = ch.category();
                if (kind != QChar::Punctuation_Open && kind != QChar::Punctuation_InitialQuote &&
                    ch != QLatin1Char('"') && ch != QLatin1Char('\''))
                    break;
                ++first;
            }
            out.append(w.left(first) + w.mid(first, 1).toUpper() + w.mid(first + 1).toLower());
        }
    }
    return out.join(QLatin1Char(' '));
}

// An empty result means the file keeps its name: the title is missing, the pattern wants an artist
// and there is none, or the finished name is empty, reserved or too long. A faulty pattern throws
// instead, but only once a file with a title gets this far.
std::optional<QString> render(const Meta& meta, const config::Json& rules, const QString& ext) {
    const QString title = value_of(meta, "title");
    if (title.isEmpty()) return std::nullopt;
    const auto pattern_it = rules.find("pattern");
    if (pattern_it == rules.end() || !pattern_it->is_string())
        throw PatternError(QStringLiteral("The filing rules have no pattern"));
    const QString pattern = QString::fromStdString(pattern_it->get<std::string>());
    QString artist = value_of(meta, "artist");
    if (pattern.contains(QLatin1String("{artist}")) && artist.isEmpty()) return std::nullopt;

    const Patterns& p = patterns();
    // The blank is part of the comparison, so "The Beatles" becomes "Beatles, The" while "Theory"
    // is left alone. This comes before the letter case is applied, so the added ", The" follows
    // the chosen case too.
    if (config::get_bool(rules, "the_suffix", false) &&
        artist.left(4).compare(QLatin1String("the "), Qt::CaseInsensitive) == 0)
        artist = artist.mid(4) + QStringLiteral(", The");
    const QString feat = config::get_text(rules, "feat", QStringLiteral("feat."));
    // The test for an "f" spares most artists the regular expression, since each form it looks for
    // begins with that letter.
    if (artist.contains(QLatin1Char('f'), Qt::CaseInsensitive))
        artist.replace(p.feat, QString(feat).replace(QLatin1Char('\\'), QLatin1String("\\\\")) +
                                   QLatin1Char(' '));

    QHash<QString, QString> values;
    // Seeding every placeholder first lets the loop below use `contains` to pass over entries of
    // `meta` that no pattern can name.
    for (const QString& t : TOKENS) values.insert(t, QString());
    for (const auto& [k, v] : meta)
        if (!v.isEmpty() && values.contains(k)) values[k] = v;
    const QString mode = config::get_text(rules, "case", QStringLiteral("keep"));
    // These three replace what the loop copied. The code comes from the brand even if `meta` has a
    // "code" entry, and the disc ID and brand keep their own letter case.
    values[QStringLiteral("artist")] = apply_case(artist, mode);
    values[QStringLiteral("title")] = apply_case(title, mode);
    values[QStringLiteral("code")] = CODES().value(value_of(meta, "brand"));

    // The characters a file name cannot hold go first, so the tidying after them leaves no
    // double space, empty brackets or doubled separator where they were: the name is final,
    // and reading it again gives the same parts and the same name.
    QString name = fill(pattern, values);
    name.removeIf(is_bad_char);
    if (name.contains(QLatin1Char('(')) || name.contains(QLatin1Char('[')))
        name.remove(p.empty_brackets);
    if (name.contains(QLatin1Char('-'))) name.replace(p.separators, QStringLiteral(" - "));
    if (loose_spacing(name)) name.replace(p.blanks, QStringLiteral(" "));
    // Separators left at the ends by empty values go here: without a disc ID, "{discid} - {artist}
    // - {title}" starts as " - A - B" and ends as "A - B".
    name = strip(name, u" -");
    // Windows drops dots and blanks at the end of a name, so they are removed beforehand. Dots at
    // the start go as well: "...Baby" becomes "Baby".
    name = strip(name, u" .");
    // The extension counts towards the length, in UTF-16 units. A name that is too long is refused
    // rather than cut, as a cut name would read back as a different title.
    if (name.isEmpty() || reserved_name(name) || name.size() + ext.size() > kMaxName)
        return std::nullopt;
    return name + ext;
}

// Keeps a rename from changing whether the file's path contains a karaoke word. A name that would
// gain one is refused, and one that would lose its only mark gets " [Karaoke]" before the
// extension, so "Song karaoke.mp3" rendered as "A - Song.mp3" becomes "A - Song [Karaoke].mp3".
std::optional<QString> keep_kind(const QString& folder, const QString& name,
                                 const QString& renamed) {
    const auto words = [](const QString& text) {
        return kinds::KARAOKE_WORDS.match(text.toLower()).hasMatch();
    };
    // A word in the folder goes on applying whatever the file is called, so the new name needs no
    // check.
    if (words(folder)) return renamed;
    const bool had = words(name);
    const bool has = words(renamed);
    if (had == has) return renamed;
    if (has) return std::nullopt;
    const QString ext = paths::extension(renamed);
    const QString marked =
        renamed.left(renamed.size() - ext.size()) + QStringLiteral(" [Karaoke]") + ext;
    // The mark adds ten characters after `render` checked the length, so the limit is tested
    // again.
    if (marked.size() > kMaxName) return std::nullopt;
    return marked;
}

QString why(const QString& old_name, const QString& new_name, const Meta& meta, bool flipped,
            bool comma) {
    QStringList pieces;
    if (flipped) pieces << QStringLiteral("artist and title were swapped");
    if (comma) pieces << QStringLiteral("artist order fixed");
    // `meta` holds the parts after any swap or artist fix, as the new name was built from them.
    // The disc ID is mentioned only if the old name really showed it.
    const QString discid = value_of(meta, "discid");
    if (!discid.isEmpty() && old_name.contains(discid, Qt::CaseInsensitive) &&
        !new_name.contains(discid, Qt::CaseInsensitive))
        pieces << QStringLiteral("disc ID ") + discid + QStringLiteral(" left out");
    if (old_name.toLower() == new_name.toLower()) pieces << QStringLiteral("capitals");
    if (pieces.isEmpty()) {
        QString spaced = old_name;
        // Tried when no other reason was found: "Abba_-_Waterloo.mp3" turns into "Abba -
        // Waterloo.mp3", and if that equals the new name apart from capitals, only the spacing has
        // changed.
        spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
        spaced = spaced.simplified();
        pieces << (spaced.toLower() == new_name.toLower()
                       ? QStringLiteral("spacing / underscores")
                       : QStringLiteral("matches your naming style"));
    }
    QString text = pieces.join(QStringLiteral(", "));
    // `pieces` has at least one entry by now, so there is a first character to capitalise.
    text[0] = text[0].toUpper();
    return text;
}

// Maps each artist key to the spelling used by the most rows. Artists with a comma are left out,
// because the result is used to replace just those forms.
QHash<QString, QString> artist_spellings(db::Connection& con) {
    // Each distinct spelling once, in the order first met, with its count; its key is worked out
    // once per spelling, not per row.
    struct Spelling {
        QString text;
        int n = 0;
    };
    std::vector<Spelling> spellings;
    QHash<QString, qsizetype> seen;
    db::Statement st = con.prepare(
        QStringLiteral("SELECT artist FROM files WHERE artist != '' AND artist NOT LIKE '%,%'"));
    while (st.step()) {
        const QString artist = st.text(0);
        auto at = seen.constFind(artist);
        if (at == seen.cend()) {
            at = seen.insert(artist, static_cast<qsizetype>(spellings.size()));
            spellings.push_back({artist, 0});
        }
        ++spellings[static_cast<std::size_t>(*at)].n;
    }
    // Spellings are met in their first order, so on a tie the one already kept stays.
    QHash<QString, qsizetype> best;
    // Only a strictly higher count replaces the spelling kept: with counts of 3, 12 and 12 under
    // one key, the second one wins.
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        const QString key = names::artist_key(spellings[i].text);
        const auto at = best.find(key);
        if (at == best.end()) {
            best.insert(key, static_cast<qsizetype>(i));
        } else if (spellings[i].n > spellings[static_cast<std::size_t>(*at)].n) {
            *at = static_cast<qsizetype>(i);
        }
    }
    QHash<QString, QString> out;
    out.reserve(best.size());
    for (auto it = best.cbegin(); it != best.cend(); ++it)
        out.insert(it.key(), spellings[static_cast<std::size_t>(it.value())].text);
    return out;
}

std::optional<QString> lyrics_partner(const QString& path) {
    const QString folder = paths::parent(path);
    const QString stem = paths::stem(paths::name(path));
    // Both spellings are tried because a volume that minds letter case finds only the exact one.
    for (const char* ext : {".cdg", ".CDG"}) {
        const QString candidate = paths::join(folder, stem + QLatin1String(ext));
        // For a path that is itself a ".cdg" file the first candidate is that path, and a file is
        // not its own partner.
        if (candidate != path && journal::exists(candidate)) {
            // On a volume that ignores letter case ".CDG" finds the ".cdg" file: the same one.
            if (journal::same(candidate, path)) return std::nullopt;
            return candidate;
        }
    }
    return std::nullopt;
}

namespace {

// Walks the renames the rules would make, handing each to `take` with its reason when `reasons`
// is set (an empty one otherwise); what `preview_why` describes.
void each_rename(db::Connection& con, const config::Json& rules, const QString& where, qint64 limit,
                 const core::ShouldStop& should_stop, bool reasons,
                 const std::function<void(Rename&&)>& take) {
    QString sql = QStringLiteral(
        "SELECT path, folder, name, ext, artist, title, discid, brand FROM files "
        "WHERE status != 'broken'");
    // Zero or less means no limit. The limit counts rows before the folder filter and the ".cdg"
    // test below, so fewer files than that may be considered.
    if (limit > 0) sql += QStringLiteral(" LIMIT ?");
    db::Statement st = con.prepare(sql);
    if (limit > 0) st.bind(1, std::int64_t(limit));

    // The folder filter: that folder and the folders inside it, never a folder whose name only
    // begins the same way.
    QString within = where;
    while (!within.isEmpty() && paths::is_separator(within.back())) within.chop(1);
    // Taken from `where` before the separators were cut off: "/" is a filter whose key is empty,
    // and the test in the loop then lets every folder through.
    const bool filtered = !where.isEmpty();
    const QString within_key = paths::fold(within);
    // The separator at the end is what keeps "rocks" out when the filter is "rock".
    const QString within_prefix = within_key + paths::separator();

    if (core::stop_asked(should_stop)) return;
    const QSet<QString> flipped_paths =
        config::get_bool(rules, "fix_backwards", true) ? backwards::detect(con) : QSet<QString>();
    // Asked again because the detection above works on the whole library, not just on the rows of
    // this walk.
    if (core::stop_asked(should_stop)) return;
    const bool fix_flipped = config::get_bool(rules, "fix_flipped", true);
    const QHash<QString, QString> spellings =
        fix_flipped ? artist_spellings(con) : QHash<QString, QString>();

    // Targets already given out in this walk are not on the disk yet, so looking there would miss
    // them. If two files lead to the same name, the first row gets it and the second is left out.
    // Lower case makes names that differ only in capitals collide as well.
    QSet<QString> claimed;
    // Whether `target` may receive the file `own`: not claimed, and free or `own` itself.
    auto open_for = [&claimed](const QString& own, const QString& target) {
        if (claimed.contains(target.toLower())) return false;
        return !journal::exists(target) || journal::case_only(own, target);
    };
    std::int64_t row = 0;
    while (st.step()) {
        if (++row % kStopPoll == 0 && core::stop_asked(should_stop)) break;
        const QString ext = st.text(3);
        // Lyrics files are not renamed on their own; they follow their song as its partner further
        // down.
        if (ext == QLatin1String(".cdg")) continue;
        const QString folder = st.text(1);
        if (filtered) {
            const QString key = paths::fold(folder);
            if (key != within_key && !key.startsWith(within_prefix) && !within_key.isEmpty())
                continue;
        }
        const QString path = st.text(0);
        const QString name = st.text(2);
        Meta parts = {{QStringLiteral("artist"), st.text(4)},
                      {QStringLiteral("title"), st.text(5)},
                      {QStringLiteral("discid"), st.text(6)},
                      {QStringLiteral("brand"), st.text(7)}};
        // A reference into `parts`, so the swap and the comma fix below reach both `render` and
        // `why`.
        QString& artist = parts[QStringLiteral("artist")];
        const bool flipped = flipped_paths.contains(path);
        if (flipped) std::swap(artist, parts[QStringLiteral("title")]);
        bool comma = false;
        if (fix_flipped && artist.contains(QLatin1Char(','))) {
            // A spelling the library already uses without a comma is preferred; `names::unflip`
            // supplies the text when there is none for that key. `comma` is set only if this
            // changed anything.
            const QString fixed = spellings.value(names::artist_key(artist), names::unflip(artist));
            comma = fixed != artist;
            artist = fixed;
        }
        std::optional<QString> renamed = render(parts, rules, ext);
        if (renamed) renamed = keep_kind(folder, name, *renamed);
        if (!renamed || *renamed == name) continue;
        const QString dst = paths::join(folder, *renamed);
        if (!open_for(path, dst)) continue;
        // Song and lyrics are renamed together or not at all: if the partner's target is taken,
        // the song is skipped too. Nothing is claimed until both targets have passed, so a skipped
        // pair blocks no later file.
        const std::optional<QString> partner = lyrics_partner(path);
        QString partner_dst;
        if (partner) {
            // The new lyrics name ends in a small ".cdg" even where the partner found was ".CDG".
            partner_dst = paths::join(folder, paths::stem(*renamed) + QStringLiteral(".cdg"));
            if (!open_for(*partner, partner_dst)) continue;
            claimed.insert(partner_dst.toLower());
        }
        claimed.insert(dst.toLower());
        take({path, dst, reasons ? why(name, *renamed, parts, flipped, comma) : QString()});
    }
}

}  // namespace

std::vector<Rename> preview_why(db::Connection& con, const config::Json& rules,
                                const QString& where, qint64 limit,
                                const core::ShouldStop& should_stop) {
    std::vector<Rename> out;
    each_rename(con, rules, where, limit, should_stop, true,
                [&out](Rename&& r) { out.push_back(std::move(r)); });
    return out;
}

std::int64_t count_renames(db::Connection& con, const config::Json& rules, qint64 limit) {
    std::int64_t n = 0;
    // Goes through the same walk as the preview, so the two agree on what counts as a rename. It
    // asks for no reasons, which spares building a sentence for each file only to drop it.
    each_rename(con, rules, {}, limit, {}, false, [&n](Rename&&) { ++n; });
    return n;
}

std::vector<std::pair<QString, QString>> preview(db::Connection& con, const config::Json& rules,
                                                 const QString& where, qint64 limit) {
    std::vector<std::pair<QString, QString>> out;
    // No stop callback is passed on, so this form runs to its end; the reasons are dropped here.
    for (Rename& r : preview_why(con, rules, where, limit))
        out.emplace_back(std::move(r.path), std::move(r.dst));
    return out;
}

QString apply(db::Connection& con, const std::vector<std::pair<QString, QString>>& plan,
              const QString& label, const core::Progress& progress,
              const core::ShouldStop& should_stop) {
    const QString batch = journal::start_batch(con, QStringLiteral("rename"), label);
    // Declared before `group`, so it is destroyed after it, also when an exception leaves the
    // function.
    const journal::BatchGuard complete(batch);
    const auto total = std::int64_t(plan.size());
    journal::Group group(con, batch);
    // The test for a full group comes before a song is added, never between a song and its
    // partner, so both land in the same group.
    for (std::int64_t n = 0; n < total; ++n) {
        // A stop is obeyed between groups: the moves of a group are all made.
        if (group.full()) group.flush();
        if (core::stop_asked(should_stop)) break;
        const auto& [current, planned] = plan[std::size_t(n)];
        // Told when the file is queued; its move may be made only at a later flush.
        core::report(progress, n + 1, total, paths::name(current));
        const std::optional<QString> partner = lyrics_partner(current);
        QString target = planned;
        if (partner) {
            // One free name for both files, so the pair is never split.
            const QString folder = paths::parent(planned);
            const QString ext = paths::extension(paths::name(planned));
            // Both present paths are handed over along with the two extensions wanted, so the stem
            // is chosen for the pair as a whole. Choosing names one by one could give the song a
            // numbered name and leave the lyrics without it.
            const QString stem =
                journal::free_stem(folder, paths::stem(paths::name(planned)),
                                   {ext, QStringLiteral(".cdg")}, {current, *partner});
            target = paths::join(folder, stem + ext);
        }
        // The value returned for the song is passed on with its partner, which ties the two
        // entries together.
        const int first = group.add(current, target, QStringLiteral("rename"));
        if (partner)
            group.add(*partner,
                      paths::join(paths::parent(target),
                                  paths::stem(paths::name(target)) + QStringLiteral(".cdg")),
                      QStringLiteral("rename (lyrics partner)"), true, first, /*same_stem=*/true);
    }
    // Also reached after a stop, so moves already queued are still made. The batch is returned in
    // either case.
    group.flush();
    return batch;
}

}  // namespace filing
