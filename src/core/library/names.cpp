#include "core/library/names.h"

#include <QChar>
#include <QHash>
#include <QRegularExpression>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/regex.h"
#include "core/base/text.h"

// How the patterns are run. Every pattern is compiled once (function-local statics, shared
// read-only by all threads) with Unicode classes, so \w, \d, \s and \b follow Unicode rules.
// Subjects are made valid UTF-16 first (a lone surrogate becomes U+FFFD, which every pattern
// treats alike), so the engine's per-call validity scan is skipped. Cheap tests in front of a
// pattern only skip it when they prove it cannot match; the pattern always has the last word.
// The character classes below are the engine's own \s and \w (tests hold them equal), so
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
    QRegularExpression junk_tag_plain;  // junk_tag without its karaoke/instrumental/version part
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

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions extra = {}) {
    QRegularExpression re(pattern, kUnicode | extra);
    re.optimize();
    return re;
}

QRegularExpression compiled(const char16_t* pattern,
                            QRegularExpression::PatternOptions extra = {}) {
    return compiled(QString::fromUtf16(pattern), extra);
}

// A pattern tried only at chosen offsets (see `replace_led`): \G anchors it there. (Anchoring by
// a match option instead would make the engine leave its compiled form for the slow one.)
QRegularExpression compiled_at(const char16_t* pattern,
                               QRegularExpression::PatternOptions extra = {}) {
    return compiled(QStringLiteral("\\G(?:") + QString::fromUtf16(pattern) + u')', extra);
}

const Patterns& patterns() {
    static const Patterns p{
        compiled(u"^([A-Z]{1,6}[ _-]?\\d{2,6}(?:[-_ ]\\d{1,3})?)\\b", kCaseless),
        compiled(u"^(\\d{2,6}[-_]\\d{1,3})\\b"),
        compiled(u"[\\[(]([^\\])]{1,40})[\\])]\\s*$"),
        compiled_at(u"\\s*[\\[(]\\s*(?:kv|hd|hq|4k|\\d{1,2}|copy|audio|video|official[^\\])]*|"
                    u"with lyrics|lyrics?|no vocals?|backing track|"
                    u"[^\\])]*\\b(?:karaoke|instrumental|version)\\b[^\\])]*)\\s*[\\])]",
                    kCaseless),
        compiled_at(u"\\s*[\\[(]\\s*(?:kv|hd|hq|4k|\\d{1,2}|copy|audio|video|official[^\\])]*|"
                    u"with lyrics|lyrics?|no vocals?|backing track)\\s*[\\])]",
                    kCaseless),
        compiled_at(u"[\\s_-]+(?:karaoke|instrumental|lyrics|copy)\\s*$", kCaseless),
        compiled(u"^\\d{1,3}$"),
        compiled(u"^[a-z0-9]{2,8}$", kCaseless),
        compiled_at(u"\\s*-{2,}\\s*"),
        compiled_at(u"\\s*_\\s*"),
        compiled_at(u"\\b(karaoke|instrumental|version|vocal|no vocals?|with vocals?|lyrics?|hd|"
                    u"clean|explicit|duet|radio edit|remaster(ed)?|\\d{4} remaster)\\b"),
        // The artist-order patterns carry a lookbehind that the plain form lacks: on trimmed
        // text (their only input) it changes no match, but it keeps the lazy group from retrying
        // at every position of a long blank run, which the plain form does in quadratic time.
        compiled(u"^(.+?)(?<!\\s)\\s*,\\s*(the|a|an)$", kCaseless),
        compiled(u"^([^,&+/]+?)(?<!\\s)\\s*,\\s*([^,&+/]+)$"),
        compiled(u"\\b(and|the|band|feat|ft|featuring|with|vs|x)\\b", kCaseless),
        compiled(u"\\b(feat|ft|featuring|with)\\b", kCaseless),
        compiled_at(u"[\\[(][^\\])]*[\\])]"),
        compiled(u"\\s,"),
    };
    return p;
}

// ---- characters -------------------------------------------------------------------------------

// The engine's \s (Unicode white space). Every such character is in the BMP.
inline bool is_space(char16_t c) {
    if (c <= 0x20) return c == u' ' || (c >= 0x09 && c <= 0x0d);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xa0 || c == 0x1680 || c == 0x180e || (c >= 0x2000 && c <= 0x200a) ||
           c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_ascii_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// True when `c` might be a \d digit: an ASCII digit, or any non-ASCII unit (checked by the
// pattern itself).
bool maybe_digit(char16_t c) { return is_ascii_digit(c) || c >= 0x80; }

// True when `d[0..n)` holds a surrogate (written so that the compiler vectorises it).
bool has_surrogate(const char16_t* d, qsizetype n) {
    unsigned found = 0;
    for (qsizetype i = 0; i < n; ++i) found |= unsigned((d[i] & 0xf800) == 0xd800);
    return found != 0;
}

// Text with every lone surrogate replaced by U+FFFD; the same (shared) text when it has none.
// (Reads through constData: QString::utf16 may reallocate a shared text, which races.)
QString valid_utf16(const QString& s) {
    const char16_t* d = reinterpret_cast<const char16_t*>(s.constData());
    const qsizetype n = s.size();
    if (!has_surrogate(d, n)) return s;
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
        const char16_t f = c < 0x80 ? text::ascii_lower(c) : QChar::toCaseFolded(c);
        if (f != word[i]) return false;
    }
    return true;
}

// ---- clean-up ---------------------------------------------------------------------------------

bool is_opener(char16_t c) { return c == u'[' || c == u'('; }
bool is_closer(char16_t c) { return c == u']' || c == u')'; }

