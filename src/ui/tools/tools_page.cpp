/*
 * Keeps the catalogue of tools, opens each one in a window of its own and draws the page of cards
 * that leads to them. A click on a ready card passes its key to the shell. The registry turns a
 * key into a window: it builds the page through the tool's maker on first use, then keeps the
 * window under that key and hands the same one back later. The page of cards reads its tools from
 * the shell's registry while it is being constructed, so the shell must have that registry by
 * then.
 */
#include "ui/tools/tools_page.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

#include "core/base/stacktrace.h"
#include "ui/look/style.h"
#include "ui/shell/shell.h"
#include "ui/tools/backup_page.h"
#include "ui/tools/convert/convert_page.h"
#include "ui/tools/events_page.h"
#include "ui/tools/inbox_page.h"
#include "ui/tools/level_page.h"
#include "ui/tools/maker/maker_page.h"
#include "ui/tools/pairs_page.h"
#include "ui/tools/songbook_page.h"
#include "ui/tools/space/space_page.h"
#include "ui/tools/stats_page.h"
#include "ui/tools/sync_page.h"
#include "ui/tools/tag/tag_page.h"
#include "ui/widgets/heading.h"

namespace tools_page {

namespace {

// A tool's page built on the services and the shell, offering the shell the roles it takes on.
template <typename Page>
Maker make() {
    // The page is made without a parent, so whoever calls the maker owns it until a window takes
    // it over.
    return [](services::Services& services, app::Shell& shell) -> QWidget* {
        return app::offered(shell, new Page(services, shell));
    };
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the cards. Keys must be unique: lookups stop at the first
// match and windows are stored by key, so a second tool with the same key could never be opened.
const std::vector<Tool>& TOOLS() {
    // A tool without a page (an empty maker) shows as a "Coming soon" card.
    static const std::vector<Tool> tools = {
        {QStringLiteral("sync"), QString::fromUtf8("\U0001F504"), QStringLiteral("Library sync"),
         QStringLiteral("Copy your library to the gig laptop or a USB drive. Only what changed, "
                        "checked."),
         make<sync_page::SyncPage>()},
        {QStringLiteral("convert"), QString::fromUtf8("\U0001F3AC"),
         QStringLiteral("Convert media"),
         QStringLiteral("Old videos to MP4, or any song or video to MP3."),
         make<convert_page::ConvertPage>()},
        {QStringLiteral("songbook"), QString::fromUtf8("\U0001F4D6"), QStringLiteral("Songbook"),
         QStringLiteral("Printable PDF and a phone-friendly web page of every song, by artist "
                        "and title."),
         make<songbook_page::SongbookPage>()},
        {QStringLiteral("level"), QString::fromUtf8("\U0001F50A"),
         QStringLiteral("Volume levelling"),
         QStringLiteral("Even out loud and quiet songs so nothing blasts the room."),
         make<level_page::LevelPage>()},
        {QStringLiteral("tags"), QString::fromUtf8("\U0001F516"), QStringLiteral("Tag editor"),
         QStringLiteral("Fix artist and title tags in bulk, or fill them from file names."),
         make<tag_page::TagPage>()},
        {QStringLiteral("pairs"), QString::fromUtf8("\U0001F9E9"),
         QStringLiteral("MP3+G pair check"),
         QStringLiteral("Find MP3s missing their CDG (and the other way round). Zip or unzip "
                        "pairs."),
         make<pairs_page::PairsPage>()},
        {QStringLiteral("inbox"), QString::fromUtf8("\U0001F4E5"), QStringLiteral("Inbox"),
         QStringLiteral("New downloads get named, checked and filed automatically."),
         make<inbox_page::InboxPage>()},
        {QStringLiteral("events"), QString::fromUtf8("\U0001F48D"),
         QStringLiteral("Event questionnaire"),
         QStringLiteral("A fillable PDF with your logo for weddings and private events."),
         make<events_page::EventsPage>()},
        {QStringLiteral("backup"), QString::fromUtf8("\U0001F6DF"),
         QStringLiteral("Backup & restore"),
         QStringLiteral("Keep your History, settings and shorthand safe; move to a new "
                        "computer."),
         make<backup_page::BackupPage>()},
        {QStringLiteral("space"), QString::fromUtf8("\U0001F4BD"), QStringLiteral("Disk space"),
         QStringLiteral("What's taking up room: by folder, by format, and by extra copies."),
         make<space_page::SpacePage>()},
        {QStringLiteral("maker"), QString::fromUtf8("\U0001F3A4"), QStringLiteral("Make karaoke"),
         QStringLiteral("Turn any song into a karaoke video with Velmora: vocals out, lyrics "
                        "timed."),
         make<maker_page::MakerPage>()},
        {QStringLiteral("stats"), QString::fromUtf8("\U0001F4CA"), QStringLiteral("Show Stats"),
         QStringLiteral("Your crowd's top songs, top artists and regulars, from your show "
                        "history. Plus a Top 10 picture to post."),
         make<stats_page::StatsPage>()},
    };
    return tools;
}

// ---- ToolWindow ------------------------------------------------------------------------------

ToolWindow::ToolWindow(const QString& title, QWidget* widget, const QIcon& icon)
    : QMainWindow(nullptr), widget_(widget) {
    setWindowTitle(title + QStringLiteral(" \u00b7 Velmora Library"));
    if (!icon.isNull()) setWindowIcon(icon);
    // The main window takes ownership of the widget here and deletes it along with itself; widget_
    // is just a shortcut to it.
    setCentralWidget(widget);
    resize(1000, 700);
}

// ---- Registry --------------------------------------------------------------------------------

Registry::Registry(services::Services& services, app::Shell& shell, QWidget* window,
                   std::vector<Tool> tools)
    : services_(services), shell_(shell), window_(window), tools_(std::move(tools)) {}

Registry::~Registry() = default;

// A pure lookup: null means no window has been built for this key yet, and nothing is built here.
ToolWindow* Registry::made(const QString& key) const {
    const auto it = windows_.find(key);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Gives the tool's window, building it on first use but not showing it. Null means an unknown key,
// a tool without a maker or a maker that gave no page. An exception from the maker passes through
// to the caller before anything is stored, so the next call tries again from scratch.
ToolWindow* Registry::window(const QString& key) {
    if (ToolWindow* existing = made(key)) return existing;
    const auto tool =
        std::find_if(tools_.begin(), tools_.end(), [&key](const Tool& t) { return t.key == key; });
    if (tool == tools_.end() || !tool->maker) return nullptr;
    // Held until the window owns it, so a failure on the way leaves nothing behind.
    std::unique_ptr<QWidget> page(tool->maker(services_, shell_));
    if (!page) return nullptr;
    auto made_window = std::make_unique<ToolWindow>(tool->title, page.get(), app::app_icon());
    page.release();  // the window is its parent now
    // Taken before the move below, which leaves made_window empty.
    ToolWindow* result = made_window.get();
    windows_.emplace(key, std::move(made_window));
    return result;
}

// Shows the tool's window and returns its page, or null when there is nothing to show. Failures in
// building the page are logged and reported here, so callers need not catch standard exceptions.
QWidget* Registry::open_tool(const QString& key) {
    ToolWindow* w = nullptr;
    try {
        w = window(key);
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        // An unknown key makes window() return null instead of throwing, so after a throw from a
        // maker this search finds the tool.
        const auto tool = std::find_if(tools_.begin(), tools_.end(),
                                       [&key](const Tool& t) { return t.key == key; });
        // All three values go into one arg() call, which fills the places in a single pass; a "%1"
        // inside the error text is therefore left as it is.
        QMessageBox::warning(
            window_, tool->title,
            QStringLiteral("Couldn't open %1.\n\n%2: %3")
                .arg(tool->title, stacktrace::type_name(e), QString::fromUtf8(e.what())));
        return nullptr;
    }
    if (w == nullptr) return nullptr;
    // Clears the minimized bit alone, so a window that was maximized before it was minimized comes
    // back maximized.
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
    return w->widget();
}

// Builds the window if needed but leaves it unshown. Unlike open_tool, it lets an exception from
// the maker reach the caller.
QWidget* Registry::tool_widget(const QString& key) {
    ToolWindow* w = window(key);
    return w ? w->widget() : nullptr;
}

// ---- ToolCard --------------------------------------------------------------------------------

ToolCard::ToolCard(ToolsPage* page, const Tool& tool, bool ready)
    : QWidget(nullptr),
      page_(page),
      key_(tool.key),
      icon_(tool.icon),
      title_(tool.title),
      line_(tool.line),
      ready_(ready) {
    setObjectName(QStringLiteral("toolcard_") + key_);
    // Narrow enough that three columns fit beside the sidebar in the least window; the line
    // wraps and a long title is elided.
    setMinimumWidth(200);
    setFixedHeight(128);
    if (ready_) setCursor(Qt::PointingHandCursor);
    setToolTip(ready_ ? line_ : QStringLiteral("Coming in a later version"));
}

void ToolCard::enterEvent(QEnterEvent* event) {
    static_cast<void>(event);
    hover_ = true;
    update();
}

void ToolCard::leaveEvent(QEvent* event) {
    static_cast<void>(event);
    hover_ = false;
    update();
}

void ToolCard::mouseReleaseEvent(QMouseEvent* event) {
    // A card that isn't ready ignores clicks, so the shell is never asked from here for a tool
    // without a page.
    if (ready_ && event->button() == Qt::LeftButton) page_->shell().open_tool(key_);
}

void ToolCard::paintEvent(QPaintEvent* event) {
    static_cast<void>(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is 1.5 wide and centred on the edge, so 0.75 falls outside the rectangle; the
    // inset of 2 keeps it from being clipped. A 200 by 128 card leaves 196 by 124 to draw in.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    const bool lit = ready_ && hover_;
    QPen outline(QColor(style::col(lit ? QStringLiteral("#f2a33a") : QStringLiteral("#2a2c35"))));
    outline.setWidthF(1.5);
    p.setPen(outline);
    p.setBrush(lit ? style::glass(QStringLiteral("#2a2010"), 0.9)
                   : style::glass(QStringLiteral("#1e2027"), 0.76));
    p.drawRoundedRect(r, 12, 12);

    QFont font = this->font();
    font.setPixelSize(30);
    p.setFont(font);
    // Applies to everything drawn from here on, so the icon, title and line of an unready card are
    // dimmed while its frame, already drawn, is not.
    p.setOpacity(ready_ ? 1.0 : 0.45);
    p.drawText(QRectF(r.left() + 16, r.top() + 12, 44, 44), Qt::AlignCenter, icon_);

    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(style::col(QStringLiteral("#e9e9ee"))));
    // Starts 70 in, clear of the icon, which ends at 60, and stops 10 short of the right edge. In
    // the narrowest card that leaves 196 - 80 = 116 pixels for the title before it is elided.
    const QRectF title_box(r.left() + 70, r.top() + 14, r.width() - 80, 24);
    p.drawText(
        title_box, Qt::AlignLeft,
        QFontMetrics(font).elidedText(title_, Qt::ElideRight, static_cast<int>(title_box.width())));

    font.setPixelSize(12);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(style::col(QStringLiteral("#9a9ba6"))));
    p.drawText(QRectF(r.left() + 70, r.top() + 40, r.width() - 84, r.height() - 50),
               Qt::AlignLeft | Qt::TextWordWrap, line_);

    if (!ready_) {
        // Back to full strength, or the label would be dimmed like the text above it.
        p.setOpacity(1.0);
        p.setPen(QColor(style::col(QStringLiteral("#f2a33a"))));
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(r.left(), r.bottom() - 26, r.width() - 14, 20), Qt::AlignRight,
                   QStringLiteral("Coming soon"));
    }
}

// ---- ToolsPage -------------------------------------------------------------------------------

// Nothing on the page depends on the library: the services are not kept.
ToolsPage::ToolsPage(services::Services&, app::Shell& shell, QWidget* parent)
    : QWidget(parent), shell_(shell) {
    setObjectName(QStringLiteral("tools"));
    auto* layout = new QVBoxLayout(this);
    heading::add(
        layout, QStringLiteral("Tools"),
        QStringLiteral(
            "Extra utilities. Each opens in its own window, so you can keep working here."));

    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setSpacing(14);
    const std::vector<Tool>& tools = shell_.tools().tools();
    for (std::size_t i = 0; i < tools.size(); ++i) {
        // An empty maker converts to false, which makes the card an unready one. The card gets
        // this page as a pointer because its parent will be the holder, not the page.
        auto* card = new ToolCard(this, tools[i], static_cast<bool>(tools[i].maker));
        // Three to a row, filled from the left: index 4 lands in row 1, column 1.
        grid->addWidget(card, static_cast<int>(i / 3), static_cast<int>(i % 3));
    }
    // Gives spare height to an empty row below the last card, so the cards stay together at the
    // top. With 12 tools the cards fill rows 0 to 3 and row 5 stretches; with 13 they reach row 4
    // and it is still row 5.
    grid->setRowStretch(static_cast<int>(tools.size() / 3) + 1, 1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(holder);
    // Lets the holder follow the width of the view, so the columns widen with the window;
    // otherwise it would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);
}

std::vector<ToolCard*> ToolsPage::cards() const {
    // The search goes through all levels, which it must: the cards are children of the holder
    // inside the scroll area, not of the page itself.
    const QList<ToolCard*> found = findChildren<ToolCard*>();
    std::vector<ToolCard*> result(found.begin(), found.end());
    return result;
}

}  // namespace tools_page
