/*
 * Drives the support page against a local HTTPS server that gives one canned reply, and checks
 * what the page shows, sends out and opens. The fixture wires the fakes first, then open() builds
 * server, services, shell and page in that order. A test sends a question, waits for the
 * conversation to stop being busy, then reads the page's HTML, its buttons and the recorded URLs.
 * The link formatting test needs none of this and calls the formatter directly.
 */
#include "ui/pages/support.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <memory>
#include <string>

#include "core/net/help_chat.h"
#include "features/registry.h"
#include "support/fake_shell.h"
#include "support/https_fixture.h"
#include "support/url_recorder.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "version.h"

namespace {

using testsupport::Conn;
using testsupport::HttpRequest;

// Decodes UTF-8, so escaped bytes such as \xC3\xBC in a literal become the one character ü.
QString S(const char* s) { return QString::fromUtf8(s); }

class Support : public testsupport::HttpsTest {
protected:
    // Both URL schemes are routed to urls_, so opening a link or a mail is recorded here instead
    // of starting a browser or mail program. Qt finds the "open" slot by name at run time, so
    // renaming it would still compile.
    void SetUp() override {
        HttpsTest::SetUp();
        registry::reset_for_test();
        app::set_desktop(&desktop_);
        QDesktopServices::setUrlHandler(S("mailto"), &urls_, "open");
        QDesktopServices::setUrlHandler(S("https"), &urls_, "open");
    }
    // Takes things down in reverse: the page was built on the shell and the services, so it goes
    // first. The URL handlers are global to the process and must be unset before urls_ dies with
    // the fixture.
    void TearDown() override {
        page_.reset();
        shell_.reset();
        services_.reset();
        server_.reset();
        QDesktopServices::unsetUrlHandler(S("mailto"));
        QDesktopServices::unsetUrlHandler(S("https"));
        app::set_desktop(nullptr);
        registry::reset_for_test();
        HttpsTest::TearDown();
    }
    // The page, with the help service answering `reply` (status and body) to every question.
    pages::SupportPage& open(int status = 200, std::string reply = "{}") {
        // Status and reply are captured by value because requests arrive after open() has
        // returned. The server must be running before the next line can ask for its URL.
        server_ = start([status, reply](const HttpRequest&, Conn& c) { c.send(status, reply); });
        help_chat::set_help_base(server_->url(""));
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        page_ = std::make_unique<pages::SupportPage>(*services_, *shell_);
        return *page_;
    }
    // Runs the event loop until the answer is in, or returns false after 20 seconds. With no
    // question pending it returns true at once, so call it after send().
    bool wait_answer(pages::SupportPage& page) {
        return QTest::qWaitFor([&] { return !page.conversation().busy(); }, 20000);
    }