// Where the first opening bracket that has a closing bracket somewhere after it stands, or -1.
// No bracket pattern can match before it.
qsizetype first_bracket_pair(QStringView s) {
    const char16_t* d = s.utf16();
    const qsizetype n = s.size();
    unsigned any = 0;  // most names hold no bracket: a first look the compiler vectorises
    for (qsizetype i = 0; i < n; ++i) any |= unsigned(d[i] == u'(') | unsigned(d[i] == u'[');
    if (any == 0) return -1;
    qsizetype open = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (open < 0) {
            if (is_opener(d[i])) open = i;
        } else if (is_closer(d[i])) {
            return open;
        }
    }
    return -1;
}

// The first closing bracket after each opening bracket asked about, for openings asked in
// ascending order: one pass over the text in all.
class Closers {
public:
    explicit Closers(QStringView s) : s_(s) {}
    qsizetype after(qsizetype k) {  // -1 when there is none
        if (found_ > k || found_ == -1) return found_;
        for (qsizetype i = k + 1; i < s_.size(); ++i) {
            if (is_closer(s_[i].unicode())) return found_ = i;
        }
        return found_ = -1;
    }

private:
    QStringView s_;
    qsizetype found_ = -2;
};

// Every match in `s` replaced by `with`, exactly as a global substitution (leftmost match
// first, then on after its end), for patterns whose every match is some white space (when
// `blank_led`) and then a character for which `at(k)` gives the pattern to try (null where none
// can match). Only those places are tried, one anchored match each, so nothing is spent
// scanning the rest of the name. A match can begin anywhere in the blank run before such a
// character only if it can begin at the run's start, so trying the run's start (or the previous
// match's end) finds the leftmost one. Returns false, leaving `out` alone, when nothing matched.
template <typename At>
bool replace_led(QStringView s, qsizetype from, QStringView with, bool blank_led, At at,
                 QString& out) {
    qsizetype done = 0;  // end of the previous match
    bool any = false;
    for (qsizetype k = from; k < s.size(); ++k) {
        const QRegularExpression* re = at(k);
        if (re == nullptr) continue;
        qsizetype p = k;
        if (blank_led) {
            while (p > done && is_space(s[p - 1].unicode())) --p;
        }
        const QRegularExpressionMatch m =
            regex::match_view(*re, s, p, QRegularExpression::NormalMatch, kNoCheck);
        if (!m.hasMatch()) continue;
        if (!any) {
            out.clear();
            out.reserve(s.size());
        }
        any = true;
        out += s.sliced(done, p - done);
        out += with;
        done = m.capturedEnd();
        k = done - 1;
    }
    if (!any) return false;
    out += s.sliced(done);
    return true;
}

// The code point that starts at `i` / ends just before `i` (a lone surrogate stands for itself).
char32_t code_point_at(QStringView s, qsizetype i) {
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    }
    return c;
}

char32_t code_point_before(QStringView s, qsizetype i) {
    const char16_t c = s[i - 1].unicode();
    if (QChar::isLowSurrogate(c) && i >= 2 && s[i - 2].isHighSurrogate()) {
        return QChar::surrogateToUcs4(s[i - 2].unicode(), c);
    }
    return c;
}

// The engine's \w: a letter, a digit or other number, or an underscore.
bool is_word(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    return QChar::isLetterOrNumber(c);
}

// Where the words karaoke, instrumental and version stand as whole words, in any case.
QVarLengthArray<qsizetype, 4> version_word_places(QStringView s) {
    QVarLengthArray<qsizetype, 4> out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        const char16_t f = c < 0x80 ? text::ascii_lower(c) : QChar::toCaseFolded(c);
        if (f != u'k' && f != u'i' && f != u'v') continue;
        if (i > 0 && is_word(code_point_before(s, i))) continue;
        for (std::u16string_view w : {u"karaoke", u"instrumental", u"version"}) {
            const qsizetype end = i + qsizetype(w.size());
            if (folded_equals(s, i, w) && (end == s.size() || !is_word(code_point_at(s, end)))) {
                out.push_back(i);
            }
        }
    }
    return out;
}

// Every bracketed clutter tag (and the white space before it) removed; a null text when there
// was none.
QString remove_junk_tags(QStringView s) {
    const qsizetype first = first_bracket_pair(s);
    if (first < 0) return {};
    // A tag that names karaoke, instrumental or version as a whole word inside its brackets
    // always matches; for every other bracket the pattern without that alternative gives the
    // same answer without reading the whole bracketed text once per opening bracket.
    const QVarLengthArray<qsizetype, 4> words = version_word_places(s);
    qsizetype next_word = 0;
    Closers closers(s);
    const Patterns& p = patterns();
    QString out;
    replace_led(
        s, first, {}, true,
        [&](qsizetype k) -> const QRegularExpression* {
            if (!is_opener(s[k].unicode())) return nullptr;
            const qsizetype close = closers.after(k);
            if (close < 0) return nullptr;
            while (next_word < words.size() && words[next_word] <= k) ++next_word;
            const bool named = next_word < words.size() && words[next_word] < close;
            if (named) return &p.junk_tag;
            // The other alternatives each begin with one of these characters (or a digit).
            qsizetype i = k + 1;
            while (i < close && is_space(s[i].unicode())) ++i;
            const char16_t c = text::ascii_lower(s[i].unicode());
            const bool starts =
                c >= 0x80 || is_ascii_digit(c) ||
                std::u16string_view(u"khcavowlnb").find(c) != std::u16string_view::npos;
            return starts ? &p.junk_tag_plain : nullptr;
        },
        out);
    return out;
}

