/*
 * Checks that karaoke songs picked from a library of file rows come out as a sorted song list, and
 * that the list is turned correctly into a PDF and a web page. A song travels as an artist and
 * title pair, so the listing and output tests build such pairs directly and need no library.
 * Finished PDFs and pages are then read back by outside programs, which judge the result
 * independently of the code that wrote it. A test whose program is missing is skipped from that
 * point on. Files go into a temporary directory made by each test that writes them.
 */
#include "core/share/songbook.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include "core/share/qr.h"
#include "support/tempdir.h"
#include "support/test_library.h"

namespace {

using songbook::Row;
using songbook::Songs;
using testsupport::FileRow;

// Test text is written as UTF-8 literals and has to be decoded as such; names in Cyrillic, Arabic
// or Japanese would otherwise reach the code garbled.
QString s(const char* text) { return QString::fromUtf8(text); }

// Each pair is artist first, then title, in the order given. Nothing is sorted or merged here, so
// an expected list built with it also states the expected order.
Songs songs_of(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    Songs out;
    for (const auto& [a, t] : pairs) out.emplace_back(s(a), s(t));
    return out;
}

// Runs a tool and returns its standard output; fails the test when it cannot run or fails.
QByteArray run_tool(const QString& program, const QStringList& args, int* exit_code = nullptr) {
    // A caller that passes exit_code gets a nonzero exit as an answer, not a test failure, which
    // is how a Python module can be probed for. Failing to start or running beyond 120 seconds
    // fails the test either way. The checks are EXPECT because ASSERT returns without a value and
    // cannot be used in a function that returns one.
    QProcess proc;
    proc.start(program, args);
    EXPECT_TRUE(proc.waitForFinished(120000)) << program.toStdString();
    if (exit_code) {
        *exit_code = proc.exitCode();
    } else {
        EXPECT_EQ(proc.exitCode(), 0)
            << program.toStdString() << ": " << proc.readAllStandardError().toStdString();
    }
    return proc.readAllStandardOutput();
}

// Each row stands for one rule of what counts as a karaoke song, so a wrong result points at the
// rule that changed. The expected order shows that a leading article is ignored: "The Band" stands
// between "Alpha" and "Beta" because it sorts as "band". The song without an artist comes first.
TEST(SongbookCollect, ListsKaraokeSongsOnceSortedByArtistAndTitle) {
    testsupport::TestLibrary lib;
    auto row = [](const char* path, const char* artist, const char* title) {
        FileRow r;
        r.path = s(path);
        r.artist = s(artist);
        r.title = s(title);
        return r;
    };
    std::vector<FileRow> rows;
    rows.push_back(row("/k/Karaoke Hits/b.mp3", "Zed", "Song 10"));  // word in the folder
    // The spaces around the artist and the bracketed note are dropped, giving "The Band" and "Song
    // 9". Only after that cleaning does the next row count as the same song, and the pair appears
    // once in the result.
    rows.push_back(row("/m/a.zip", "  The Band ", "Song 9 (Karaoke Version)"));  // ext
    rows.push_back(row("/m/dup.zip", "The Band", "Song 9"));  // same song: skipped
    rows.push_back(row("/m/plain.mp3", "Alpha", "Plain"));    // not karaoke
    // The partner below is "pair.cdg" in small letters, so the two names must be matched without
    // regard to case for this song to be listed.
    rows.push_back(row("/m/Pair.MP3", "Alpha", "Paired"));    // .cdg partner
    FileRow cdg = row("/m/pair.cdg", "", "");
    cdg.status = s("broken");  // a broken partner still counts
    rows.push_back(cdg);
    FileRow broken = row("/m/broken.zip", "Alpha", "Broken");
    broken.status = s("broken");
    rows.push_back(broken);
    // A title of nothing but spaces counts as no title, so this row is left out even though its
    // extension would qualify it.
    rows.push_back(row("/m/notitle.zip", "Alpha", "   "));
    // An .mp4 with neither the word in its path nor a partner file: the brand alone makes it a
    // karaoke song. Its empty artist is kept as it is, not replaced by a placeholder at this
    // stage.
    FileRow branded = row("/m/brand.mp4", "", "Tagged");
    branded.brand = s("SF");
    rows.push_back(branded);
    rows.push_back(row("/m/over.zip", "Alpha", "Overridden out"));
    rows.push_back(row("/m/in.mp3", "Beta", "Overridden in"));
    lib.add_files(rows);

    // Overrides win in both directions: a .zip is taken out and a plain .mp3 is put in. The keys
    // are written with backslashes although the rows use forward slashes, so the lookup depends on
    // the path being brought to that form first.
    QHash<QString, QString> overrides;
    overrides.insert(s("\\m\\over.zip"), s("not-karaoke"));
    overrides.insert(s("\\m\\in.mp3"), s("karaoke"));
    const Songs got = songbook::collect(lib.con(), overrides);
    const Songs want = songs_of({{"", "Tagged"},
                                 {"Alpha", "Paired"},
                                 {"The Band", "Song 9"},
                                 {"Beta", "Overridden in"},
                                 {"Zed", "Song 10"}});
    EXPECT_EQ(got, want);

    // Without the karaoke test every titled, unbroken file is listed and overrides play no part.
    const Songs all = songbook::collect(lib.con(), overrides, false);
    // The seven are Song 10, Song 9, Plain, Paired, Tagged, Overridden out and Overridden in. The
    // broken .zip, the row with a blank title and the untitled .cdg stay out in this mode too.
    EXPECT_EQ(all.size(), 7u);  // the second copy of "Song 9" is still one song
}

// Songs in any script are listed, each once: names without an ASCII form have keys of their
// own, as have names made only of Latin letters without one (Ø, Æ, Œ, Þ, Ł, Đ).
TEST(SongbookCollect, SongsInAnyScriptAreEachListed) {
    testsupport::TestLibrary lib;
    std::vector<FileRow> rows;
    const std::pair<const char*, const char*> songs[] = {{"Анна", "Песня"},
                                                         {"Борис", "Звезда"},
                                                         {"Борис", "ЗВЕЗДА"},
                                                         {"Υπερίων", "Ωδή"},
                                                         {"少女時代", "ケーキ"},
                                                         {"아이유", "좋은 날"},
                                                         {"فيروز", "نسم علينا الهوى"},
                                                         {"Anna", "Song"},
                                                         {"Ø", "Ø"},
                                                         {"Æ", "Æ"},
                                                         {"ø", "ø"},
                                                         {"Þ", "Œ"},
                                                         {"Ł", "Đ"}};
    // The counter gives each row its own path, so two rows can only be merged because of their
    // artist and title. Thirteen rows go in and eleven songs are expected, as two pairs differ in
    // letter case alone.
    int n = 0;
    for (const auto& [artist, title] : songs) {
        FileRow r;
        r.path = QStringLiteral("/k/song%1.zip").arg(n++);
        r.artist = s(artist);
        r.title = s(title);
        rows.push_back(r);
    }
    lib.add_files(rows);
    Songs got = songbook::collect(lib.con());
    // Both lists are sorted the same plain way before they are compared, so this test says which
    // songs are listed and leaves their order across scripts open.
    std::sort(got.begin(), got.end());
    Songs want = songs_of({{"Анна", "Песня"},
                           {"Борис", "Звезда"},  // the second copy in capitals is the same song
                           {"Υπερίων", "Ωδή"},
                           {"少女時代", "ケーキ"},
                           {"아이유", "좋은 날"},
                           {"فيروز", "نسم علينا الهوى"},
                           {"Anna", "Song"},
                           {"Ø", "Ø"},  // "ø" in small letters is the same song
                           {"Æ", "Æ"},
                           {"Þ", "Œ"},
                           {"Ł", "Đ"}});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(SongbookCollect, EmptyLibraryGivesNoSongs) {
    testsupport::TestLibrary lib;
    EXPECT_TRUE(songbook::collect(lib.con()).empty());
}

TEST(SongbookText, CleanTitleSortKeyAndLetter) {
    // A bracketed karaoke or lyrics note goes even when its brackets do not match, while "(Live)"
    // stays because it tells versions apart. A trailing "- Karaoke" needs the spaces around its
    // dash: "Song-karaoke" is kept whole. A title that is only a note leaves a single space, not
    // an empty string, so callers have to trim before testing for emptiness.
    const std::pair<const char*, const char*> clean[] = {
        {"Song (Karaoke Version)", "Song"},
        {"Song [KV]", "Song"},
        {"Song (with lyrics) Live", "Song Live"},
        {"Song (karaoke version]", "Song"},
        {"Song - Karaoke", "Song"},
        {"Song (Live)", "Song (Live)"},
        {"Song-karaoke", "Song-karaoke"},
        {"[Karaoke]", " "},
        {"A   B", "A B"},
    };
    for (const auto& [in, out] : clean) EXPECT_EQ(songbook::clean_title(s(in)), s(out)) << in;

    // A leading number is padded with zeros to six digits, so "9" becomes "000009" and sorts
    // before "000010"; as plain text "10" would come first. Digits of other scripts are padded as
    // well: two Arabic digits get four zeros. "The" is dropped only when something follows it,
    // since a title that is just "The" would otherwise have an empty key.
    const std::pair<const char*, const char*> keys[] = {
        {"  The Quiet Marmots ", "quiet marmots"}, {"The", "the"},   {"9 Lives", "000009 lives"},
        {"Track 1234567", "track 1234567"},        {"١٢", "0000١٢"},
    };
    for (const auto& [in, out] : keys) EXPECT_EQ(songbook::sort_key(s(in)), s(out)) << in;
    EXPECT_LT(songbook::sort_key(s("9")), songbook::sort_key(s("10")));
    // Accented letters are not folded in the key, so "é" sorts after "z".
    EXPECT_LT(songbook::sort_key(s("z")), songbook::sort_key(s("é")));

    // The heading letter is taken after the article is dropped, and digits, punctuation and empty
    // text share "#". It can be longer than one character: the capital form of "ß" is "SS", so
    // code using it must not assume a single character.
    const std::pair<const char*, const char*> letters[] = {
        {"The Quiet Marmots", "Q"},
        {"9 Lives", "#"},
        {"", "#"},
        {"!Hey", "#"},
        {"émile", "É"},
        {"ßa", "SS"},
        {"жук", "Ж"},
    };
    for (const auto& [in, out] : letters) EXPECT_EQ(songbook::letter(s(in)), s(out)) << in;
}

// The artist listing keeps the order it is given: "b2" stays ahead of "a1", and "U" appears twice
// because "A" comes between the unknown artist and Umbra. Callers must therefore pass songs
// already sorted. The title listing does its own sorting.
TEST(SongbookRows, ListingRowsByArtistAndByTitle) {
    const Songs songs =
        songs_of({{"", "Zulu"}, {"Abba", "b2"}, {"Abba", "a1"}, {"Umbra", "9 Lives"}});
    const auto none = std::nullopt;
    const std::vector<Row> by_artist = {
        {s("letter"), s("U"), none},   {s("head"), s("Unknown artist"), none},
        {s("item"), s("Zulu"), none},  {s("letter"), s("A"), none},
        {s("head"), s("Abba"), none},  {s("item"), s("b2"), none},
        {s("item"), s("a1"), none},    {s("letter"), s("U"), none},
        {s("head"), s("Umbra"), none}, {s("item"), s("9 Lives"), none},
    };
    EXPECT_EQ(songbook::artist_rows(songs), by_artist);
    // Here the third field holds the artist. For "Zulu" it is an empty string and not nullopt,
    // because the row is still a title with an artist field; headings and the rows of the artist
    // listing have nullopt.
    const std::vector<Row> by_title = {
        {s("letter"), s("#"), none}, {s("item"), s("9 Lives"), s("Umbra")},
        {s("letter"), s("A"), none}, {s("item"), s("a1"), s("Abba")},
        {s("letter"), s("B"), none}, {s("item"), s("b2"), s("Abba")},
        {s("letter"), s("Z"), none}, {s("item"), s("Zulu"), s("")},
    };
    EXPECT_EQ(songbook::title_rows(songs), by_title);
}

// Seven songs share an artist, so 700 songs give 100 artists and the listing has many headings to
// place. The titles are long and numbered, which keeps them distinct.
Songs many_songs(int n) {
    Songs songs;
    for (int i = 0; i < n; ++i) {
        songs.emplace_back(QStringLiteral("Artist %1").arg(i / 7),
                           QStringLiteral("Title number %1 of a rather long name").arg(i));
    }
    return songs;
}

TEST(SongbookPdf, PageCountsAndAValidFile) {
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("Songbook.pdf"));
    // With no songs the book still has its cover and one page for each of the two listings. With
    // both listings switched off, as in the next call, only the cover is left. Both calls write to
    // the same path, so an existing book is replaced.
    EXPECT_EQ(songbook::write_pdf(path, {}, s("Empty")), 3);
    EXPECT_EQ(songbook::write_pdf(path, many_songs(5), s("Cover"), {}, {}, false, false), 1);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));

    // Progress counts a song once per listing, so 700 songs in two listings make a total of 1400.
    // Reports come at every 500 songs: 500 and 1000 are seen, and no closing report at 1400 is
    // expected.
    std::vector<std::int64_t> reported;
    const int pages = songbook::write_pdf(
        path, many_songs(700), s("Big & <Book>"), s("Sub"), {}, true, true,
        [&](std::int64_t done, std::int64_t total, const QString& label) {
            reported.push_back(done);
            EXPECT_EQ(total, 1400);
            EXPECT_TRUE(label.startsWith(QStringLiteral("Songs by"))) << label.toStdString();
        });
    EXPECT_EQ(reported, (std::vector<std::int64_t>{500, 1000}));
    EXPECT_GT(pages, 5);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));

    // Skipping leaves the test at once, so the page counts, the progress and the removal of the
    // .part file are checked above, where they run without any tool installed.
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    const QByteArray n = run_tool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path});
    EXPECT_EQ(n.trimmed().toInt(), pages);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) {
        GTEST_SKIP() << "pdftoppm is not installed";
    }
    // Drawing the pages writes one image per page, so the number of images confirms the returned
    // page count a second time and shows that every page can be rendered. The low resolution of 20
    // dots per inch keeps this quick.
    run_tool(QStringLiteral("pdftoppm"),
             {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"), path,
              dir.file(QStringLiteral("page"))});
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("page*.png")}).size(), pages);
}

