// The small text rules of the search: initials, letters in order, one typo, the letter mask,
// the query's search form and its cutting into units.

#include <QSet>
#include <QStringList>

#include <algorithm>

#include "core/library/names.h"
#include "core/library/search.h"
#include "core/library/search/parts.h"

namespace search {

// A text of fewer than two words has no initials; "sweet child o mine" gives "scom".
QString initials(const QString& text) {
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2) return {};
    QString out;
    out.reserve(words.size());
    for (const QString& w : words) out += w.front();
    return out;
}

bool subseq(std::u16string_view s, std::u16string_view word) {
    const size_t ls = s.size(), lw = word.size();
    // The first letters must agree, and the short form needs at least 40 percent of the word's
    // length: four letters for a word of ten.
    if (ls < 2 || ls >= lw || s[0] != word[0] || 10 * ls < 4 * lw) return false;
    size_t i = 0;
    for (size_t j = 0; j < lw && i < ls; ++j)
        if (word[j] == s[i]) ++i;
    return i == ls;
}

// Letters take bits 0 to 25 and digits 26 to 35; every other character shares bits 36 to 63 by its
// remainder. Different characters can therefore meet on one bit: a missing bit proves absence, a
// set one there does not prove presence.
std::uint64_t letter_mask(std::u16string_view text) {
    std::uint64_t mask = 0;
    for (const char16_t c : text) {
        unsigned bit;
        if (c >= u'a' && c <= u'z')
            bit = c - u'a';
        else if (c >= u'0' && c <= u'9')
            bit = 26 + (c - u'0');
        else
            bit = 36 + c % 28;
        mask |= std::uint64_t{1} << bit;
    }
    return mask;
}

// Equal texts give false, as do texts whose shorter side has under four characters.
bool one_typo(std::u16string_view a, std::u16string_view b) {
    if (a.size() > b.size()) std::swap(a, b);  // a is the shorter (or equal)
    const size_t la = a.size(), lb = b.size();
    if (lb - la > 1 || la < 4) return false;
    if (la == lb) {
        size_t first = la, diffs = 0;
        for (size_t i = 0; i < la; ++i) {
            if (a[i] == b[i]) continue;
            if (++diffs > 2) return false;
            if (first == la) first = i;
        }
        if (diffs == 1) return true;
        // Two differences count as one typo only when they are swapped neighbours: "micheal" and
        // "michael" differ at 4 and 5, crosswise.
        return diffs == 2 && first + 1 < la && a[first + 1] != b[first + 1] &&
               a[first] == b[first + 1] && a[first + 1] == b[first];
    }
    // One character more in b: skip the first difference in b, the rest must be equal.
    size_t i = 0;
    while (i < la && a[i] == b[i]) ++i;
    // For "jackon" and "jackson" the loop stops at 4, and "on" equals "on". If the extra character
    // is the last one, both rests are empty.
    return a.substr(i) == b.substr(i + 1);
}

QString query_form(const QString& query) {
    QString text = query;
    if (text.size() > MAX_QUERY_CHARS) {
        qsizetype cut = MAX_QUERY_CHARS;
        if (text[cut - 1].isHighSurrogate()) --cut;  // never split a character in two
        text.truncate(cut);
    }
    QString q = names::norm(text);
    qsizetype spaces = 0;
    for (qsizetype i = 0; i < q.size(); ++i) {
        if (q[i] == QLatin1Char(' ') && ++spaces == MAX_QUERY_WORDS) {
            q.truncate(i);
            break;
        }
    }
    return q;
}

QString pick_key(const QString& query, const QString& song_key) {
    return query_form(query) + QLatin1Char('|') + song_key;
}

const QSet<QString>& OPTIONAL() {
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* w : search_words::OPTIONAL) set.insert(names::norm(QString::fromUtf8(w)));
        return set;
    }();
    return words;
}

// Cuts greedily from the left, the longest known phrase first, so each word lands in exactly one
// unit. What was typed is always the first alternative.
std::vector<Unit> units(const QString& q, const search_words::Vocabulary& vocabulary) {
    std::vector<Unit> out;
    const QStringList words = q.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QSet<QString>& fillers = OPTIONAL();
    const int longest = std::max(1, vocabulary.MAX_PHRASE);
    qsizetype i = 0;
    while (i < words.size()) {
        const qsizetype left = words.size() - i;
        qsizetype n = std::min<qsizetype>(longest, left);
        QString phrase;
        const QStringList* alts = nullptr;
        for (; n >= 1; --n) {
            phrase = words.mid(i, n).join(QLatin1Char(' '));
            auto it = vocabulary.ALTS.constFind(phrase);
            if (it != vocabulary.ALTS.cend()) {
                alts = &it.value();
                break;
            }
            // Leaves n at 1 when nothing matched. Counting down to 0 would make an empty unit and
            // i would never advance.
            if (n == 1) break;
        }
        Unit unit;
        const QStringList typed = words.mid(i, n);
        unit.alternatives.push_back(typed);
        if (alts)
            for (const QString& alt : *alts)
                unit.alternatives.push_back(alt.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        // Single words also try the other ending: "livin" adds "living" and "living" adds "livin".
        // The length limits keep "bring" from becoming "brin".
        if (n == 1) {
            const QString& t = typed.front();
            if (t.size() > 4 && t.endsWith(QLatin1String("in")))
                unit.alternatives.push_back(QStringList{t + QLatin1Char('g')});
            else if (t.size() > 5 && t.endsWith(QLatin1String("ing")))
                unit.alternatives.push_back(QStringList{t.chopped(1)});
        }
        // One word outside the fillers makes the whole unit required.
        unit.optional = std::all_of(typed.begin(), typed.end(),
                                    [&](const QString& w) { return fillers.contains(w); });
        out.push_back(std::move(unit));
        i += n;
    }
    return out;
}

}  // namespace search
