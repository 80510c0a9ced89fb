#include "core/share/showstats.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/parallel.h"
#include "core/base/regex.h"
#include "core/base/text.h"
#include "core/library/db.h"
#include "core/library/keep.h"

namespace showstats {

namespace {

constexpr std::int64_t DAY = 86400;
constexpr qint64 EPOCH_JULIAN = 2440588;  // 1970-01-01

// The patterns follow Unicode for \w, \d, \s and \b; they are compiled once.
const QRegularExpression::PatternOptions UCP = QRegularExpression::UseUnicodePropertiesOption;
const QRegularExpression::PatternOptions UCP_NOCASE =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

const QRegularExpression& junk() {
    static const QRegularExpression re(
        QStringLiteral(
            R"([(\[][^)\]]*(?:karaoke|mp3\s*\+\s*cdg|instrumental|lyrics?|audio|official|)"
            R"(vocals?|\bhd\b|\bhq\b|\d{3,4}p)[^)\]]*[)\]])"
            R"(|\bkaraoke\s+version\b)"
            R"(|\bkarafun\b)"
            R"(|\bwith\s+lyrics\b)"
            R"(|\bkaraoke\s*$)"
            R"(|\bkaraoke\s+instrumental\b)"
            R"(|\bfrom\s+\w+(?:\s+\w+)?\s+karaoke\b)"
            R"(|\b(?:with|without|no)\s+backing\s+vocals\b)"
            R"(|\s-\s*karaoke\b)"
            R"(|\bv?\d{3,4}p\b)"
            R"(|\b\d{5,}\b)"
            R"(|^\s*[\w-]+\.(?:cc|com|net|org|io|to)\b\s*-?)"),
        UCP_NOCASE);
    return re;
}

const QRegularExpression& disc() {
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*[a-z]{1,5}\s?\d{3,6}(?:[\s_-]+\d{1,3})?\s*$)"), UCP_NOCASE);
    return re;
}

const QRegularExpression& disc_lead() {
    static const QRegularExpression re(
        QStringLiteral(
            R"(^\s*(?:[a-z]{1,5}\s?\d{3,6}(?:[\s_-]+\d{1,3})?\s+-\s+|\d{2,4}-\d{1,3}\s+))"),
        UCP_NOCASE);
    return re;
}

const QRegularExpression& surname_first() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(([^,]+),\s*([^,&+]+))")), UCP);
    return re;
}

const QRegularExpression& article_last() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral(R"((.+),\s*(The|A|An))")),
        UCP_NOCASE | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// A word of a list of names: "Ada, Ray and Lee" names three people, not "Ray and Lee Ada".
const QRegularExpression& list_word() {
    static const QRegularExpression re(QStringLiteral(R"(\band\b)"), UCP_NOCASE);
    return re;
}

// Cheap tests that tell, for plain ASCII text, that a pattern above cannot match, so the common
// text skips the expression. They only ever answer "cannot match" where the expression would
// find nothing; text beyond ASCII (other digits, blanks and case foldings) always goes to the
// expression.

// ASCII white space as the expressions may read it (a few units more than they do, which only
// sends more text on to them).
bool ascii_blank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || (c >= 0x1C && c <= 0x1F);
}
bool ascii_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Whether `s` is ASCII and holds none of what `junk` looks for: a bracket, a dot, a run of five
// digits or of three before a "p", or the letters of "kara", "lyric" or "vocal".
bool ascii_without_junk(QStringView s) {
    const char16_t* p = s.utf16();
    const qsizetype n = s.size();
    // Whether the letters from `i` on are `word` (lower-case), letter case aside.
    const auto word_at = [&](qsizetype i, std::string_view word) {
        if (n - i < static_cast<qsizetype>(word.size())) return false;
        for (const char w : word)
            if (text::ascii_lower(p[i++]) != static_cast<char16_t>(w)) return false;
        return true;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text::ascii_lower(p[i]);
        if (c >= 0x80 || c == u'(' || c == u'[' || c == u'.') return false;
        if ((c == u'k' && word_at(i, "kara")) || (c == u'l' && word_at(i, "lyric")) ||
            (c == u'v' && word_at(i, "vocal")))
            return false;
        if (ascii_digit(c)) {
            qsizetype j = i;
            while (j < n && ascii_digit(p[j])) ++j;
            if (j - i >= 5 || (j - i >= 3 && j < n && text::ascii_lower(p[j]) == u'p'))
                return false;
            i = j - 1;
        }
    }
    return true;
}

