#include "core/names.h"

#include <QChar>
#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// How the patterns are run. Every pattern is compiled once (function-local statics, shared
// read-only by all threads) with Unicode classes, so \w, \d, \s and \b follow Unicode rules.
// Subjects are made valid UTF-16 first (a lone surrogate becomes U+FFFD, which every pattern
// treats alike), so the engine's per-call validity scan is skipped. Cheap tests in front of a
// pattern only skip it when they prove it cannot match; the pattern always has the last word.
// The character classes below are the engine's own \s, \w and \d (a test holds them equal), so
// hand-written scans agree with the patterns character for character.

namespace names {
namespace {

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;
constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
constexpr auto kNoCheck = QRegularExpression::DontCheckSubjectStringMatchOption;
constexpr char16_t kEnDash = u'\u2013';

struct Patterns {
    QRegularExpression disc;
    QRegularExpression num_disc;
    QRegularExpression brackets;
    QRegularExpression junk_tag;
    QRegularExpression junk_tail;
    QRegularExpression track_no;
    QRegularExpression group_tag;
    QRegularExpression dashes;
    QRegularExpression underscore;
    QRegularExpression version_words;
    QRegularExpression the_last;
    QRegularExpression last_first;
    QRegularExpression group_words;
    QRegularExpression featuring;
    QRegularExpression bracketed;
    QRegularExpression space_comma;
};

QRegularExpression compiled(const char16_t* pattern, QRegularExpression::PatternOptions extra = {}) {
    QRegularExpression re(QString::fromUtf16(pattern), kUnicode | extra);
    re.optimize();
    return re;
}

const Patterns& patterns() {
    static const Patterns p{
        compiled(u"^([A-Z]{1,6}[ _-]?\\d{2,6}(?:[-_ ]\\d{1,3})?)\\b", kCaseless),
        compiled(u"^(\\d{2,6}[-_]\\d{1,3})\\b"),
        compiled(u"[\\[(]([^\\])]{1,40})[\\])]\\s*$"),
        compiled(u"\\s*[\\[(]\\s*(?:kv|hd|hq|4k|\\d{1,2}|copy|audio|video|official[^\\])]*|"
                 u"with lyrics|lyrics?|no vocals?|backing track|"
                 u"[^\\])]*\\b(?:karaoke|instrumental|version)\\b[^\\])]*)\\s*[\\])]",
                 kCaseless),
        compiled(u"[\\s_-]+(?:karaoke|instrumental|lyrics|copy)\\s*$", kCaseless),
        compiled(u"^\\d{1,3}$"),
        compiled(u"^[a-z0-9]{2,8}$", kCaseless),
        compiled(u"\\s*-{2,}\\s*"),
        compiled(u"\\s*_\\s*"),
        compiled(u"\\b(karaoke|instrumental|version|vocal|no vocals?|with vocals?|lyrics?|hd|"
                 u"clean|explicit|duet|radio edit|remaster(ed)?|\\d{4} remaster)\\b"),
        // The artist-order patterns carry a lookbehind that the plain form lacks: on trimmed
        // text (their only input) it changes no match, but it keeps the lazy group from retrying
        // at every position of a long blank run, which the plain form does in quadratic time.
        compiled(u"^(.+?)(?<!\\s)\\s*,\\s*(the|a|an)$", kCaseless),
        compiled(u"^([^,&+/]+?)(?<!\\s)\\s*,\\s*([^,&+/]+)$"),
        compiled(u"\\b(and|the|band|feat|ft|featuring|with|vs|x)\\b", kCaseless),
        compiled(u"\\b(feat|ft|featuring|with)\\b", kCaseless),
        compiled(u"[\\[(][^\\])]*[\\])]"),
        compiled(u"\\s,"),
    };
    return p;
}

// ---- characters -------------------------------------------------------------------------------

// The engine's \s (Unicode white space). Every such character is in the BMP.
bool is_space(char16_t c) {
    if (c < 0x80) return c == u' ' || (c >= 0x09 && c <= 0x0d);
    return c == 0x85 || c == 0xa0 || c == 0x1680 || c == 0x180e || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_ascii_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// True when `c` might be a \d digit: an ASCII digit, or any non-ASCII unit (checked by the
// pattern itself).
bool maybe_digit(char16_t c) { return is_ascii_digit(c) || c >= 0x80; }

char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Text with every lone surrogate replaced by U+FFFD; the same (shared) text when it has none.
QString valid_utf16(const QString& s) {
    const char16_t* d = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = d[i];
        if (c < 0xd800 || c > 0xdfff) continue;
        if (c <= 0xdbff && i + 1 < n && d[i + 1] >= 0xdc00 && d[i + 1] <= 0xdfff) {
            ++i;
            continue;
        }
        break;
    }
    if (i == n) return s;
    QString out = s;
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (; i < n; ++i) {
        const char16_t c = o[i];
        if (c < 0xd800 || c > 0xdfff) continue;
        if (c <= 0xdbff && i + 1 < n && o[i + 1] >= 0xdc00 && o[i + 1] <= 0xdfff) {
            ++i;
            continue;
        }
        o[i] = 0xfffd;
    }
    return out;
}

QStringView trim_space(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && is_space(s[b].unicode())) ++b;
    while (e > b && is_space(s[e - 1].unicode())) --e;
    return s.sliced(b, e - b);
}

// Trims any of the characters " _-" (and the en dash when `en_dash`) from both ends.
QStringView trim_separators(QStringView s, bool en_dash) {
    auto in_set = [en_dash](char16_t c) {
        return c == u' ' || c == u'_' || c == u'-' || (en_dash && c == kEnDash);
    };
    qsizetype b = 0, e = s.size();
    while (b < e && in_set(s[b].unicode())) ++b;
    while (e > b && in_set(s[e - 1].unicode())) --e;
    return s.sliced(b, e - b);
}

// True when `s` holds `word` (lower-case ASCII) at `at`, compared as a caseless pattern
// compares letters (simple case folding, so the Kelvin sign counts as k and the long s as s).
bool folded_equals(QStringView s, qsizetype at, std::u16string_view word) {
    if (at < 0 || at + qsizetype(word.size()) > s.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char16_t c = s[at + qsizetype(i)].unicode();
        const char16_t f = c < 0x80 ? ascii_lower(c) : QChar::toCaseFolded(c);
        if (f != word[i]) return false;
    }
    return true;
}

// ---- clean-up ---------------------------------------------------------------------------------

// A bracketed tag can only match where an opening bracket has a closing one after it.
bool has_bracket_pair(QStringView s) {
    bool open = false;
    for (const QChar ch : s) {
        const char16_t c = ch.unicode();
        if (c == u'[' || c == u'(') {
            open = true;
        } else if (open && (c == u']' || c == u')')) {
            return true;
        }
    }
    return false;
}

// Every bracketed clutter tag (and the white space before it) removed; a null text when there
// was none.
QString remove_junk_tags(QStringView s) {
    if (!has_bracket_pair(s)) return {};
    QString out;
    qsizetype last = 0;
    bool any = false;
    QRegularExpressionMatchIterator it =
        patterns().junk_tag.globalMatch(s, 0, QRegularExpression::NormalMatch, kNoCheck);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += s.sliced(last, m.capturedStart() - last);
        last = m.capturedEnd();
        any = true;
    }
    if (!any) return {};
    out += s.sliced(last);
    return out;
}

