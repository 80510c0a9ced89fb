// The built-in sidebar pages: one line each (key, sidebar title, order, the page).
#include <QString>

#include "features/registry.h"
#include "ui/pages/health/health.h"
#include "ui/pages/history.h"
#include "ui/pages/home/home.h"
#include "ui/pages/organizer/organizer.h"
#include "ui/pages/player/player_page.h"
#include "ui/pages/playlists.h"
#include "ui/pages/support.h"
#include "ui/pages/themes.h"
#include "ui/pages/trends.h"
#include "ui/pages/wishlist.h"
#include "ui/shell/app.h"
#include "ui/shell/shell.h"
#include "ui/tools/tools_page.h"

namespace app {

namespace {

registry::Builtin entry(const char* key, const char* title, int order,
                        std::function<registry::PageFactory()> load) {
    return {QString::fromLatin1(key), QString::fromLatin1(title), order, std::move(load)};
}

// A page built on the services and the shell, offering the shell the roles it takes on.
template <typename Page>
registry::Builtin page(const char* key, const char* title, int order) {
    return entry(key, title, order, [] {
        return registry::PageFactory([](services::Services& services, Shell& shell) -> QWidget* {
            return offered(shell, new Page(services, shell));
        });
    });
}

}  // namespace

void register_builtin() {
    // In the order they are registered; the sidebar follows `order`.
    registry::fill_builtins({
        page<pages::HomePage>("home", "Home", 10),
        page<pages::HealthPage>("health", "Fix problems", 60),
        page<pages::OrganizerPage>("organizer", "Filing Rules", 55),
        page<pages::WishlistPage>("wishlist", "Wishlist", 50),
        page<pages::TrendsPage>("trends", "Trends", 40),
        page<pages::PlaylistPage>("playlists", "Playlists", 30),
        page<pages::HistoryPage>("history", "History", 90),
        page<player_page::PlayerPage>("player", "Player", 20),
        page<tools_page::ToolsPage>("tools", "Tools", 70),
        page<pages::ThemesPage>("themes", "Themes", 99),
        page<pages::SupportPage>("support", "Support", 100),
    });
}

}  // namespace app