// Whether `s` may begin the way `disc` and the first form of `disc_lead` begin (blanks, one to
// five letters, a blank or none, three digits), or with `dashed`, also the second form of
// `disc_lead` (two to four digits and a hyphen). False only for ASCII text that cannot.
bool may_lead_with_disc(QStringView s, bool dashed) {
    const char16_t* p = s.utf16();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] >= 0x80) return true;
    qsizetype i = 0;
    while (i < n && ascii_blank(p[i])) ++i;
    const auto run = [&](bool (*of)(char16_t)) {
        const qsizetype from = i;
        while (i < n && of(p[i])) ++i;
        return i - from;
    };
    if (i < n && ascii_digit(p[i])) {
        const qsizetype digits = run(ascii_digit);
        return dashed && digits >= 2 && digits <= 4 && i < n && p[i] == u'-';
    }
    const qsizetype letters = run(ascii_letter);
    if (letters < 1 || letters > 5) return false;
    if (i < n && ascii_blank(p[i])) ++i;
    return run(ascii_digit) >= 3;
}

bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

const QRegularExpression& blanks() {
    static const QRegularExpression re(QStringLiteral("\\s+"), UCP);
    return re;
}

QStringList words(const QString& s) { return s.split(blanks(), Qt::SkipEmptyParts); }

// Distinct texts in the order first met, each with one small id, so that the work on a history
// keys each distinct text once and then handles numbers.
class Spellings {
public:
    std::uint32_t of(const QString& s) {
        if (const auto it = ids_.constFind(s); it != ids_.cend()) return *it;
        const auto id = static_cast<std::uint32_t>(texts_.size());
        ids_.insert(s, id);
        texts_.push_back(s);
        return id;
    }
    // The id of `s`, or nothing when it was never given one.
    std::optional<std::uint32_t> find(const QString& s) const {
        const auto it = ids_.constFind(s);
        return it == ids_.cend() ? std::nullopt : std::optional<std::uint32_t>(*it);
    }
    const QString& text(std::uint32_t id) const { return texts_[id]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }

private:
    QHash<QString, std::uint32_t> ids_;
    std::vector<QString> texts_;
};

// The ids of the keys of texts of a `Spellings` under a key function (`identity`, lower-casing
// ...): each text is keyed once, texts of equal key get one id.
class Keys {
public:
    explicit Keys(QString (*key_of)(const QString&)) : key_of_(key_of) {}
    std::uint32_t of(std::uint32_t text, const Spellings& texts) {
        if (text >= by_text_.size()) by_text_.resize(texts.size(), NONE);
        std::uint32_t& id = by_text_[text];
        if (id == NONE) id = keys_.of(key_of_(texts.text(text)));
        return id;
    }
    // The id of a key, or nothing when no text had it.
    std::optional<std::uint32_t> find(const QString& key) const { return keys_.find(key); }
    const QString& key(std::uint32_t id) const { return keys_.text(id); }
    std::uint32_t size() const { return keys_.size(); }

private:
    static constexpr std::uint32_t NONE = ~std::uint32_t{0};
    QString (*key_of_)(const QString&);
    Spellings keys_;
    std::vector<std::uint32_t> by_text_;
};

QString lower(const QString& s) { return s.toLower(); }
QString trimmed_lower(const QString& s) { return s.trimmed().toLower(); }

// Artists and titles, with their identities.
struct Songs {
    Spellings texts;
    Keys keys{&identity};
    std::uint32_t key(std::uint32_t text) { return keys.of(text, texts); }
};

// Singers as written, lower-cased, and trimmed and lower-cased.
struct Singers {
    Spellings names;
    Keys lows{&lower};
    Keys regulars{&trimmed_lower};
};

// A performance by ids: `singer` of a `Singers`, `artist` and `title` of a `Songs`.
struct Sang {
    std::uint32_t singer;
    std::uint32_t artist;
    std::uint32_t title;
    Moment at;
};

// `perf` by ids in `songs` and `singers`, in its order.
std::vector<Sang> by_ids(const std::vector<Performance>& perf, Songs& songs, Singers& singers) {
    std::vector<Sang> list;
    list.reserve(perf.size());
    for (const Performance& p : perf)
        list.push_back(
            {singers.names.of(p.singer), songs.texts.of(p.artist), songs.texts.of(p.title), p.at});
    return list;
}

QString column_text(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(st, col));
}

// A column's bytes in place when it holds text; nothing otherwise.
std::string_view column_bytes(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

// A singer id as stored: integers by value, anything else by its text.
QString id_of(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return QString::number(sqlite3_column_int64(st, col));
        default:
            return QLatin1Char('t') + column_text(st, col);
    }
}

}  // namespace