// Where a trailing clutter word (with the separators before it) begins, or the length of `s`
// when there is none.
qsizetype junk_tail_start(QStringView s) {
    // The pattern ends in a clutter word and white space, with a run of white space,
    // underscores and hyphens before the word; a match can only begin at that run's start.
    qsizetype e = s.size();
    while (e > 0 && is_space(s[e - 1].unicode())) --e;
    qsizetype word = -1;
    for (std::u16string_view w : {u"karaoke", u"instrumental", u"lyrics", u"copy"}) {
        if (folded_equals(s, e - qsizetype(w.size()), w)) word = e - qsizetype(w.size());
    }
    if (word <= 0) return s.size();
    qsizetype p = word;
    while (p > 0 && (is_space(s[p - 1].unicode()) || s[p - 1] == u'_' || s[p - 1] == u'-')) --p;
    if (p == word) return s.size();
    const QRegularExpressionMatch m =
        regex::match_view(patterns().junk_tail, s, p, QRegularExpression::NormalMatch, kNoCheck);
    return m.hasMatch() ? m.capturedStart() : s.size();
}

// The cleaned text: `text` views into `owned` or into the input given to `clean`.
struct Cleaned {
    QString owned;     // the buffer `text` views into, unless it views into the input
    QStringView text;  // empty only for a blank name
};

// The steps of `clean_download` on valid UTF-16 `input`.
Cleaned clean(const QString& input) {
    Cleaned out;
    QStringView cur = trim_space(input);
    for (int pass = 0; pass < 4; ++pass) {
        const QString tagless = remove_junk_tags(cur);
        QStringView next = tagless.isNull() ? cur : QStringView(tagless);
        next = next.first(junk_tail_start(next));
        next = trim_separators(next, false);
        if (next.isEmpty() || next == cur) break;
        if (!tagless.isNull()) out.owned = tagless;  // shares the buffer `next` views into
        cur = next;
    }
    bool dashes = false;
    bool underscore = false;
    for (qsizetype i = 0; i < cur.size(); ++i) {
        const char16_t c = cur[i].unicode();
        if (c == u'_') underscore = true;
        if (c == u'-' && i + 1 < cur.size() && cur[i + 1] == u'-') dashes = true;
    }
    const Patterns& p = patterns();
    QString replaced;
    if (dashes && replace_led(
                      cur, 0, u" - ", true,
                      [&](qsizetype i) {
                          const bool two =
                              cur[i] == u'-' && i + 1 < cur.size() && cur[i + 1] == u'-';
                          return two ? &p.dashes : nullptr;
                      },
                      replaced)) {
        out.owned = replaced;
        cur = out.owned;
    }
    if (underscore) {
        if (cur.contains(u' ') && !cur.contains(u" - ") && cur.count(u'_') <= 2) {
            if (replace_led(
                    cur, 0, u" - ", true,
                    [&](qsizetype i) { return cur[i] == u'_' ? &p.underscore : nullptr; },
                    replaced)) {
                out.owned = replaced;
                cur = out.owned;
            }
        } else {
            out.owned = cur.toString();
            out.owned.replace(u'_', u' ');
            cur = out.owned;
        }
    }
    out.text = cur;
    return out;
}

// ---- the reader -------------------------------------------------------------------------------

struct Brand {
    const char16_t* code;
    const char16_t* name;
};

constexpr Brand kBrands[] = {
    {u"sc", u"Sound Choice"},    {u"zm", u"Zoom"},
    {u"zpa", u"Zoom"},           {u"sf", u"Sunfly"},
    {u"kv", u"Karaoke Version"}, {u"cb", u"Chartbuster"},
    {u"pi", u"Pocket Songs"},    {u"ek", u"Essential Karaoke"},
    {u"lg", u"Legends"},         {u"ph", u"Party Tyme"},
    {u"pt", u"Party Tyme"},      {u"dk", u"DK"},
    {u"mm", u"Music Maestro"},   {u"lz", u"Lotza"},
    {u"ps", u"Pocket Songs"},
};

// Label code -> display name, and display name in lower case -> display name.
struct BrandTables {
    QHash<QString, QString> by_code;
    QHash<QString, QString> by_name;
    std::vector<QString> names;  // display names in the order of kBrands
    std::vector<QString> keys;   // every code and every lower-case display name
};

