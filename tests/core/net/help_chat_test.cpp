/*
 * Checks what a user of the help chat gets to see for each kind of reply, and how a conversation
 * decides what to send. A fixture handler returns whatever status and body the fixture holds, so a
 * test sets a reply, calls answer() and compares the text and the handoff flag. Those two fields
 * are shared with the handler under a mutex. The conversation test uses no server: it alternates
 * accept() and answered() and looks at the messages each question would carry.
 */
#include "core/net/help_chat.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <mutex>

#include "support/https_fixture.h"

using help_chat::Json;
using testsupport::Conn;
using testsupport::HttpRequest;

namespace {

class HelpChat : public testsupport::HttpsTest {
protected:
    void SetUp() override {
        HttpsTest::SetUp();
        // The fields are read anew for each request, so one server can serve a whole table of
        // cases. The lock keeps a new status from being paired with an old body.
        server_ = start([this](const HttpRequest&, Conn& c) {
            std::lock_guard lock(mutex_);
            c.send(status_, body_);
        });
        help_chat::set_help_base(server_->url(""));
    }
    help_chat::Answer reply(int status, std::string body) {
        {
            // The lock must end before answer() is called: the handler takes the same mutex, so
            // holding it across the request would keep the reply from ever being sent.
            std::lock_guard lock(mutex_);
            status_ = status;
            body_ = std::move(body);
        }
        return help_chat::answer({{"user", "hi"}}, 1700000000.1234, "");
    }
    std::unique_ptr<testsupport::HttpsServer> server_;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = "{}";
};

TEST_F(HelpChat, EveryOutcomeEndsInOneAnswer) {
    const QString unreachable = QStringLiteral(
        "I can't reach the Velmora helper right now (no internet, or it's busy). You can always "
        "email us and a person will help.");
    const QString good = QStringLiteral("Good question. A person can help with that one.");
    // In a 200 object the answer wins over the error, the error stands in for a missing answer,
    // and a stock sentence covers neither. Handoff goes by truthiness: 0 is false, "yes" is true.
    // A 429 shows its error but ignores the handoff it carries. Anything that is not a JSON object
    // counts as unreachable.
    struct Case {
        int status;
        std::string body;
        QString text;
        bool handoff;
    } cases[] = {
        {200, R"({"answer": "Use Fix problems.", "error": "x", "handoff": 0})", "Use Fix problems.",
         false},
        {200, R"({"error": "Too many questions", "handoff": "yes"})", "Too many questions", true},
        {200, "{}", good, false},
        {200, R"({"handoff": true})", good, true},
        {200, "[1]", unreachable, true},
        {200, "not json", unreachable, true},
        {429, R"({"error": "Slow down", "handoff": true})", "Slow down", false},
        {500, "<html>", unreachable, true},
        {500, "", unreachable, true},
        {500, "[]", unreachable, true},
    };
    for (const auto& c : cases) {
        const auto a = reply(c.status, c.body);
        EXPECT_EQ(a.text, c.text) << c.status << c.body;
        EXPECT_EQ(a.handoff, c.handoff) << c.status << c.body;
    }
    // A reply in UTF-16 is read as well.
    const QString utf16 = QStringLiteral("{\"answer\": \"\u00e9t\u00e9\"}");
    // size() counts 16-bit units, hence the doubling: these 17 units are 34 bytes. The length is
    // passed because the zero bytes would end a C string early.
    EXPECT_EQ(reply(200, std::string(reinterpret_cast<const char*>(utf16.utf16()),
                                     std::size_t(utf16.size()) * 2))
                  .text,
              QStringLiteral("\u00e9t\u00e9"));
    const auto r = server_->seen().back();
    EXPECT_EQ(r.headers.at("user-agent"), "VelmoraLibrary/1");
    EXPECT_EQ(r.path, "/worker/help");
    // The seconds go out as whole milliseconds: 1700000000.1234 becomes 1700000000123.
    EXPECT_EQ(Json::parse(r.body)["t"], 1700000000123);
    EXPECT_EQ(Json::parse(r.body)["product"], "library");

    // A failed connection also ends in an answer, not in an exception.
    help_chat::set_help_base("https://127.0.0.1:1");
    EXPECT_EQ(help_chat::answer({{"user", "hi"}}, 1, "1.0").text, unreachable);
}

// Replies in UTF-16 or UTF-32, with or without a byte-order mark, and UTF-8 with one, are read
// like plain UTF-8; a text cut inside a character is no reply.
TEST_F(HelpChat, RepliesAreReadInEveryUnicodeEncoding) {
    // The last character lies outside the 16-bit range, so UTF-16 needs a surrogate pair for it.
    const QString text = QStringLiteral("{\"answer\": \"\u00e9t\u00e9 \U0001F3A4\"}");
    const auto bytes = [&](QStringConverter::Encoding enc, bool bom) {
        QStringEncoder encode(
            enc, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        const QByteArray b = encode(text);
        return std::string(b.constData(), std::size_t(b.size()));
    };
    for (const auto enc :
         {QStringConverter::Utf8, QStringConverter::Utf16LE, QStringConverter::Utf16BE,
          QStringConverter::Utf32LE, QStringConverter::Utf32BE}) {
        for (const bool bom : {true, false}) {
            const auto a = reply(200, bytes(enc, bom));
            EXPECT_EQ(a.text, QStringLiteral("\u00e9t\u00e9 \U0001F3A4")) << enc << " " << bom;
            EXPECT_FALSE(a.handoff);
        }
    }
    // The extra byte is half a UTF-16 unit, so the otherwise good reply is dropped.
    EXPECT_TRUE(reply(200, bytes(QStringConverter::Utf16LE, true) + "{").handoff);
    const QString error = QStringLiteral("{\"error\": \"Slow down\"}");
    QStringEncoder utf32(QStringConverter::Utf32LE, QStringConverter::Flag::WriteBom);
    const QByteArray body = utf32(error);
    EXPECT_EQ(reply(429, std::string(body.constData(), std::size_t(body.size()))).text,
              "Slow down");
}

// A reply nested past the limit is no reply, however good its answer: it is never walked.
TEST_F(HelpChat, RepliesNestedTooDeeplyAreRefused) {
    const QString unreachable = QStringLiteral(
        "I can't reach the Velmora helper right now (no internet, or it's busy). You can always "
        "email us and a person will help.");
    const auto deep = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    auto a = reply(200, "{\"answer\": \"Hi\", \"x\": " + deep(100000) + "}");
    EXPECT_EQ(a.text, unreachable);
    EXPECT_TRUE(a.handoff);
    a = reply(500, "{\"error\": \"Slow down\", \"x\": " + deep(30000) + "}");
    EXPECT_EQ(a.text, unreachable);
    EXPECT_TRUE(a.handoff);
    // Sixty arrays inside the object still pass, so the limit refuses only depths beyond that.
    EXPECT_EQ(reply(200, "{\"answer\": \"Hi\", \"x\": " + deep(60) + "}").text, "Hi");
}

TEST(HelpConversation, OneQuestionAtATimeAndAWindowOfSix) {
    help_chat::Conversation chat(5.0);
    EXPECT_FALSE(chat.accept("   "));
    auto first = chat.accept("  q1 ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().content, "q1");
    EXPECT_FALSE(chat.accept("q-while-busy"));
    // One handoff is enough: the later answers carry false and do not clear it.
    chat.answered({"a1", true});
    EXPECT_TRUE(chat.handed_off());
    for (const char* q : {"q2", "q3"}) {
        ASSERT_TRUE(chat.accept(q));
        chat.answered({"a", false});
    }
    const auto fourth = chat.accept("q4");
    ASSERT_TRUE(fourth);
    // Three rounds leave six messages and q4 makes seven. Only the last six are sent, so q1 falls
    // out and a1 leads, while messages() keeps all seven. The blank and the busy question were
    // never stored.
    ASSERT_EQ(fourth->size(), 6u);
    EXPECT_EQ(fourth->front().content, "a1");
    EXPECT_EQ(fourth->back().content, "q4");
    EXPECT_EQ(chat.messages().size(), 7u);
    EXPECT_TRUE(chat.handed_off());  // for the rest of the run
}

}  // namespace
