/*
 * Checks the text helpers against slower, independent references: UTF-32 strings for the ordering
 * and QString::toUtf8 for the encoder. Hashes have no expected values; they only have to agree for
 * equal texts and differ among the chosen samples.
 */
#include "core/base/text.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Code-point order of every pair, as UTF-32 compares them, with and without ASCII lower-casing.
TEST(Text, CompareFollowsCodePointsAndLowersOnlyAscii) {
    // Letters outside the BMP are stored as surrogates, D800 to DFFF. Comparing plain UTF-16 units
    // would sort them below U+E000 to U+FFFF, though their code points are higher, so the list
    // holds letters from both groups, alone and after a shared "a".
    const std::vector<QString> texts = {s(""),
                                        s("a"),
                                        s("A"),
                                        s("ab"),
                                        s("aB"),
                                        s("b"),
                                        s("Z"),
                                        s("z"),
                                        s("\xC3\x89"),  // É
                                        s("\xC3\xA9"),
                                        s("\xEF\xBC\xA1"),      // é, fullwidth A
                                        s("\xF0\x9D\x84\x9E"),  // outside the BMP
                                        s("\xEE\x80\x80"),
                                        s("\xEF\xBF\xBD"),
                                        s("a\xF0\x9D\x84\x9E"),
                                        s("a\xEF\xBF\xBD")};
    auto lower_ascii = [](const QString& t) {
        std::u32string out;
        for (const char32_t c : t.toStdU32String())
            out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        return out;
    };
    // Reduces the reference result to -1, 0 or 1. text::compare is not reduced, so it must return
    // exactly these values.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    // Each pair is tried in both orders and each text against itself, which covers opposite signs
    // and equality.
    for (const QString& a : texts) {
        for (const QString& b : texts) {
            const std::u32string x = a.toStdU32String(), y = b.toStdU32String();
            EXPECT_EQ(text::compare(a, b), sign(x.compare(y)))
                << a.toStdString() << " " << b.toStdString();
            EXPECT_EQ(text::compare(a, b, true), sign(lower_ascii(a).compare(lower_ascii(b))))
                << a.toStdString() << " " << b.toStdString();
        }
    }
}

TEST(Text, AsciiLowerAndHash) {
    EXPECT_EQ(text::ascii_lower(u'A'), u'a');
    EXPECT_EQ(text::ascii_lower(u'Z'), u'z');
    EXPECT_EQ(text::ascii_lower(u'a'), u'a');
    // "@" and "[" are the direct neighbours of "A" and "Z", so a range that is off by one shows up
    // here.
    EXPECT_EQ(text::ascii_lower(u'@'), u'@');
    EXPECT_EQ(text::ascii_lower(u'['), u'[');
    EXPECT_EQ(text::ascii_lower(u'\u00C9'), u'\u00C9');  // only ASCII is lowered

    // Equal texts hash alike wherever they are stored; texts differing in any unit or in
    // length (also by a trailing zero unit) hash apart.
    const QString long_text = s("D:\\Karaoke\\Band A - Song B.mp3");
    // The second copy lives in another buffer. That temporary lasts until the end of the
    // statement, so the view into it stays valid for the call.
    EXPECT_EQ(text::hash(long_text), text::hash(QStringView(long_text.toStdU16String())));
    std::vector<std::uint64_t> hashes;
    for (qsizetype n = 0; n <= long_text.size(); ++n)
        hashes.push_back(text::hash(long_text.first(n)));
    hashes.push_back(text::hash(s("D:\\karaoke\\Band A - Song B.mp3")));
    // Three and four zero units differ in length alone, so the length has to affect the hash.
    hashes.push_back(text::hash(QString(3, QChar(0))));
    hashes.push_back(text::hash(QString(4, QChar(0))));
    // Sorting brings equal hashes together, so looking at neighbours is enough to find a duplicate
    // among all of them.
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
}

// UTF-8 as QString::toUtf8 writes it, with the other letters and unpaired surrogates at every
// place around the eight-unit steps of plain ASCII.
TEST(Text, PutUtf8WritesWhatToUtf8Writes) {
    const std::vector<QString> odd = {
        QStringLiteral("é"),    QStringLiteral("中"), QStringLiteral("𝄞"), QString(QChar(0xd800)),
        QString(QChar(0xdc00)), QString(QChar(0x7f)), QString(QChar(0x80))};
    std::vector<char> buffer;
    // Up to 20 letters gives two full steps of eight and a remainder, with the odd letter placed
    // before, inside and after each.
    for (int length = 0; length <= 20; ++length) {
        for (int at = 0; at <= length; ++at) {
            for (const QString& letter : odd) {
                QString text(length, QLatin1Char('a'));
                // Running letters instead of one repeated letter, so that bytes written in the
                // wrong place show.
                for (int i = 0; i < length; ++i) text[i] = QChar(u'a' + i % 26);
                text.insert(at, letter);
                // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four
                // for its two units. put_utf8 gets no buffer size, so the caller must provide the
                // room.
                buffer.assign(std::size_t(3 * text.size() + 1), '\0');
                const char* end = text::put_utf8(buffer.data(), text);
                // The returned pointer is just past the last byte written, and the length comes
                // from it.
                EXPECT_EQ(QByteArray(buffer.data(), end - buffer.data()), text.toUtf8())
                    << length << " " << at;
            }
        }
    }
}

}  // namespace