TEST(SongbookPdf, ListingRunsOnUnderContinuedHeadingsAndCountsTheCoverInPageNumbers) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("book.pdf"));
    Songs songs;
    // One artist with 300 songs cannot fit under a single heading, so the listing has to break in
    // the middle of an artist, which is where the continued heading is needed.
    for (int i = 0; i < 300; ++i) songs.emplace_back(s("Solo"), QStringLiteral("Song %1").arg(i));
    const int pages = songbook::write_pdf(path, songs, s("My Book"), {}, {}, true, false);
    // At least three pages are needed so that the second and the last differ. The listing title
    // stands on the second page alone, and the two counts below, 2 and 1, could not both hold for
    // one page.
    ASSERT_GE(pages, 3);
    auto page_text = [&](int page) {
        return QString::fromUtf8(
            run_tool(QStringLiteral("pdftotext"),
                     {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                      QString::number(page), path, QStringLiteral("-")}));
    };
    const QString second = page_text(2);
    // Page 2 is the first after the cover, so a continued heading here means that the list already
    // breaks inside a page and not just from one page to the next.
    EXPECT_TRUE(second.contains(QStringLiteral("Solo (continued)"))) << second.toStdString();
    EXPECT_EQ(second.count(QStringLiteral("Songs by artist")), 2);  // header and listing title
    const QString last = page_text(pages);
    EXPECT_TRUE(last.contains(QStringLiteral("page %1").arg(pages))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("My Book")));
    EXPECT_EQ(last.count(QStringLiteral("Songs by artist")), 1);  // the header only
    EXPECT_TRUE(page_text(1).contains(QStringLiteral("300 songs")));
}