// ---- Times ---------------------------------------------------------------------------------

Moment moment(int year, int month, int day, int h, int m, int s) {
    const qint64 days = QDate(year, month, day).toJulianDay() - EPOCH_JULIAN;
    return days * DAY + h * 3600 + m * 60 + s;
}

namespace {
qint64 floor_div(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

QString format(Moment at) {
    const qint64 days = floor_div(at, DAY);
    const qint64 secs = at - days * DAY;
    const QDate d = QDate::fromJulianDay(days + EPOCH_JULIAN);
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

Moment now_local() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return moment(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

std::optional<Moment> parse_time(QStringView at) {
    QStringView s = at.trimmed().left(19);
    qsizetype i = 0;
    const qsizetype n = s.size();
    // Reads `min`..`max` ASCII digits.
    auto number = [&](int min, int max, int& out) {
        int len = 0;
        out = 0;
        while (len < max && i < n && s[i] >= u'0' && s[i] <= u'9') {
            out = out * 10 + (s[i].unicode() - u'0');
            ++i;
            ++len;
        }
        return len >= min;
    };
    auto sign = [&](char16_t c) {
        if (i < n && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (!number(4, 4, y) || !sign(u'-') || !number(1, 2, mo) || !sign(u'-') || !number(1, 2, d))
        return std::nullopt;
    if (i < n) {
        const qsizetype blank = i;
        while (i < n && s[i].isSpace()) ++i;
        if (i == blank || !number(1, 2, h) || !sign(u':') || !number(1, 2, mi)) return std::nullopt;
        if (i < n && (!sign(u':') || !number(1, 2, se))) return std::nullopt;
        if (i < n) return std::nullopt;
    }
    if (y < 1 || h > 23 || mi > 59 || se > 59 || !QDate::isValid(y, mo, d)) return std::nullopt;
    return moment(y, mo, d, h, mi, se);
}

// ---- Clean-up ------------------------------------------------------------------------------

QString tidy(const QString& t) {
    QString s = t;
    s.replace(u'_', u' ');
    if (!ascii_without_junk(s)) s.replace(junk(), QStringLiteral(" "));
    s = s.simplified();
    qsizetype start = 0;
    while (start < s.size()) {
        const QChar c = s[start];
        if (is_word_char(c) || c == u'(' || c == u'"' || c == u'\'' || c == u'¿' || c == u'¡')
            break;
        ++start;
    }
    // The trailing hyphens (with their blanks) and the blanks, hyphens and commas at both ends.
    auto edge = [](QChar c) { return c == u' ' || c == u'-' || c == u','; };
    qsizetype end = s.size();
    while (end > start && edge(s[end - 1])) --end;
    while (start < end && edge(s[start])) ++start;
    return s.mid(start, end - start);
}

std::pair<QString, QString> clean_song(const QString& artist, const QString& title) {
    QString a = artist.trimmed();
    QString t = title.trimmed();
    if (may_lead_with_disc(t, true)) {
        const QRegularExpressionMatch lead = disc_lead().match(t);
        if (lead.hasMatch()) t.remove(0, lead.capturedEnd());
    }
    if (may_lead_with_disc(a, false) && disc().match(a).hasMatch()) {
        a.clear();
        const qsizetype dash = t.indexOf(QLatin1String(" - "));
        if (dash >= 0) {
            a = t.left(dash).trimmed();
            t = t.mid(dash + 3).trimmed();
        }
    }
    a = tidy(a);
    t = tidy(t);
    if (t.isEmpty() && !a.isEmpty()) std::swap(a, t);

    // "Surname, First" is turned around; lists of names and "Band, The Something" stay.
    // (Both forms need a comma.)
    if (a.contains(u',')) {
        if (const QRegularExpressionMatch m = surname_first().match(a); m.hasMatch()) {
            const QString first = m.captured(1).trimmed();
            const QString second = m.captured(2);
            const int count = static_cast<int>(words(second).size());
            const bool band = second.toLower().startsWith(QLatin1String("the ")) && count > 1;
            if (count <= 3 && !band && !list_word().match(second).hasMatch())
                a = second.trimmed() + u' ' + first;
        }
    }
    if (t.contains(u',')) {
        if (const QRegularExpressionMatch m = article_last().match(t); m.hasMatch())
            t = m.captured(2) + u' ' + m.captured(1).trimmed();
    }
    return {a, t};
}

QString key(const QString& s) {
    // Plain ASCII text, the common case, is keyed in one pass without a lower-cased copy.
    bool ascii = true;
    for (const QChar c : s)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        QString out(s.size() * 3, Qt::Uninitialized);
        char16_t* const o = reinterpret_cast<char16_t*>(out.data());
        const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
        const char16_t* const e = p + s.size();
        // QChar::isSpace for ASCII.
        auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
        if (e - p > 3 && text::ascii_lower(p[0]) == u't' && text::ascii_lower(p[1]) == u'h' &&
            text::ascii_lower(p[2]) == u'e' && (space(p[3]) || p[3] == u'&')) {
            p += 3;
            while (p < e && space(*p)) ++p;
        }
        char16_t* w = o;
        for (; p < e; ++p) {
            const char16_t c = text::ascii_lower(*p);
            if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
                *w++ = c;
            } else if (c == u'&') {
                *w++ = u'a';
                *w++ = u'n';
                *w++ = u'd';
            }
        }
        out.truncate(w - o);
        return out;
    }
    const QString lower = s.toLower();
    QString out;
    out.reserve(lower.size() + 8);
    qsizetype i = 0;
    // A leading "the" and the white space after it.
    // ("&" reads as " and ", so "the&" starts with "the" and a blank too.)
    if (lower.startsWith(QLatin1String("the")) && lower.size() > 3 &&
        (lower[3].isSpace() || lower[3] == u'&')) {
        i = 3;
        while (i < lower.size() && lower[i].isSpace()) ++i;
    }
    for (; i < lower.size(); ++i) {
        const char16_t c = lower[i].unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            out.append(QChar(c));
        else if (c == u'&')
            out.append(QLatin1String("and"));
    }
    return out;
}

QString identity(const QString& s) {
    QString k = key(s);
    if (!k.isEmpty() || s.isEmpty()) return k;
    // No key holds a control character, so a fallback never meets a real key.
    return QChar(u'\x01') + s.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

namespace {

// `resolve` over ids of `songs`: gives the artist-less entries of `list` an artist and maybe a
// new title. An artist-less entry's outcome depends on its title alone, so each distinct title
// is worked out once.
void resolve(std::vector<Sang>& list, Songs& songs) {
    const std::uint32_t nobody = songs.texts.of(QString());
    constexpr std::uint32_t NONE = ~std::uint32_t{0};
    std::vector<std::uint32_t> artists;  // by key: the first written form, or NONE
    // by title key: artist key -> count, in order of first count
    std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> by_title;
    // The artist written first under the key `k`, or nothing.
    const auto artist_of = [&](std::uint32_t k) {
        return k < artists.size() && artists[k] != NONE ? std::optional<std::uint32_t>(artists[k])
                                                        : std::nullopt;
    };
    for (const Sang& p : list) {
        if (p.artist == nobody) continue;
        const std::uint32_t k = songs.key(p.artist);
        if (k >= artists.size()) artists.resize(k + 1, NONE);
        if (artists[k] == NONE) artists[k] = p.artist;
        const std::uint32_t title_key = songs.key(p.title);
        if (title_key >= by_title.size()) by_title.resize(title_key + 1);
        auto& counts = by_title[title_key];
        auto it =
            std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == k; });
        if (it == counts.end())
            counts.emplace_back(k, 1);
        else
            ++it->second;
    }
    // Artist keys of 6 or more characters serve as prefixes of titles, the longest first. A
    // title is tried against the keys it can begin with: one lookup per key length.
    struct ViewHash {
        std::size_t operator()(QStringView t) const noexcept {
            return static_cast<std::size_t>(text::hash(t));
        }
    };
    std::unordered_map<QStringView, std::uint32_t, ViewHash> prefixes;
    std::vector<qsizetype> lengths;
    for (std::uint32_t k = 0; k < artists.size(); ++k) {
        if (artists[k] == NONE) continue;
        const QString& key_text = songs.keys.key(k);
        if (key_text.size() < 6) continue;
        prefixes.emplace(QStringView(key_text), k);
        lengths.push_back(key_text.size());
    }
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

    // The (artist, title) an artist-less title becomes.
    const auto resolved = [&](std::uint32_t title) -> std::pair<std::uint32_t, std::uint32_t> {
        const QString t = songs.texts.text(title);
        if (const qsizetype dash = t.indexOf(QLatin1String(" - ")); dash >= 0) {
            std::uint32_t left = songs.texts.of(t.left(dash).trimmed());
            std::uint32_t right = songs.texts.of(t.mid(dash + 3).trimmed());
            if (artist_of(songs.key(right)) && !artist_of(songs.key(left))) std::swap(left, right);
            return {artist_of(songs.key(left)).value_or(left), right};
        }
        const std::uint32_t title_key = songs.key(title);
        if (title_key < by_title.size() && !by_title[title_key].empty()) {
            const auto& counts = by_title[title_key];
            const auto best =
                std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            return {artists[best->first], title};
        }
        const QString& tk = songs.keys.key(title_key);
        QStringList parts;
        for (const qsizetype length : lengths) {
            if (tk.size() < length + 3) continue;
            const auto prefix = prefixes.find(QStringView(tk).left(length));
            if (prefix == prefixes.end()) continue;
            const QString& ak = songs.keys.key(prefix->second);
            if (parts.isEmpty()) parts = words(t);
            QString head;
            for (qsizetype i = 1; i < parts.size(); ++i) {
                if (i > 1) head += u' ';
                head += parts[i - 1];
                if (identity(head) == ak)
                    return {artists[prefix->second], songs.texts.of(parts.mid(i).join(u' '))};
            }
        }
        return {nobody, title};
    };
    std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> done;
    for (Sang& p : list) {
        if (p.artist != nobody) continue;
        auto [it, added] = done.try_emplace(p.title);
        if (added) it->second = resolved(p.title);
        std::tie(p.artist, p.title) = it->second;
    }
}

}  // namespace

void resolve(std::vector<Performance>& perf) {
    Songs songs;
    std::vector<Sang> list;
    list.reserve(perf.size());
    for (const Performance& p : perf)
        list.push_back({0, songs.texts.of(p.artist), songs.texts.of(p.title), p.at});
    const std::vector<Sang> was = list;
    resolve(list, songs);
    for (std::size_t i = 0; i < perf.size(); ++i) {
        if (list[i].artist != was[i].artist) perf[i].artist = songs.texts.text(list[i].artist);
        if (list[i].title != was[i].title) perf[i].title = songs.texts.text(list[i].title);
    }
}

// ---- Reading the history -------------------------------------------------------------------

namespace {

Index index(const std::vector<Sang>& list, Songs& songs, Singers& singers);

// The song spellings of the histories as stored: the bytes of a row's artist and title (none
// for a value that is not text), each distinct pair cleaned once and its cleaned artist and
// title given ids in a `Songs`.
class Stored {
public:
    // The id of a row's artist and title; a pair not met before waits for `clean`.
    std::uint32_t of(std::string_view artist, std::string_view title) {
        const std::hash<std::string_view> hash;
        const std::uint64_t h = hash(artist) * 0x9E3779B97F4A7C15ull ^ hash(title);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        if ((at_.size() + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.id == 0) {
                slot = {static_cast<std::uint32_t>(at_.size() + 1), tag, bytes_.size()};
                at_.push_back(bytes_.size());
                hashes_.push_back(h);
                const std::uint32_t sizes[2] = {static_cast<std::uint32_t>(artist.size()),
                                                static_cast<std::uint32_t>(title.size())};
                bytes_.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
                bytes_.append(artist).append(title);
                return slot.id - 1;
            }
            if (slot.tag == tag) {
                const auto [a, t] = pair_at(slot.at);
                if (a == artist && t == title) return slot.id - 1;
            }
        }
    }

    // Cleans the pairs met since the last call and gives their results ids in `songs`. Many
    // pairs are cleaned on a few threads: the clean-up's expressions are compiled once and
    // then only matched, which Qt allows from any number of threads at once.
    void clean(Songs& songs) {
        const std::size_t from = songs_.size();
        const std::size_t n = at_.size() - from;
        std::vector<std::pair<QString, QString>> done(n);
        constexpr std::size_t kPiece = 4096;  // pairs a thread cleans at least
        parallel::run(n, kPiece, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const auto [artist, title] = pair(static_cast<std::uint32_t>(from + i));
                done[i] = clean_song(
                    QString::fromUtf8(artist.data(), static_cast<qsizetype>(artist.size())),
                    QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
            }
        });
        songs_.reserve(at_.size());
        for (const auto& [artist, title] : done)
            songs_.emplace_back(songs.texts.of(artist), songs.texts.of(title));
    }

    // The cleaned artist and title of a cleaned pair.
    std::pair<std::uint32_t, std::uint32_t> song(std::uint32_t id) const { return songs_[id]; }

private:
    // A pair's artist and title bytes.
    std::pair<std::string_view, std::string_view> pair(std::uint32_t id) const {
        return pair_at(at_[id]);
    }
    std::pair<std::string_view, std::string_view> pair_at(std::size_t offset) const {
        const char* at = bytes_.data() + offset;
        std::uint32_t sizes[2];
        std::memcpy(sizes, at, sizeof sizes);
        at += sizeof sizes;
        return {std::string_view(at, sizes[0]), std::string_view(at + sizes[0], sizes[1])};
    }
    void grow() {
        slots_.assign(std::max<std::size_t>(1024, slots_.size() * 2), Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t n = 0; n < hashes_.size(); ++n) {
            std::size_t i = hashes_[n] & mask;
            while (slots_[i].id != 0) i = (i + 1) & mask;
            slots_[i] = {static_cast<std::uint32_t>(n + 1),
                         static_cast<std::uint32_t>(hashes_[n] >> 32), at_[n]};
        }
    }
    // Open addressing over slots that hold what finding a pair needs, so that a row reads its
    // slot and the pair's bytes and nothing else.
    struct Slot {
        std::uint32_t id = 0;   // the pair's id + 1; 0 when free
        std::uint32_t tag = 0;  // the top half of its hash
        std::size_t at = 0;     // where it starts in `bytes_`
    };
    std::vector<Slot> slots_;
    std::string bytes_;                  // each pair: its two sizes, its artist, its title
    std::vector<std::size_t> at_;        // by id: where the pair starts in `bytes_`
    std::vector<std::uint64_t> hashes_;  // by id
    std::vector<std::pair<std::uint32_t, std::uint32_t>> songs_;  // by id, once cleaned
};

// The performances counted so far, each one singer (lower-cased), one song (by its key) and one
// minute: what makes a performance the same one.
class Seen {
public:
    // Adds a performance; false when it was there already.
    bool add(std::uint32_t singer, std::uint32_t title, std::int64_t minute) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        const Sung k{std::uint64_t{singer} << 32 | title, minute};
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
            if (slots_[i].who == FREE) {
                slots_[i] = k;
                ++size_;
                return true;
            }
            if (slots_[i] == k) return false;
        }
    }

private:
    struct Sung {
        std::uint64_t who;  // the singer's id above the title's
        std::int64_t minute;
        bool operator==(const Sung&) const = default;
    };
    static constexpr std::uint64_t FREE = ~std::uint64_t{0};  // no singer has the last id
    static std::size_t hash(const Sung& k) {
        std::uint64_t h = (k.who ^ (static_cast<std::uint64_t>(k.minute) * 0x9E3779B97F4A7C15ull)) *
                          0xFF51AFD7ED558CCDull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
    void grow() {
        std::vector<Sung> old(std::max<std::size_t>(1024, slots_.size() * 2), Sung{FREE, 0});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Sung& k : old) {
            if (k.who == FREE) continue;
            std::size_t i = hash(k) & mask;
            while (slots_[i].who != FREE) i = (i + 1) & mask;
            slots_[i] = k;
        }
    }
    std::vector<Sung> slots_;  // open addressing
    std::size_t size_ = 0;
};

// A stored `sung_at` as a moment. Times are ASCII: read in place, widened on the stack.
std::optional<Moment> sung_at(sqlite3_stmt* st, int col) {
    const std::string_view time = column_bytes(st, col);
    char16_t wide[64];
    bool ascii = time.size() <= std::size(wide);
    for (std::size_t i = 0; ascii && i < time.size(); ++i) {
        ascii = static_cast<unsigned char>(time[i]) < 0x80;
        wide[i] = static_cast<char16_t>(time[i]);
    }
    return ascii ? parse_time(QStringView(wide, static_cast<qsizetype>(time.size())))
                 : parse_time(column_text(st, col));
}

}  // namespace