const BrandTables& brand_tables() {
    static const BrandTables t = [] {
        BrandTables b;
        for (const Brand& br : kBrands) {
            const QString name = QString::fromUtf16(br.name);
            b.by_code.insert(QString::fromUtf16(br.code), name);
            b.by_name.insert(name.toLower(), name);
            b.names.push_back(name);
            b.keys.push_back(QString::fromUtf16(br.code));
            b.keys.push_back(name.toLower());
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
    for (size_t b = 0; b < std::size(kBrands); ++b) {
        const std::u16string_view code(kBrands[b].code);
        if (qsizetype(code.size()) != n) continue;
        bool same = true;
        for (qsizetype i = 0; i < n && same; ++i)
            same = text::ascii_lower(id[i].unicode()) == code[size_t(i)];
        if (same) return brand_tables().names[b];
    }
    return {};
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
using Pieces = QVarLengthArray<QStringView, 8>;

Pieces pieces_of(QStringView s) {
    Pieces out;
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

// Every white-space run and underscore made one space, ends trimmed, written into `out` (whose
// buffer is reused from call to call).
QStringView single_spaced(QStringView s, QString& out) {
    out.resize(s.size());
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    qsizetype n = 0;
    bool gap = false;
    for (const QChar ch : s) {
        const char16_t c = ch.unicode();
        if (c == u'_' || is_space(c)) {
            gap = true;
            continue;
        }
        if (gap && n > 0) o[n++] = u' ';
        gap = false;
        o[n++] = c;
    }
    return QStringView(out).first(n);
}

// An all-lower-case text with the first letter of every space-separated word in upper case;
// any text holding a capital comes back unchanged.
QString cap(QStringView t) {
    bool ascii = true;
    bool capital = false;
    for (const QChar ch : t) {
        ascii = ascii && ch.unicode() < 0x80;
        capital = capital || (ch.unicode() >= u'A' && ch.unicode() <= u'Z');
    }
    if (ascii) {
        QString out = t.toString();
        if (capital) return out;
        for (qsizetype i = 0; i < out.size(); ++i) {
            const char16_t c = out[i].unicode();
            if ((i == 0 || out[i - 1] == u' ') && c >= u'a' && c <= u'z') out[i] = QChar(c - 32);
        }
        return out;
    }
    const QString text = t.toString();
    if (text.toLower() != text) return text;
    QString out;
    out.reserve(text.size());
    const QList<QStringView> words = QStringView(text).split(u' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i > 0) out += u' ';
        const QStringView w = words[i];
        if (w.isEmpty()) continue;
        const qsizetype first =
            (w.size() > 1 && w[0].isHighSurrogate() && w[1].isLowSurrogate()) ? 2 : 1;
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
    if (!regex::match_view(patterns().track_no, bits[0], 0, QRegularExpression::NormalMatch,
                           kNoCheck)
             .hasMatch())
        return false;
    for (qsizetype i = 1; i < bits.size(); ++i) {
        if (bits[i].isEmpty()) return false;
    }
    bits.removeFirst();
    if (bits.size() >= 3 && bits.last().size() >= 2 && bits.last().size() <= 8 &&
        regex::match_view(patterns().group_tag, bits.last(), 0, QRegularExpression::NormalMatch,
                          kNoCheck)
            .hasMatch()) {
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

// True when the bracketed group that ends `s` might name a label. The pattern's group is the
// text after the leftmost opening bracket that leaves 1 to 40 characters and no closing bracket
// before the final one; if that is not the last opening bracket, the group holds a bracket and
// names no label. So only the group after the last opening bracket needs a look (lower-cased
// simply, which can only say "might" more often than the full lower-casing used after).
bool maybe_brand_tag(QStringView s) {
    const qsizetype close = s.size() - 1;
    if (close < 0 || !is_closer(s[close].unicode())) return false;
    qsizetype open = close - 1;
    while (open >= 0 && close - open <= 41 && !is_opener(s[open].unicode())) {
        if (is_closer(s[open].unicode())) return false;
        --open;
    }
    if (open < 0 || close - open > 41 || close - open < 2) return false;
    const QStringView tag = trim_space(s.sliced(open + 1, close - open - 1));
    char16_t lower[40];
    for (qsizetype i = 0; i < tag.size(); ++i) {
        const char16_t c = tag[i].unicode();
        lower[i] = c < 0x80 ? text::ascii_lower(c) : char16_t(QChar::toLower(c));
    }
    const QStringView key(lower, tag.size());
    const BrandTables& brands = brand_tables();
    for (const QString& k : brands.keys) {
        if (k == key) return true;
    }
    return false;
}

// A letter-prefixed disc id as stored: upper case, every space removed.
QString disc_id(QStringView id) {
    QString out(id.size(), Qt::Uninitialized);
    qsizetype n = 0;
    for (const QChar ch : id) {
        const char16_t c = ch.unicode();
        if (c >= 0x80) return id.toString().toUpper().remove(u' ');  // full Unicode upper-casing
        if (c != u' ') out[n++] = QChar(c >= u'a' && c <= u'z' ? char16_t(c - 32) : c);
    }
    out.truncate(n);
    return out;
}

// True when a numeric disc id can start `s`: 2 to 6 digits, a hyphen or underscore, a digit.
bool maybe_num_disc(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && i < 8) {
        const char16_t c = s[i].unicode();
        if (c >= 0x80) return true;
        if (!is_ascii_digit(c)) break;
        ++i;
    }
    if (i < 2 || i > 6 || i + 1 >= s.size()) return false;
    return (s[i] == u'-' || s[i] == u'_') && maybe_digit(s[i + 1].unicode());
}

}  // namespace

QString clean_download(const QString& stem) {
    const QString input = valid_utf16(stem);
    const Cleaned c = clean(input);
    if (c.text.isEmpty()) return stem;
    return c.text.toString();
}

Parsed parse(const QString& stem) {
    Parsed r;
    const QString input = valid_utf16(stem);
    thread_local QString spaced;  // the working text's buffer, reused by this thread's calls
    QStringView work = single_spaced(clean(input).text, spaced);
    const Patterns& p = patterns();
    const BrandTables& brands = brand_tables();

    bool took = false;
    if (maybe_disc(work)) {
        const QRegularExpressionMatch m =
            regex::match_view(p.disc, work, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) {
            const QStringView remainder = work.sliced(m.capturedEnd(1));
            const QStringView rest = trim_separators(remainder, true);
            const QStringView id = m.capturedView(1);
            if (has_separator(remainder) &&
                (pieces_of(rest).size() >= 2 || !brand_of_code_prefix(id).isEmpty())) {
                r.discid = disc_id(id);
                r.brand = brand_of_code_prefix(r.discid);
                work = rest;
                took = true;
            }
        }
    }
    if (!took && maybe_num_disc(work)) {
        const QRegularExpressionMatch m =
            regex::match_view(p.num_disc, work, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) {
            const QStringView after = work.sliced(m.capturedEnd(1));
            const QStringView rest = trim_separators(after, true);
            if (pieces_of(rest).size() >= 2 && separator_at(after, 0)) {
                r.discid = m.captured(1);
                work = rest;
            }
        }
    }

    if (maybe_brand_tag(work)) {
        const QRegularExpressionMatch m =
            regex::match_view(p.brackets, work, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) {
            const QString tag = trim_space(m.capturedView(1)).toString().toLower();
            const auto code = brands.by_code.constFind(tag);
            const auto name = brands.by_name.constFind(tag);
            if (code != brands.by_code.cend() || name != brands.by_name.cend()) {
                if (r.brand.isEmpty()) r.brand = code != brands.by_code.cend() ? *code : *name;
                work = trim_space(work.first(m.capturedStart(0)));
            }
        }
    }

    const Pieces pieces = pieces_of(work);
    if (pieces.size() == 1 && web_style(pieces[0], r.artist, r.title)) return r;
    if (pieces.size() >= 2) {
        r.artist = pieces[0].toString();
        qsizetype length = 3 * (pieces.size() - 2);
        for (qsizetype i = 1; i < pieces.size(); ++i) length += pieces[i].size();
        r.title.reserve(length);
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            if (i > 1) r.title += u" - ";
            r.title += pieces[i];
        }
    } else if (pieces.size() == 1) {
        r.title = pieces[0].toString();
    }
    return r;
}

// ---- keys -------------------------------------------------------------------------------------

namespace {

// Letters, digits and marks of scripts without an ASCII form (Cyrillic, Greek, Han, kana,
// Hangul, Arabic ...) keep their own form in normalised text, case-folded and composed (NFC),
// so that a name in such a script has words of its own. Characters of the Latin, Common and
// Inherited scripts normalise to ASCII words as they always have: their keys are a stored
// format. A Common or Inherited letter or mark right after a kept character (the kana length
// mark, a combining mark, the Arabic tatweel) belongs to its word and is kept too.

// True for a character of a script whose letters have no ASCII form.
bool own_script(char32_t c) {
    switch (QChar::script(c)) {
        case QChar::Script_Unknown:
        case QChar::Script_Inherited:
        case QChar::Script_Common:
        case QChar::Script_Latin:
            return false;
        default:
            return true;
    }
}

bool common_script(char32_t c) {
    const QChar::Script s = QChar::script(c);
    return s == QChar::Script_Common || s == QChar::Script_Inherited;
}

// A character past ASCII that a kept word may hold.
bool word_part(char32_t c) { return c >= 0x80 && (QChar::isLetterOrNumber(c) || QChar::isMark(c)); }

// Whether a character of a kept character's folded form stays in the word being read (`joined`:
// right after a kept character): a letter, digit or mark of a script without an ASCII form (a
// mark only after a kept character), or a Common or Inherited one right after a kept
// character. Reading the word again keeps exactly these, so normalised text normalises to
// itself: a Latin letter (the ħ of ℏ) or a leading tatweel (of the Arabic medial vowel forms)
// would break the word the second time, so it breaks it the first time too.
bool stays_in_word(char32_t x, bool joined) {
    if (!word_part(x)) return false;
    if (own_script(x)) return joined || !QChar::isMark(x);
    return joined && common_script(x);
}

// Appends the code points of `text` to `out` as UTF-16.
void append_utf16(char32_t c, std::u16string& out) {
    if (c >= 0x10000) {
        out += QChar::highSurrogate(c);
        out += QChar::lowSurrogate(c);
    } else {
        out += char16_t(c);
    }
}

// The compatibility decomposition of `c`, each code point case-folded, into `out`; whether it
// is made of characters a kept word may hold only.
bool append_folded(char32_t c, std::u16string& out) {
    const QString d = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
    const char16_t* u = reinterpret_cast<const char16_t*>(d.constData());
    const qsizetype n = d.size();
    bool parts = n > 0;
    for (qsizetype i = 0; i < n; ++i) {
        char32_t x = u[i];
        if (QChar::isHighSurrogate(x) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            x = QChar::surrogateToUcs4(u[i], u[i + 1]);
            ++i;
        }
        parts = parts && word_part(x);
        append_utf16(x >= 0x80 ? QChar::toCaseFolded(x) : x, out);
    }
    return parts;
}

// What one character of the BMP contributes to normalised text, after compatibility
// decomposition, dropping combining marks and lower-casing: its ASCII characters, with every
// other character that remains as a space (a break between words). Decomposing a text is
// decomposing each of its characters and then reordering marks, which are dropped anyway, so
// this per-character form gives exactly what decomposing the whole text gives. For characters
// of scripts without an ASCII form, and for Common and Inherited ones that can join their
// words, it also holds their decomposed, case-folded form.
struct NormBlock {
    std::uint16_t start[257];  // character i contributes bytes[start[i] .. start[i + 1])
    std::string bytes;
    std::uint16_t fold_start[257];  // character i's own form: fold[fold_start[i] .. [i + 1])
    std::u16string fold;
    bool own[256];    // of a script without an ASCII form
    bool joins[256];  // Common or Inherited, made of letters, digits and marks past ASCII
};

void append_decomposed(char32_t c, std::string& bytes) {
    const QString d = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
    const char16_t* u = reinterpret_cast<const char16_t*>(d.constData());
    const qsizetype n = d.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t x = u[i];
        if (QChar::isHighSurrogate(x) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            x = QChar::surrogateToUcs4(u[i], u[i + 1]);
            ++i;
        }
        if (x >= 0x80) {
            if (QChar::combiningClass(x) != 0) continue;
            // Decomposition has already split every letter whose lower case is ASCII, but ask.
            x = QChar::toLower(x);
        }
        bytes += x < 0x80 ? char(x) : ' ';
    }
}

// The block of 256 BMP characters starting at `high` * 256, built on first use by whichever
// thread needs it first and never changed afterwards.
const NormBlock& norm_block(unsigned high) {
    static std::atomic<const NormBlock*> blocks[256];
    const NormBlock* b = blocks[high].load(std::memory_order_acquire);
    if (b != nullptr) return *b;
    auto made = std::make_unique<NormBlock>();
    for (unsigned low = 0; low < 256; ++low) {
        made->start[low] = std::uint16_t(made->bytes.size());
        made->fold_start[low] = std::uint16_t(made->fold.size());
        made->own[low] = false;
        made->joins[low] = false;
        const char32_t c = (high << 8) | low;
        if (c >= 0xd800 && c <= 0xdfff) continue;
        append_decomposed(c, made->bytes);
        if (c < 0x80) continue;
        made->own[low] = own_script(c);
        if (made->own[low] || common_script(c)) {
            std::u16string folded;
            const bool parts = append_folded(c, folded);
            made->joins[low] = !made->own[low] && parts;
            if (made->own[low] || made->joins[low]) made->fold += folded;
        }
    }
    made->start[256] = std::uint16_t(made->bytes.size());
    made->fold_start[256] = std::uint16_t(made->fold.size());
    const NormBlock* expected = nullptr;
    if (blocks[high].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
        return *made.release();
    }
    return *expected;  // another thread built it first
}

// What each ASCII character becomes in normalised text: itself in lower case (letters and
// digits), 's' for '$', 'i' for '!', nothing for the ASCII apostrophe, " and " for '&', and a
// break between words for everything else.
constexpr char kGap = 0;
constexpr char kDrop = 1;
constexpr char kAnd = 2;

constexpr std::array<char, 128> ascii_norm_table() {
    std::array<char, 128> t{};
    for (int c = 0; c < 128; ++c) {
        if (c >= 'a' && c <= 'z') t[size_t(c)] = char(c);
        if (c >= 'A' && c <= 'Z') t[size_t(c)] = char(c + 32);
        if (c >= '0' && c <= '9') t[size_t(c)] = char(c);
    }
    t['$'] = 's';
    t['!'] = 'i';
    t['\''] = kDrop;
    t['&'] = kAnd;
    return t;
}
constexpr std::array<char, 128> kAsciiNorm = ascii_norm_table();

// Builds normalised text (lower-case a-z and 0-9 words, single spaces) into `out`.
class Normaliser {
public:
    explicit Normaliser(std::string& out) : out_(out), base_(out.size()) {}

    void take(char32_t c) {  // an ASCII character
        const char t = kAsciiNorm[c & 0x7f];
        if (t > kAnd) {
            emit(t);
        } else if (t == kAnd) {
            gap_ = true;
            emit('a');
            out_ += "nd";
            gap_ = true;
        } else if (t == kGap) {
            gap_ = true;
        }
    }
    void gap() { gap_ = true; }
    // A run of characters kept in their own form, as UTF-8.
    void put(const QByteArray& utf8) {
        if (utf8.isEmpty()) return;
        if (gap_ && out_.size() > base_) out_ += ' ';
        gap_ = false;
        out_.append(utf8.constData(), size_t(utf8.size()));
    }

private:
    void emit(char c) {
        if (gap_ && out_.size() > base_) out_ += ' ';
        gap_ = false;
        out_ += c;
    }

    std::string& out_;
    const size_t base_;
    bool gap_ = false;
};

// Appends the normalised words of `text` to `out`, character by character: what the tables
// give for the BMP, the character's own decomposition beyond it, and kept words in their own
// form.
void append_norm_scripts(QStringView text, std::string& out) {
    Normaliser n(out);
    std::u16string word;  // the kept characters of the word being read, decomposed and folded
    bool joined = false;  // the last character read was kept, with no break since
    std::u16string folded;
    std::string plain;
    const auto flush = [&] {
        if (word.empty()) return;
        const QString w = QString::fromUtf16(word.data(), qsizetype(word.size()));
        n.put(w.normalized(QString::NormalizationForm_C).toUtf8());
        word.clear();
    };
    const char16_t* d = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = d[i++];
        if (c < 0x80) {
            flush();
            n.take(c);
            joined = false;
            continue;
        }
        const bool lone = QChar::isSurrogate(c) &&
                          !(QChar::isHighSurrogate(c) && i < size && QChar::isLowSurrogate(d[i]));
        if (!lone && QChar::isHighSurrogate(c)) c = QChar::surrogateToUcs4(char16_t(c), d[i++]);
        bool own = false;
        bool joins = false;
        std::u16string_view form;
        std::string_view bytes;
        if (lone) {
            bytes = " ";
        } else if (c < 0x10000) {
            const NormBlock& b = norm_block(c >> 8);
            const unsigned low = c & 0xff;
            own = b.own[low];
            joins = b.joins[low];
            form = std::u16string_view(b.fold).substr(b.fold_start[low],
                                                      b.fold_start[low + 1] - b.fold_start[low]);
            bytes = std::string_view(b.bytes).substr(b.start[low], b.start[low + 1] - b.start[low]);
        } else {
            own = own_script(c);
            folded.clear();
            if (own || common_script(c)) joins = append_folded(c, folded) && !own;
            form = folded;
            plain.clear();
            append_decomposed(c, plain);
            bytes = plain;
        }
        if (!own && !(joined && joins)) {
            if (bytes.empty()) continue;  // a combining mark, dropped
            flush();
            for (const char b : bytes) n.take(char32_t(static_cast<unsigned char>(b)));
            joined = false;
            continue;
        }
        for (size_t k = 0; k < form.size(); ++k) {
            char32_t x = form[k];
            if (QChar::isHighSurrogate(x) && k + 1 < form.size() &&
                QChar::isLowSurrogate(form[k + 1])) {
                x = QChar::surrogateToUcs4(char16_t(x), form[++k]);
            }
            if (x < 0x80) {
                flush();
                n.take(x);
                joined = false;
            } else if (stays_in_word(x, joined)) {
                append_utf16(x, word);
                joined = true;
            } else if (QChar::combiningClass(x) == 0) {
                flush();
                n.gap();
                joined = false;
            }  // else a combining mark with no letter before it, dropped
        }
    }
    flush();
}

// Appends the normalised words of `text` to `out`.
void append_norm(QStringView text, std::string& out) {
    const char16_t* d = text.utf16();
    const qsizetype size = text.size();
    unsigned all = 0;
    for (qsizetype i = 0; i < size; ++i) all |= d[i];
    if (all < 0x80) {
        // ASCII only: straight into the buffer, at most four bytes (" and") per character.
        const size_t base = out.size();
        out.resize(base + 4 * size_t(size));
        char* const start = out.data() + base;
        char* o = start;
        bool gap = false;
        for (qsizetype i = 0; i < size; ++i) {
            const char t = kAsciiNorm[d[i]];
            if (t > kAnd) {
                if (gap && o != start) *o++ = ' ';
                gap = false;
                *o++ = t;
            } else if (t == kAnd) {
                if (o != start) *o++ = ' ';
                *o++ = 'a';
                *o++ = 'n';
                *o++ = 'd';
                gap = true;
            } else if (t == kGap) {
                gap = true;
            }
        }
        out.resize(size_t(o - out.data()));
        return;
    }
    const size_t base = out.size();
    if (!has_surrogate(d, size)) {
        Normaliser n(out);
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = d[i];
            if (c < 0x80) {
                n.take(c);
                continue;
            }
            const NormBlock& b = norm_block(c >> 8);
            const unsigned low = c & 0xff;
            if (b.own[low]) {  // a script of its own: the whole text goes the long way
                out.resize(base);
                append_norm_scripts(text, out);
                return;
            }
            for (unsigned j = b.start[low]; j < b.start[low + 1]; ++j) n.take(char32_t(b.bytes[j]));
        }
        return;
    }
    append_norm_scripts(text, out);
}

// Scratch buffers of the calling thread, reused so that keying a name allocates little.
struct Scratch {
    std::string normed;
    std::vector<std::string_view> words;
    std::string title;
    std::string key;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// Whether `is` holds for a word of the space-separated normalised text, asked word by word in
// order until it does.
template <class Test>
bool any_word(std::string_view normed, const Test& is) {
    while (!normed.empty()) {
        const size_t sp = normed.find(' ');
        if (is(normed.substr(0, sp))) return true;
        if (sp == std::string_view::npos) break;
        normed.remove_prefix(sp + 1);
    }
    return false;
}

// Appends the artist key of `artist` to `out` (which must not be a scratch buffer but `key`).
void append_artist_key(QStringView artist, std::string& out) {
    Scratch& sc = scratch();
    sc.normed.clear();
    append_norm(artist, sc.normed);
    sc.words.clear();
    any_word(sc.normed, [&](std::string_view w) {
        if (w != "the") sc.words.push_back(w);
        return false;
    });
    std::sort(sc.words.begin(), sc.words.end());
    size_t length = sc.words.empty() ? 0 : sc.words.size() - 1;
    for (const std::string_view w : sc.words) length += w.size();
    const size_t base = out.size();
    out.resize(base + length);
    char* o = out.data() + base;
    for (size_t i = 0; i < sc.words.size(); ++i) {
        if (i > 0) *o++ = ' ';
        for (const char c : sc.words[i]) *o++ = c;
    }
}

// True when the normalised text holds a word that some version-word alternative needs.
bool maybe_version_words(std::string_view normed) {
    static constexpr std::string_view kWords[] = {
        "karaoke", "instrumental", "version",  "vocal", "vocals", "lyric",    "lyrics",
        "hd",      "clean",        "explicit", "duet",  "edit",   "remaster", "remastered"};
    return any_word(normed, [](std::string_view w) {
        return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
    });
}

// True when a version-word match can begin at `i` of the normalised text: every alternative
// begins, at a word start, with one of these words or with four digits.
bool version_word_start(QStringView normed, qsizetype i) {
    if (i > 0 && normed[i - 1] != u' ') return false;
    qsizetype end = normed.indexOf(u' ', i);
    if (end < 0) end = normed.size();
    const QStringView w = normed.sliced(i, end - i);
    static constexpr std::string_view kFirst[] = {
        "karaoke", "instrumental", "version",  "vocal", "no",    "with",     "lyric",     "lyrics",
        "hd",      "clean",        "explicit", "duet",  "radio", "remaster", "remastered"};
    for (const std::string_view k : kFirst) {
        if (w == QLatin1StringView(k.data(), qsizetype(k.size()))) return true;
    }
    return w.size() == 4 &&
           std::all_of(w.begin(), w.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// True when `s` holds "ft", "feat" or "with" in any case, not right after an ASCII letter,
// digit or underscore: the featured-artist cut needs one of them at a word start. No character
// outside ASCII matches these letters caselessly, so an ASCII look suffices.
bool maybe_featuring(QStringView s) {
    const qsizetype n = s.size();
    auto at = [&](qsizetype i, char16_t lower) {
        return i < n && (s[i].unicode() | 0x20) == lower;
    };
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const char16_t c = s[i].unicode() | 0x20;
        if (i > 0 && s[i - 1].unicode() < 0x80 && is_word(s[i - 1].unicode())) continue;  // no \b
        if (c == u'f') {
            if (at(i + 1, u't') || (at(i + 1, u'e') && at(i + 2, u'a') && at(i + 3, u't')))
                return true;
        } else if (c == u'w') {
            if (at(i + 1, u'i') && at(i + 2, u't') && at(i + 3, u'h')) return true;
        }
    }
    return false;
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

QString norm(const QString& text) {
    std::string& out = scratch().key;
    out.clear();
    append_norm(text, out);
    return QString::fromUtf8(out);
}

namespace {

// The usual Latin spelling of the Latin letters that have no decomposition and so no ASCII form
// in keys; nullptr for any other character.
const char* latin_spelling(char16_t c) {
    switch (c) {
        case u'\u00d8':
        case u'\u00f8':
            return "o";  // Ø ø
        case u'\u00c6':
        case u'\u00e6':
            return "ae";  // Æ æ
        case u'\u0152':
        case u'\u0153':
            return "oe";  // Œ œ
        case u'\u00df':
        case u'\u1e9e':
            return "ss";  // ß ẞ
        case u'\u0141':
        case u'\u0142':
            return "l";  // Ł ł
        case u'\u0110':
        case u'\u0111':
            return "d";  // Đ đ
        case u'\u00d0':
        case u'\u00f0':
            return "d";  // Ð ð
        case u'\u00de':
        case u'\u00fe':
            return "th";  // Þ þ
        case u'\u0126':
        case u'\u0127':
            return "h";  // Ħ ħ
        case u'\u0166':
        case u'\u0167':
            return "t";  // Ŧ ŧ
        case u'\u0131':
            return "i";  // ı
        default:
            return nullptr;
    }
}

// `text` decomposed, with those letters in their Latin spelling ("Ø" "o", "Þ" "th"), into
// `out`; whether it held any. Keys take it only where they would otherwise be empty, so every
// key that has words keeps them as they always were.
bool spelled_latin(const QString& text, QString& out) {
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80; }))
        return false;
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    out.clear();
    out.reserve(decomposed.size() + 8);
    bool any = false;
    for (const QChar ch : decomposed) {
        if (const char* spelling = latin_spelling(ch.unicode())) {
            out += QLatin1String(spelling);
            any = true;
        } else {
            out += ch;
        }
    }
    return any;
}

// Appends the song key of `artist` and `title` to `key` (which must be the scratch `key`).
void append_song_key(const QString& artist, const QString& title, std::string& key) {
    const Patterns& p = patterns();
    Scratch& sc = scratch();

    // The main artist: the text before the first whole word feat, ft, featuring or with.
    const QString a = valid_utf16(artist);
    QStringView main_artist = a;
    if (maybe_featuring(a)) {
        const QRegularExpressionMatch m =
            p.featuring.match(a, 0, QRegularExpression::NormalMatch, kNoCheck);
        if (m.hasMatch()) main_artist = main_artist.first(m.capturedStart());
    }
    append_artist_key(main_artist, key);
    key += '|';

    // The title without bracketed parts and version words.
    const QString t = valid_utf16(title);
    std::string& normed = sc.title;
    normed.clear();
    QString unbracketed;
    Closers closers(t);
    if (const qsizetype first = first_bracket_pair(t);
        first >= 0 && replace_led(
                          t, first, u" ", false,
                          [&](qsizetype i) {
                              const bool pair = is_opener(t[i].unicode()) && closers.after(i) >= 0;
                              return pair ? &p.bracketed : nullptr;
                          },
                          unbracketed)) {
        append_norm(unbracketed, normed);
    } else {
        append_norm(t, normed);
    }
    QString stripped;
    const QString words = maybe_version_words(normed) ? QString::fromUtf8(normed) : QString();
    if (words.isNull() ||
        !replace_led(
            words, 0, u" ", false,
            [&](qsizetype i) { return version_word_start(words, i) ? &p.version_words : nullptr; },
            stripped)) {
        key += normed;
    } else {
        append_norm(stripped, key);  // plain words already: this only rejoins them
    }
}

}  // namespace

QString artist_key(const QString& artist) {
    std::string& key = scratch().key;
    key.clear();
    append_artist_key(artist, key);
    QString spelled;
    if (key.empty() && spelled_latin(artist, spelled)) append_artist_key(spelled, key);
    return QString::fromUtf8(key);
}

QString song_key(const QString& artist, const QString& title) {
    std::string& key = scratch().key;
    key.clear();
    append_song_key(artist, title, key);
    if (key.size() == 1) {  // "|": neither part has a word
        QString spelled_artist;
        QString spelled_title;
        const bool a = spelled_latin(artist, spelled_artist);
        const bool t = spelled_latin(title, spelled_title);
        if (a || t) {
            key.clear();
            append_song_key(a ? spelled_artist : artist, t ? spelled_title : title, key);
        }
    }
    return QString::fromUtf8(key);
}

QString unflip(const QString& artist) {
    const Patterns& p = patterns();
    const QString valid = valid_utf16(artist);
    const QString a = trim_space(valid).toString();

    const QRegularExpressionMatch the =
        maybe_article_last(a) ? p.the_last.match(a, 0, QRegularExpression::NormalMatch, kNoCheck)
                              : QRegularExpressionMatch();
    if (the.hasMatch()) {
        const QString article = the.captured(2);
        return article.first(1).toUpper() + article.sliced(1).toLower() + u' ' +
               trim_space(the.capturedView(1)).toString();
    }
    // "Last, First" needs exactly one comma and no '&', '+' or '/'.
    if (a.count(u',') != 1 || a.contains(u'&') || a.contains(u'+') || a.contains(u'/'))
        return artist;
    const QRegularExpressionMatch m =
        p.last_first.match(a, 0, QRegularExpression::NormalMatch, kNoCheck);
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