// In the title listing each title is followed by its artist after a gap, whichever way either
// of them is read: an Arabic artist (or title) does not run into the text before it. The
// glyphs of each text are found on the page by what they are.
TEST(SongbookPdf, ATitleAndItsArtistKeepTheirGapInAnyDirection) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "pdftotext is not installed";
    }
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("book.pdf"));
    const Songs songs = songs_of({{"فيروز", "سلام"},
                                  {"فيروز", "Abc"},
                                  {"Fairuz", "سلام"},
                                  {"Lunar Voyagers", "Kiss the Fire"}});
    // The cover and one listing page: the text to be measured is then known to be on page 2, the
    // single page read below.
    ASSERT_EQ(songbook::write_pdf(path, songs, s("Book"), {}, {}, false, true), 2);
    const QString xml = QString::fromUtf8(
        run_tool(QStringLiteral("pdftotext"),
                 {QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"),
                  QStringLiteral("2"), QStringLiteral("-bbox"), path, QStringLiteral("-")}));
    struct Word {
        double left, right;
        QString text;  // compatibility-composed, so the glyph forms of Arabic are its letters
    };
    std::vector<std::pair<double, std::vector<Word>>> lines;  // by their top, a point apart
    // The groups are the left edge, the top, the right edge and the text of one word. The bottom
    // edge is skipped over, as words are matched to lines by their top.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\"[^>]*>"
                       "([^<]*)</word>"));
    for (auto it = word.globalMatch(xml); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const double top = m.captured(2).toDouble();
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const auto& l) { return std::abs(l.first - top) < 1.0; });
        // insert returns the place of the new line, which has to replace the old iterator because
        // growing the vector makes earlier ones invalid. The word is then added the same way to a
        // new or a known line.
        if (line == lines.end()) line = lines.insert(lines.end(), {top, {}});
        line->second.push_back({m.captured(1).toDouble(), m.captured(3).toDouble(),
                                m.captured(4).normalized(QString::NormalizationForm_KC)});
    }
    // Compares by letters and not by order, since text read from right to left may come out of the
    // tool in another order or in pieces. This works because no word of these artists is made
    // solely of letters from its own title; a new song in the list has to keep to that.
    const auto made_of = [](const QString& text, const QString& letters) {
        return std::all_of(text.cbegin(), text.cend(),
                           [&](QChar c) { return c.isSpace() || letters.contains(c); });
    };
    for (const auto& [artist, title] : songs) {
        // The line that holds this title and this artist, and nothing else.
        std::optional<std::pair<double, double>> gap;  // title's right end, artist's left end
        for (const auto& [top, words] : lines) {
            // The start values mean "not seen yet". The right edge can only grow and the left edge
            // only shrink, so a title or artist of several words is measured at its outer edge
            // facing the other. For "Kiss the Fire" that is the end of "Fire", and for "Lunar
            // Voyagers" the start of "Lunar".
            double title_right = -1, artist_left = 1e9;
            bool only_these = true;
            for (const Word& w : words) {
                if (made_of(w.text, title)) {
                    title_right = std::max(title_right, w.right);
                } else if (made_of(w.text, artist)) {
                    artist_left = std::min(artist_left, w.left);
                } else {
                    only_these = false;
                }
            }
            // Both parts must be on the line. A heading "A" by itself would pass as letters of the
            // title "Abc", but it has no artist beside it and is passed over.
            if (only_these && title_right >= 0 && artist_left < 1e9)
                gap = std::pair(title_right, artist_left);
        }
        ASSERT_TRUE(gap) << title.toStdString() << " / " << artist.toStdString() << "\n"
                         << xml.toStdString();
        // Two spaces of the 9-point body text: about 5 points.
        EXPECT_GT(gap->second - gap->first, 3.5)
            << title.toStdString() << " / " << artist.toStdString();
        EXPECT_LT(gap->second - gap->first, 8.0)
            << title.toStdString() << " / " << artist.toStdString();
    }
}