Loaded load(const config::Json& settings) {
    const QStringList listed = keep::host_db_paths(settings);
    return load_paths(std::vector<QString>(listed.begin(), listed.end()));
}

Loaded load_paths(const std::vector<QString>& paths) {
    Loaded out;
    // Songs and singers repeat through a history: each distinct stored spelling is cleaned once
    // and each distinct text keyed once; the performances are handled as ids from then on.
    Songs songs;
    Singers singers;
    Stored stored;
    Seen seen;
    std::vector<Sang> list;
    const std::uint32_t someone = singers.names.of(QStringLiteral("Someone"));
    const std::uint32_t no_title = songs.texts.of(QString());
    for (const QString& path : paths) {
        std::unordered_map<std::int64_t, std::uint32_t> numbered;      // singers by integer id
        std::unordered_map<QString, std::uint32_t, text::Hash> named;  // by other ids (`id_of`)
        // A row that can count: its singer, its song as stored and its time.
        struct Row {
            std::uint32_t singer;
            std::uint32_t song;
            Moment at;
        };
        std::vector<Row> rows;
        try {
            keep::OutsideDb db(path, 3000);
            db.each_row("SELECT id, name FROM singers", [&](sqlite3_stmt* st) {
                const QString name = column_text(st, 1).trimmed();
                const std::uint32_t id = name.isEmpty() ? someone : singers.names.of(name);
                switch (sqlite3_column_type(st, 0)) {
                    case SQLITE_NULL:
                        break;
                    case SQLITE_INTEGER:
                        numbered[sqlite3_column_int64(st, 0)] = id;
                        break;
                    default:
                        named[id_of(st, 0)] = id;
                }
            });
            db.each_row(
                "SELECT singer_id, artist, title, sung_at FROM history WHERE sung_at IS NOT NULL",
                [&](sqlite3_stmt* st) {
                    const std::optional<Moment> at = sung_at(st, 3);
                    if (!at) return;
                    std::uint32_t singer = someone;
                    switch (sqlite3_column_type(st, 0)) {
                        case SQLITE_NULL:
                            break;
                        case SQLITE_INTEGER:
                            if (const auto it = numbered.find(sqlite3_column_int64(st, 0));
                                it != numbered.end())
                                singer = it->second;
                            break;
                        default:
                            if (const auto it = named.find(id_of(st, 0)); it != named.end())
                                singer = it->second;
                    }
                    rows.push_back(
                        {singer, stored.of(column_bytes(st, 1), column_bytes(st, 2)), *at});
                });
        } catch (const db::Error&) {
            continue;  // unreadable: adds nothing and is not counted
        }
        ++out.files;
        stored.clean(songs);
        for (const Row& r : rows) {
            const auto [artist, title] = stored.song(r.song);
            if (title != no_title && seen.add(singers.lows.of(r.singer, singers.names),
                                              songs.key(title), floor_div(r.at, 60)))
                list.push_back({r.singer, artist, title, r.at});
        }
    }
    resolve(list, songs);
    const auto earlier = [](const Sang& a, const Sang& b) { return a.at < b.at; };
    // A history is mostly saved in time order: then nothing needs to move.
    if (!std::is_sorted(list.begin(), list.end(), earlier))
        std::stable_sort(list.begin(), list.end(), earlier);
    out.index = index(list, songs, singers);
    out.performances.reserve(list.size());
    for (const Sang& p : list)
        out.performances.push_back({singers.names.text(p.singer), songs.texts.text(p.artist),
                                    songs.texts.text(p.title), p.at});
    return out;
}

