#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include "core/library/names.h"

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

using Pair = std::pair<const char*, const char*>;

// Song keys are written into files by other parts of the program and compared across
// versions: every row is exact, byte for byte.
TEST(KeysNorm, LowerCaseAsciiWordsWithSingleSpaces) {
    const Pair rows[] = {
        {"Caf\xc3\xa9 D\xc3\xa9j\xc3\xa0 Vu!", "cafe deja vui"},
        {"Ca$h & Carry", "cash and carry"},
        {"Don't Stop", "dont stop"},
        {"Don\xe2\x80\x99t Stop", "don t stop"},  // only the ASCII apostrophe joins
        {"Bl\xc3\xa5"
         "b\xc3\xa6r",
         "blab r"},
        {"\xef\xbc\xb4\xef\xbd\x85\xef\xbd\x93\xef\xbd\x94\xef\xbc\x86\xef\xbc\xaf\xef\xbd\x8b",
         "test and ok"},
        {"\xc2\xbd", "1 2"},
        {"Hey Yo!", "hey yoi"},
        {"$100 Bill", "s100 bill"},
        {"Rock'n'Roll", "rocknroll"},
        {"Rock\xe2\x80\x99n\xe2\x80\x99Roll", "rock n roll"},
        {"Stra\xc3\x9f"
         "e",
         "stra e"},
        {"\xc3\x98resund", "resund"},
        {"  ", ""},
        {"", ""},
        {"\xef\xac\x81re", "fire"},     // ligature
        {"x\xc2\xb2", "x2"},            // superscript
        {"e\xcc\x81t\xc3\xa9", "ete"},  // a combining mark is dropped, not a break
        {"\xe6\x97\xa5\xe6\x9c\xac Song", "\xe6\x97\xa5\xe6\x9c\xac song"},  // other scripts
        {"\xe2\x84\xaa"
         "elvin \xc4\xb0stanbul",
         "kelvin istanbul"},
        {"\xf0\x9d\x90\x80"
         "BC \xf0\x9f\x98\x80 x",
         "abc x"},  // outside the BMP
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(names::norm(u(in)), u(out)) << in;
    EXPECT_EQ(names::norm(QString()), QStringLiteral(""));
}

// Normalising looks characters up in tables built from the platform's decomposition: every
// character must give what decomposing the whole text gives (a character outside the BMP next
// to it makes the whole text go through the platform's decomposition).
TEST(KeysNorm, EveryCharacterMatchesWholeTextDecomposition) {
    const QString far = QString::fromUcs4(U"\U0001F600", 1);
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) continue;
        const QString ch = QString::fromUcs4(&c, 1);
        const QString text = QStringLiteral("a") + ch + QStringLiteral("b");
        ASSERT_EQ(names::norm(text), names::norm(text + far)) << "U+" << std::hex << unsigned(c);
    }
}

