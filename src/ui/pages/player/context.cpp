/*
 * Gives the player's parts their view of the library, the playlist being built and the settings,
 * and keeps the list of remembered playlists. Changes go into the live settings map first and are
 * then saved.
 */
#include "ui/pages/player/context.h"

#include <cstdio>
#include <exception>

#include "core/base/config.h"
#include "core/library/db.h"
#include "ui/shell/services.h"

namespace player {

db::Connection& Context::con() const { return db::connect(services.db_path()); }

bool Context::ready() const { return !shell || services.library().ready(); }

QStringList Context::building_paths() const {
    QStringList out;
    if (const Building* b = playlist()) {
        for (const BuildingItem& item : b->items()) {
            if (item.found) out << item.path;
        }
    }
    return out;
}

QStringList Context::library_folders() const {
    return config::get_text_list(services.settings().values(), "library_folders");
}

void Context::save_settings() const {
    try {
        services.settings().save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Couldn't save the settings: %s\n", e.what());
    }
}

config::Json& Context::player_settings() const {
    config::Json& all = services.settings().values();
    // Indexing adds the key when it is missing. The result refers into the live map, so edits take
    // effect at once but reach the disk only through a save.
    config::Json& sub = all["player"];
    if (!sub.is_object()) sub = config::Json::object();
    return sub;
}

namespace {
constexpr int kRemembered = 30;
}

QStringList remembered_playlists(const Context& ctx) {
    // Reads without player_settings(), so merely asking adds nothing to the settings.
    const config::Json& player = config::get_map(ctx.services.settings().values(), "player");
    return config::get_text_list(player, "playlists");
}

void remember_playlist(const Context& ctx, const QString& path) {
    config::Json& player = ctx.player_settings();
    QStringList list = config::get_text_list(player, "playlists");
    // Remembering C in A, B, C gives C, A, B; a 31st entry pushes out the oldest.
    list.removeOne(path);
    list.prepend(path);
    while (list.size() > kRemembered) list.removeLast();
    config::Json out = config::Json::array();
    for (const QString& p : list) out.push_back(p.toStdString());
    player["playlists"] = out;
    ctx.save_settings();
}

}  // namespace player