// ---- Statistics ----------------------------------------------------------------------------

std::vector<std::vector<std::size_t>> nights(const std::vector<Performance>& perf) {
    std::vector<std::vector<std::size_t>> shows;
    for (std::size_t i = 0; i < perf.size(); ++i) {
        if (!shows.empty() && perf[i].at - perf[shows.back().back()].at < NIGHT_GAP)
            shows.back().push_back(i);
        else
            shows.push_back({i});
    }
    return shows;
}

namespace {

Index index(const std::vector<Sang>& list, Songs& songs, Singers& singers) {
    Index x;
    QHash<std::uint64_t, std::uint32_t> pairs;  // title key and artist key to song id
    for (auto* v : {&x.song, &x.artist, &x.singer, &x.regular, &x.name}) v->reserve(list.size());
    for (const Sang& p : list) {
        const std::uint32_t artist = songs.key(p.artist);
        const std::uint64_t song = std::uint64_t{songs.key(p.title)} << 32 | artist;
        auto it = pairs.constFind(song);
        if (it == pairs.cend()) it = pairs.insert(song, static_cast<std::uint32_t>(pairs.size()));
        x.song.push_back(*it);
        x.artist.push_back(artist);
        x.singer.push_back(singers.lows.of(p.singer, singers.names));
        x.regular.push_back(singers.regulars.of(p.singer, singers.names));
        x.name.push_back(p.singer);
    }
    x.songs = static_cast<std::uint32_t>(pairs.size());
    x.artists = songs.keys.size();
    x.singers = singers.lows.size();
    x.regulars = singers.regulars.size();
    x.names = singers.names.size();
    for (const char* nobody : {"someone", "dj", "kj"})
        if (const auto id = singers.regulars.find(QString::fromLatin1(nobody)))
            x.nobody.push_back(*id);
    return x;
}

}  // namespace

