#pragma once

#include <QMainWindow>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QIcon;

namespace app {
class Shell;
}
namespace services {
class Services;
}

// The Tools hub: the twelve less-used tools, each a page that opens in a window of its own,
// and the Tools page whose cards open them. UI thread only.
namespace tools_page {

// Builds a tool's page on the run's services and shell, offering the shell its roles; may throw.
using Maker = std::function<QWidget*(services::Services& services, app::Shell& shell)>;

struct Tool {
    QString key;    // lower case, unique
    QString icon;   // one emoji
    QString title;  // card title and head of the window title
    QString line;   // one-sentence description on the card
    Maker maker;    // empty while the tool's page does not exist yet: its card is "Coming soon"
};

// The tools in card order.
const std::vector<Tool>& TOOLS();

// A tool's own top-level window. Closing it only hides it, so the page and any job it runs go
// on; the registry keeps it for the rest of the run.
class ToolWindow : public QMainWindow {
    Q_OBJECT
public:
    // Titled "<title> · Velmora Library", 1000 × 700, with `widget` as its central widget.
    ToolWindow(const QString& title, QWidget* widget, const QIcon& icon);
    QWidget* widget() const { return widget_; }

private:
    QWidget* widget_;
};

// The main window's tool windows, made on first request and kept until the program ends; each
// tool's page is built at most once per run. `window` is where a page that fails to build is
// told.
class Registry {
public:
    Registry(services::Services& services, app::Shell& shell, QWidget* window,
             std::vector<Tool> tools = TOOLS());
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::vector<Tool>& tools() const { return tools_; }
    // Replaces the table; for tests, before any window is made.
    void use_tools(std::vector<Tool> tools) { tools_ = std::move(tools); }

    // Shows the tool's window (making it the first time; a minimised one comes back), raises and
    // activates it, and returns its page. An unknown key or a tool without a page gives null. A
    // page that fails to build is shown to the user in a message box and gives null; nothing is
    // kept, so the next request tries again.
    QWidget* open_tool(const QString& key);
    // The tool's page without showing its window (made hidden when needed); null for an unknown
    // key or a tool without a page. A page that fails to build throws to the caller, and nothing
    // is kept.
    QWidget* tool_widget(const QString& key);

    // The window made for `key`, or null when none was made.
    ToolWindow* made(const QString& key) const;
    int count() const { return static_cast<int>(windows_.size()); }

private:
    ToolWindow* window(const QString& key);

    services::Services& services_;
    app::Shell& shell_;
    QWidget* window_;
    std::vector<Tool> tools_;
    std::map<QString, std::unique_ptr<ToolWindow>> windows_;
};

class ToolsPage;

// One painted card of the Tools page; a left-button release on a ready card opens its tool.
class ToolCard : public QWidget {
    Q_OBJECT
public:
    ToolCard(ToolsPage* page, const Tool& tool, bool ready);
    bool ready() const { return ready_; }
    bool hover() const { return hover_; }
    const QString& key() const { return key_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ToolsPage* page_;
    QString key_;
    QString icon_;
    QString title_;
    QString line_;
    bool ready_;
    bool hover_ = false;
};

// The sidebar page "Tools": a heading, a note and the cards, three to a row, in a scroll area.
// It has no refresh: nothing on it depends on the library.
class ToolsPage : public QWidget {
    Q_OBJECT
public:
    ToolsPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    app::Shell& shell() { return shell_; }
    std::vector<ToolCard*> cards() const;

private:
    app::Shell& shell_;
};

}  // namespace tools_page
