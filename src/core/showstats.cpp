#include "core/showstats.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/db.h"
#include "core/keep.h"
#include "core/regex.h"
#include "core/text.h"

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

bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

const QRegularExpression& blanks() {
    static const QRegularExpression re(QStringLiteral("\\s+"), UCP);
    return re;
}

QStringList words(const QString& s) { return s.split(blanks(), Qt::SkipEmptyParts); }

// The text hasher for this module's tables, with each entry's hash kept beside it (a hasher
// that may throw makes the standard tables keep it), so that a lookup never hashes the
// entries already there again.
struct KeptHash {
    std::size_t operator()(QStringView t) const { return static_cast<std::size_t>(text::hash(t)); }
};

// Ids of texts under a key function (`identity`, lower-casing ...), looked up by the text's
// shared data: the texts of one history share their data, so each distinct text is keyed once
// however many performances hold it, and a lookup hashes one pointer. Texts of equal key get
// one id. A copy of every text looked up is kept, so its data cannot be freed and handed to
// another text while these ids are in use.
template <typename KeyOf>
class Ids {
public:
    explicit Ids(KeyOf key_of) : key_of_(std::move(key_of)) {}

    std::uint32_t of(const QString& s) {
        const Data d{s.constData(), s.size()};
        if (const auto it = by_data_.constFind(d); it != by_data_.cend()) return it->id;
        auto [jt, added] = by_key_.try_emplace(key_of_(s), keys_.size());
        if (added) keys_.push_back(&jt->first);
        const auto id = static_cast<std::uint32_t>(jt->second);
        by_data_.insert(d, Entry{s, id});
        return id;
    }
    // The key of an id.
    const QString& key(std::uint32_t id) const { return *keys_[id]; }
    std::size_t size() const { return keys_.size(); }

private:
    struct Data {
        const QChar* at;
        qsizetype size;
        bool operator==(const Data&) const = default;
        friend std::size_t qHash(const Data& d, std::size_t seed) noexcept {
            return qHashMulti(seed, d.at, d.size);
        }
    };
    struct Entry {
        QString kept;
        std::uint32_t id = 0;
    };
    KeyOf key_of_;
    QHash<Data, Entry> by_data_;  // open addressing: no allocation per text
    std::unordered_map<QString, std::size_t, KeptHash> by_key_;  // node-based: keys stay put
    std::vector<const QString*> keys_;
};

template <typename KeyOf>
Ids<KeyOf> ids(KeyOf key_of) {
    return Ids<KeyOf>(std::move(key_of));
}

// A text as it stands, for ids by exact spelling.
QString same(const QString& s) { return s; }
QString lower(const QString& s) { return s.toLower(); }
QString trimmed_lower(const QString& s) { return s.trimmed().toLower(); }

// Ids of texts under one of the key functions above (or `identity`).
using TextIds = Ids<QString (*)(const QString&)>;