TEST(SongbookPdf, StopAndBadLinkLeaveNoFileAndKeepTheTarget) {
    testsupport::TempDir dir;
    // Text that is not a PDF stands in the target's place, so any write to it, even a partial one,
    // shows when it is compared afterwards.
    const QString path = dir.write(QStringLiteral("Songbook.pdf"), "earlier book");
    const QString part = path + QStringLiteral(".part");
    int asked = 0;
    try {
        // The stop callback says yes on its 51st call, when writing is under way. That tests the
        // cleanup of a started .part file, which a stop on the first call might not reach.
        songbook::write_pdf(path, many_songs(300), s("T"), {}, {}, true, true, {},
                            [&] { return ++asked > 50; });
        ADD_FAILURE() << "a stop must throw";
    } catch (const songbook::Stopped& e) {
        EXPECT_STREQ(e.what(), "stopped");
    }
    EXPECT_FALSE(QFile::exists(part));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("earlier book"));
    // The same QFile is opened again below, and open fails on a file that is still open.
    f.close();

    // A link no QR code can hold fails before any file is made.
    EXPECT_THROW(
        songbook::write_pdf(path, many_songs(3), s("T"), {}, QString(4000, QLatin1Char('x'))),
        qr::Error);
    EXPECT_FALSE(QFile::exists(part));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("earlier book"));
}

