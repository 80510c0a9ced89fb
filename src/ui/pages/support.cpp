#include "ui/pages/support.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/look/style.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/flow.h"
#include "ui/widgets/heading.h"
#include "version.h"

namespace pages {

namespace {

QString escaped(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QStringLiteral("&amp;");
                break;
            case '<':
                out += QStringLiteral("&lt;");
                break;
            case '>':
                out += QStringLiteral("&gt;");
                break;
            case '"':
                out += QStringLiteral("&quot;");
                break;
            case '\'':
                out += QStringLiteral("&#x27;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One line of a message: its words and the white space between them, each escaped; a word that
// is an address of the maker's site (nothing before it, "/" or the word's end after the host)
// becomes a link, without the full stops, commas and closing brackets that end a sentence.
QString line_html(QStringView line, const QString& link_colour) {
    const QString site = site_address();
    QString out;
    qsizetype i = 0;
    while (i < line.size()) {
        qsizetype j = i;
        const bool space = line[i].isSpace();
        while (j < line.size() && line[j].isSpace() == space) ++j;
        const QStringView piece = line.sliced(i, j - i);
        i = j;
        const bool is_link = !space && piece.startsWith(site) &&
                             (piece.size() == site.size() || piece[site.size()] == u'/');
        if (!is_link) {
            out += escaped(piece);
            continue;
        }
        qsizetype end = piece.size();
        while (end > site.size() &&
               (piece[end - 1] == u'.' || piece[end - 1] == u',' || piece[end - 1] == u')'))
            --end;
        const QString address = escaped(piece.first(end));
        out += QStringLiteral("<a style='color:") + link_colour + QStringLiteral("' href='") +
               address + QStringLiteral("'>") + address + QStringLiteral("</a>") +
               escaped(piece.sliced(end));
    }
    return out;
}

QString version_text() { return QString::fromLatin1(version::VERSION); }

}  // namespace

QString site_address() { return QStringLiteral("https://velmora.app"); }

QString chat_html(const QString& text, const QString& link_colour) {
    QStringList lines;
    for (const QStringView line : QStringView(text).split(u'\n'))
        lines << line_html(line, link_colour);
    return lines.join(QStringLiteral("<br>"));
}

SupportPage::SupportPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent),
      services_(services),
      shell_(shell),
      conversation_(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0) {
    auto* column = new QVBoxLayout(this);
    heading::add(column, QStringLiteral("Support"),
                 QStringLiteral("Ask anything about Velmora Library and get an answer right away. "
                                "When something needs a person, you'll be offered a button to "
                                "email us."));

    chat_ = new QTextBrowser;
    chat_->setObjectName(QStringLiteral("chat"));
    chat_->setOpenLinks(false);
    connect(chat_, &QTextBrowser::anchorClicked, this,
            [](const QUrl& url) { QDesktopServices::openUrl(url); });
    column->addWidget(chat_, 1);

    // The suggested questions, left to right, on a second row when the window is narrow.
    auto* starters = new flow::FlowLayout;
    for (const QString& starter : help_chat::STARTERS()) {
        auto* button = new QPushButton(starter);
        connect(button, &QPushButton::clicked, this, [this, starter] { send(starter); });
        starters->addWidget(button);
    }
    column->addLayout(starters);

    auto* input = new QHBoxLayout;
    box_ = new QLineEdit;
    box_->setPlaceholderText(QStringLiteral("Type your question and press Enter"));
    box_->setMaxLength(600);
    connect(box_, &QLineEdit::returnPressed, this, [this] { send(box_->text()); });
    btn_ = new QPushButton(QStringLiteral("Ask"));
    btn_->setObjectName(QStringLiteral("primary"));
    connect(btn_, &QPushButton::clicked, this, [this] { send(box_->text()); });
    email_ = new QPushButton(QStringLiteral("\u2709  Email support"));
    email_->setToolTip(help_chat::SUPPORT());
    connect(email_, &QPushButton::clicked, this, [this] { email(); });
    input->addWidget(box_, 1);
    input->addWidget(btn_);
    input->addWidget(email_);
    column->addLayout(input);

    auto* version_row = new QHBoxLayout;
    auto* version = new QLabel(QStringLiteral("Velmora Library ") + version_text());
    version->setObjectName(QStringLiteral("muted"));
    upd_ = new QPushButton(QStringLiteral("\u27f3  Check for updates"));
    upd_->setToolTip(QStringLiteral("See if a newer version of Velmora Library is ready"));
    connect(upd_, &QPushButton::clicked, this, [this] { shell_.check_updates(false); });
    version_row->addWidget(version);
    version_row->addStretch(1);
    version_row->addWidget(upd_);
    column->addLayout(version_row);

    render();
}

void SupportPage::send(const QString& text) {
    const auto window = conversation_.accept(text);
    if (!window) return;
    box_->clear();
    btn_->setEnabled(false);
    render(true);
    asking_ = worker::make(
        services_, [window = *window, opened = conversation_.opened(), version = version_text()](
                       worker::Job&) { return help_chat::answer(window, opened, version); });
    asking_->on_done<help_chat::Answer>(
        this, [this](const help_chat::Answer& answer) { answered(answer); });
    // The work turns every outcome into an answer; should it fail all the same, the exchange
    // still ends in one message.
    connect(asking_, &worker::Job::failed, this,
            [this](const QString&) { answered(help_chat::unreachable()); });
    asking_->start();
}

void SupportPage::answered(const help_chat::Answer& answer) {
    conversation_.answered(answer);
    btn_->setEnabled(true);
    if (answer.handoff) {
        // Email becomes the one primary button; Ask stays usable as a plain one.
        email_->setObjectName(QStringLiteral("primary"));
        btn_->setObjectName(QStringLiteral("ask"));
        for (QPushButton* b : {email_, btn_}) {
            b->style()->unpolish(b);
            b->style()->polish(b);
        }
    }
    render();
}

void SupportPage::email() {
    QString last;
    for (const help_chat::Message& m : conversation_.messages())
        if (m.role == QLatin1String("user")) last = m.content;
    const QString subject =
        QStringLiteral("Velmora Library ") + version_text() + QStringLiteral(" help");
    const QString link =
        QStringLiteral("mailto:") + help_chat::SUPPORT() + QStringLiteral("?subject=") +
        QString::fromLatin1(QUrl::toPercentEncoding(subject)) + QStringLiteral("&body=") +
        QString::fromLatin1(QUrl::toPercentEncoding(last));
    QDesktopServices::openUrl(QUrl(link));
}

void SupportPage::render(bool thinking) {
    const QString gold = style::col(QStringLiteral("#f2a33a"));
    const QString txt = style::col(QStringLiteral("#e9e9ee"));
    const QString mute = style::col(QStringLiteral("#9a9ba6"));
    QString html;
    if (conversation_.messages().empty())
        html += QStringLiteral("<p style='color:") + mute +
                QStringLiteral(
                    "'>Hi! I can help with scanning, duplicates, filing rules, sync, the player, "
                    "Trends and the Wishlist, and everything else in Library.</p>");
    for (const help_chat::Message& m : conversation_.messages()) {
        const bool user = m.role == QLatin1String("user");
        html += QStringLiteral("<p><b style='color:") + (user ? txt : gold) + QStringLiteral("'>") +
                (user ? QStringLiteral("You") : QStringLiteral("Velmora helper")) +
                QStringLiteral("</b><br><span style='color:") + txt + QStringLiteral("'>") +
                chat_html(m.content, gold) + QStringLiteral("</span></p>");
    }
    if (thinking)
        html +=
            QStringLiteral("<p style='color:") + mute + QStringLiteral("'><i>Thinking...</i></p>");
    html_ = html;
    chat_->setHtml(html);
    chat_->verticalScrollBar()->setValue(chat_->verticalScrollBar()->maximum());
}

}  // namespace pages
