#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "core/base/config.h"

// The help chat of the Support page: the conversation kept in memory for the run (never
// saved), and the client of the maker's help service that answers a question on a worker
// thread. Every exchange ends in exactly one assistant message; no failure escapes.
namespace help_chat {

using Json = config::Json;

// The help endpoint: the help service's https base + "/worker/help" (tests point it elsewhere).
std::string HELP_URL();
void set_help_base(const std::string& base);
// The maker's support e-mail address.
QString SUPPORT();
// The three suggested first questions.
const QStringList& STARTERS();

struct Message {
    QString role;  // "user" or "assistant"
    QString content;
};

struct Answer {
    QString text;
    bool handoff = false;  // a person should take over
};

// Sends the window of the conversation and returns the parsed reply (capped at 1 MiB; UTF-8,
// UTF-16 or UTF-32 detected from the bytes). An error status throws http::Error of kind
// `status` carrying its body; any other failure throws too. Any thread.
Json ask(const std::vector<Message>& messages, double opened_at, const QString& version = {});

// The answer shown when the service cannot be reached: a fixed sentence and a hand-off.
Answer unreachable();
// Runs `ask` and turns every outcome into the answer to show (warnings go to standard error).
Answer answer(const std::vector<Message>& window, double opened_at, const QString& version);

// The conversation of one run. UI thread only.
class Conversation {
public:
    explicit Conversation(double opened_at);
    // Accepts a question unless it is blank or an answer is awaited: appends it and returns the
    // window to send (the last six messages, the question last).
    std::optional<std::vector<Message>> accept(const QString& text);
    // Takes in the answer: appends it, clears `busy`, and remembers a hand-off for good.
    void answered(const Answer& a);

    const std::vector<Message>& messages() const { return messages_; }
    bool busy() const { return busy_; }
    bool handed_off() const { return handed_off_; }
    double opened() const { return opened_; }

private:
    std::vector<Message> messages_;
    double opened_;
    bool busy_ = false;
    bool handed_off_ = false;
};

}  // namespace help_chat