TEST(SongbookPdf, TheCoverCodeDecodesToTheLink) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
        GTEST_SKIP() << "pdftoppm or zbarimg is not installed";
    }
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("book.pdf"));
    // Letters outside ASCII check that the link is encoded as UTF-8, and the run of 120 letters
    // forces a larger code than a short link would need.
    const QString link =
        QStringLiteral("https://example.org/songbook/Caf\u00e9-\u00fcber-\u65e5\u672c?q=") +
        QString(120, QLatin1Char('z'));
    EXPECT_EQ(songbook::write_pdf(path, many_songs(3), s("T"), {}, link, false, false), 1);
    // With -singlefile the image is named cover.png, without a page number, so its name is known
    // for the next step.
    run_tool(QStringLiteral("pdftoppm"),
             {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"),
              QStringLiteral("-singlefile"), path, dir.file(QStringLiteral("cover"))});
    const QByteArray out = run_tool(
        QStringLiteral("zbarimg"),
        {QStringLiteral("--raw"), QStringLiteral("-q"), dir.file(QStringLiteral("cover.png"))});
    QByteArray got = out;
    // The reader ends its output with a line break that is not part of the link. Just one is
    // removed, so any other extra character still fails the comparison.
    if (got.endsWith('\n')) got.chop(1);
    EXPECT_EQ(QString::fromUtf8(got), link);
}

