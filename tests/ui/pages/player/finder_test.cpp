#include "ui/pages/player/finder.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

#include <gtest/gtest.h>

#include <optional>

#include "support/fake_shell.h"
#include "support/settle.h"
#include "ui/pages/player/player_fixtures.h"
#include "ui/pages/player/song_list.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/worker.h"

namespace {

class FinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        up = std::make_unique<player::UpNext>(*env.ctx);
        up->jump = [this](int i) { up->queue().set_index(i); };
        q = std::make_unique<QLineEdit>();
        count = std::make_unique<QLabel>();
        results = std::make_unique<player::SongList>();
        for (const QString& k : player::KINDS) {
            buttons[k] = std::make_unique<QPushButton>(k);
            buttons[k]->setCheckable(true);
        }
    }
    void make() {
        player::Finder::Widgets w;
        w.q = q.get();
        w.count = count.get();
        w.results = results.get();
        for (const auto& [k, b] : buttons) w.kinds[k] = b.get();
        finder = std::make_unique<player::Finder>(*env.ctx, *up, w);
        settle();
    }
    // Lets the background lists for the index in force land.
    void settle() {
        finder->warm();
        testsupport::settle([&] { return worker::running_jobs() == 0; });
    }
    // A search and a kind switch, once the list shows their answer (worked out on a job's
    // thread).
    void search(const QString& text) {
        finder->search(text);
        listed();
    }
    void kind(const QString& key) {
        finder->set_kind(key);
        listed();
    }
    void listed() {
        testsupport::settle([&] { return !finder->pending(); });
        ASSERT_FALSE(finder->pending());
    }
    void library() {
        env.library({
            {"/lib/Mirelle - Harbour.mp4", "Mirelle", "Harbour"},
            {"/lib/Mirelle - Harbour.zip", "Mirelle", "Harbour"},
            {"/lib/Mirelle - Harbour.mp3", "Mirelle", "Harbour"},
            {"/lib/Alpha.mp3", "", "Alpha"},
            {"/lib/Zed - Zulu.flac", "Zed", "Zulu"},
            {"/lib/Broken.mp3", "B", "Broken", "", "broken"},
        });
    }
    QStringList texts() const {
        QStringList out;
        for (int i = 0; i < results->count(); ++i) out << results->item(i)->text();
        return out;
    }
    QByteArray settings_file() const {
        QFile f(config::SETTINGS_PATH());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    playerfixtures::Env env;
    std::unique_ptr<player::UpNext> up;
    std::unique_ptr<QLineEdit> q;
    std::unique_ptr<QLabel> count;
    std::unique_ptr<player::SongList> results;
    std::map<QString, std::unique_ptr<QPushButton>> buttons;
    std::unique_ptr<player::Finder> finder;
};

TEST_F(FinderTest, SearchListsOneVersionPerSongWithItsMarkAndPath) {
    library();
    make();
    search("harbour");
    ASSERT_EQ(results->count(), 1);
    EXPECT_EQ(results->item(0)->text(), QStringLiteral("\U0001F3AC  Mirelle - Harbour"));
    EXPECT_EQ(results->item(0)->data(Qt::UserRole).toString(), "/lib/Mirelle - Harbour.mp4");
    EXPECT_EQ(count->text(), "1 found");
    search("harbour *.zip");
    EXPECT_EQ(texts(), QStringList({QStringLiteral("\U0001F3A4  Mirelle - Harbour")}));
    search("");
    EXPECT_EQ(count->text(), QStringLiteral("Your library A\u2013Z (first 3). Type to search."));
    EXPECT_EQ(results->count(), 3);
}

