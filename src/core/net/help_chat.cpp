/*
 * Sends a chat question to a web service and turns whatever comes back, or the failure to get it,
 * into one message to show. `accept` stores the question and hands out a copy of the latest
 * messages; `answer` passes that window to `ask`, which posts it as JSON and parses the reply;
 * `answered` stores the result and lets the next question in. Each accepted question needs its
 * `answered` call, or `busy_` stays set and `accept` refuses the rest. The service address is
 * shared between threads under a mutex.
 */
#include "core/net/help_chat.h"

#include <QStringDecoder>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/net/http.h"
#include "core/net/opener.h"

namespace help_chat {
namespace {

std::mutex base_mutex;
std::string help_base = "https://help.velmora.app";

const QString kUnreachable = QStringLiteral(
    "I can't reach the Velmora helper right now (no internet, or it's busy). You can always "
    "email us and a person will help.");
const QString kGoodQuestion = QStringLiteral("Good question. A person can help with that one.");

// Reads a JSON value as yes or no: null, 0, "", [] and {} are no, while the string "false" is yes
// because it is not empty.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// Despite the name the result may be empty: a missing key, a non-string value or a non-object
// gives an empty string, which callers test for.
QString nonempty_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// The reply's text as UTF-8. Its encoding is told by a byte-order mark (UTF-32 before UTF-16,
// whose mark begins the same way), else by where the zero bytes of its start fall, as JSON texts
// begin with an ASCII character; anything else is UTF-8. Throws when the bytes are not text in
// the encoding found.
std::string as_utf8(const std::string& body) {
    // The length is passed because some marks hold zero bytes, which would end a plain C string
    // early.
    const auto starts = [&](const char* mark, std::size_t n) {
        return body.size() >= n && body.compare(0, n, mark, n) == 0;
    };
    const auto z = [&](std::size_t i) { return body[i] == '\0'; };
    std::optional<QStringDecoder::Encoding> enc;
    std::size_t skip = 0;
    if (starts("\x00\x00\xFE\xFF", 4)) {
        enc = QStringDecoder::Utf32BE;
        skip = 4;
    } else if (starts("\xFF\xFE\x00\x00", 4)) {
        enc = QStringDecoder::Utf32LE;
        skip = 4;
    } else if (starts("\xFE\xFF", 2)) {
        enc = QStringDecoder::Utf16BE;
        skip = 2;
    } else if (starts("\xFF\xFE", 2)) {
        enc = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (starts("\xEF\xBB\xBF", 3)) {
        return body.substr(3);
    } else if (body.size() >= 4) {
        // For a text beginning with {, the bytes 00 00 mean UTF-32BE, 00 7B UTF-16BE, 7B 00 00 00
        // UTF-32LE and 7B 00 22 00 UTF-16LE.
        if (z(0))
            enc = z(1) ? QStringDecoder::Utf32BE : QStringDecoder::Utf16BE;
        else if (z(1))
            enc = z(2) && z(3) ? QStringDecoder::Utf32LE : QStringDecoder::Utf16LE;
    } else if (body.size() == 2) {
        if (z(0))
            enc = QStringDecoder::Utf16BE;
        else if (z(1))
            enc = QStringDecoder::Utf16LE;
    }
    if (!enc) return body;
    // The mark is dropped here; a second one would be a character of the text, not skipped. A
    // text cut inside a character is an error too.
    QStringDecoder decode(
        *enc, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The bytes are converted only when the result becomes a QString, so the type is spelled out:
    // with auto, hasError would be asked before anything was decoded.
    const QString text = decode(QByteArrayView(body.data() + skip, qsizetype(body.size() - skip)));
    if (decode.hasError()) throw std::runtime_error("The reply's text is not readable.");
    return text.toStdString();
}

void warn(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

std::string HELP_URL() {
    std::lock_guard lock(base_mutex);
    return help_base + "/worker/help";
}

void set_help_base(const std::string& base) {
    std::lock_guard lock(base_mutex);
    help_base = base;
}

QString SUPPORT() { return QStringLiteral("support@velmora.app"); }

const QStringList& STARTERS() {
    static const QStringList starters = {
        QStringLiteral("How do I find and remove duplicate songs?"),
        QStringLiteral("How do I copy my library to my gig laptop?"),
        QStringLiteral("Is anything ever deleted?"),
    };
    return starters;
}

Answer unreachable() { return {kUnreachable, true}; }

Json ask(const std::vector<Message>& messages, double opened_at, const QString& version) {
    Json list = Json::array();
    for (const Message& m : messages)
        list.push_back(Json{{"role", m.role.toStdString()}, {"content", m.content.toStdString()}});
    // `opened_at` is scaled by 1000 and cut toward zero, so 2.7189 is sent as 2718.
    const Json body{{"messages", list},
                    {"t", static_cast<long long>(std::trunc(opened_at * 1000.0))},
                    {"website", ""},
                    {"product", "library"}};
    http::Request r;
    r.url = HELP_URL();
    r.method = "POST";
    // Characters beyond ASCII go out as escapes, and invalid UTF-8 is replaced instead of making
    // dump throw.
    r.body = body.dump(-1, ' ', true, Json::error_handler_t::replace);
    r.headers = {{"content-type", "application/json"},
                 {"user-agent", "VelmoraLibrary/" + (version.isEmpty() ? std::string("1")
                                                                       : version.toStdString())}};
    // An answer may take the service a while to write, but never minutes.
    const opener::Reply reply =
        opener::urlopen(r, std::chrono::seconds(40), {1 << 20, std::chrono::seconds(90)});
    return config::parse_json(as_utf8(reply.body));
}

Answer answer(const std::vector<Message>& window, double opened_at, const QString& version) {
    Answer a;
    try {
        const Json reply = ask(window, opened_at, version);
        if (!reply.is_object()) throw std::runtime_error("The reply is not an object.");
        a.text = nonempty_text(reply, "answer");
        if (a.text.isEmpty()) a.text = nonempty_text(reply, "error");
        // The contains test must come first: reading a missing key from a const object with [] is
        // undefined.
        a.handoff = reply.contains("handoff") && truthy(reply["handoff"]);
    } catch (const http::Error& e) {
        if (e.kind() == http::Fail::status) {
            // Needs its own try, since the catch clause further down does not cover exceptions
            // thrown inside this handler.
            try {
                a.text = nonempty_text(config::parse_json(as_utf8(e.body())), "error");
            } catch (const std::exception&) {
                a.text.clear();
            }
            // Set before the fallback text is filled in, while an empty text still means the
            // service gave no reason. A 429 with {"error":"Slow down"} shows that text without a
            // hand-off; a 502 with an HTML page shows `kUnreachable` with one.
            a.handoff = a.text.isEmpty();
            warn(QStringLiteral("support helper HTTP %1").arg(e.status()));
            if (a.text.isEmpty()) a.text = kUnreachable;
        } else {
            warn(QStringLiteral("support helper unreachable: %1").arg(e.text()));
            a = unreachable();
        }
    } catch (const std::exception& e) {
        warn(QStringLiteral("support helper unreachable: %1").arg(QString::fromUtf8(e.what())));
        a = unreachable();
    }
    if (a.text.isEmpty()) a.text = kGoodQuestion;
    return a;
}

Conversation::Conversation(double opened_at) : opened_(opened_at) {}

std::optional<std::vector<Message>> Conversation::accept(const QString& text) {
    const QString question = text.trimmed();
    if (question.isEmpty() || busy_) return std::nullopt;
    messages_.push_back({QStringLiteral("user"), question});
    busy_ = true;
    // The size is compared first because the subtraction is unsigned and would wrap below six.
    // With 9 messages `from` is 3 and the window holds indexes 3 to 8; with 5 it holds them all.
    const std::size_t from = messages_.size() > 6 ? messages_.size() - 6 : 0;
    return std::vector<Message>(messages_.begin() + static_cast<std::ptrdiff_t>(from),
                                messages_.end());
}

void Conversation::answered(const Answer& a) {
    busy_ = false;
    messages_.push_back({QStringLiteral("assistant"), a.text});
    if (a.handoff) handed_off_ = true;
}

}  // namespace help_chat
