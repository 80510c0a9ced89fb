#include "core/library/search_words.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/config.h"
#include "core/library/names.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

// Readable failure messages.

namespace {

using search_words::Alts;

using testsupport::L;
using testsupport::S;

int words_in(const QString& text) {
    return static_cast<int>(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

// The alternatives that the shorthand file adds on top of the built-in map.
Alts added_by(const QByteArray& file_content) {
    testsupport::TempDir dir;
    const QString path = dir.write(S("My shorthand.txt"), file_content);
    const Alts with = search_words::load_alts(path);
    const Alts without = search_words::load_alts(QString());
    Alts added;
    for (auto it = with.cbegin(); it != with.cend(); ++it) {
        const QStringList before = without.value(it.key());
        for (const QString& alt : it.value())
            if (!before.contains(alt)) added[it.key()].append(alt);
    }
    return added;
}

TEST(SearchWordsTables, RowsHaveTheirShapesInSearchForm) {
    struct Table {
        const char* name;
        const search_words::Row* rows;
        size_t count;
        int max_from, max_to;
    };
    const Table tables[] = {
        {"ARTISTS", search_words::ARTISTS.data(), search_words::ARTISTS.size(), 3, 5},
        {"SONGS", search_words::SONGS.data(), search_words::SONGS.size(), 6, 7},
        {"MISSPELLINGS", search_words::MISSPELLINGS.data(), search_words::MISSPELLINGS.size(), 2,
         2},
        {"SAME_AS", search_words::SAME_AS.data(), search_words::SAME_AS.size(), 3, 3},
    };
    for (const Table& t : tables) {
        for (size_t i = 0; i < t.count; ++i) {
            const search_words::Row& r = t.rows[i];
            ASSERT_NE(r.from, nullptr) << t.name << " row " << i;
            ASSERT_NE(r.to, nullptr) << t.name << " row " << i;
            const QString from = names::norm(S(r.from)), to = names::norm(S(r.to));
            EXPECT_GE(words_in(from), 1) << t.name << ": " << r.from;
            EXPECT_LE(words_in(from), t.max_from) << t.name << ": " << r.from;
            EXPECT_GE(words_in(to), 1) << t.name << ": " << r.to;
            EXPECT_LE(words_in(to), t.max_to) << t.name << ": " << r.to;
        }
    }
    for (const char* w : search_words::OPTIONAL) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(names::norm(S(w)), S(w));
    }
}

TEST(SearchWordsMerge, BuiltInMapKeepsTableOrderBothWaysAndNoSelfOrRepeats) {
    const Alts alts = search_words::load_alts(QString());
    // SAME_AS rows come after the other tables and are used both ways, in table order.
    EXPECT_EQ(alts.value(S("2")), L({"to", "too", "two", "ii"}));
    EXPECT_EQ(alts.value(S("st")), L({"saint", "street"}));
    EXPECT_TRUE(alts.value(S("luv")).contains(S("love")));
    EXPECT_TRUE(alts.value(S("love")).contains(S("luv")));
    // "&" normalizes to "and": that pair adds nothing, so "and" has only "n".
    EXPECT_EQ(alts.value(S("and")), L({"n"}));
    // A row whose two sides normalize alike adds nothing ("p!nk" -> "pink").
    EXPECT_FALSE(alts.contains(S("pink")));
    // Punctuation in a key is normalized: "ac/dc" is the key "ac dc" ... and maps to itself, so
    // only the spelled-together form has an alternative.
    EXPECT_FALSE(alts.contains(S("ac dc")));
    EXPECT_EQ(alts.value(S("acdc")), L({"ac dc"}));
    EXPECT_EQ(alts.value(S("gitar")), L({"guitar"}));

    int most = 1;
    for (auto it = alts.cbegin(); it != alts.cend(); ++it) {
        const QString& key = it.key();
        EXPECT_EQ(names::norm(key), key);
        ASSERT_FALSE(it.value().isEmpty()) << key.toStdString();
        EXPECT_FALSE(it.value().contains(key)) << key.toStdString();
        QStringList once = it.value();
        EXPECT_EQ(once.removeDuplicates(), 0) << key.toStdString();
        for (const QString& alt : it.value()) EXPECT_EQ(names::norm(alt), alt);
        most = std::max(most, words_in(key));
    }
    EXPECT_EQ(search_words::max_phrase(alts), most);
    EXPECT_EQ(search_words::max_phrase(Alts()), 1);
}

TEST(SearchWordsShorthand, LinesAddOneWayAlternatives) {
    struct Case {
        const char* file;
        Alts added;
    };
    const Case cases[] = {
        {"bandy = band a\n", {{S("bandy"), L({"band a"})}}},
        {"B\xC3\xA4ndy =   BAND  a\n", {{S("bandy"), L({"band a"})}}},
        {"# bandy = band a\n", {}},
        {"   # bandy = band a\n", {}},
        {"\t# bandy = band a\n", {}},
        {"bandy band a\n", {}},
        {"bandy = band a # my note\n", {{S("bandy"), L({"band a my note"})}}},
        {"qq = b = c\n", {{S("qq"), L({"b c"})}}},
        {"= band a\nbandy =\n  =  \n", {}},
        {"band a = Band A\n", {}},
        {"bandy = band a\nBANDY = band a\nbandy = band b", {{S("bandy"), L({"band a", "band b"})}}},
        // A user line gives a built-in phrase a further meaning after the built-in one.
        {"acdc = thunder band\n", {{S("acdc"), L({"thunder band"})}}},
        {"acdc = ac dc\n", {}},
        // Every kind of line end, and none after the last line.
        {"aa = one\r\nbb = two\rcc = three\n\ndd = four",
         {{S("aa"), L({"one"})},
          {S("bb"), L({"two"})},
          {S("cc"), L({"three"})},
          {S("dd"), L({"four"})}}},
        {"", {}},
        {"\xEF\xBB\xBF", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(added_by(QByteArray(c.file)), c.added) << c.file;
    }
    // Nothing in the other direction.
    EXPECT_FALSE(search_words::load_alts(QString()).contains(S("band a")));
}

TEST(SearchWordsShorthand, ByteOrderMarkAndBadBytes) {
    const QByteArray lines = "bandy = band a\nqq = quick\n";
    EXPECT_EQ(added_by("\xEF\xBB\xBF" + lines), added_by(lines));
    EXPECT_EQ(added_by("\xEF\xBB\xBF" + lines).value(S("bandy")), L({"band a"}));

    // Bytes that are not UTF-8 end the reading: the lines before them stay.
    const Alts cut = added_by(lines + "zz = caf\xE9\nyy = later\n");
    EXPECT_EQ(cut.value(S("bandy")), L({"band a"}));
    EXPECT_EQ(cut.value(S("qq")), L({"quick"}));
    EXPECT_FALSE(cut.contains(S("zz")));
    EXPECT_FALSE(cut.contains(S("yy")));
    // Overlong forms and UTF-16 surrogates written as UTF-8 are not UTF-8 either.
    EXPECT_TRUE(added_by("zz = \xC0\xAF\n").isEmpty());
    EXPECT_TRUE(added_by("zz = \xED\xA0\x80\n").isEmpty());
    // A multi-byte character cut off at the end of the file.
    EXPECT_TRUE(added_by("zz = caf\xC3").isEmpty());
    // NUL bytes are just punctuation.
    EXPECT_EQ(added_by(QByteArray("zz = a\0b\n", 9)).value(S("zz")), L({"a b"}));
}

TEST(SearchWordsShorthand, MissingUnreadableOrHugeFilesNeverFail) {
    const Alts builtin = search_words::load_alts(QString());
    testsupport::TempDir dir;
    EXPECT_EQ(search_words::load_alts(dir.file(S("none.txt"))), builtin);
    // A folder where the file should be.
    QDir().mkpath(dir.file(S("My shorthand.txt")));
    EXPECT_EQ(search_words::load_alts(dir.file(S("My shorthand.txt"))), builtin);
    EXPECT_TRUE(search_words::read_shorthand(dir.file(S("My shorthand.txt"))).empty());

    // A file far past the size limit: only the whole lines within the limit are read.
    QByteArray big;
    int lines_within = 0;
    for (int i = 0; big.size() < 3 * search_words::SHORTHAND_MAX_BYTES; ++i) {
        const QByteArray line = "k" + QByteArray::number(i) + " = v" + QByteArray::number(i) + "\n";
        if (big.size() + line.size() <= search_words::SHORTHAND_MAX_BYTES) ++lines_within;
        big += line;
    }
    const QString path = dir.write(S("big.txt"), big);
    const auto pairs = search_words::read_shorthand(path);
    EXPECT_EQ(static_cast<int>(pairs.size()), lines_within);
    EXPECT_EQ(pairs.back().first.trimmed(), S("k%1").arg(lines_within - 1));

    // One endless line: nothing from it.
    const QString one_line = dir.write(S("one.txt"), "a = " + QByteArray(3 << 20, 'x'));
    EXPECT_TRUE(search_words::read_shorthand(one_line).empty());
}

TEST(SearchWordsStarter, WrittenOnlyWhenMissingAndAddsNothing) {
    testsupport::TempDir dir;
    ASSERT_TRUE(search_words::write_starter(dir.path()));
    const QByteArray text = dir.read(S("My shorthand.txt"));
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 5);  // four lines, each ended
    EXPECT_TRUE(lines[4].isEmpty());
    EXPECT_EQ(lines[0],
              "# Your own search shorthand, one per line:  what people type = what it means");
    EXPECT_EQ(lines[1], "# New lines work after the next scan or fix, or a restart. Examples:");
    for (int i = 2; i < 4; ++i) {
        EXPECT_TRUE(lines[i].startsWith("# ")) << lines[i].constData();
        EXPECT_TRUE(lines[i].contains(" = ")) << lines[i].constData();
    }
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(search_words::load_alts(dir.file(S("My shorthand.txt"))),
              search_words::load_alts(QString()));
    EXPECT_EQ(search_words::starter_text("\r\n").count("\r\n"), 4);

    // An existing file, even an empty one, is left alone.
    dir.write(S("My shorthand.txt"), "");
    EXPECT_FALSE(search_words::write_starter(dir.path()));
    EXPECT_TRUE(dir.read(S("My shorthand.txt")).isEmpty());
    // A folder that isn't there: ignored.
    EXPECT_FALSE(search_words::write_starter(dir.file(S("missing/folder"))));
    EXPECT_FALSE(search_words::write_starter(QString()));
}

TEST(SearchWordsVocabulary, ReloadReadsTheDataFolderAndSwapsThePairWhole) {
    const auto before = search_words::vocabulary();
    const QString data_dir = config::DATA_DIR();
    testsupport::TempDir dir;
    config::override_data_dir(dir.path());
    dir.write(S("My shorthand.txt"), "bandy = band a\nlong one = a b c d e f g h\n");
    EXPECT_EQ(search_words::shorthand_path(), dir.file(S("My shorthand.txt")));

    search_words::reload();
    const auto fresh = search_words::vocabulary();
    EXPECT_EQ(fresh->ALTS.value(S("bandy")), L({"band a"}));
    EXPECT_EQ(fresh->MAX_PHRASE, search_words::max_phrase(fresh->ALTS));
    // A pair held before the reload is unchanged.
    EXPECT_FALSE(before->ALTS.contains(S("bandy")));

    // Edits wait for the next reload.
    dir.write(S("My shorthand.txt"), "bandy = band z\n");
    EXPECT_EQ(search_words::vocabulary()->ALTS.value(S("bandy")), L({"band a"}));
    search_words::reload();
    EXPECT_EQ(search_words::vocabulary()->ALTS.value(S("bandy")), L({"band z"}));

    // Readers on one thread while another replaces the pair: every read sees a whole pair.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            auto v = std::make_shared<search_words::Vocabulary>();
            v->ALTS.insert(S("k%1").arg(i), L({"x"}));
            v->MAX_PHRASE = 1;
            search_words::install(v);
        }
        stop = true;
    });
    while (!stop) {
        const auto v = search_words::vocabulary();
        ASSERT_EQ(v->MAX_PHRASE, search_words::max_phrase(v->ALTS));
    }
    writer.join();

    search_words::install(before);
    config::override_data_dir(data_dir);
}

}  // namespace