TEST_F(FinderTest, TypingOnListsOnlyTheLatestTextAndEnterTakesItAsTyped) {
    library();
    make();
    const QStringList harbour{QStringLiteral("\U0001F3AC  Mirelle - Harbour")};
    // Letters typed faster than their answers land: the list ends with the last text's.
    for (const char* text : {"z", "zu", "zulu", "harbour"}) finder->search(text);
    listed();
    EXPECT_EQ(texts(), harbour);
    EXPECT_EQ(count->text(), "1 found");
    // Enter before the answer lands plays the first result of the text as typed, and the
    // answers on their way never replace it.
    for (const char* text : {"h", "zu", "zulu"}) finder->search(text);
    EXPECT_TRUE(finder->pending());
    finder->play_results(0);
    EXPECT_FALSE(finder->pending());
    EXPECT_EQ(up->queue().paths(), QStringList({"/lib/Zed - Zulu.flac"}));
    testsupport::settle([&] { return worker::running_jobs() == 0; });
    EXPECT_EQ(texts(), QStringList({QStringLiteral("\u266A  Zed - Zulu")}));
    // "▶ Play" with nothing picked does the same; picked rows are taken as they are.
    finder->search("harbour");
    finder->play_results(std::nullopt);
    EXPECT_EQ(up->queue().paths(), QStringList({"/lib/Mirelle - Harbour.mp4"}));
    search("");
    results->item(2)->setSelected(true);  // Zulu, last of the A-Z list
    finder->search("harbour");
    finder->play_results(std::nullopt);
    EXPECT_EQ(up->queue().paths(), QStringList({"/lib/Zed - Zulu.flac"}));
}

