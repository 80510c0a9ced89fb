#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/net/help_chat.h"

class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace worker {
class Job;
}

// The Support page: a chat with the maker's help service, suggested first questions, an e-mail
// to support, the program's version and a manual update check. The conversation lives in memory
// for the run; nothing is saved. UI thread only.
namespace pages {

// The address of the maker's web site: a word of the chat that starts with it, followed by "/"
// or nothing, becomes a link.
QString site_address();

// The HTML of one message body: every character shown as typed, lines kept, and the words that
// are addresses of the maker's site made links in `link_colour`.
QString chat_html(const QString& text, const QString& link_colour);

class SupportPage : public QWidget {
    Q_OBJECT
public:
    explicit SupportPage(services::Services& services, app::Shell& shell,
                         QWidget* parent = nullptr);

    // Sends a question (trimmed; nothing for a blank one or while an answer is awaited): it joins
    // the conversation, the input is cleared, and the service is asked in a background job.
    void send(const QString& text);
    // Takes in an answer: it joins the conversation, Ask works again, and a hand-off gives the
    // e-mail button the primary look for the rest of the run.
    void answered(const help_chat::Answer& answer);
    // Opens a new e-mail to support with the version and the last question.
    void email();

    const help_chat::Conversation& conversation() const { return conversation_; }
    QTextBrowser* chat() const { return chat_; }
    QLineEdit* box() const { return box_; }
    QPushButton* ask_button() const { return btn_; }
    QPushButton* email_button() const { return email_; }
    QPushButton* updates_button() const { return upd_; }
    // The chat view's document as the last `render` built it.
    const QString& html() const { return html_; }
    // Rebuilds the chat view from the conversation, with the thinking line when asked.
    void render(bool thinking = false);

private:
    services::Services& services_;
    app::Shell& shell_;
    help_chat::Conversation conversation_;
    QTextBrowser* chat_;
    QLineEdit* box_;
    QPushButton* btn_;
    QPushButton* email_;
    QPushButton* upd_;
    QString html_;
    QPointer<worker::Job> asking_;
};

}  // namespace pages
