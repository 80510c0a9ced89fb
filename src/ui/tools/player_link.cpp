/*
 * Adapts the shell's player page to the narrow Player interface, so a caller of of() never handles
 * the page's own type.
 */
#include "ui/tools/player_link.h"

#include "ui/shell/shell.h"

namespace player_link {

namespace {

class PageLink : public Player {
public:
    explicit PageLink(app::Player& page) : page_(page) {}
    void apply_level() override { page_.apply_level(); }
    QString media_path() const override { return page_.media_path(); }
    void stop() override { page_.stop_now(); }

private:
    // Borrowed, not owned: the page must outlive the link.
    app::Player& page_;
};

}  // namespace

std::unique_ptr<Player> of(app::Shell& shell) {
    app::Player* page = shell.player();
    if (page == nullptr) return nullptr;
    return std::make_unique<PageLink>(*page);
}

}  // namespace player_link