Index index(const std::vector<Performance>& perf) {
    Songs songs;
    Singers singers;
    return index(by_ids(perf, songs, singers), songs, singers);
}

namespace {

// Counts of ids below a known bound in order of first appearance, with the list position of
// each id's first appearance.
class Counts {
public:
    explicit Counts(std::uint32_t ids) : counts_(ids, 0), first_(ids) {}
    void add(std::uint32_t id, std::size_t at) {
        if (counts_[id]++ == 0) {
            first_[id] = at;
            order_.push_back(id);
        }
    }
    // The `n` largest counts as (id, first position, count) in order of first appearance,
    // largest first.
    std::vector<std::pair<std::size_t, std::int64_t>> top(std::size_t n) {
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return counts_[a] > counts_[b]; });
        std::vector<std::pair<std::size_t, std::int64_t>> out;
        for (std::size_t i = 0; i < order_.size() && i < n; ++i)
            out.emplace_back(first_[order_[i]], counts_[order_[i]]);
        return out;
    }

private:
    std::vector<std::int64_t> counts_;
    std::vector<std::size_t> first_;
    std::vector<std::uint32_t> order_;
};

}  // namespace

PeriodStats stats(const std::vector<Performance>& perf, std::optional<int> days,
                  std::optional<Moment> now) {
    return stats(perf, index(perf), days, now);
}