TEST(SongbookHtml, SongDataCannotLeaveTheScript) {
    const Songs songs = songs_of({{"</script><b>", "A & B"}, {"x", "line\u2028sep\u2029"}});
    const QByteArray data = songbook::song_data(songs);
    EXPECT_EQ(data, QByteArray(R"([["\u003c/script\u003e\u003cb\u003e","A \u0026 B"],)"
                               R"(["x","line\u2028sep\u2029"]])"));
    // Placeholders are filled in one pass: a title that reads like one stays as typed.
    const QByteArray page = songbook::html_page(songs_of({{"a", "__TITLE__"}}), s("__DATA__ 'x'"),
                                                s("__COUNT__"), s("May 2026"));
    // The title is escaped for HTML while the song data is escaped for the script, and each
    // placeholder name that arrives as input must come out as ordinary text. Filling them one
    // after another would put the song list into this title.
    EXPECT_TRUE(page.contains("<title>__DATA__ &#x27;x&#x27;</title>"));
    EXPECT_TRUE(page.contains("<div class=\"sub\">__COUNT__</div>"));
    EXPECT_TRUE(page.contains("var S=[[\"a\",\"__TITLE__\"]];"));
    EXPECT_TRUE(page.contains("1 songs · May 2026 · made with Velmora Library"));
    EXPECT_EQ(songbook::grouped(1234567), s("1,234,567"));
    EXPECT_EQ(songbook::grouped(999), s("999"));
}

