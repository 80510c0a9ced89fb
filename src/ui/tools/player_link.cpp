#include "ui/tools/player_link.h"

#include <QPointer>

#include "ui/pages/player/operations.h"
#include "ui/pages/player/player_page.h"
#include "ui/shell/app.h"

namespace player_link {

namespace {

class PageLink : public Player {
public:
    explicit PageLink(player_page::PlayerPage* page) : page_(page) {}
    void apply_level() override {
        if (page_) page_->ops().apply_level();
    }
    QString media_path() const override { return page_ ? page_->ops().qt_path() : QString(); }
    void stop() override {
        if (page_) page_->ops().stop();
    }

private:
    QPointer<player_page::PlayerPage> page_;
};

}  // namespace

std::unique_ptr<Player> of(app::MainWindow& app) {
    auto* page = dynamic_cast<player_page::PlayerPage*>(app.page(QStringLiteral("player")));
    if (page == nullptr) return nullptr;
    return std::make_unique<PageLink>(page);
}

}  // namespace player_link
