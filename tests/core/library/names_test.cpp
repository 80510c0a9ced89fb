#include "core/library/names.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <ctime>

#include <thread>
#include <vector>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

struct Row {
    const char* name;
    const char* artist;
    const char* title;
    const char* discid;
    const char* brand;
};

void expect_parsed(const QString& name, const Row& row) {
    const names::Parsed p = names::parse(name);
    EXPECT_EQ(p.artist, u(row.artist)) << name.toStdString();
    EXPECT_EQ(p.title, u(row.title)) << name.toStdString();
    EXPECT_EQ(p.discid, u(row.discid)) << name.toStdString();
    EXPECT_EQ(p.brand, u(row.brand)) << name.toStdString();
}

// The reader's results are stored in the library, so every row here is exact, quirks included
// (a letter-and-digit word in front of two pieces becomes a disc id).
const Row kReadings[] = {
    {"Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard", "", ""},
    {"Copper Wrens \xe2\x80\x93 Glass Orchard", "Copper Wrens", "Glass Orchard", "", ""},
    {"Copper Wrens - Glass Orchard - Acoustic", "Copper Wrens", "Glass Orchard - Acoustic", "", ""},
    {"Glass Orchard", "", "Glass Orchard", "", ""},
    {"Copper Wrens-Glass Orchard", "", "Copper Wrens-Glass Orchard", "", ""},
    {"SC8123-05 - Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard", "SC8123-05",
     "Sound Choice"},
    {"sc 8123 05 Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard", "SC812305",
     "Sound Choice"},
    {"SC_8123_05 - Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard", "SC812305",
     "Sound Choice"},
    {"ZPA044-12 - Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard", "ZPA044-12",
     "Zoom"},
    {"QX42 - Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard", "QX42", ""},
    {"SF123 - Glass Orchard", "", "Glass Orchard", "SF123", "Sunfly"},
    {"Moss 77 - Glass Orchard", "Moss 77", "Glass Orchard", "", ""},
    {"Moss 77 - Glass Orchard - Live", "Glass Orchard", "Live", "MOSS77", ""},
    {"SC8123-05 Copper Wrens", "", "SC8123-05 Copper Wrens", "", ""},
    {"0123-05 - Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard", "0123-05", ""},
    {"0123-05 Copper Wrens - Glass Orchard", "0123-05 Copper Wrens", "Glass Orchard", "", ""},
    {"Copper Wrens - Glass Orchard [ZM]", "Copper Wrens", "Glass Orchard", "", "Zoom"},
    {"Copper Wrens - Glass Orchard (Party Tyme)", "Copper Wrens", "Glass Orchard", "",
     "Party Tyme"},
    {"Copper Wrens - Glass Orchard(DK)", "Copper Wrens", "Glass Orchard", "", "DK"},
    {"Copper Wrens - Glass Orchard (Live)", "Copper Wrens", "Glass Orchard (Live)", "", ""},
    {"Copper Wrens - Glass Orchard [SC] (Live)", "Copper Wrens", "Glass Orchard [SC] (Live)", "",
     ""},
    {"SC8123-05 - Copper Wrens - Glass Orchard [ZM]", "Copper Wrens", "Glass Orchard", "SC8123-05",
     "Sound Choice"},
    {"[KV] Copper Wrens - Glass Orchard (Karaoke Version) [HD]", "Copper Wrens", "Glass Orchard",
     "", ""},
    {"Copper Wrens - Glass Orchard (Official Video) (1)", "Copper Wrens", "Glass Orchard", "", ""},
    {"Copper Wrens - Glass Orchard (123)", "Copper Wrens", "Glass Orchard (123)", "", ""},
    {"Copper Wrens - Glass Orchard - karaoke - lyrics", "Copper Wrens", "Glass Orchard", "", ""},
    {"Glass Orchard copy copy copy copy copy", "", "Glass Orchard copy", "", ""},
    {"Copper Wrens_Glass Orchard", "Copper Wrens", "Glass Orchard", "", ""},
    {"Copper Wrens_Glass_Orchard_Live", "", "Copper Wrens Glass Orchard Live", "", ""},
    {"Copper Wrens - Glass_Orchard", "Copper Wrens", "Glass Orchard", "", ""},
    {"copper_wrens_glass_orchard_instrumental (1)", "", "copper wrens glass orchard", "", ""},
    {"Copper Wrens--Glass Orchard", "Copper Wrens", "Glass Orchard", "", ""},
    {"03-copper_wrens-glass_orchard-x1k9", "Copper Wrens", "Glass Orchard", "", ""},
    {"12-Copper wrens-glass orchard", "Copper wrens", "Glass Orchard", "", ""},
    {"03-copper wrens-glass orchard-rip-x1k9", "", "03-copper wrens-glass orchard-rip-x1k9", "",
     ""},
    {"1234-copper wrens-glass orchard", "", "1234-copper wrens-glass orchard", "", ""},
    {"03 - Copper Wrens - Glass Orchard", "03", "Copper Wrens - Glass Orchard", "", ""},
    {"Copper Wrens - ", "", "Copper Wrens", "", ""},
};