TEST(SongbookHtml, ParsesCleanlyAndOurScriptEndsWhereWeEndIt) {
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("songbook.html"));
    // These names exercise the special rules for text in a script. After "<!--" and "<script>" a
    // parser no longer ends the script at the next closing tag, and "</SCRIPT >" closes one
    // despite its capitals and space.
    songbook::write_html(
        path,
        songs_of(
            {{"</script>", "<!--<script>"}, {"a", "</SCRIPT >"}, {"\u00c9mile", "\u65e5\u672c"}}),
        s("Joe's <Book>"), s("A & B"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));
    const QString python = QStringLiteral("/usr/bin/python3");
    int rc = 1;
    run_tool(python, {QStringLiteral("-c"), QStringLiteral("import html5lib")}, &rc);
    if (rc != 0) GTEST_SKIP() << "python3-html5lib is not installed";
    // Strict parse: any parse error fails. Then exactly one script, holding all our code.
    const QString check = QStringLiteral(R"(
import sys, html5lib
p = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
doc = p.parse(open(sys.argv[1], 'rb').read())
scripts = doc.findall('.//script')
assert len(scripts) == 1, len(scripts)
code = scripts[0].text
assert code.lstrip().startswith('var S=[['), code[:40]
assert code.rstrip().endswith('draw();'), code[-40:]
assert doc.find('.//title').text == "Joe's <Book>"
assert doc.find('.//footer') is not None
print('ok')
)");
    int code = 1;
    const QByteArray out = run_tool(python, {QStringLiteral("-c"), check, path}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.trimmed(), QByteArray("ok"));
}

// What a browser made of the page after a user's steps: the rows and artist headings shown, the
// found count and the tab marks, after each step.
struct BrowserView {
    QJsonObject steps;
    QByteArray errors;  // the browser's console errors
    QStringList rows(const char* step) const { return list(step, "rows"); }
    QStringList heads(const char* step) const { return list(step, "heads"); }
    QString text(const char* step, const char* key) const {
        return steps[QLatin1String(step)].toObject()[QLatin1String(key)].toString();
    }
    QStringList list(const char* step, const char* key) const {
        QStringList out;
        for (const QJsonValue& v :
             steps[QLatin1String(step)].toObject()[QLatin1String(key)].toArray())
            out.append(v.toString());
        return out;
    }
};

// Loads a copy of the page from disk in headless Chromium with a script after ours that types
// into the search box and clicks the tabs as a user would, and reads what was shown.
std::optional<BrowserView> browse(const testsupport::TempDir& dir, const QString& page) {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    // No value means that the browser is missing and the test should be skipped. An empty view
    // means that the page could not be prepared or gave no result, which the test treats as a
    // failure.
    if (chromium.isEmpty()) return std::nullopt;
    QFile in(page);
    if (!in.open(QIODevice::ReadOnly)) return BrowserView{};
    QByteArray html = in.readAll();
    // Each look follows its action at once, so the page has to redraw within the event handler; a
    // delayed search would be read too early. The search box is emptied before the tabs are
    // clicked, or the last search would hide every row. The result is percent-encoded so that
    // names with < or & come through the HTML dump unchanged. The sequence of a closing bracket
    // and a double quote must not occur in this text, as it ends the literal.
    const QByteArray user = R"(<script>
(function(){
var r={},q=document.getElementById("q");
function texts(sel){return Array.prototype.map.call(document.querySelectorAll(sel),function(e){return e.textContent;});}
function look(){return {rows:texts("#list .t, #list .r"),heads:texts("#list .a"),count:document.getElementById("count").textContent,
ba:document.getElementById("ba").className,bt:document.getElementById("bt").className};}
function type(v){q.value=v;q.dispatchEvent(new Event("input",{bubbles:true}));}
r.start=look();
type("EMILE");r.accents=look();
type("script");r.script=look();
type("no such song");r.none=look();
type("");document.getElementById("bt").click();r.titles=look();
document.getElementById("ba").click();r.artists=look();
var o=document.createElement("pre");o.id="result";o.textContent=encodeURIComponent(JSON.stringify(r));
document.body.appendChild(o);
})();
</script>
</body>)";
    // The added script has to run after the page's own, so it goes in front of the last closing
    // body tag. The 7 replaced characters are that tag, which the inserted text brings back at its
    // end.
    const qsizetype end = html.lastIndexOf("</body>");
    if (end < 0) return BrowserView{};
    html.replace(end, 7, user);
    const QString copy = dir.file(QStringLiteral("browsed.html"));
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly) || out.write(html) != html.size()) return BrowserView{};
    // Closing writes out what is still buffered, so the browser finds the whole page.
    out.close();

    QProcess proc;
    // The profile lies in the test's own directory, so a user's settings and running browser play
    // no part. Console messages go to standard error, where they are collected, and the final page
    // goes to standard output.
    proc.start(chromium,
               {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                QStringLiteral("--disable-gpu"), QStringLiteral("--enable-logging=stderr"),
                QStringLiteral("--user-data-dir=") + dir.file(QStringLiteral("profile")),
                QStringLiteral("--virtual-time-budget=3000"), QStringLiteral("--dump-dom"),
                QUrl::fromLocalFile(copy).toString()});
    EXPECT_TRUE(proc.waitForFinished(120000));
    BrowserView view;
    const QByteArray dom = proc.readAllStandardOutput();
    for (const QByteArray& line : proc.readAllStandardError().split('\n'))
        if (line.contains("CONSOLE") || line.contains("Uncaught")) view.errors += line + '\n';
    const QByteArray open = "<pre id=\"result\">";
    const qsizetype at = dom.indexOf(open);
    // The result element is added as the very last step, so its absence means that a script broke
    // off. The errors gathered so far are returned to explain why.
    if (at < 0) return view;
    const qsizetype from = at + open.size();
    const QByteArray json =
        QByteArray::fromPercentEncoding(dom.mid(from, dom.indexOf("</pre>", from) - from));
    view.steps = QJsonDocument::fromJson(json).object();
    return view;
}

