/*
 * Runs the karaoke maker page with its real jobs against a local HTTPS server that answers from
 * scripts. A test scripts replies, calls open() to write settings.json and build the services,
 * shell and page, then works the widgets and waits in settle() until no job is running. The server
 * answers on its own threads, so the scripts, hooks and request log are shared under one mutex,
 * and count() reads the log back. Dialogs and opened links go to recorders, which tests examine
 * afterwards. Replies wanted for the first account fetch must be scripted before open(), because
 * building the page with a key already sends it.
 */
#include "ui/tools/maker/maker_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/library/db.h"
#include "core/net/studio.h"
#include "support/contrast.h"
#include "support/fake_shell.h"
#include "support/fit_faults.h"
#include "support/https_fixture.h"
#include "support/layout_faults.h"
#include "support/url_recorder.h"
#include "ui/look/style.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "ui/shell/worker.h"
#include "ui/tools/maker/maker_card.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"

namespace {

using config::Json;
using maker_page::MakerPage;
using testsupport::Conn;
using testsupport::HttpRequest;

TEST(MakerNames, TheCleanNameIsSafeOnWindows) {
    // Forbidden and control characters are dropped, not replaced, then spaces and dots at the end
    // go; if nothing is left the name is "Karaoke". A device name gets an underscore in either
    // case and also before an extension, but just as a whole: "Console" stays. The limit is 150
    // UTF-16 units. Cutting 149 letters and " b" there leaves a space at the end, which is trimmed
    // to 149. The microphone sign takes two units, so it goes whole instead of being split.
    const std::vector<std::pair<QString, QString>> cases = {
        {"AC/DC - Back: In Black?", "ACDC - Back In Black"},
        {"???", "Karaoke"},
        {"  \"<>|*  ", "Karaoke"},
        {"Tab\there\x01\x7f", "Tabhere"},
        {"Song...  ", "Song"},
        {"...", "Karaoke"},
        {"con", "_con"},
        {"NUL.txt", "_NUL.txt"},
        {"com1", "_com1"},
        {"Console", "Console"},
        {QString(300, 'a'), QString(150, 'a')},
        {QString(149, 'a') + " b", QString(149, 'a')},
        {QString(149, 'a') + QString::fromUtf8("\U0001F3A4"), QString(149, 'a')},
    };
    for (const auto& [title, want] : cases)
        EXPECT_EQ(maker_page::clean_name(title), want) << title.toStdString();
}

TEST(MakerNames, CreditsShowInTheGeneralNumberFormatOrTheLifetimeSign) {
    // Six significant digits are kept, so 1234567 turns into 1.23457e+06. A reply without credits
    // gives an empty text, and a Lifetime plan shows the endless sign even when a number comes
    // with it.
    const std::vector<std::pair<const char*, QString>> cases = {
        {R"({"credits": 5})", QStringLiteral("\U0001F39F 5")},
        {R"({"credits": 2.5})", QStringLiteral("\U0001F39F 2.5")},
        {R"({"credits": 1234567})", QStringLiteral("\U0001F39F 1.23457e+06")},
        {R"({"name": "x"})", QString()},
        {R"({"plan": "Lifetime", "credits": 3})", QStringLiteral("\U0001F39F \u221E")},
    };
    for (const auto& [reply, want] : cases)
        EXPECT_EQ(maker_page::credits_text(Json::parse(reply)), want) << reply;
    // The word "lyrics" is added to the search and everything is encoded as UTF-8: "ö" becomes
    // %C3%B6, a space %20 and the apostrophe %27.
    EXPECT_EQ(maker_page::lyrics_url(QStringLiteral("Björk - It's Oh So Quiet"))
                  .query(QUrl::FullyEncoded),
              QStringLiteral("q=Bj%C3%B6rk%20-%20It%27s%20Oh%20So%20Quiet%20lyrics"));
}

// Answers the page's dialogs without opening a window, which would block the test. Questions get
// the answer in yes, No unless a test changes it, and the file dialog returns file, whose empty
// start value acts as a cancelled choice. Titles asked and messages told are kept in order.
class Dialogs : public dialogs::Dialogs {
public:
    bool yes = false;
    QString file;
    QStringList asked;
    struct Told {
        QString title, text;
        bool warning;
    };
    std::vector<Told> told;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override {
        return file;
    }
    bool ask(QWidget*, const QString& title, const QString&) override {
        asked << title;
        return yes;
    }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString& title, const QString& text, bool warning) override {
        told.push_back({title, text, warning});
    }
};