// Where a trailing clutter word (with the separators before it) begins, or the length of `s`
// when there is none.
qsizetype junk_tail_start(QStringView s) {
    // The pattern ends in a clutter word and white space: look at the last letter first.
    qsizetype e = s.size();
    while (e > 0 && is_space(s[e - 1].unicode())) --e;
    if (e == 0) return s.size();
    bool possible = false;
    for (std::u16string_view w : {u"karaoke", u"instrumental", u"lyrics", u"copy"}) {
        if (folded_equals(s, e - qsizetype(w.size()), w)) possible = true;
    }
    if (!possible) return s.size();
    const QRegularExpressionMatch m = patterns().junk_tail.match(s, 0, QRegularExpression::NormalMatch, kNoCheck);
    return m.hasMatch() ? m.capturedStart() : s.size();
}

QString replace_all(QStringView s, const QRegularExpression& re, QStringView with) {
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(s, 0, QRegularExpression::NormalMatch, kNoCheck);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += s.sliced(last, m.capturedStart() - last);
        out += with;
        last = m.capturedEnd();
    }
    out += s.sliced(last);
    return out;
}

QString clean(const QString& stem) {
    const QString input = valid_utf16(stem);
    QString owned;  // holds the text once a pass has removed a bracketed tag
    QStringView cur = trim_space(input);
    for (int pass = 0; pass < 4; ++pass) {
        const QString tagless = remove_junk_tags(cur);
        QStringView next = tagless.isNull() ? cur : QStringView(tagless);
        next = next.first(junk_tail_start(next));
        next = trim_separators(next, false);
        if (next.isEmpty() || next == cur) break;
        if (tagless.isNull()) {
            cur = next;
        } else {
            owned = next.toString();
            cur = owned;
        }
    }
    QString s = cur.contains(u"--") ? replace_all(cur, patterns().dashes, u" - ") : cur.toString();
    if (s.contains(u'_')) {
        if (s.contains(u' ') && !s.contains(u" - ") && s.count(u'_') <= 2) {
            s = replace_all(s, patterns().underscore, u" - ");
        } else {
            s.replace(u'_', u' ');
        }
    }
    return s.isEmpty() ? stem : s;
}