// Letters typed onto the listed text are answered at once, in any script; a text that is not
// the listed one with letters added goes to a job's thread as before.
TEST_F(FinderTest, LettersAddedToTheListedTextAreListedAtOnce) {
    env.library({
        {"/lib/Ласковый Май - Белые розы.mp3", "Ласковый Май", "Белые розы"},
        {"/lib/Παντελής - Θάλασσα.mp3", "Παντελής", "Θάλασσα"},
        {"/lib/宇多田ヒカル - First Love.mp3", "宇多田ヒカル", "First Love"},
        {"/lib/Zed - Zulu.flac", "Zed", "Zulu"},
    });
    make();
    finder->set_at_once_ms(1e9);  // however long the answers take on a busy machine
    struct Case {
        const char* text;
        const char* first;  // the first row once it is listed
    };
    const Case cases[] = {
        {"белые", "♪  Ласковый Май - Белые розы"},
        {"θάλασσα", "♪  Παντελής - Θάλασσα"},
        {"宇多田", "♪  宇多田ヒカル - First Love"},
        {"zulu", "♪  Zed - Zulu"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        search(text.left(1));
        for (qsizetype n = 2; n <= text.size(); ++n) {
            finder->search(text.left(n));
            EXPECT_FALSE(finder->pending()) << c.text << " " << n;
        }
        ASSERT_GE(results->count(), 1) << c.text;
        EXPECT_EQ(results->item(0)->text(), QString::fromUtf8(c.first));
        EXPECT_EQ(count->text(), QStringLiteral("%1 found").arg(results->count()));
    }
    finder->search("zul");
    EXPECT_TRUE(finder->pending());
    listed();
    EXPECT_EQ(texts(), QStringList({QStringLiteral("♪  Zed - Zulu")}));
}

TEST_F(FinderTest, BeforeTheLibraryLoadsOnlyTheLoadingNoteShows) {
    // In the program (a shell around the page) the library is loaded only once the start-up
    // load lands; it has not here.
    testsupport::RecordingShell shell(*env.services);
    env.ctx->shell = &shell;
    make();
    search("harbour");
    EXPECT_EQ(results->count(), 0);
    EXPECT_EQ(count->text(),
              QStringLiteral("Loading your library\u2026  \u23F3  songs appear in a moment"));
    env.ctx->shell = nullptr;
}

TEST_F(FinderTest, KindButtonsBrowseTheCatalogAndStayInTheMapOnly) {
    library();
    make();
    const QByteArray before = settings_file();
    kind("karaoke");
    EXPECT_TRUE(buttons["karaoke"]->isChecked());
    EXPECT_FALSE(buttons["all"]->isChecked());
    EXPECT_EQ(count->text(), "1 karaoke file");
    kind("audio");
    EXPECT_EQ(count->text(), "3 music files");
    q->setText("*.flac");
    search(q->text());
    EXPECT_EQ(count->text(), "1 .flac file");
    EXPECT_EQ(env.services->settings().values()["player"]["kind"], "audio");
    EXPECT_EQ(settings_file(), before);
}

TEST_F(FinderTest, PlayAndQueueTakeThePickedResults) {
    library();
    make();
    search("");
    finder->play_results(0);
    EXPECT_EQ(up->queue().paths(), QStringList({"/lib/Alpha.mp3"}));
    results->item(1)->setSelected(true);
    results->item(2)->setSelected(true);
    finder->play_results(std::nullopt);
    EXPECT_EQ(up->queue().size(), 2);
    finder->play_results(7);
    EXPECT_EQ(up->queue().size(), 2);
    results->clearSelection();
    EXPECT_EQ(finder->selected_paths(), QStringList({"/lib/Alpha.mp3"}));
    results->clear();
    EXPECT_TRUE(finder->selected_paths().isEmpty());
    finder->queue_results();
    EXPECT_EQ(up->queue().size(), 2);
}

TEST_F(FinderTest, OverridesRefileSongsSaveAtOnceAndSayWhere) {
    library();
    make();
    kind("karaoke");
    finder->set_override({"/lib/Mirelle - Harbour.zip"}, QStringLiteral("video"));
    EXPECT_EQ(count->text(), QStringLiteral("\u2713 1 song now show under Videos"));
    EXPECT_EQ(results->count(), 0);
    EXPECT_TRUE(settings_file().contains("not-karaoke"));
    search("");
    EXPECT_EQ(count->text(), "0 karaoke files");
    finder->set_override({"/lib/Alpha.mp3"}, QStringLiteral("karaoke"));
    search("");
    EXPECT_EQ(count->text(), "1 karaoke file");
    EXPECT_EQ(results->item(0)->data(Qt::UserRole).toString(), "/lib/Alpha.mp3");
    // Back to automatic: the zip is karaoke by its name again.
    finder->set_override({"/lib/Mirelle - Harbour.zip", "/lib/Alpha.mp3"}, std::nullopt);
    EXPECT_EQ(count->text(), QStringLiteral("\u2713 2 songs now show under where its name says"));
    search("");
    EXPECT_EQ(texts(), QStringList({QStringLiteral("\U0001F3A4  Mirelle - Harbour")}));
    EXPECT_TRUE(finder->overrides().isEmpty());
}

// A choice re-files the song for searches of the index too, not only for the kind lists: the
// word search lists it under its new kind with its new mark at once.
TEST_F(FinderTest, ChoicesTakeEffectInWordSearchesAtOnce) {
    library();
    make();
    struct Step {
        const char* choice;  // for Alpha before the search: none, "" (automatic) or a kind
        const char* kind;    // the kind button
        QStringList rows;    // what "alpha" lists
    };
    const QString karaoke = QStringLiteral("\U0001F3A4  Alpha");
    const QString music = QStringLiteral("\u266A  Alpha");
    const Step steps[] = {
        {nullptr, "karaoke", {}}, {"karaoke", "karaoke", {karaoke}}, {nullptr, "all", {karaoke}},
        {nullptr, "audio", {}},   {"audio", "all", {music}},         {nullptr, "audio", {music}},
        {"", "karaoke", {}},      {nullptr, "all", {music}},
    };
    for (const Step& st : steps) {
        if (st.choice) {
            const QString choice = QString::fromLatin1(st.choice);
            finder->set_override({"/lib/Alpha.mp3"},
                                 choice.isEmpty() ? std::nullopt : std::optional(choice));
        }
        kind(QString::fromLatin1(st.kind));
        search("alpha");
        EXPECT_EQ(texts(), st.rows) << (st.choice ? st.choice : "-") << " " << st.kind;
    }
    EXPECT_TRUE(finder->overrides().isEmpty());
}

// The answers to one-letter searches are kept, and answered at once when asked again; a change
// of the index, of a choice, of the kind or of the user's picks shows the new rows.
TEST_F(FinderTest, KeptOneLetterAnswersNeverShowStaleRows) {
    env.library({
        {"/lib/Zed - Zulu.mp3", "Zed", "Zulu"},
        {"/lib/Zora - Zenith.mp4", "Zora", "Zenith"},
        {"/lib/Zola - Zest.mp3", "Zola", "Zest"},
    });
    make();
    const QString zulu = QStringLiteral("\u266A  Zed - Zulu");
    const QString zenith = QStringLiteral("\U0001F3AC  Zora - Zenith");
    const QString zest = QStringLiteral("\u266A  Zola - Zest");
    search("z");
    const QStringList first = texts();
    EXPECT_EQ(QSet<QString>(first.begin(), first.end()), QSet<QString>({zulu, zenith, zest}));
    // Asked again, the same rows without a hand-over.
    search("ze");
    finder->search("z");
    EXPECT_FALSE(finder->pending());
    EXPECT_EQ(texts(), first);
    EXPECT_EQ(count->text(), "3 found");

    // A choice: Zulu's mark.
    finder->set_override({"/lib/Zed - Zulu.mp3"}, QStringLiteral("karaoke"));
    search("z");
    EXPECT_TRUE(texts().contains(QStringLiteral("\U0001F3A4  Zed - Zulu")))
        << texts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(texts().contains(zulu));
    // The kind.
    kind("video");
    search("z");
    EXPECT_EQ(texts(), QStringList({zenith}));
    kind("all");
    search("z");
    EXPECT_EQ(texts().size(), 3);
    // A new index with another song.
    env.library({{"/lib/Zane - Zephyr.mp3", "Zane", "Zephyr"}});
    testsupport::settle(
        [&] { return worker::running_jobs() == 0 && finder->fresh(finder->state()); });
    search("z");
    EXPECT_TRUE(texts().contains(QStringLiteral("\u266A  Zane - Zephyr")))
        << texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(count->text(), "4 found");
    // A pick: the song the user took for "z" comes first.
    const QString last = texts().back();
    const search::SongRef picked =
        finder->song_of(results->item(results->count() - 1)->data(Qt::UserRole).toString());
    ASSERT_TRUE(picked);
    for (int i = 0; i < 5; ++i) env.services->picked(QStringLiteral("z"), picked->key());
    search("z");
    EXPECT_EQ(texts().front(), last) << texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(FinderTest, ASettingsSaveThatFailsIsLoggedAndTheChoiceStillTakesEffect) {
    library();
    make();
    QFile::remove(config::SETTINGS_PATH());
    ASSERT_TRUE(QDir().mkpath(config::SETTINGS_PATH()));  // nothing can replace a folder
    finder->set_override({"/lib/Alpha.mp3"}, QStringLiteral("karaoke"));
    EXPECT_EQ(count->text(), QStringLiteral("\u2713 1 song now show under Karaoke"));
    kind("karaoke");
    EXPECT_EQ(results->count(), 2);
}

TEST_F(FinderTest, ANewIndexIsServedByTheOldListsUntilItsOwnLand) {
    make();  // an empty library: no lists yet
    library();
    // The lists of the empty library serve while the new ones are built, and the search runs
    // again when they land.
    finder->search("");
    EXPECT_EQ(results->count(), 0);
    EXPECT_EQ(finder->song_of("/lib/Zed - Zulu.flac")->title(), "Zulu");  // found by a pass
    testsupport::settle([&] { return worker::running_jobs() == 0 && results->count() > 0; });
    EXPECT_EQ(results->count(), 3);
    EXPECT_TRUE(finder->fresh(finder->state()));
    EXPECT_EQ(finder->song_of("/lib/Zed - Zulu.flac")->title(), "Zulu");
}

}  // namespace