TEST(NamesParse, ReadsEveryNameShapeExactly) {
    for (const Row& row : kReadings) expect_parsed(u(row.name), row);
}

TEST(NamesParse, EdgesOfTheNameShapes) {
    const Row rows[] = {
        // Blank names give an empty record; clutter alone is kept as the title.
        {"", "", "", "", ""},
        {" \t ", "", "", "", ""},
        {"[HD]", "", "[HD]", "", ""},
        {"Karaoke", "", "Karaoke", "", ""},
        // A bracketed group naming karaoke is clutter and sets no brand; a label name does.
        {"Copper Wrens - Glass Orchard [Sunfly Karaoke]", "Copper Wrens", "Glass Orchard", "", ""},
        {"Copper Wrens - Glass Orchard [EK]", "Copper Wrens", "Glass Orchard", "",
         "Essential Karaoke"},
        {"Copper Wrens - Glass Orchard (Pocket Songs)", "Copper Wrens", "Glass Orchard", "",
         "Pocket Songs"},
        {"Copper Wrens - Glass Orchard ( 4K )", "Copper Wrens", "Glass Orchard", "", ""},
        {"Copper Wrens - Glass Orchard (official lyric video)", "Copper Wrens", "Glass Orchard", "",
         ""},
        {"Copper Wrens - Glass Orchard_karaoke", "Copper Wrens", "Glass Orchard", "", ""},
        // A hyphen in a known code's id stays; a lone title after a known code is enough.
        {"sf-123 - Glass Orchard", "", "Glass Orchard", "SF-123", "Sunfly"},
        // Any white space around a hyphen separates; an em dash does not.
        {"Copper Wrens\t-\tGlass Orchard", "Copper Wrens", "Glass Orchard", "", ""},
        {"Copper Wrens \xe2\x80\x94 Glass Orchard", "", "Copper Wrens \xe2\x80\x94 Glass Orchard",
         "", ""},
        {"Copper Wrens -- Glass Orchard -- Live", "Copper Wrens", "Glass Orchard - Live", "", ""},
        {"Copper Wrens__Glass Orchard", "Copper Wrens", "- Glass Orchard", "", ""},
        // Letters and digits of any script.
        {"Caf\xc3\xa9 D\xc3\xa9j\xc3\xa0 Vu - Glass Orchard [SC]",
         "Caf\xc3\xa9 D\xc3\xa9j\xc3\xa0 Vu", "Glass Orchard", "", "Sound Choice"},
        {"03-caf\xc3\xa9_bleu-d\xc3\xa9j\xc3\xa0_vu", "Caf\xc3\xa9 Bleu", "D\xc3\xa9j\xc3\xa0 Vu",
         "", ""},
        {"SC\xd9\xa3\xd9\xa3 - Copper Wrens - Glass Orchard", "Copper Wrens", "Glass Orchard",
         "SC\xd9\xa3\xd9\xa3", "Sound Choice"},
        // Caseless patterns also take the Kelvin sign for k and the long s for s.
        {"Copper Wrens - Glass Orchard \xe2\x84\xaa"
         "araoke",
         "Copper Wrens", "Glass Orchard", "", ""},
        {"Copper Wrens - Glass Orchard lyric\xc5\xbf", "Copper Wrens", "Glass Orchard", "", ""},
        {"Copper Wrens - Glass Orchard [\xe2\x84\xaaV]", "Copper Wrens", "Glass Orchard", "", ""},
        // A word glued to karaoke inside brackets is not clutter.
        {"A - B (karaoke\xc3\xa9)", "A", "B (karaoke\xc3\xa9)", "", ""},
        {"A - B (karaoke!)", "A", "B", "", ""},
        {"A\x01 - B", "A\x01", "B", "", ""},
    };
    for (const Row& row : rows) expect_parsed(u(row.name), row);
}