// ---- the reader -------------------------------------------------------------------------------

struct Brand {
    const char16_t* code;
    const char16_t* name;
};

constexpr Brand kBrands[] = {
    {u"sc", u"Sound Choice"},      {u"zm", u"Zoom"},         {u"zpa", u"Zoom"},
    {u"sf", u"Sunfly"},            {u"kv", u"Karaoke Version"}, {u"cb", u"Chartbuster"},
    {u"pi", u"Pocket Songs"},      {u"ek", u"Essential Karaoke"}, {u"lg", u"Legends"},
    {u"ph", u"Party Tyme"},        {u"pt", u"Party Tyme"},   {u"dk", u"DK"},
    {u"mm", u"Music Maestro"},     {u"lz", u"Lotza"},        {u"ps", u"Pocket Songs"},
};

// Label code -> display name, and display name in lower case -> display name.
struct BrandTables {
    QHash<QString, QString> by_code;
    QHash<QString, QString> by_name;
};

const BrandTables& brand_tables() {
    static const BrandTables t = [] {
        BrandTables b;
        for (const Brand& br : kBrands) {
            const QString name = QString::fromUtf16(br.name);
            b.by_code.insert(QString::fromUtf16(br.code), name);
            b.by_name.insert(name.toLower(), name);
        }
        return b;
    }();
    return t;
}

// The display name for the leading ASCII letters of `id` when they are a label code.
QString brand_of_code_prefix(QStringView id) {
    qsizetype n = 0;
    while (n < id.size() && is_ascii_letter(id[n].unicode())) ++n;
    if (n == 0 || n > 3) return {};
    QString code = id.first(n).toString();
    for (QChar& c : code) c = QChar(ascii_lower(c.unicode()));
    return brand_tables().by_code.value(code);
}

// The working text holds single spaces only (every white-space run became one space), so the
// piece separator \s+[-–_]\s+ is exactly a space, a hyphen or an en dash, and a space. (Step one
// of `parse` has already turned every underscore into a space.)
bool separator_at(QStringView s, qsizetype i) {
    if (i + 3 > s.size() || s[i] != u' ' || s[i + 2] != u' ') return false;
    const char16_t c = s[i + 1].unicode();
    return c == u'-' || c == kEnDash || c == u'_';
}

bool has_separator(QStringView s) {
    for (qsizetype i = 0; i + 3 <= s.size(); ++i) {
        if (separator_at(s, i)) return true;
    }
    return false;
}

