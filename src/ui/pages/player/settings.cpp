/*
 * Reads player settings out of JSON that may be incomplete or hold values of the wrong type.
 * `section` makes sure there is an object to read from, and `read_settings` starts from the
 * defaults in `Settings` and overwrites just the values that are present and usable. A missing key
 * is silent, while a wrong type is reported through `wrong_type`. The saved window rectangle is
 * stricter: one bad number rejects it as a whole.
 */
#include "ui/pages/player/settings.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <set>
#include <string>

namespace player_page {
namespace {

// A JSON number as a whole number towards zero, within the int range.
int whole(const config::Json& v) {
    if (v.is_number_integer()) {
        // Unsigned values are handled apart because one above the int64 range would turn negative
        // if read as signed. 3000000000 becomes 2147483647.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                       ? std::numeric_limits<int>::max()
                       : static_cast<int>(u);
        }
        const auto i = v.get<std::int64_t>();
        if (i > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (i < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(i);
    }
    // Fractions are cut towards zero, so -2.7 gives -2. The limits are checked before the cast,
    // because casting a double outside the int range is undefined.
    const double d = std::trunc(v.get<double>());
    if (d >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (d <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(d);
}

// Null means the key is missing or `player` is no object. A key stored with a JSON null is still
// found, so the readers report it as a wrong type. The pointer leads into `player` and is good
// only while that is left unchanged.
const config::Json* find(const config::Json& player, const char* key) {
    if (!player.is_object()) return nullptr;
    const auto it = player.find(key);
    return it == player.end() ? nullptr : &*it;
}

// Like the two readers below, leaves `out` alone unless the value fits, so the caller must put the
// default there first. Types are not converted: a stored 1 is not taken as true.
void read_bool(const config::Json& player, const char* key, bool& out) {
    const config::Json* v = find(player, key);
    if (v == nullptr) return;
    if (v->is_boolean()) {
        out = v->get<bool>();
    } else {
        wrong_type(key);
    }
}

void read_int(const config::Json& player, const char* key, int& out) {
    const config::Json* v = find(player, key);
    if (v == nullptr) return;
    if (v->is_number()) {
        out = whole(*v);
    } else {
        wrong_type(key);
    }
}

void read_text(const config::Json& player, const char* key, QString& out) {
    const config::Json* v = find(player, key);
    if (v == nullptr) return;
    if (v->is_string()) {
        out = QString::fromStdString(v->get_ref<const std::string&>());
    } else {
        wrong_type(key);
    }
}

}  // namespace

void wrong_type(const char* key) {
    static std::set<std::string> told;
    // Each key is reported once per run, however often the settings are read.
    if (!told.insert(key).second) return;
    std::cerr << "Settings: player -> " << key
              << " holds a value of the wrong type; the default is used instead." << std::endl;
}

// Repairs the settings in place: anything that is not an object is replaced by an empty one,
// losing what it held. The reference returned points into `settings`, so edits through it change
// the settings themselves.
config::Json& section(config::Json& settings) {
    if (!settings.is_object()) settings = config::Json::object();
    config::Json& player = settings["player"];
    if (!player.is_object()) {
        // Indexing a missing key creates a null, so null here is the normal first run and deserves
        // no message.
        if (!player.is_null()) wrong_type("(the section itself)");
        player = config::Json::object();
    }
    return player;
}

Settings read_settings(const config::Json& player) {
    Settings s;
    read_text(player, "visual", s.visual);
    read_bool(player, "shuffle", s.shuffle);
    read_bool(player, "repeat", s.repeat);
    read_bool(player, "autoplay", s.autoplay);
    read_bool(player, "crossfade", s.crossfade);
    read_int(player, "crossfade_s", s.crossfade_s);
    read_int(player, "volume", s.volume);
    read_bool(player, "eq_on", s.eq_on);
    read_bool(player, "level", s.level);
    read_text(player, "kind", s.kind);
    if (const config::Json* eq = find(player, "eq")) {
        if (!eq->is_array()) {
            wrong_type("eq");
        } else {
            // Stops at the shorter of the two lengths: missing bands keep their defaults and extra
            // ones are ignored. A bad band loses only itself, so 3, "x", 5.9 sets the first band
            // to 3 and the third to 5.
            for (std::size_t i = 0; i < s.eq.size() && i < eq->size(); ++i) {
                const config::Json& band = (*eq)[i];
                if (band.is_number()) {
                    s.eq[i] = whole(band);
                } else {
                    wrong_type("eq (a band)");
                }
            }
        }
    }
    return s;
}

std::optional<QRect> mini_geometry(const config::Json& player) {
    const config::Json* g = find(player, "mini_geometry");
    if (g == nullptr) return std::nullopt;
    // Accepts only whole numbers already in the int range. `whole` would clamp or cut others,
    // which would yield a rectangle nobody saved.
    const auto fits = [](const config::Json& v) {
        if (!v.is_number_integer()) return false;
        if (v.is_number_unsigned()) {
            return v.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<int>::max());
        }
        const auto i = v.get<std::int64_t>();
        return i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max();
    };
    if (!g->is_array() || g->size() != 4 || !fits((*g)[0]) || !fits((*g)[1]) || !fits((*g)[2]) ||
        !fits((*g)[3])) {
        wrong_type("mini_geometry");
        return std::nullopt;
    }
    // Held in 64 bits so that the sums below cannot overflow. An x of 2147483600 with a width of
    // 100 reaches 2147483700, beyond the int limit of 2147483647, and is refused.
    const std::int64_t x = whole((*g)[0]), y = whole((*g)[1]);
    const std::int64_t w = whole((*g)[2]), h = whole((*g)[3]);
    // The far edges must be whole numbers in the int range too, or no rectangle can hold them.
    constexpr std::int64_t lo = std::numeric_limits<int>::min();
    constexpr std::int64_t hi = std::numeric_limits<int>::max();
    if (x + w < lo || x + w > hi || y + h < lo || y + h > hi) {
        wrong_type("mini_geometry");
        return std::nullopt;
    }
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                 static_cast<int>(h));
}

}  // namespace player_page