TEST(NamesCleanDownload, RemovesClutterAndMakesSeparatorsUniform) {
    const std::pair<const char*, const char*> rows[] = {
        {"  Copper Wrens - Glass Orchard  ", "Copper Wrens - Glass Orchard"},
        {"Glass Orchard copy copy copy copy copy", "Glass Orchard copy"},
        {"Copper Wrens - Glass Orchard (Karaoke Version) [HD]", "Copper Wrens - Glass Orchard"},
        {"Copper Wrens--Glass Orchard", "Copper Wrens - Glass Orchard"},
        {"Copper Wrens  ---  Glass Orchard", "Copper Wrens - Glass Orchard"},
        {"Copper Wrens _ Glass Orchard", "Copper Wrens - Glass Orchard"},
        {"Copper Wrens_Glass_Orchard_Live", "Copper Wrens Glass Orchard Live"},
        {"Copper Wrens__Glass Orchard", "Copper Wrens -  - Glass Orchard"},
        {"copper_wrens_glass_orchard_instrumental (1)", "copper wrens glass orchard"},
        {"[HD]", "[HD]"},
        {"Karaoke", "Karaoke"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(names::clean_download(u(in)), u(out)) << in;
    // A blank name comes back exactly as given.
    EXPECT_EQ(names::clean_download(u(" \t ")), u(" \t "));
}

// The reader turns every white-space run into one space before it looks for separators, and
// the separator pattern's \s must see exactly those characters: any Unicode white space around
// a hyphen separates, and no other character does.
TEST(NamesParse, EveryUnicodeWhiteSpaceAndNothingElseSeparates) {
    const QRegularExpression space(QStringLiteral("^\\s$"),
                                   QRegularExpression::UseUnicodePropertiesOption);
    for (char32_t c = 1; c < 0x10000; ++c) {
        if ((c >= 0xd800 && c <= 0xdfff) || c == u'_' || c == u'-') continue;
        const QString ch = QString::fromUcs4(&c, 1);
        const names::Parsed p =
            names::parse(QStringLiteral("Copper") + ch + u'-' + ch + QStringLiteral("Wrens"));
        const bool separated =
            p.artist == QStringLiteral("Copper") && p.title == QStringLiteral("Wrens");
        EXPECT_EQ(separated, space.match(ch).hasMatch()) << "U+" << std::hex << unsigned(c);
    }
}

// Bracketed groups that name karaoke, instrumental or version as a whole word are clutter;
// whether a character next to the word ends it follows Unicode's letters and digits.
TEST(NamesCleanDownload, WholeClutterWordsFollowUnicodeWordCharacters) {
    const QRegularExpression word(QStringLiteral("^\\w$"),
                                  QRegularExpression::UseUnicodePropertiesOption);
    QList<char32_t> chars;
    for (char32_t c = 1; c < 0x10000; ++c) chars << c;
    chars << 0x1d400 << 0x1d7ce << 0x20000 << 0x1f600 << 0x10140;  // letters, digits, symbols
    for (const char32_t c : chars) {
        if ((c >= 0xd800 && c <= 0xdfff) || c == u'_' || c == u'(' || c == u')' || c == u'[' ||
            c == u']') {
            continue;
        }
        const QString ch = QString::fromUcs4(&c, 1);
        const bool joins = word.match(ch).hasMatch();
        const QString after = QStringLiteral("A - B (version") + ch + u')';
        const QString before = QStringLiteral("A - B (") + ch + QStringLiteral("version)");
        EXPECT_EQ(names::clean_download(after), joins ? after : QStringLiteral("A - B"))
            << "U+" << std::hex << unsigned(c);
        EXPECT_EQ(names::clean_download(before), joins ? before : QStringLiteral("A - B"))
            << "U+" << std::hex << unsigned(c);
    }
}

TEST(NamesParse, HostileNamesFinishQuicklyAndStaySane) {
    const int n = 100000;
    const QList<QString> names = {
        QString(n, u'a'),
        QString(n, u' '),
        QString(n, u'('),
        QString(n, u'(') + QStringLiteral("x)"),
        QStringLiteral("(k").repeated(n / 2) + u')',
        QString(n, u'(') + QStringLiteral("karaokes)"),
        QStringLiteral("(a ").repeated(n / 3) + u')',
        QStringLiteral("( hd").repeated(n / 4) + u')',
        u'(' + QString(n, u' ') + QStringLiteral("x)"),
        QStringLiteral("x") + QString(n, u' ') + QStringLiteral("y, the"),
        QStringLiteral("x,") + QString(n, u'\t') + u'&',
        QStringLiteral(" - ").repeated(n / 3),
        QStringLiteral("a --").repeated(n / 4),
        QString(n, u'_') + QStringLiteral("x copy"),
        QStringLiteral(" copy").repeated(n / 5),
        QStringLiteral("SC8123-05 - ").repeated(n / 12),
        QStringLiteral("03") + QStringLiteral("-ab").repeated(n / 3),
        QStringLiteral("2011 remaster ").repeated(n / 14),
        QString(n, QChar(0xe9)),
        QString::fromUtf8("\xf0\x9f\x98\x80"
                          "a")
            .repeated(n / 3),
        QString(n, QChar(0xd800)),  // lone surrogates
    };
    // The time the work takes of the processor, not of the clock on the wall, which a loaded
    // machine stretches many times over.
    const std::clock_t started = std::clock();
    for (const QString& name : names) {
        const names::Parsed p = names::parse(name);
        EXPECT_LE(p.artist.size() + p.title.size(), name.size() + 3);
        names::clean_download(name);
        names::song_key(name, name);
        names::artist_key(name);
        names::unflip(name);
    }
    // Linear work: a pattern that retried at every position would take minutes here.
    EXPECT_LT(double(std::clock() - started) / CLOCKS_PER_SEC, 20.0);
    EXPECT_EQ(names::parse(QString(n, u'a')).title, QString(n, u'a'));
}

// The scanner reads names on a job thread while pages read them on the interface thread; the
// compiled patterns and normalising tables are shared, and built by whichever thread comes first.
TEST(NamesParse, ThreadsReadNamesAtTheSameTime) {
    QList<QString> inputs;
    for (const Row& row : kReadings) inputs << u(row.name);
    inputs << u(
        "Caf\xc3\xa9 \xc3\x86sir \xd0\x96\xd1\x83\xd0\xba - \xe4\xb8\xad\xe6\x96\x87 \xe2\x85\xa0 "
        "(Live)");
    std::vector<QStringList> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&inputs, &out = results[t]] {
            for (int round = 0; round < 50; ++round) {
                QStringList r;
                for (const QString& name : inputs) {
                    const names::Parsed p = names::parse(name);
                    r << p.artist << p.title << p.discid << p.brand
                      << names::song_key(p.artist, p.title);
                }
                out = r;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const QStringList& r : results) EXPECT_EQ(r, results[0]);
    EXPECT_EQ(results[0].size(), inputs.size() * 5);
}

TEST(NamesParse, LoneSurrogatesReadAsReplacementCharacters) {
    const QString name = QStringLiteral("Copper Wrens - Glass") + QString(QChar(0xdc00)) +
                         QStringLiteral(" Orchard");
    const names::Parsed p = names::parse(name);
    EXPECT_EQ(p.artist, QStringLiteral("Copper Wrens"));
    EXPECT_EQ(p.title, QStringLiteral("Glass\ufffd Orchard"));
}

}  // namespace