// The working text cut at every separator, each piece trimmed, empty pieces left out.
std::vector<QStringView> pieces_of(QStringView s) {
    std::vector<QStringView> out;
    qsizetype start = 0;
    auto add = [&](qsizetype end) {
        const QStringView p = trim_space(s.sliced(start, end - start));
        if (!p.isEmpty()) out.push_back(p);
    };
    for (qsizetype i = 0; i + 3 <= s.size();) {
        if (separator_at(s, i)) {
            add(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    add(s.size());
    return out;
}

// Every white-space run and underscore made one space, ends trimmed.
QString single_spaced(QStringView s) {
    QString out;
    out.reserve(s.size());
    bool gap = false;
    for (const QChar ch : s) {
        const char16_t c = ch.unicode();
        if (c == u'_' || is_space(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.isEmpty()) out += u' ';
        gap = false;
        out += ch;
    }
    return out;
}

// An all-lower-case text with the first letter of every space-separated word in upper case;
// any text holding a capital comes back unchanged.
QString cap(QStringView t) {
    const QString text = t.toString();
    if (text.toLower() != text) return text;
    QString out;
    out.reserve(text.size());
    const QList<QStringView> words = QStringView(text).split(u' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i > 0) out += u' ';
        const QStringView w = words[i];
        if (w.isEmpty()) continue;
        const qsizetype first = (w.size() > 1 && w[0].isHighSurrogate() && w[1].isLowSurrogate()) ? 2 : 1;
        out += w.first(first).toString().toUpper();
        out += w.sliced(first);
    }
    return out;
}

// Artist and title of a web-download name such as "03-artist_name-song_title-group".
bool web_style(QStringView piece, QString& artist, QString& title) {
    if (piece.isEmpty() || !maybe_digit(piece[0].unicode()) || piece.count(u'-') < 2) return false;
    QList<QStringView> bits = piece.split(u'-');
    for (QStringView& b : bits) b = trim_space(b);
    if (bits.size() < 3 || bits[0].size() > 6) return false;  // three digits, maybe outside the BMP
    if (!patterns().track_no.match(bits[0], 0, QRegularExpression::NormalMatch, kNoCheck).hasMatch()) return false;
    for (qsizetype i = 1; i < bits.size(); ++i) {
        if (bits[i].isEmpty()) return false;
    }
    bits.removeFirst();
    if (bits.size() >= 3 && bits.last().size() >= 2 && bits.last().size() <= 8 &&
        patterns().group_tag.match(bits.last(), 0, QRegularExpression::NormalMatch, kNoCheck).hasMatch()) {
        bits.removeLast();
    }
    if (bits.size() != 2) return false;
    artist = cap(bits[0]);
    title = cap(bits[1]);
    return true;
}

// True when a letter-prefixed disc id can start `s`: up to six letters, an optional space,
// underscore or hyphen, then a digit. Non-ASCII text is left to the pattern.
bool maybe_disc(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && i < 8) {
        const char16_t c = s[i].unicode();
        if (c >= 0x80) return true;
        if (!is_ascii_letter(c)) break;
        ++i;
    }
    if (i == 0 || i > 6 || i >= s.size()) return false;
    qsizetype j = i;
    if (s[j] == u' ' || s[j] == u'_' || s[j] == u'-') ++j;
    return j < s.size() && maybe_digit(s[j].unicode());
}

}  // namespace

QString clean_download(const QString& stem) { return clean(stem); }

Parsed parse(const QString& stem) {
    Parsed r;
    QString work = single_spaced(clean(stem));
    const Patterns& p = patterns();
    const BrandTables& brands = brand_tables();

    bool took = false;
    if (maybe_disc(work)) {
        const QRegularExpressionMatch m = p.disc.match(work, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) {
            const QStringView remainder = QStringView(work).sliced(m.capturedEnd(1));
            const QStringView rest = trim_separators(remainder, true);
            const QStringView id = m.capturedView(1);
            if (has_separator(remainder) &&
                (pieces_of(rest).size() >= 2 || !brand_of_code_prefix(id).isEmpty())) {
                r.discid = id.toString().toUpper().remove(u' ');
                r.brand = brand_of_code_prefix(r.discid);
                work = rest.toString();
                took = true;
            }
        }
    }
    if (!took && work.size() >= 4 && maybe_digit(work[0].unicode()) && maybe_digit(work[1].unicode())) {
        const QRegularExpressionMatch m = p.num_disc.match(work, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) {
            const QStringView after = QStringView(work).sliced(m.capturedEnd(1));
            const QStringView rest = trim_separators(after, true);
            if (pieces_of(rest).size() >= 2 && separator_at(after, 0)) {
                r.discid = m.captured(1);
                work = rest.toString();
            }
        }
    }

    if (!work.isEmpty() && (work.back() == u')' || work.back() == u']')) {
        const QRegularExpressionMatch m = p.brackets.match(work, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) {
            const QString tag = trim_space(m.capturedView(1)).toString().toLower();
            const auto code = brands.by_code.constFind(tag);
            const auto name = brands.by_name.constFind(tag);
            if (code != brands.by_code.cend() || name != brands.by_name.cend()) {
                if (r.brand.isEmpty()) r.brand = code != brands.by_code.cend() ? *code : *name;
                work = trim_space(QStringView(work).first(m.capturedStart(0))).toString();
            }
        }
    }

    const std::vector<QStringView> pieces = pieces_of(work);
    if (pieces.size() == 1 && web_style(pieces[0], r.artist, r.title)) return r;
    if (pieces.size() >= 2) {
        r.artist = pieces[0].toString();
        QString title;
        for (size_t i = 1; i < pieces.size(); ++i) {
            if (i > 1) title += u" - ";
            title += pieces[i];
        }
        r.title = title;
    } else if (pieces.size() == 1) {
        r.title = pieces[0].toString();
    }
    return r;
}

// ---- keys -------------------------------------------------------------------------------------

namespace {

// Appends the normalised words of `text` (lower-case a-z and 0-9, single spaces) to `out`.
void append_norm(QStringView text, std::string& out) {
    const size_t base = out.size();
    bool gap = false;
    auto emit = [&](char c) {
        if (gap && out.size() > base) out += ' ';
        gap = false;
        out += c;
    };
    auto take = [&](char32_t c) {
        if (c >= 'A' && c <= 'Z') c += 32;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            emit(char(c));
        } else if (c == '$') {
            emit('s');
        } else if (c == '!') {
            emit('i');
        } else if (c == '&') {
            gap = true;
            emit('a');
            emit('n');
            emit('d');
            gap = true;
        } else if (c != '\'') {
            gap = true;
        }
    };
    bool ascii = true;
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (const QChar ch : text) take(ch.unicode());
        return;
    }
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_KD);
    const char16_t* d = reinterpret_cast<const char16_t*>(decomposed.utf16());
    const qsizetype n = decomposed.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = d[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            c = QChar::surrogateToUcs4(d[i], d[i + 1]);
            ++i;
        }
        if (c < 0x80) {
            take(c);
            continue;
        }
        if (QChar::combiningClass(c) != 0) continue;
        // Decomposition has already split every letter whose lower case is ASCII, but ask.
        const char32_t lower = QChar::toLower(c);
        if (lower < 0x80) {
            take(lower);
        } else {
            gap = true;
        }
    }
}