// The page on a real main window, talking to a local stand-in for the Studio service whose
// paths answer from scripted queues (the last answer repeats).
class MakerPageTest : public testsupport::HttpsTest {
protected:
    struct Answer {
        int status = 200;
        std::string body;
    };
    // Redirects the process-wide hooks the page relies on: the service address, the service clock,
    // the link handlers and the dialogs. All of this has to stand before open(), as a page with a
    // key sends a request while it is being built.
    void SetUp() override {
        HttpsTest::SetUp();
        server_ = start([this](const HttpRequest& r, Conn& c) {
            // A path nobody scripted gets a 404 with an empty object, so an unexpected request
            // fails like a refusal and doesn't hang.
            Answer a{404, "{}"};
            std::function<void(Conn&)> custom;
            {
                std::lock_guard lock(mutex_);
                // Requests are logged as method and path without the query: "GET /a?b=1" is kept
                // as "GET /a". Without a question mark find() gives npos and substr() keeps the
                // whole path.
                requests_.push_back(r.method + " " + r.path.substr(0, r.path.find('?')));
                const std::string key = requests_.back();
                // The hook is copied under the lock and run after it is released. Hooks may block
                // until the test acts, and the test needs the same mutex in script(), hook() and
                // count(); running one under the lock would deadlock.
                if (auto h = hooks_.find(key); h != hooks_.end()) custom = h->second;
                // An exact path wins over the wildcard of its method, such as "PUT *".
                auto it = script_.find(key);
                if (it == script_.end()) it = script_.find(r.method + " *");
                if (it != script_.end() && !it->second.empty()) {
                    a = it->second.front();
                    // The last answer stays in the queue, so one scripted reply serves any number
                    // of polls.
                    if (it->second.size() > 1) it->second.pop_front();
                }
            }
            if (custom) return custom(c);
            c.send(a.status, a.body);
        });
        studio::set_cloud(server_->url(""));
        // The service clock stands at 0 and its sleep returns at once: waits between polls cost no
        // time and a limit measured on it can't run out. It is separate from clock_, which drives
        // the page's own clock.
        studio::set_clock({[] { return 0.0; }, [](double) {}});
        lib_ = dir_.filePath(QStringLiteral("lib"));
        QDir().mkpath(lib_);
        out_ = lib_ + QStringLiteral("/Made with Velmora");
        // Both schemes are caught, so a javascript link that was opened by mistake would show up
        // in urls_ and fail the test instead of vanishing.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls_, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("javascript"), &urls_, "open");
        dialogs::install(&dialogs_);
    }
    // The page goes first, which also tests that jobs survive losing it. The jobs are then stopped
    // and their ends handled by the event loop before the shell and services they use are
    // released. The global hooks come last, since they point at members of this fixture.
    void TearDown() override {
        delete page_;
        if (services_) {
            EXPECT_TRUE(worker::stop_all(services_->jobs(), 5000));
            EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 5000));
        }
        shell_.reset();
        services_.reset();
        app::set_desktop(nullptr);
        dialogs::install(nullptr);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("javascript"));
        studio::set_clock({});
        HttpsTest::TearDown();
    }
    // Settings with the library folder and, when given, an account key in plain.
    void open(const QString& key = {}, const QString& email = {}) {
        Json s{{"library_folders", Json::array({lib_.toStdString()})}};
        // Without a key the "studio" entry is left out entirely and the page starts unconnected.
        if (!key.isEmpty())
            s["studio"] = Json{{"key", key.toStdString()}, {"email", email.toStdString()}};
        QFile f(data_file(QStringLiteral("settings.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(s.dump()));
        // Closed before Services is built, so that the whole text is on disk when the settings are
        // read.
        f.close();
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        page_ = new MakerPage(*services_, *shell_);
        // The page asks for the time through this function at each use, so a test moves time on by
        // changing clock_.
        page_->set_clock_for_tests([this] { return clock_; });
    }
    // Replaces the whole queue of a key, including answers not yet used. It may be called while
    // the page is open and counts from the next request on.
    void script(const std::string& key, std::deque<Answer> answers) {
        std::lock_guard lock(mutex_);
        script_[key] = std::move(answers);
    }
    // A hook takes precedence over a script for the same exact path. Setting an empty function
    // switches it off again, as the handler then goes on to the scripted answer.
    void hook(const std::string& key, std::function<void(Conn&)> fn) {
        std::lock_guard lock(mutex_);
        hooks_[key] = std::move(fn);
    }
    int count(const std::string& key) {
        std::lock_guard lock(mutex_);
        return int(std::count(requests_.begin(), requests_.end(), key));
    }
    // Account fetches, link requests and makes all have to be over for this to hold. The poll
    // timer isn't part of it: a link can be waiting for approval while the page counts as idle.
    bool idle() { return page_->running() == 0; }
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return idle(); }, 10000));
    }
    // This is the live object and not a copy: a test can change a setting under the open page
    // without touching the file.
    Json& settings() { return services_->settings().values(); }
    // Creates the song file, because a make is refused unless the path is a file. The content is
    // mere filler of the given size.
    QString song(const QString& name, qint64 size = 10) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 's'));
        return path;
    }
    // A whole make that lands a video of `bytes`.
    void script_make(std::size_t bytes = 60000) {
        // The start reply asks for a single part of up to 64 bytes, so a small song goes up in one
        // PUT. The other replies let the make run straight through: finish accepted, done on the
        // first look, then the video itself.
        script("POST /worker/host/api/projects/start",
               {{200,
                 R"({"id": "p1", "uploads": [{"upload_id": "u", "part_size": 64, "parts": 1}]})"}});
        script("PUT *", {{200, R"({"partNumber": 1, "etag": "e"})"}});
        script("POST /worker/host/api/projects/p1/finish", {{200, ""}});
        script("GET /worker/host/api/projects/p1",
               {{200, R"({"status": "done", "has_video": true})"}});
        script("GET /worker/host/api/projects/p1/video", {{200, std::string(bytes, 'v')}});
        script("GET /worker/host/api/me", {{200, R"({"credits": 4})"}});
    }
    // Hidden files are listed too, so a working file left behind can't escape the checks for an
    // empty folder. A folder that was never made gives an empty list as well.
    QStringList out_files() const {
        return QDir(out_).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    std::unique_ptr<testsupport::HttpsServer> server_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> script_;
    std::map<std::string, std::function<void(Conn&)>> hooks_;
    std::vector<std::string> requests_;
    QString lib_, out_;
    // Seconds on the page's clock. The start value has no meaning of its own; tests use the
    // differences.
    double clock_ = 100.0;
    testsupport::UrlRecorder urls_;
    Dialogs dialogs_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    MakerPage* page_ = nullptr;
};