TEST(KeysArtistKey, SameKeyHoweverTheArtistIsWritten) {
    const Pair rows[] = {
        {"Quennel, Marlo", "marlo quennel"},
        {"Marlo Quennel", "marlo quennel"},
        {"Marlo , Quennel", "marlo quennel"},
        {"The Paper Comets", "comets paper"},
        {"Paper Comets, The", "comets paper"},
        {"Dax Ferrow & Ilse Quennel", "and dax ferrow ilse quennel"},
        {"Ilse Quennel and Dax Ferrow", "and dax ferrow ilse quennel"},
        {"2 Bright Lamps", "2 bright lamps"},
        {"The The", ""},
        {"Lamps of the Night", "lamps night of"},  // every "the", not only a leading one
        {"Marlo Marlo Quennel", "marlo marlo quennel"},
        {"ab a abc 10 9", "10 9 a ab abc"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(names::artist_key(u(in)), u(out)) << in;
}

TEST(KeysSongKey, SameSongHoweverTheNameIsWritten) {
    struct Row {
        const char* artist;
        const char* title;
        const char* key;
    };
    const Row rows[] = {
        {"Marlo Quennel feat. Dax Ferrow", "Glass Harbour (Karaoke Version) [HD]",
         "marlo quennel|glass harbour"},
        {"Quennel, Marlo ft Dax Ferrow", "Glass Harbour - Radio Edit",
         "marlo quennel|glass harbour"},
        {"Marlo Quennel", "Glass Harbour 2011 Remaster", "marlo quennel|glass harbour"},
        {"Marlo Quennel", "Glass Harbour 2011 Remastered", "marlo quennel|glass harbour 2011"},
        {"The Paper Comets", "The Long Road (Live)", "comets paper|the long road"},
        {"Paper Comets, The", "Long Road", "comets paper|long road"},
        {"With Ilse Ferrow", "Tin Roof", "|tin roof"},
        {"Marlo Quennel w/ Dax", "Glass Harbour", "dax marlo quennel w|glass harbour"},
        // The featured-artist cut: whole words only, and never vs, x, &, and, +.
        {"Ft. Dax", "x", "|x"},
        {"Lanterns FEATURING Dax", "x", "lanterns|x"},
        {"Talking With Lanterns", "x", "talking|x"},
        {"Loft Lamps", "x", "lamps loft|x"},
        {"Dax vs Ilse x Marlo & Ann + Bo", "x", "and ann bo dax ilse marlo vs x|x"},
        // Version words go only as whole words of their own.
        {"", "Vocal", "|"},
        {"", "Lyric Hd", "|"},
        {"", "No Vocals", "|"},
        {"", "with vocal", "|"},
        {"", "Vocals", "|vocals"},
        {"", "Versions", "|versions"},
        {"", "Songkaraoke", "|songkaraoke"},
        {"", "Hey Karaoke Version 2020 remaster Duet Clean Explicit", "|hey"},
        {"", "Glass Harbour feat. Ilse", "|glass harbour feat ilse"},
        // Only ASCII parentheses and square brackets, in any pairing, up to the first closing.
        {"", "Glass Harbour {Live}", "|glass harbour live"},
        {"", "Glass Harbour\xef\xbc\x88Live\xef\xbc\x89", "|glass harbour live"},
        {"", "Song [mixed)", "|song"},
        {"", "((a)b)", "|b"},
        {"", "a (b", "|a b"},
        {"", "a ) b", "|a b"},
        {"", "", "|"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(names::song_key(u(row.artist), u(row.title)), u(row.key))
            << row.artist << " / " << row.title;
    }
    EXPECT_EQ(names::song_key(QString(), QString()), u("|"));
}

// The featured-artist cut is skipped for artists without the letters "ft", "feat" or "with";
// that is only sound while no character outside ASCII matches those letters caselessly.
TEST(KeysSongKey, NoCharacterOutsideAsciiMatchesTheFeaturingLetters) {
    const QRegularExpression letters(
        QStringLiteral("^[feathwi]$"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) continue;
        EXPECT_FALSE(letters.match(QString::fromUcs4(&c, 1)).hasMatch())
            << "U+" << std::hex << unsigned(c);
    }
}

TEST(KeysUnflip, PutsInvertedArtistsInReadingOrder) {
    const Pair rows[] = {
        {"Quennel, Marlo", "Marlo Quennel"},
        {"  Quennel,Marlo ", "Marlo Quennel"},
        {"Paper Comets, The", "The Paper Comets"},
        {"paper comets , THE", "The paper comets"},
        {"x , a", "A x"},
        {"Quennel , Marlo", "Quennel Marlo"},  // a space before the comma: a stray separator
        {"Brass Band , Ferrow", "Brass Band Ferrow"},
        {"Van Ferrow, Ilse", "Ilse Van Ferrow"},
        {"Moths & Lamps, The", "The Moths & Lamps"},
        {"Zo\xc3\xab, Ann", "Ann Zo\xc3\xab"},
        // Unchanged: a two-word first part, three-word last part, a group word, a digit, two
        // commas, '&', nothing after the comma.
        {"De La Ferrow, Ilse", "De La Ferrow, Ilse"},
        {"Quennel, Marlo Ann", "Quennel, Marlo Ann"},
        {"Ferrow, Dax & Ilse", "Ferrow, Dax & Ilse"},
        {"Brass Band, Ferrow", "Brass Band, Ferrow"},
        {"Quennel, Marlo 2", "Quennel, Marlo 2"},
        {"Quennel, Marlo, Ferrow", "Quennel, Marlo, Ferrow"},
        {"Comets, X", "Comets, X"},
        {"Quennel,", "Quennel,"},
        {", the", ", the"},
        {"  ", "  "},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(names::unflip(u(in)), u(out)) << in;
    EXPECT_TRUE(names::unflip(QString()).isNull());
}

}  // namespace

namespace {

struct KeyRow {
    const char* artist;
    const char* title;
    const char* artist_key;
    const char* song_key;
};

// What normalising gives for text of the Latin, Common and Inherited scripts, written plainly:
// decompose, drop combining marks, lower-case, "$" "!" "&" and the ASCII apostrophe, and every
// other character that is not an ASCII letter or digit breaks words.
QString plain_latin_norm(const QString& text) {
    const QString d = text.normalized(QString::NormalizationForm_KD);
    const QList<uint> points = d.toUcs4();
    QString out;
    bool gap = false;
    auto emit = [&](char c) {
        if (gap && !out.isEmpty()) out += QLatin1Char(' ');
        gap = false;
        out += QLatin1Char(c);
    };
    for (char32_t c : points) {
        if (c >= 0x80) {
            if (QChar::combiningClass(c) != 0) continue;
            c = QChar::toLower(c);
        }
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c == '$') c = 's';
        if (c == '!') c = 'i';
        if (c == '\'') continue;
        if (c == '&') {
            gap = true;
            emit('a');
            out += QStringLiteral("nd");
            gap = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            emit(char(c));
        } else {
            gap = true;
        }
    }
    return out;
}

// Every character of the Latin, Common and Inherited scripts, alone, between letters and next
// to a character outside the BMP, normalises as it always has.
TEST(KeysLatin, EveryLatinCommonAndInheritedCharacterNormalisesAsBefore) {
    const QString far = QString::fromUcs4(U"\U0001F600", 1);
    for (char32_t c = 0x80; c < 0x30000; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) continue;
        const QChar::Script script = QChar::script(c);
        if (script != QChar::Script_Latin && script != QChar::Script_Common &&
            script != QChar::Script_Inherited && script != QChar::Script_Unknown)
            continue;
        const QString ch = QString::fromUcs4(&c, 1);
        for (const QString& text : {ch, QStringLiteral("Ab") + ch + QStringLiteral("c"),
                                    ch + QStringLiteral("x") + ch + far}) {
            ASSERT_EQ(names::norm(text), plain_latin_norm(text)) << "U+" << std::hex << unsigned(c);
        }
    }
}

// Keys of names in Latin script as the program has always made them. They are stored in lists
// and compared with keys made by earlier versions, so none of them may change by a byte.
TEST(KeysLatin, KeysOfLatinNamesNeverChange) {
    const KeyRow rows[] = {
        {"Beyonc\xc3\xa9", "D\xc3\xa9j\xc3\xa0 Vu", "beyonce", "beyonce|deja vu"},
        {"Mot\xc3\xb6rhead", "Ace of Spades (Live)", "motorhead", "motorhead|ace of spades"},
        {"Sigur R\xc3\xb3s", "Hopp\xc3\xadpolla", "ros sigur", "ros sigur|hoppipolla"},
        {"\xc3\x98resund Band",
         "Stra\xc3\x9f"
         "e",
         "band resund", "band resund|stra e"},
        {"Bj\xc3\xb6rk", "J\xc3\xb3ga", "bjork", "bjork|joga"},
        {"\xc3\x86gir & \xc3\x90\xc3\xb3ra",
         "\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         "and gir ora", "and gir ora|odz"},
        {"The Beatles", "Let It Be", "beatles", "beatles|let it be"},
        {"Beatles, The", "The Long and Winding Road", "beatles",
         "beatles|the long and winding road"},
        {"Guns N' Roses", "Sweet Child O' Mine", "guns n roses", "guns n roses|sweet child o mine"},
        {"Ke$ha", "TiK ToK!", "kesha", "kesha|tik toki"},
        {"AC/DC", "T.N.T.", "ac dc", "ac dc|t n t"},
        {"Blink-182", "All the Small Things [HD] (Karaoke Version)", "182 blink",
         "182 blink|all the small things"},
        {"Prince", "1999 (2019 Remaster)", "prince", "prince|1999"},
        {"\xef\xac\x81ve \xef\xac\x82ies", "\xc5\x93uvre \xc3\xa6on", "five flies",
         "five flies|uvre on"},
        {"\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa2\xef\xbc\xa1", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93",
         "abba", "abba|123"},
        {"\xe2\x84\x96 1 \xc2\xb2 \xc2\xbd", "x\xe2\x81\xb4 \xe2\x91\xa0", "1 1 2 2 no",
         "1 1 2 2 no|x4 1"},
        {"Ca\xc3\xb1"
         "a & O\xe2\x80\x99"
         "Brien",
         "Se\xc3\xb1or \xe2\x80\x93 \xc2\xbfQu\xc3\xa9?", "and brien cana o",
         "and brien cana o|senor que"},
        {"\xc2\xb5-Ziq", "\xc2\xb5 \xc3\x85ngstr\xc3\xb6m \xe2\x84\xab", "ziq", "ziq|angstrom a"},
        {"Don\xca\xbct Stop", "Don\xe2\x80\x98t \xc2\xabGo\xc2\xbb", "don stop t",
         "don stop t|don t go"},
        {"I\xcc\x87stanbul Feat. Dax", "\xc4\xb0stanbul \xc4\xb1\xc5\x9f\xc4\xb1k",
         "dax feat istanbul", "istanbul|istanbul s k"},
        {"\xe2\x99\xa5 Love \xe2\x98\x85", "\xf0\x9f\x98\x80 Smile \xf0\x9d\x90\x80", "love",
         "love|smile a"},
        {"  ", "---", "", "|"},
    };
    for (const KeyRow& r : rows) {
        EXPECT_EQ(names::artist_key(u(r.artist)), u(r.artist_key)) << r.artist;
        EXPECT_EQ(names::song_key(u(r.artist), u(r.title)), u(r.song_key))
            << r.artist << " / " << r.title;
    }
}

// Letters and digits of scripts without an ASCII form keep their own form, case-folded and
// composed, so names in those scripts have words and keys of their own.
TEST(KeysScripts, LettersOfOtherScriptsMakeWordsOfTheirOwn) {
    const Pair rows[] = {
        {"Анна", "анна"},
        {"АННА Борисовна", "анна борисовна"},
        {"Ёлка", "ёлка"},           // marks stay: ё is not е
        {"\xd0\xb8\xcc\x86", "й"},  // и and a combining breve: one letter
        {"ΆΝΝΑ", "άννα"},
        {"ΟΔΟΣ οδός", "οδοσ οδόσ"},  // final sigma folds
        {"カラオケ", "カラオケ"},
        {"ｶﾗｵｹ ｶﾞ", "カラオケ ガ"},               // half width
        {"ケーキ", "ケーキ"},                     // the length mark belongs to its word
        {"ザ・ブルーハーツ", "ザ ブルーハーツ"},  // the middle dot breaks words
        {"안녕 하세요", "안녕 하세요"},
        {"فيروز", "فيروز"},
        {"أم كلثوم ١٩٧٠", "أم كلثوم ١٩٧٠"},  // digits
        {"Анна & Boris!", "анна and borisi"},
        {"Kino-Кино", "kino кино"},
        {"Кино2 2Кино", "кино2 2кино"},
        {"Σµ", "σμ"},  // the micro sign after a Greek letter is a mu
        {"µ Σ", "σ"},  // but not on its own
        {"日本😀語 𠮷野家", "日本 語 𠮷野家"},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(names::norm(u(in)), u(out)) << in;
        EXPECT_EQ(names::norm(names::norm(u(in))), u(out)) << in;  // normalised text stays so
    }

    const KeyRow keys[] = {
        {"Алла Пугачёва", "x", "алла пугачёва", "алла пугачёва|x"},
        {"Пугачёва, Алла", "x", "алла пугачёва", "алла пугачёва|x"},
        {"The Битлз feat. Ann", "Песня", "ann feat битлз", "битлз|песня"},
        {"Кино", "Группа крови (Karaoke) Karaoke Version", "кино", "кино|группа крови"},
        {"少女時代", "Gee [HD] HD", "少女時代", "少女時代|gee"},
        {"BTS", "봄날 2017 Remaster", "bts", "bts|봄날"},
        {"فيروز", "نسم علينا الهوى", "فيروز", "فيروز|نسم علينا الهوى"},
        {"Υπερίων", "Ωδή karaoke", "υπερίων", "υπερίων|ωδή"},
    };
    for (const KeyRow& r : keys) {
        EXPECT_EQ(names::artist_key(u(r.artist)), u(r.artist_key)) << r.artist;
        EXPECT_EQ(names::song_key(u(r.artist), u(r.title)), u(r.song_key))
            << r.artist << " / " << r.title;
    }
    // Two songs in one script are two songs.
    EXPECT_NE(names::song_key(u("Анна"), u("Песня")), names::song_key(u("Борис"), u("Звезда")));
}

}  // namespace
namespace {

// Latin letters that have no decomposition (Ø, Æ, Œ, ß, Ł, Đ, Þ) break words like any other
// character. A name made only of them would have no key, and every such name would be one
// song: there they take their usual Latin spelling. Every key that is not empty keeps what it
// was, byte for byte.
TEST(KeysEmpty, LettersWithoutADecompositionSpellTheirLatinWayWhereTheKeyWouldBeEmpty) {
    const KeyRow spelled[] = {
        {"Ø", "Ø", "o", "o|o"},
        {"Æ", "Æ", "ae", "ae|ae"},
        {"ø", "ø", "o", "o|o"},
        {"Œ", "œ", "oe", "oe|oe"},
        {"ß", "ẞ", "ss", "ss|ss"},
        {"Ł", "ł", "l", "l|l"},
        {"Đ", "đ", "d", "d|d"},
        {"Þ", "þ", "th", "th|th"},
        {"Ð", "Ǿ", "d", "d|o"},
        {"Æ Ø", "Ø-Æ?", "ae o", "ae o|o ae"},
        {"", "Ø", "", "|o"},
        {"Ø", "", "o", "o|"},
        {"The Ø", "Ø (Karaoke Version)", "o", "o|o"},
    };
    QSet<QString> keys;
    for (const KeyRow& r : spelled) {
        EXPECT_EQ(names::artist_key(u(r.artist)), u(r.artist_key)) << r.artist;
        EXPECT_EQ(names::song_key(u(r.artist), u(r.title)), u(r.song_key))
            << r.artist << " / " << r.title;
        keys.insert(names::song_key(u(r.artist), u(r.title)));
    }
    EXPECT_EQ(keys.size(), std::size(spelled) - 2);  // "Ø" and "ø" are one song, as are the "o|o"
    EXPECT_NE(names::song_key(u("Ø"), u("Ø")), names::song_key(u("Æ"), u("Æ")));

    // Keys that are not empty stay as they were.
    const KeyRow kept[] = {
        {"Ø", "Song", "o", "|song"},
        {"Lunar Voyagers", "Ø", "lunar voyagers", "lunar voyagers|"},
        {"\xc3\x98resund",
         "Stra\xc3\x9f"
         "e",
         "resund", "resund|stra e"},
        {"\xc3\x86gir & \xc3\x90\xc3\xb3ra",
         "\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         "and gir ora", "and gir ora|odz"},
        {"Ø & Æ", "Œ", "and", "and|"},
        {"Bj\xc3\xb8rn", "S\xc3\xb8n", "bj rn", "bj rn|s n"},
        {"  ", "---", "", "|"},
        {"", "Karaoke Version", "", "|"},
    };
    for (const KeyRow& r : kept) {
        EXPECT_EQ(names::artist_key(u(r.artist)), u(r.artist_key)) << r.artist;
        EXPECT_EQ(names::song_key(u(r.artist), u(r.title)), u(r.song_key))
            << r.artist << " / " << r.title;
    }
    EXPECT_EQ(names::norm(u("Ø")), QString());  // normalised text itself is unchanged
}

// Normalised text and artist keys are what they give when made again from themselves: a
// character whose folded form would not survive a second reading (the Arabic medial vowel
// forms made of a tatweel and a mark, ℏ and ℇ after a letter of another script) is read as
// that second reading reads it.
TEST(KeysNorm, NormalisingNormalisedTextChangesNothing) {
    const Pair rows[] = {
        {"\xef\xb9\xb9", ""},                                  // U+FE79 alone
        {"\xd8\xa8\xef\xb9\xb9", "\xd8\xa8\xd9\x80\xd9\x8f"},  // after a letter: kept
        {"\xef\xb9\xb9\xd8\xa8", "\xd8\xa8"},                  // before one
        {"\xce\xa3\xe2\x84\x8f", "\xcf\x83"},                  // Σℏ
        {"\xe3\x82\xab\xe2\x84\x87x", "\xe3\x82\xab x"},       // カℇx
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(names::norm(u(in)), u(out)) << in;
    // Alone, after a letter of another script and before one.
    const QString contexts[] = {QStringLiteral("%1"), QStringLiteral("\u03a3%1x"),
                                QStringLiteral("%1\u0628")};
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) continue;
        const QString ch = QString::fromUcs4(&c, 1);
        for (const QString& context : contexts) {
            const QString text = context.arg(ch);
            const QString n = names::norm(text);
            ASSERT_EQ(names::norm(n), n)
                << "U+" << std::hex << unsigned(c) << " in " << context.toStdString();
            const QString a = names::artist_key(text);
            ASSERT_EQ(names::artist_key(a), a)
                << "U+" << std::hex << unsigned(c) << " in " << context.toStdString();
        }
    }
}

}  // namespace