std::string norm_string(QStringView text) {
    std::string out;
    out.reserve(size_t(text.size()) + 8);
    append_norm(text, out);
    return out;
}

// Appends the artist key of `artist` to `out`.
void append_artist_key(QStringView artist, std::string& out) {
    const std::string normed = norm_string(artist);
    std::vector<std::string_view> words;
    std::string_view rest(normed);
    while (!rest.empty()) {
        const size_t sp = rest.find(' ');
        const std::string_view w = rest.substr(0, sp);
        if (w != "the") words.push_back(w);
        if (sp == std::string_view::npos) break;
        rest.remove_prefix(sp + 1);
    }
    std::sort(words.begin(), words.end());
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
}

// True when the normalised text holds a word that some version-word alternative needs.
bool maybe_version_words(std::string_view normed) {
    static constexpr std::string_view kWords[] = {
        "karaoke", "instrumental", "version", "vocal",    "vocals",   "lyric",      "lyrics",
        "hd",      "clean",        "explicit", "duet",    "edit",     "remaster",   "remastered"};
    while (!normed.empty()) {
        const size_t sp = normed.find(' ');
        const std::string_view w = normed.substr(0, sp);
        for (const std::string_view k : kWords) {
            if (w == k) return true;
        }
        if (sp == std::string_view::npos) break;
        normed.remove_prefix(sp + 1);
    }
    return false;
}