// A first library folder of 57 characters inside one of 36: in the look's own sheet the page
// still takes a 900 px window, the folder it saves to wrapping in the room the buttons leave.
TEST_F(MakerPageTest, ALongLibraryFolderLetsThePageTakeA900PxWindow) {
    // The widths depend on the fonts and padding of the real style sheet, so the test applies it
    // instead of measuring bare widgets.
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(style::qss());
    // A shared_ptr runs its deleter even for a null pointer, so the sheet is taken off at the end
    // of the scope, also when an ASSERT leaves the test early.
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    lib_ =
        dir_.filePath(QStringLiteral("Party Music for the Whole Night 2024/Karaoke Hits [SC] "
                                     "Collection 2019-2024 - Disc Set No. 1 A"));
    // Guards the test's own premise: if someone shortens the names, the layout checks below would
    // pass without testing anything.
    ASSERT_EQ(QFileInfo(lib_).fileName().size(), 57);
    ASSERT_EQ(QFileInfo(QFileInfo(lib_).path()).fileName().size(), 36);
    // The folder set in SetUp is replaced before open(), which writes lib_ into the settings; out_
    // must be worked out again to match.
    QDir().mkpath(lib_);
    out_ = lib_ + QStringLiteral("/Made with Velmora");
    open();
    page_->resize(900, 600);
    page_->show();
    QApplication::processEvents();
    EXPECT_EQ(page_->out_lbl()->text(),
              QStringLiteral("Saves to ") + QDir::toNativeSeparators(out_));
    EXPECT_LE(page_->minimumSizeHint().width(), 900);
    // A window can't be made narrower than its content's minimum, so a width of exactly 900 shows
    // that nothing pushed it wider.
    EXPECT_EQ(page_->width(), 900);
    const QStringList faults = testsupport::fit_faults(page_);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MakerPageTest, WithoutAnAccountThePageInvitesAndSendsNothing) {
    open();
    page_->show();
    QTest::qWait(100);  // time for a request to have gone out, were one sent
    EXPECT_EQ(server_->hits(), 0);
    EXPECT_TRUE(
        page_->acct_text()->text().startsWith("<b>Connect your Velmora Studio account</b>"));
    EXPECT_EQ(page_->conn()->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(page_->go()->isEnabled());
    EXPECT_TRUE(page_->credits()->text().isEmpty());
    EXPECT_EQ(page_->out_lbl()->text(),
              QStringLiteral("Saves to ") + QDir::toNativeSeparators(out_));
    EXPECT_TRUE(page_->tip()->text().contains("<a href='"));

    const QList<QAction*> menu = page_->buy()->menu()->actions();
    ASSERT_EQ(menu.size(), 6);
    EXPECT_EQ(menu[0]->text(), QStringLiteral("See all credit packages\u2026"));
    EXPECT_TRUE(menu[1]->isSeparator());
    EXPECT_EQ(menu[5]->text(), QStringLiteral("Buy Lifetime"));
    // Item 2 is the first entry after the separator and must open the first pack's address, so
    // menu and price list have to keep the same order.
    menu[2]->trigger();
    ASSERT_EQ(urls_.opened.size(), 1);
    EXPECT_EQ(urls_.opened[0].toString().toStdString(), studio::PACKS()[0].second);

    // Ticking "by ear" switches the lyrics box off but keeps what was typed, so a tick made by
    // mistake costs nothing.
    page_->lyrics()->setPlainText(QStringLiteral("la la"));
    page_->by_ear()->setChecked(true);
    EXPECT_FALSE(page_->lyrics()->isEnabled());
    page_->by_ear()->setChecked(false);
    EXPECT_TRUE(page_->lyrics()->isEnabled());
    EXPECT_EQ(page_->lyrics()->toPlainText(), QStringLiteral("la la"));
}

// The account box shows the service's words as text, never as markup, and a plain key is
// kept protected from then on.
TEST_F(MakerPageTest, TheAccountBoxEscapesServiceTextAndFetchesOnEveryShow) {
    script("GET /worker/host/api/me", {{200, R"({"credits": 2.5})"}});
    open(QStringLiteral("plain-key"), QStringLiteral("<img src=x>@me"));
    // Read before settle(): the dots stand there while the first answer is still on its way.
    EXPECT_EQ(page_->credits()->text(), QStringLiteral("\u2026"));
    settle();
    EXPECT_EQ(page_->credits()->text(), QStringLiteral("\U0001F39F 2.5"));
    EXPECT_EQ(page_->acct_text()->text(),
              QStringLiteral("\u2713 Connected as <b>&lt;img src=x&gt;@me</b>"));
    EXPECT_EQ(page_->conn()->text(), QStringLiteral("Disconnect"));
    EXPECT_TRUE(page_->go()->isEnabled());
    // The plain key from the file is replaced in the settings by its protected form once the page
    // has loaded it.
    EXPECT_NE(settings()["studio"]["key"], "plain-key");
    EXPECT_EQ(count("GET /worker/host/api/me"), 1);
    page_->show();
    settle();
    page_->hide();
    page_->show();
    settle();
    // One fetch comes from building the page and one from each of the two times it was shown.
    // Hiding it sends nothing.
    EXPECT_EQ(count("GET /worker/host/api/me"), 3);

    script("GET /worker/host/api/me",
           {{401, R"x({"error": "<a href='javascript:alert(1)'>x</a>"})x"}});
    page_->hide();
    page_->show();
    settle();
    // A refusal clears the old credits, so the number from the last good answer doesn't stand
    // beside an error.
    EXPECT_TRUE(page_->credits()->text().isEmpty());
    EXPECT_TRUE(page_->acct_text()->text().endsWith(
        "<br><i>&lt;a href='javascript:alert(1)'&gt;x&lt;/a&gt;</i>"));
    // This is valid JSON but no object. The page has to take it as an answer without usable words
    // and show an empty note.
    script("GET /worker/host/api/me", {{200, "null"}});
    page_->hide();
    page_->show();
    settle();
    EXPECT_TRUE(page_->acct_text()->text().endsWith("<br><i></i>"));
}

TEST_F(MakerPageTest, ADeviceLinkStoresTheKeyProtectedOnApproval) {
    open();
    // The custom delimiter x is needed because the text contains a bracket followed by a quote,
    // which would end a plain raw string after alert(1).
    script("POST /worker/host/link/start",
           {{200, R"x({"url": "javascript:alert(1)", "code": "<b>AB</b>", "secret": "s",
                      "expires_in": 120})x"}});
    page_->conn()->click();
    EXPECT_FALSE(page_->conn()->isEnabled());
    // The timer starts once the start reply has been handled, so this is the sign that code and
    // address are on the page.
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->poll()->isActive(); }, 10000));
    EXPECT_TRUE(urls_.opened.isEmpty()) << "only https pages open";
    EXPECT_TRUE(page_->acct_text()->text().contains("Code: <b>&lt;b&gt;AB&lt;/b&gt;</b>"));
    // The browser was never asked, so the box does not say it opened anything.
    EXPECT_FALSE(page_->acct_text()->text().contains("opened"));
    EXPECT_TRUE(page_->acct_text()->text().startsWith("Open <b>"));
    EXPECT_FALSE(page_->acct_text()->text().contains("javascript"));
    // The reply names no interval, so this is the page's own pace in milliseconds. The test calls
    // poll_link() itself and doesn't wait for the timer.
    EXPECT_EQ(page_->poll()->interval(), 2500);

    // The limit is on the page's steady clock: exactly at it a request still goes out.
    script("POST /worker/host/link/poll", {{200, R"({"status": "pending"})"}});
    // The link began at 100 and expires_in is 120, so 220 is exactly the limit and still allowed.
    // Half a second later it is past.
    clock_ += 120;
    page_->poll_link();
    settle();
    EXPECT_EQ(count("POST /worker/host/link/poll"), 1);
    EXPECT_TRUE(page_->poll()->isActive());
    clock_ += 0.5;
    page_->poll_link();
    // No settle() is needed: past the limit the page gives up within the call, before a request is
    // made, and the count stays at 1.
    EXPECT_EQ(count("POST /worker/host/link/poll"), 1);
    EXPECT_FALSE(page_->poll()->isActive());
    EXPECT_TRUE(page_->conn()->isEnabled());
    EXPECT_TRUE(page_->acct_text()->text().startsWith("That took too long"));

    // Again, approved this time.
    const std::string approve = server_->url("/link?c=1");
    // A fresh start replaces the expired link. This reply leaves out expires_in, so the page has
    // to manage without a stated limit.
    script("POST /worker/host/link/start",
           {{200, R"({"url": ")" + approve + R"(", "code": "CD", "secret": "s2"})"}});
    script("POST /worker/host/link/poll",
           {{200, R"({"status": "approved", "key": "the-key", "email": "me@x"})"}});
    script("GET /worker/host/api/me", {{200, R"({"credits": 5})"}});
    page_->conn()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->poll()->isActive(); }, 10000));
    // The count is still one although this is the second link, because the javascript address of
    // the first never reached the handler.
    ASSERT_EQ(urls_.opened.size(), 1);
    EXPECT_EQ(urls_.opened[0].toString().toStdString(), approve);
    EXPECT_TRUE(page_->acct_text()->text().contains("Open the page again"));
    EXPECT_TRUE(page_->acct_text()->text().startsWith("Your browser opened <b>"));
    page_->poll_link();
    settle();
    EXPECT_FALSE(page_->poll()->isActive());
    EXPECT_EQ(page_->conn()->text(), QStringLiteral("Disconnect"));
    EXPECT_EQ(page_->credits()->text(), QStringLiteral("\U0001F39F 5"));
    EXPECT_EQ(settings()["studio"]["email"], "me@x");
    // Three looks at one rule: the settings don't hold the key as it was sent, neither does the
    // file, and load_key() still turns the stored form back into it.
    EXPECT_NE(settings()["studio"]["key"], "the-key");
    QFile saved(data_file(QStringLiteral("settings.json")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_FALSE(saved.readAll().contains("the-key"));
    EXPECT_EQ(studio::load_key(settings()), QStringLiteral("the-key"));

    // Disconnect: No sends nothing; Yes drops the key here whatever the service says.
    page_->conn()->click();
    settle();
    EXPECT_EQ(count("POST /worker/host/disconnect"), 0);
    EXPECT_EQ(page_->conn()->text(), QStringLiteral("Disconnect"));
    dialogs_.yes = true;
    page_->conn()->click();
    // Nothing is scripted for this path, so the service answers 404. The key is dropped here all
    // the same, so a failing service can't keep an account linked.
    settle();
    EXPECT_EQ(count("POST /worker/host/disconnect"), 1);
    EXPECT_EQ(settings()["studio"], Json::object());
    EXPECT_EQ(page_->conn()->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(page_->go()->isEnabled());
}

TEST_F(MakerPageTest, ALinkThatCannotStartSaysWhyAndLeavesConnectOn) {
    open();
    script("POST /worker/host/link/start", {{503, R"({"error": "<b>Down</b> for a bit"})"}});
    page_->conn()->click();
    settle();
    // The service's words reach the dialog as they came. The account box is a label with markup
    // and needs them escaped, while here the text is handed over unchanged.
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(dialogs_.told[0].title, QStringLiteral("Connect to Velmora Studio"));
    EXPECT_EQ(dialogs_.told[0].text, QStringLiteral("<b>Down</b> for a bit"));
    EXPECT_TRUE(dialogs_.told[0].warning);
    EXPECT_TRUE(page_->conn()->isEnabled());
    // No timer may run after a failed start, as there would be no link to ask about, and the page
    // must leave its linking state so that Connect works again.
    EXPECT_FALSE(page_->poll()->isActive());
    EXPECT_FALSE(page_->linking());
}

TEST_F(MakerPageTest, TheSongFieldFillsTheNameAndTakesTheFirstLocalDrop) {
    open();
    // The Player's song menu reaches the tool's page through the Tools hub.
    shell_->tools().use_tools(tools_page::TOOLS());
    // The hub builds its own maker page, so the song set through this pointer lands there and not
    // in page_.
    app::MakerTarget* target = shell_->maker();
    ASSERT_NE(target, nullptr);
    target->set_song(QStringLiteral("/music/Queen - Bohemian Rhapsody.mp3"));
    // The target interface isn't a widget itself. The dynamic cast crosses over to the QWidget
    // side of the same object, from where the static cast can go down to the page.
    auto* tool = static_cast<MakerPage*>(dynamic_cast<QWidget*>(target));
    EXPECT_EQ(tool->name()->text(), QStringLiteral("Queen - Bohemian Rhapsody"));

    page_->name()->setText(QStringLiteral("typed"));
    // A new song replaces even a name typed by hand, but clearing the song field leaves the name
    // alone, as the next check shows.
    page_->set_song(QStringLiteral("/music/Adele - Hello.mp3"));
    EXPECT_EQ(page_->name()->text(), QStringLiteral("Adele - Hello"));
    page_->song()->clear();
    EXPECT_EQ(page_->name()->text(), QStringLiteral("Adele - Hello"));

    // Plays both halves of a drag as Qt would: the drop is sent only if the page accepted the drag
    // entering it. The result tells whether it did, not whether a song was taken.
    const auto drop = [this](const QList<QUrl>& urls, const QString& text = {}) {
        QMimeData data;
        if (!urls.isEmpty()) data.setUrls(urls);
        if (!text.isEmpty()) data.setText(text);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page_, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page_, &ev);
        return true;
    };
    const QString a = song(QStringLiteral("A.mp3"));
    const QString b = song(QStringLiteral("B.mp3"));
    page_->song()->clear();
    EXPECT_FALSE(drop({}, QStringLiteral("just text")));
    // Any address makes the page accept the drag, but a web address is no local file, so the drop
    // leaves the field empty.
    EXPECT_TRUE(drop({QUrl(QStringLiteral("https://x.test/s.mp3"))}));
    EXPECT_TRUE(page_->song()->text().isEmpty());
    // The web address is skipped and the order of the list decides: B comes before A in it, so B
    // is taken.
    drop({QUrl(QStringLiteral("https://x.test/s.mp3")), QUrl::fromLocalFile(b),
          QUrl::fromLocalFile(a)});
    EXPECT_EQ(page_->song()->text(), QDir::toNativeSeparators(b));

    // A folder fills the field, but is no song.
    drop({QUrl::fromLocalFile(lib_)});
    EXPECT_EQ(page_->song()->text(), QDir::toNativeSeparators(lib_));
    page_->lyrics()->setPlainText(QStringLiteral("words"));
    // Called directly because the button is off without an account. The lyrics were filled in
    // first, so the missing song is the one thing left to complain about.
    page_->make();
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(dialogs_.told[0].text, QStringLiteral("Pick a song first."));

    dialogs_.file = a;
    page_->pick();
    EXPECT_EQ(page_->name()->text(), QStringLiteral("A"));
    // The search uses the name field, which pick() has just set to "A" from the chosen file, and
    // adds the word "lyrics".
    page_->find_lyrics();
    ASSERT_EQ(urls_.opened.size(), 1);
    EXPECT_TRUE(urls_.opened[0].toString(QUrl::FullyEncoded).endsWith("q=A%20lyrics"));
}

// Two makes with one title land on two files; nothing is ever replaced, and the working files
// go when the jobs end.
TEST_F(MakerPageTest, TwoMakesWithOneTitleGiveTwoFilesEachOnItsCard) {
    open(QStringLiteral("k"));
    settle();
    script_make();
    // The page would make this folder itself; the test does it early to have an older "Same.mp4"
    // in the way.
    QDir().mkpath(out_);
    QFile old(out_ + QStringLiteral("/Same.mp4"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("keep me");
    old.close();
    const QString s = song(QStringLiteral("x.mp3"));
    // Both makes start before either has finished, so the second must avoid the name reserved by
    // the first as well as the file on disk. An accepted make empties the form, which is why every
    // field is filled again.
    for (int i = 0; i < 2; ++i) {
        page_->song()->setText(s);
        page_->name()->setText(QStringLiteral("  Same  "));
        page_->lyrics()->setPlainText(QStringLiteral("words"));
        page_->go()->click();
    }
    EXPECT_TRUE(page_->song()->text().isEmpty());
    EXPECT_TRUE(page_->name()->text().isEmpty());
    EXPECT_TRUE(page_->lyrics()->toPlainText().isEmpty());
    const QList<maker_card::JobCard*> cards = page_->cards();
    ASSERT_EQ(cards.size(), 2);
    // The spaces round the typed name are trimmed for the card as well as for the file.
    EXPECT_EQ(cards[0]->title()->text(), QStringLiteral("Same"));
    settle();
    // Numbering starts at 2 because the plain name is taken. The list is sorted by character, and
    // a space comes before a dot, so "Same.mp4" stands last.
    EXPECT_EQ(out_files(), (QStringList{"Same (2).mp4", "Same (3).mp4", "Same.mp4"}));
    // "keep me" is 7 bytes, so this shows that the old file wasn't overwritten.
    EXPECT_EQ(QFileInfo(out_ + "/Same.mp4").size(), 7);
    for (maker_card::JobCard* card : cards) {
        EXPECT_TRUE(card->text()->text().startsWith(QStringLiteral("Ready \u2713  Saved to ")))
            << card->text()->text().toStdString();
        EXPECT_EQ(card->bar()->value(), 1000);
        EXPECT_TRUE(card->disc()->done());
        EXPECT_FALSE(card->disc()->spin());
        EXPECT_TRUE(QTest::qWaitFor([card] { return card->actions()->count() == 3; }, 2000));
        EXPECT_EQ(qobject_cast<QPushButton*>(card->actions()->itemAt(0)->widget())->text(),
                  QStringLiteral("\u25B6 Play it"));
    }
    // Each text names the file its own job saved, so equal texts would mean that one card shows
    // the other's result.
    EXPECT_NE(cards[0]->text()->text(), cards[1]->text()->text());
}

// "Stop waiting" only asks the job to give up its wait for the service; the card then tells
// where the song went. A made video is announced in the tray under the card's title.
TEST_F(MakerPageTest, StopWaitingEndsTheWaitAndAMadeVideoIsAnnounced) {
    open(QStringLiteral("k"));
    settle();
    script_make();
    // Here the sleep takes a real 5 ms, so that the endless "working" answers don't turn into a
    // flood of requests. The time still stands at 0, so the wait ends by the button and not by a
    // limit.
    studio::set_clock({[] { return 0.0; },
                       [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }});
    // As the last answer of its queue it repeats, and the job keeps waiting until it is stopped.
    // It must come after script_make(), which sets the same key to "done".
    script("GET /worker/host/api/projects/p1", {{200, R"({"status": "working"})"}});
    page_->song()->setText(song(QStringLiteral("w.mp3")));
    page_->by_ear()->setChecked(true);
    page_->go()->click();
    maker_card::JobCard* card = page_->cards().value(0);
    ASSERT_NE(card, nullptr);
    // The card shows the service's status word as it is, which proves that the job has reached its
    // wait.
    ASSERT_TRUE(QTest::qWaitFor([card] { return card->text()->text() == "working"; }, 10000));
    auto* stop = qobject_cast<QPushButton*>(card->actions()->itemAt(0)->widget());
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop waiting"));
    stop->click();
    EXPECT_EQ(card->text()->text(), QStringLiteral("working"));  // the click alone shows nothing
    settle();
    EXPECT_EQ(card->text()->text(),
              QStringLiteral("\u26a0  Stopped here. The song carries on in Velmora Studio; you can "
                             "get it from the website."));
    // Giving up is no finished video, so nothing is announced.
    EXPECT_TRUE(shell_->notes.empty());

    script("GET /worker/host/api/projects/p1", {{200, R"({"status": "done", "has_video": true})"}});
    page_->song()->setText(song(QStringLiteral("w.mp3")));
    page_->name()->setText(QStringLiteral("Hey: Jude?"));
    page_->go()->click();
    settle();
    // The file gets the cleaned name, while the announcement below keeps the title as it was
    // typed: "Hey: Jude?" is saved as "Hey Jude.mp4". The tick for "by ear" is still set from the
    // first make.
    EXPECT_TRUE(QFileInfo::exists(out_ + QStringLiteral("/Hey Jude.mp4")));
    ASSERT_EQ(shell_->notes.size(), 1u);
    EXPECT_EQ(shell_->notes[0],
              std::make_pair(QStringLiteral("Velmora Library"),
                             QStringLiteral("Your karaoke song is ready: Hey: Jude?")));
}

TEST_F(MakerPageTest, AFailedMakeShowsTheServiceWordsAsTextAndNeedsAValidForm) {
    open(QStringLiteral("k"));
    settle();
    script_make();
    // Overrides the "done" answer that script_make() has just set, so the order of these two calls
    // matters.
    script("GET /worker/host/api/projects/p1",
           {{200, R"({"status": "error", "error": "<b>No vocals</b>"})"}});
    const QString s = song(QStringLiteral("Artist - Tune.mp3"));
    page_->song()->setText(s);
    page_->go()->click();
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(
        dialogs_.told[0].text,
        QStringLiteral("Paste the lyrics, or tick \u201cWrite the lyrics down by ear\u201d."));
    // A refused make leaves the form as it is, so the user can add what is missing instead of
    // starting over.
    EXPECT_EQ(page_->song()->text(), s);
    EXPECT_TRUE(page_->cards().isEmpty());

    page_->by_ear()->setChecked(true);
    page_->go()->click();
    ASSERT_EQ(page_->cards().size(), 1);
    maker_card::JobCard* card = page_->cards()[0];
    EXPECT_EQ(card->title()->text(), QStringLiteral("Artist - Tune"));
    // Checked before settle(): the name is reserved within the click, which is what keeps two
    // makes started together from getting one name.
    EXPECT_TRUE(QFileInfo::exists(out_ + QStringLiteral("/Artist - Tune.mp4.part")))
        << "the working file is made at the start";
    EXPECT_TRUE(page_->by_ear()->isChecked());
    settle();
    EXPECT_EQ(card->text()->text(), QStringLiteral("\u26a0  <b>No vocals</b>"));
    EXPECT_FALSE(card->disc()->done());
    // A failed make has no file to play or show, so its row of actions has to end up empty.
    EXPECT_TRUE(QTest::qWaitFor([card] { return card->actions()->count() == 0; }, 2000));
    EXPECT_TRUE(out_files().isEmpty());
    EXPECT_TRUE(card->bar()->isHidden());

    // A video that came back empty after its download ran to the end: no full bar is left.
    script_make(100);
    // The song alone is enough here, since the tick for "by ear" outlasts a make. script_make(100)
    // also put the "done" answer back, so this failure comes from the size of the video and not
    // from the service.
    page_->song()->setText(s);
    page_->go()->click();
    ASSERT_EQ(page_->cards().size(), 2);
    // New cards go to the top, so the second make is at index 0.
    maker_card::JobCard* empty = page_->cards()[0];
    settle();
    EXPECT_EQ(empty->text()->text(), QStringLiteral("\u26a0  The finished video came back empty."));
    EXPECT_TRUE(empty->bar()->isHidden());
    EXPECT_FALSE(empty->disc()->done());
    EXPECT_TRUE(out_files().isEmpty());
}

// An account answer that arrives after Disconnect, or after a newer look, is dropped: the box
// never says "Connected as" for an account no longer linked here.
TEST_F(MakerPageTest, AnAccountAnswerAfterDisconnectIsDropped) {
    // Both flags are shared with the server's thread, hence atomic: asked says that the request
    // has arrived, release lets the held answer go.
    std::atomic<bool> asked{false};
    std::atomic<bool> release{false};
    // Holds the answer back until the test has disconnected. The check of stopping() lets the
    // server shut down even if the test fails before it sets release.
    hook("GET /worker/host/api/me", [&](Conn& c) {
        asked = true;
        while (!release && !c.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.send(401, R"({"error": "Sign in again"})");
    });
    open(QStringLiteral("k"), QStringLiteral("me@x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, 10000));
    dialogs_.yes = true;
    page_->conn()->click();
    // The box changes within the click, while the account request is still open. This is the state
    // the late answer must not disturb.
    EXPECT_EQ(page_->conn()->text(), QStringLiteral("Connect"));
    // Now the 401 arrives for an account that is gone. Had the page used it, "Sign in again" would
    // stand under the invitation.
    release = true;
    settle();
    EXPECT_TRUE(page_->acct_text()->text().startsWith("<b>Connect your Velmora Studio account</b>"))
        << page_->acct_text()->text().toStdString();
    EXPECT_TRUE(page_->credits()->text().isEmpty());
    EXPECT_EQ(page_->conn()->text(), QStringLiteral("Connect"));
}

TEST_F(MakerPageTest, AFolderThatCannotBeMadeIsNamedWithTheReason) {
    open(QStringLiteral("k"));
    settle();
    // The library folder sits below a file: its "Made with Velmora" can't be made.
    QFile blocker(lib_ + QStringLiteral("/file"));
    // A folder can't be made below a regular file, which gives a failure that doesn't depend on
    // the user's rights.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Changed in the live settings after the page was built, so the page has to work out its
    // output folder at the time of the make.
    settings()["library_folders"] = Json::array({(lib_ + "/file/inner").toStdString()});
    page_->song()->setText(song(QStringLiteral("s.mp3")));
    page_->by_ear()->setChecked(true);
    page_->go()->click();
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_TRUE(dialogs_.told[0].warning);
    EXPECT_TRUE(dialogs_.told[0].text.startsWith(
        QStringLiteral("Can't make the folder ") +
        QDir::toNativeSeparators(lib_ + "/file/inner/Made with Velmora") + QStringLiteral(": ")))
        << dialogs_.told[0].text.toStdString();
    EXPECT_GT(dialogs_.told[0].text.size(), 80);
    EXPECT_TRUE(page_->cards().isEmpty());
    // The form is kept and no card appears: the folder is made before the job starts, so nothing
    // has to be undone.
    EXPECT_FALSE(page_->song()->text().isEmpty());
    EXPECT_EQ(server_->hits(), 1);  // the account fetch only: no credit spent
}

// A hard stop (the page gone, the program quitting) ends the transfer within the quit wait and
// leaves no working file.
TEST_F(MakerPageTest, ThePageGoneMidUploadOrAQuitMidDownloadEndCleanly) {
    open(QStringLiteral("k"));
    settle();
    script_make();
    std::atomic<bool> in_put{false};
    // The exact path beats the "PUT *" script. No reply is sent, so the upload hangs until the
    // connection is told to stop.
    hook("PUT /worker/host/api/upload/p1/1", [&](Conn& c) {
        in_put = true;
        while (!c.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // 64 bytes fill exactly the one part that the scripted start reply asks for.
    page_->song()->setText(song(QStringLiteral("up.mp3"), 64));
    page_->by_ear()->setChecked(true);
    page_->go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return in_put.load(); }, 10000));
    // The job belongs to the services, not to the page, so it is still running here and its end
    // must not touch the deleted page.
    delete page_;
    page_ = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    // The true result alone would allow a stop that just makes the limit; the time is checked as
    // well, on a steady clock that changes to the system time can't disturb.
    EXPECT_TRUE(worker::stop_all(services_->jobs(), 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(out_files().isEmpty()) << out_files().join(", ").toStdString();

    page_ = new MakerPage(*services_, *shell_);
    // An empty function switches the hook off, so uploads are answered by the "PUT *" script again
    // and the make gets as far as its download.
    hook("PUT /worker/host/api/upload/p1/1", {});
    std::atomic<bool> in_video{false};
    hook("GET /worker/host/api/projects/p1/video", [&](Conn& c) {
        // The headers are written by hand to promise 900,000,000 bytes. In chunks of 65,536 that
        // is about 13,700 writes with 5 ms between them, over a minute, so the download can't
        // finish before the stop. The loop ends when the client hangs up and write() fails.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\n");
        in_video = true;
        const std::string chunk(65536, 'v');
        while (!c.stopping() && c.write(chunk))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    page_->song()->setText(song(QStringLiteral("down.mp3"), 64));
    page_->by_ear()->setChecked(true);
    page_->go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return in_video.load(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !out_files().isEmpty(); }, 10000))
        << "mid-download";
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker::stop_all(services_->jobs(), 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(2));
    EXPECT_TRUE(out_files().isEmpty()) << out_files().join(", ").toStdString();
}

// While a video is made, its working files (the name's reservation and the download) are in the
// journal, so that a kill leaves nothing the next start does not sweep; once the make ends, the
// files and their records are gone.
TEST_F(MakerPageTest, AMakesWorkingFilesAreInTheJournalWhileItRuns) {
    open(QStringLiteral("k"));
    settle();
    script_make();
    std::atomic<bool> in_video{false};
    hook("GET /worker/host/api/projects/p1/video", [&](Conn& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\n");
        in_video = true;
        const std::string chunk(65536, 'v');
        while (!c.stopping() && c.write(chunk))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Connects anew at each call, so it sees what the jobs have written by then. "making:" has 7
    // characters and substr() counts from 1, so the path begins at 8.
    const auto making = [this] {
        QStringList out;
        db::Statement st =
            db::connect(services_->db_path())
                .prepare(QStringLiteral("SELECT substr(k, 8) FROM journal_records WHERE "
                                        "substr(k, 1, 7) = 'making:' ORDER BY k"));
        while (st.step()) out << st.text(0);
        return out;
    };
    page_->song()->setText(song(QStringLiteral("down.mp3"), 64));
    page_->by_ear()->setChecked(true);
    page_->go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return in_video.load(); }, 10000));
    // The server has sent its headers by now, but the client may not have created the file yet, so
    // the name is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return out_files().contains(QStringLiteral("down.mp4.1.download")); }, 10000));
    // Sorted by key, "1.download" comes before "part". Both belong to one make: the reserved name
    // and the data arriving for it.
    EXPECT_EQ(making(), (QStringList{out_ + QStringLiteral("/down.mp4.1.download"),
                                     out_ + QStringLiteral("/down.mp4.part")}));
    EXPECT_TRUE(worker::stop_all(services_->jobs(), 2000));
    EXPECT_TRUE(out_files().isEmpty()) << out_files().join(", ").toStdString();
    // The records must go along with the files; one left behind would have the next start look for
    // a file that no longer exists.
    EXPECT_TRUE(making().isEmpty()) << making().join(", ").toStdString();
}

// In every look, at 1180 × 760, each text of the page and of a finished card stands out from
// what it is drawn on, and nothing is cut or drawn over.
TEST_F(MakerPageTest, EveryTextIsReadableInEveryLook) {
    open(QStringLiteral("k"), QStringLiteral("host@example.com"));
    settle();
    // The page as the program shows it: in its tool window.
    shell_->tools().use_tools(tools_page::TOOLS());
    // This is the hub's own page inside a tool window, not page_, so it gets its own wait for its
    // own account fetch.
    auto* page = qobject_cast<MakerPage*>(shell_->tools().tool_widget(QStringLiteral("maker")));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([page] { return page->running() == 0; }, 10000));
    QWidget* top = page->window();
    page->song()->setText(QStringLiteral("/music/Adele - Hello.mp3"));
    // A finished card built by hand gives every look the same texts without running a make. The
    // layout hands it to the page, which deletes it later.
    auto* card = new maker_card::JobCard(QStringLiteral("Adele - Hello"));
    card->text()->setText(QStringLiteral("Ready \u2713  Saved to /music/Adele - Hello.mp4"));
    card->actions()->addWidget(new QPushButton(QStringLiteral("Show in folder")));
    card->actions()->addStretch();
    page->jobs_box()->insertWidget(0, card);
    top->resize(1180, 760);
    top->show();
    std::vector<QString> looks;
    for (const style::Theme& t : style::THEMES()) looks.push_back(t.name);
    for (const style::Theme& t : style::SKINS()) looks.push_back(t.name);
    // A look added or dropped has to be noticed here, since the loop below would quietly test
    // whatever the lists contain.
    ASSERT_EQ(looks.size(), 26u);
    // Measures how far a widget's text stands out by drawing its place twice, with the text and
    // without it: the pixels that differ are the letters, and the second picture shows what lies
    // behind them.
    const auto contrast = [top](QWidget* w, const std::function<void(const QString&)>& set,
                                const QString& text) {
        const QSize size = w->size();
        // Without its text the widget would shrink and the two pictures would no longer line up,
        // so its size is held for the moment.
        w->setFixedSize(size);
        // Only the widget's place is drawn, with and without its text.
        const QRect area(w->mapTo(top, QPoint(0, 0)), size);
        const QImage with = top->grab(area).toImage();
        set(QString());
        const QImage without = top->grab(area).toImage();
        set(text);
        // A fixed size sets both limits, so both are undone; otherwise the widget would keep this
        // look's size in the next one, whose fonts and padding may differ.
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return testsupport::text_contrast(with, without, QRect(QPoint(0, 0), size));
    };
    for (const QString& look : looks) {
        style::set_theme(look);
        style::apply_sheet(style::qss());
        QApplication::processEvents();
        EXPECT_TRUE(testsupport::layout_faults(page).isEmpty())
            << look.toStdString() << ": "
            << testsupport::layout_faults(page).join(QStringLiteral("; ")).toStdString();
        for (QLabel* label : page->findChildren<QLabel*>()) {
            const QString text = label->text();
            // Hidden and empty labels draw no text, so there would be nothing to compare.
            if (text.isEmpty() || !label->isVisible()) continue;
            EXPECT_GE(contrast(
                          label, [label](const QString& t) { label->setText(t); }, text),
                      4.5)
                << look.toStdString() << ": " << text.toStdString();
            // A link reads on its own, not only the words beside it.
            if (text.contains(QStringLiteral("<a "))) {
                EXPECT_GE(testsupport::link_contrast(top, label), 4.5)
                    << look.toStdString() << ": link in " << text.toStdString();
            }
        }
        for (QPushButton* button : page->findChildren<QPushButton*>()) {
            const QString text = button->text();
            EXPECT_GE(contrast(
                          button, [button](const QString& t) { button->setText(t); }, text),
                      4.5)
                << look.toStdString() << ": button " << text.toStdString();
        }
    }
    // Theme and sheet belong to the whole application, so they are put back for the tests that
    // follow.
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(QString());
}

}  // namespace