TEST(SongbookHtml, SearchAndTabsWorkInABrowser) {
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("songbook.html"));
    const Songs songs = songs_of({{"</script>", "<!--<script>"},
                                  {"a", "</SCRIPT >"},
                                  {"\u00c9mile", "\u65e5\u672c"},
                                  {"The Bees", "Zoo \u2028 Line"},
                                  {"", "Alone"}});
    songbook::write_html(path, songs, s("Book"), s("Sub"));
    const std::optional<BrowserView> view = browse(dir, path);
    if (!view) GTEST_SKIP() << "chromium is not installed";
    // This comes first because the later checks for empty text and empty lists would pass on a
    // view without any steps.
    ASSERT_FALSE(view->steps.isEmpty()) << "our script did not run to its end:\n"
                                        << view->errors.toStdString();
    EXPECT_TRUE(view->errors.isEmpty()) << view->errors.toStdString();

    const QString line = s("Zoo \u2028 Line");
    // Every song is listed under its artist, hostile names as plain text.
    EXPECT_EQ(view->heads("start"), QStringList({s("</script>"), s("a"), s("\u00c9mile"),
                                                 s("The Bees"), s("Unknown artist")}));
    EXPECT_EQ(view->rows("start"), QStringList({s("<!--<script>"), s("</SCRIPT >"),
                                                s("\u65e5\u672c"), line, s("Alone")}));
    EXPECT_EQ(view->text("start", "count"), QString());
    // Search ignores case and accents, and finds what the names hold.
    EXPECT_EQ(view->rows("accents"), QStringList({s("\u65e5\u672c")}));
    EXPECT_EQ(view->text("accents", "count"), s("1 found"));
    EXPECT_EQ(view->rows("script"), QStringList({s("<!--<script>"), s("</SCRIPT >")}));
    EXPECT_EQ(view->text("script", "count"), s("2 found"));
    EXPECT_TRUE(view->rows("none").isEmpty());
    EXPECT_EQ(view->text("none", "count"), s("0 found"));
    // The title tab lists every song with its artist beneath, and marks itself.
    EXPECT_EQ(view->text("titles", "bt"), s("on"));
    EXPECT_EQ(view->text("titles", "ba"), QString());
    EXPECT_EQ(view->rows("titles").size(), 5);
    // The text of a row runs title and artist together without a separator, so the title "</SCRIPT
    // >" by "a" reads as one string.
    EXPECT_TRUE(view->rows("titles").contains(s("</SCRIPT >a")));
    EXPECT_EQ(view->text("artists", "ba"), s("on"));
    // Returning to the first tab must bring back the opening list in full, which also shows that
    // neither the searches nor the title tab changed the songs or their order.
    EXPECT_EQ(view->rows("artists"), view->rows("start"));
}

}  // namespace