// True when `s` might hold feat, ft, featuring or with: their letters fold only to ASCII.
bool maybe_featuring(QStringView s) {
    return s.contains(u"ft", Qt::CaseInsensitive) || s.contains(u"feat", Qt::CaseInsensitive) ||
           s.contains(u"with", Qt::CaseInsensitive);
}

// True when trimmed `s` might end in a comma and an article: ", the", ", a" or ", an".
bool maybe_article_last(QStringView s) {
    for (std::u16string_view w : {u"the", u"an", u"a"}) {
        qsizetype at = s.size() - qsizetype(w.size());
        if (!folded_equals(s, at, w)) continue;
        while (at > 0 && is_space(s[at - 1].unicode())) --at;
        return at > 0 && s[at - 1] == u',';
    }
    return false;
}

}  // namespace

QString norm(const QString& text) { return QString::fromLatin1(norm_string(text)); }

QString artist_key(const QString& artist) {
    std::string out;
    append_artist_key(artist, out);
    return QString::fromLatin1(out);
}

QString song_key(const QString& artist, const QString& title) {
    const Patterns& p = patterns();
    std::string key;
    key.reserve(size_t(artist.size() + title.size()) + 2);

    // The main artist: the text before the first whole word feat, ft, featuring or with.
    const QString a = valid_utf16(artist);
    QStringView main_artist = a;
    if (maybe_featuring(a)) {
        const QRegularExpressionMatch m = p.featuring.match(a, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) main_artist = main_artist.first(m.capturedStart());
    }
    append_artist_key(main_artist, key);
    key += '|';

    // The title without bracketed parts and version words.
    const QString t = valid_utf16(title);
    const std::string normed =
        has_bracket_pair(t) ? norm_string(replace_all(t, p.bracketed, u" ")) : norm_string(t);
    if (!maybe_version_words(normed)) {
        key += normed;
    } else {
        const QString stripped = replace_all(QString::fromLatin1(normed), p.version_words, u" ");
        key += norm_string(stripped);  // already plain words: this only rejoins them
    }
    return QString::fromLatin1(key);
}

QString unflip(const QString& artist) {
    const Patterns& p = patterns();
    const QString valid = valid_utf16(artist);
    const QString a = trim_space(valid).toString();

    const QRegularExpressionMatch the = maybe_article_last(a)
        ? p.the_last.match(a, 0, QRegularExpression::NormalMatch, kNoCheck)
        : QRegularExpressionMatch();
    if (the.hasMatch()) {
        const QString article = the.captured(2);
        return article.first(1).toUpper() + article.sliced(1).toLower() + u' ' +
               trim_space(the.capturedView(1)).toString();
    }
    // "Last, First" needs exactly one comma and no '&', '+' or '/'.
    if (a.count(u',') != 1 || a.contains(u'&') || a.contains(u'+') || a.contains(u'/')) return artist;
    const QRegularExpressionMatch m = p.last_first.match(a, 0, QRegularExpression::NormalMatch, kNoCheck);
    if (!m.hasMatch()) return artist;
    const QString last = trim_space(m.capturedView(1)).toString();
    const QString first = trim_space(m.capturedView(2)).toString();
    if (p.space_comma.match(a, 0, QRegularExpression::NormalMatch, kNoCheck).hasMatch()) {
        return last + u' ' + first;
    }
    auto word_count = [](QStringView s) {
        int n = 0;
        bool in_word = false;
        for (const QChar ch : s) {
            const bool space = is_space(ch.unicode());
            if (!space && !in_word) ++n;
            in_word = !space;
        }
        return n;
    };
    const int last_words = word_count(last);
    bool digit = false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char32_t c = a[i].unicode();
        if (a[i].isHighSurrogate() && i + 1 < a.size() && a[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(a[i], a[i + 1]);
            ++i;
        }
        if (QChar::isDigit(c)) digit = true;
    }
    if (word_count(first) == 1 && (last_words == 1 || last_words == 2) && !digit &&
        !p.group_words.match(a, 0, QRegularExpression::NormalMatch, kNoCheck).hasMatch()) {
        return first + u' ' + last;
    }
    return artist;
}

}  // namespace names