PeriodStats stats(const std::vector<Performance>& perf, const Index& x, std::optional<int> days,
                  std::optional<Moment> now) {
    if (x.song.size() != perf.size()) return stats(perf, index(perf), days, now);
    const bool limited = days && *days != 0;
    const Moment cut = limited ? now.value_or(now_local()) - std::int64_t{*days} * DAY : 0;

    PeriodStats out;
    Counts songs(x.songs);
    Counts artists(x.artists);
    Counts regulars(x.names);
    Counts weekdays(7);
    std::vector<char> singer_seen(x.singers, 0);
    static const char* const NAMES[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    // The singers of the show being walked: trimmed lower-cased id and the last written form.
    std::vector<std::pair<std::uint32_t, std::size_t>> here;
    const auto end_show = [&] {
        for (const auto& [low, at] : here) {
            if (std::find(x.nobody.begin(), x.nobody.end(), low) != x.nobody.end()) continue;
            regulars.add(x.name[at], at);
        }
        here.clear();
    };
    std::optional<std::size_t> previous;
    for (std::size_t i = 0; i < perf.size(); ++i) {
        const Performance& p = perf[i];
        if (limited && p.at < cut) continue;
        ++out.count;
        songs.add(x.song[i], i);
        if (!p.artist.isEmpty()) artists.add(x.artist[i], i);
        if (!singer_seen[x.singer[i]]) {
            singer_seen[x.singer[i]] = 1;
            ++out.singers;
        }
        // A performance less than NIGHT_GAP after the one before it joins that one's show.
        if (!previous || p.at - perf[*previous].at >= NIGHT_GAP) {
            end_show();
            ++out.shows;
            // 1970-01-01 was a Thursday.
            const qint64 day = floor_div(p.at, DAY);
            weekdays.add(static_cast<std::uint32_t>(((day % 7) + 7 + 3) % 7), i);
            if (!out.first) out.first = p.at;
        }
        const std::uint32_t low = x.regular[i];
        auto it =
            std::find_if(here.begin(), here.end(), [&](const auto& h) { return h.first == low; });
        if (it == here.end())
            here.emplace_back(low, i);
        else
            it->second = i;
        out.last = p.at;
        previous = i;
    }
    end_show();

    if (out.shows > 0) {
        // Half to even, in integers: no floating point between two whole numbers.
        std::int64_t q = out.count / out.shows;
        const std::int64_t twice_rest = 2 * (out.count % out.shows);
        if (twice_rest > out.shows || (twice_rest == out.shows && q % 2 == 1)) ++q;
        out.per_show = q;
    }
    for (const auto& [at, n] : songs.top(25))
        out.songs.emplace_back(SongLabel{perf[at].title, perf[at].artist}, n);
    for (const auto& [at, n] : artists.top(15)) out.artists.emplace_back(perf[at].artist, n);
    for (const auto& [at, n] : regulars.top(15)) out.regulars.emplace_back(perf[at].singer, n);
    for (const auto& [at, n] : weekdays.top(7)) {
        const qint64 day = floor_div(perf[at].at, DAY);
        out.days.emplace_back(QLatin1String(NAMES[((day % 7) + 7 + 3) % 7]), n);
    }
    return out;
}

QString song_label(const SongLabel& item) {
    return item.artist.isEmpty() ? item.title : item.title + QStringLiteral(" - ") + item.artist;
}

}  // namespace showstats