QString column_text(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(st, col));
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
    s.replace(junk(), QStringLiteral(" "));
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
    const QRegularExpressionMatch lead = disc_lead().match(t);
    if (lead.hasMatch()) t.remove(0, lead.capturedEnd());
    if (disc().match(a).hasMatch()) {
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
    if (const QRegularExpressionMatch m = surname_first().match(a); m.hasMatch()) {
        const QString first = m.captured(1).trimmed();
        const QString second = m.captured(2);
        const int count = static_cast<int>(words(second).size());
        const bool band = second.toLower().startsWith(QLatin1String("the ")) && count > 1;
        if (count <= 3 && !band && !list_word().match(second).hasMatch())
            a = second.trimmed() + u' ' + first;
    }
    if (const QRegularExpressionMatch m = article_last().match(t); m.hasMatch())
        t = m.captured(2) + u' ' + m.captured(1).trimmed();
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

// `resolve` with the identity ids `keys`, which may hold texts keyed before.
void resolve(std::vector<Performance>& perf, TextIds& keys) {
    std::unordered_map<std::uint32_t, QString> artists;  // key -> first written form
    // title key -> artist key -> count, in order of first count
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::int64_t>>> by_title;
    for (const Performance& p : perf) {
        if (p.artist.isEmpty()) continue;
        const std::uint32_t k = keys.of(p.artist);
        artists.try_emplace(k, p.artist);
        auto& counts = by_title[keys.of(p.title)];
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
    for (const auto& [k, written_form] : artists) {
        const QString& key_text = keys.key(k);
        if (key_text.size() < 6) continue;
        prefixes.emplace(QStringView(key_text), k);
        lengths.push_back(key_text.size());
    }
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

    auto written = [&](std::uint32_t k, const QString& otherwise) {
        const auto it = artists.find(k);
        return it == artists.end() ? otherwise : it->second;
    };
    for (Performance& p : perf) {
        if (!p.artist.isEmpty()) continue;
        const QString t = p.title;
        if (const qsizetype dash = t.indexOf(QLatin1String(" - ")); dash >= 0) {
            QString left = t.left(dash).trimmed();
            QString right = t.mid(dash + 3).trimmed();
            if (artists.count(keys.of(right)) && !artists.count(keys.of(left)))
                std::swap(left, right);
            p.artist = written(keys.of(left), left);
            p.title = right;
            continue;
        }
        const std::uint32_t title_key = keys.of(t);
        if (const auto it = by_title.find(title_key); it != by_title.end()) {
            const auto best =
                std::max_element(it->second.begin(), it->second.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            p.artist = artists.at(best->first);
            continue;
        }
        const QString& tk = keys.key(title_key);
        QStringList parts;
        for (const qsizetype length : lengths) {
            if (tk.size() < length + 3) continue;
            const auto prefix = prefixes.find(QStringView(tk).left(length));
            if (prefix == prefixes.end()) continue;
            const QString& ak = keys.key(prefix->second);
            if (parts.isEmpty()) parts = words(t);
            QString head;
            bool found = false;
            for (qsizetype i = 1; i < parts.size(); ++i) {
                if (i > 1) head += u' ';
                head += parts[i - 1];
                if (identity(head) == ak) {
                    p.artist = artists.at(prefix->second);
                    p.title = parts.mid(i).join(u' ');
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
}

}  // namespace

void resolve(std::vector<Performance>& perf) {
    TextIds keys(&identity);
    resolve(perf, keys);
}

// ---- Reading the history -------------------------------------------------------------------

namespace {

Index index(const std::vector<Performance>& perf, TextIds& keys, TextIds& lows);

// One singer, one song (by its key) and one minute: what makes a performance the same one.
struct Sung {
    std::uint32_t singer;
    std::uint32_t title;
    qint64 minute;
    bool operator==(const Sung&) const = default;
    friend std::size_t qHash(const Sung& k, std::size_t seed) noexcept {
        return qHashMulti(seed, k.singer, k.title, k.minute);
    }
};

}  // namespace

Loaded load(const config::Json& settings) {
    const QStringList listed = keep::host_db_paths(settings);
    return load_paths(std::vector<QString>(listed.begin(), listed.end()));
}

Loaded load_paths(const std::vector<QString>& paths) {
    Loaded out;
    // A performance is one singer, one song (by its key) and one minute. Songs and singers
    // repeat through a history: each spelling is cleaned and keyed once (looked up by its bytes
    // as stored, so a row makes no texts), and equal results share their data, which the ids
    // then look up by pointer.
    QSet<Sung> seen;
    // The artist's length, the artist and the title as stored (nothing for a value that is not
    // text) to the cleaned pair.
    std::unordered_map<std::string, std::pair<QString, QString>> cleaned;
    std::string probe;
    const auto stored = [](sqlite3_stmt* st, int col) {
        if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::string_view();
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    };
    // Equal cleaned texts share one copy's data, whatever spelling they were cleaned from.
    std::unordered_set<QString, KeptHash> texts;
    const auto intern = [&](const QString& text) { return *texts.insert(text).first; };
    TextIds singer_lows(&lower);
    TextIds title_keys(&identity);
    const QString someone = QStringLiteral("Someone");
    for (const QString& path : paths) {
        std::unordered_map<QString, QString, KeptHash> singers;
        std::unordered_map<std::int64_t, QString> numbered;  // the integer ids of `singers`
        // A row that can count: its singer, its cleaned song and its time.
        struct Row {
            QString singer;
            const std::pair<QString, QString>* song;
            Moment at;
        };
        std::vector<Row> rows;
        try {
            keep::OutsideDb db(path, 3000);
            db.each_row("SELECT id, name FROM singers", [&](sqlite3_stmt* st) {
                const QString name = column_text(st, 1).trimmed();
                if (sqlite3_column_type(st, 0) == SQLITE_INTEGER)
                    numbered[sqlite3_column_int64(st, 0)] = name;
                singers[id_of(st, 0)] = name;
            });
            db.each_row(
                "SELECT singer_id, artist, title, sung_at FROM history WHERE sung_at IS NOT NULL",
                [&](sqlite3_stmt* st) {
                    // Times are ASCII: read in place, widened on the stack.
                    std::optional<Moment> at;
                    const std::string_view time = stored(st, 3);
                    char16_t wide[64];
                    bool ascii = time.size() <= std::size(wide);
                    for (std::size_t i = 0; ascii && i < time.size(); ++i) {
                        ascii = static_cast<unsigned char>(time[i]) < 0x80;
                        wide[i] = static_cast<char16_t>(time[i]);
                    }
                    at = ascii ? parse_time(QStringView(wide, static_cast<qsizetype>(time.size())))
                               : parse_time(column_text(st, 3));
                    if (!at) return;
                    QString singer;
                    switch (sqlite3_column_type(st, 0)) {
                        case SQLITE_NULL:
                            break;
                        case SQLITE_INTEGER:
                            if (const auto it = numbered.find(sqlite3_column_int64(st, 0));
                                it != numbered.end())
                                singer = it->second;
                            break;
                        default:
                            if (const auto it = singers.find(id_of(st, 0)); it != singers.end())
                                singer = it->second;
                    }
                    if (singer.isEmpty()) singer = someone;
                    const std::string_view artist = stored(st, 1);
                    const std::string_view title = stored(st, 2);
                    const std::size_t length = artist.size();
                    probe.assign(reinterpret_cast<const char*>(&length), sizeof length);
                    probe.append(artist).append(title);
                    auto song = cleaned.find(probe);
                    if (song == cleaned.end()) {
                        auto [a, t] = clean_song(column_text(st, 1), column_text(st, 2));
                        song = cleaned.emplace(probe, std::pair(intern(a), intern(t))).first;
                    }
                    rows.push_back({singer, &song->second, *at});
                });
        } catch (const db::Error&) {
            continue;  // unreadable: adds nothing and is not counted
        }
        ++out.files;
        for (const Row& r : rows) {
            const auto& [artist, title] = *r.song;
            if (title.isEmpty()) continue;
            const Sung sung{singer_lows.of(r.singer), title_keys.of(title), floor_div(r.at, 60)};
            if (seen.contains(sung)) continue;
            seen.insert(sung);
            out.performances.push_back({r.singer, artist, title, r.at});
        }
    }
    // The texts keyed for telling performances apart are not keyed again.
    resolve(out.performances, title_keys);
    const auto earlier = [](const Performance& a, const Performance& b) { return a.at < b.at; };
    // A history is mostly saved in time order: then nothing needs to move.
    if (!std::is_sorted(out.performances.begin(), out.performances.end(), earlier))
        std::stable_sort(out.performances.begin(), out.performances.end(), earlier);
    out.index = index(out.performances, title_keys, singer_lows);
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

// `index` with the identity and lower-cased ids `keys` and `lows`, which may hold texts keyed
// before (the ids stay below their counts).
Index index(const std::vector<Performance>& perf, TextIds& keys, TextIds& lows) {
    Index x;
    TextIds trimmed_lows(&trimmed_lower);
    TextIds names(&same);
    QHash<std::uint64_t, std::uint32_t> songs;
    // The lower-cased and trimmed lower-cased ids of each singer as written, by its id.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> singer_ids;
    for (auto* v : {&x.song, &x.artist, &x.singer, &x.regular, &x.name}) v->reserve(perf.size());
    for (const Performance& p : perf) {
        const std::uint32_t artist = keys.of(p.artist);
        const std::uint64_t song = std::uint64_t{keys.of(p.title)} << 32 | artist;
        auto it = songs.constFind(song);
        if (it == songs.cend()) it = songs.insert(song, static_cast<std::uint32_t>(songs.size()));
        x.song.push_back(*it);
        x.artist.push_back(artist);
        const std::uint32_t name = names.of(p.singer);
        if (name == singer_ids.size())
            singer_ids.emplace_back(lows.of(p.singer), trimmed_lows.of(p.singer));
        x.singer.push_back(singer_ids[name].first);
        x.regular.push_back(singer_ids[name].second);
        x.name.push_back(name);
    }
    x.songs = static_cast<std::uint32_t>(songs.size());
    x.artists = static_cast<std::uint32_t>(keys.size());
    x.singers = static_cast<std::uint32_t>(lows.size());
    x.regulars = static_cast<std::uint32_t>(trimmed_lows.size());
    x.names = static_cast<std::uint32_t>(names.size());
    for (const char* nobody : {"someone", "dj", "kj"}) {
        const std::uint32_t id = trimmed_lows.of(QString::fromLatin1(nobody));
        if (id < x.regulars) x.nobody.push_back(id);
    }
    return x;
}

}  // namespace

Index index(const std::vector<Performance>& perf) {
    TextIds keys(&identity);
    TextIds lows(&lower);
    return index(perf, keys, lows);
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