    shelltest::FakeDesktop desktop_;
    testsupport::UrlRecorder urls_;
    std::unique_ptr<testsupport::HttpsServer> server_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    std::unique_ptr<pages::SupportPage> page_;
};

TEST(SupportChat, MessagesShowAsTypedAndOnlyTheSitesAddressesLink) {
    const QString site = pages::site_address();
    // The expected markup for a link; its colour must match the one passed to chat_html below.
    auto link = [&](const QString& address) {
        return S("<a style='color:#f2a33a' href='") + address + S("'>") + address + S("</a>");
    };
    // Markup is escaped, and a full stop that ends a sentence stays outside the link. In the last
    // case the quotes become &#x27;, so the address can't close the single-quoted href early.
    const struct {
        QString text, html;
    } cases[] = {
        {S("a <b> & \"c\" 'd'"), S("a &lt;b&gt; &amp; &quot;c&quot; &#x27;d&#x27;")},
        {S("one\ntwo"), S("one<br>two")},
        {S("See ") + site + S("/guide."), S("See ") + link(site + S("/guide")) + S(".")},
        {site, link(site)},
        {S("(") + site + S(")"), S("(") + site + S(")")},              // something before it
        {site + S(".evil.example/x"), site + S(".evil.example/x")},    // a look-alike host
        {S("https://other.example/a"), S("https://other.example/a")},  // another site
        // An address at a line's end, and twice in one message: each its own sound link.
        {site + S("/a\n") + site + S("/a b"),
         link(site + S("/a")) + S("<br>") + link(site + S("/a")) + S(" b")},
        {site + S("/x'onclick='y"), link(site + S("/x&#x27;onclick=&#x27;y"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pages::chat_html(c.text, S("#f2a33a")), c.html) << c.text.toStdString();
}

TEST_F(Support, AQuestionGoesOutAndItsAnswerComesBack) {
    pages::SupportPage& page =
        open(200, "{\"answer\": \"Read " + pages::site_address().toStdString() +
                      "/sync.\", \"handoff\": false}");
    EXPECT_TRUE(page.html().contains(S("Hi! I can help")));

    page.box()->setText(S("   "));
    page.send(page.box()->text());
    EXPECT_EQ(page.box()->text(), S("   "));  // a blank question does nothing
    EXPECT_TRUE(page.conversation().messages().empty());

    // The Return key takes the same path as a typed question: the box empties, the button is
    // disabled and the greeting gives way to the waiting line.
    page.box()->setText(S("How do I sync?"));
    QTest::keyClick(page.box(), Qt::Key_Return);
    EXPECT_TRUE(page.box()->text().isEmpty());
    EXPECT_FALSE(page.ask_button()->isEnabled());
    EXPECT_TRUE(page.html().contains(S("<i>Thinking...</i>")));
    EXPECT_FALSE(page.html().contains(S("Hi! I can help")));

    // While the answer is awaited nothing more goes out and the input keeps its text.
    page.box()->setText(S("And another?"));
    page.send(page.box()->text());
    EXPECT_EQ(page.box()->text(), S("And another?"));

    ASSERT_TRUE(wait_answer(page));
    // Just the question and its answer: neither the blank text nor the one sent while busy was
    // added.
    ASSERT_EQ(page.conversation().messages().size(), 2u);
    EXPECT_TRUE(page.ask_button()->isEnabled());
    EXPECT_FALSE(page.html().contains(S("Thinking")));
    // The quote straight after /sync shows that the answer's full stop was left out of the
    // address.
    EXPECT_TRUE(page.html().contains(S("href='") + pages::site_address() + S("/sync'")));
    EXPECT_NE(page.email_button()->objectName(), S("primary"));

    // A click on the link opens it.
    Q_EMIT page.chat()->anchorClicked(QUrl(pages::site_address() + S("/sync")));
    ASSERT_EQ(urls_.opened.size(), 1);
    EXPECT_EQ(urls_.opened[0].toString(), pages::site_address() + S("/sync"));
}

TEST_F(Support, AHandOffOrAnUnreachableHelperLightsTheEmailButtonForGood) {
    // A failed request must still end the busy state, or the wait below would time out.
    pages::SupportPage& page = open(500, "not json");
    page.send(S("Help!"));
    ASSERT_TRUE(wait_answer(page));
    EXPECT_EQ(page.conversation().messages().back().content, help_chat::unreachable().text);
    EXPECT_EQ(page.email_button()->objectName(), S("primary"));
    EXPECT_TRUE(page.ask_button()->isEnabled());
    // One primary button on the page.
    int primary = 0;
    // The search covers nested children too, and each match adds 1 to the count.
    for (const QPushButton* b : page.findChildren<QPushButton*>())
        primary += b->objectName() == S("primary");
    EXPECT_EQ(primary, 1);
}

TEST_F(Support, TheEmailCarriesTheVersionAndTheLastQuestionOnly) {
    pages::SupportPage& page = open(200, "{\"answer\": \"ok\"}");
    // With no question asked yet, the body stays empty but the field is still there.
    page.email();
    ASSERT_EQ(urls_.opened.size(), 1);
    EXPECT_EQ(urls_.opened[0].toString(QUrl::FullyEncoded),
              S("mailto:support@velmora.app?subject=Velmora%20Library%20") +
                  QString::fromLatin1(version::VERSION) + S("%20help&body="));

    // The second question holds a non-ASCII letter and an ampersand. Left unencoded, the ampersand
    // would start a new mail field; here it must come out as %26, and ü as %C3%BC.
    for (const char* q : {"First question", "Zweite Frage: \xC3\xBC & mehr"}) {
        page.send(S(q));
        // Waiting inside the loop matters, since a question sent while another is pending is
        // dropped.
        ASSERT_TRUE(wait_answer(page));
    }
    page.email();
    ASSERT_EQ(urls_.opened.size(), 2);
    // Matching from "&body=" to the end proves that the first question isn't in the mail.
    EXPECT_TRUE(urls_.opened[1]
                    .toString(QUrl::FullyEncoded)
                    .endsWith(S("&body=Zweite%20Frage%3A%20%C3%BC%20%26%20mehr")))
        << urls_.opened[1].toString(QUrl::FullyEncoded).toStdString();
}

TEST_F(Support, TheUpdateButtonAsksForAManualCheck) {
    pages::SupportPage& page = open();
    page.updates_button()->click();
    // Comparing the whole list also shows that one click asks for exactly one check.
    EXPECT_EQ(shell_->checks, std::vector<bool>({false}));  // not a quiet one
    EXPECT_EQ(page.box()->maxLength(), 600);
}

}  // namespace
