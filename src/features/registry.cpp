/*
 * Keeps the program's features in one function-local vector sorted by order, and fills it from the
 * built-in pages. fill_builtins asks an entry for its factory and passes the record to
 * register_feature, which appends it, re-sorts and hands it back. REGISTRY exposes that same
 * vector, so a reference to a record holds only until the next registration or reset.
 */
#include "features/registry.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace registry {
namespace {

std::vector<Feature>& list() {
    static std::vector<Feature> features;
    return features;
}

}  // namespace

const std::vector<Feature>& REGISTRY() { return list(); }

const Feature& register_feature(Feature f) {
    auto& features = list();
    features.push_back(std::move(f));
    const Feature* added = &features.back();
    // Stable: equal orders keep the order of registration. Find the record again afterwards.
    std::vector<std::size_t> positions(features.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        return features[a].order < features[b].order;
    });
    std::vector<Feature> sorted;
    sorted.reserve(features.size());
    std::size_t at = 0;
    // The address test relies on the old elements staying in place until the assignment below, so
    // `added` still marks the new one. With orders 10, 30 and a new 20, positions become 0, 2, 1
    // and `at` ends as 1.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (&features[positions[i]] == added) at = i;
        sorted.push_back(std::move(features[positions[i]]));
    }
    features = std::move(sorted);
    return features[at];
}

QString sidebar_label(const Feature& f) {
    return f.ready ? f.title : f.title + QStringLiteral("  \u00b7  soon");
}

void fill_builtins(const std::vector<Builtin>& builtins) {
    if (!list().empty()) return;
    for (const Builtin& b : builtins) {
        PageFactory factory;
        if (b.key == QLatin1String("player")) {
            try {
                factory = b.load();
            } catch (const std::exception& e) {
                std::printf("Player not available: %s\n", e.what());
                std::fflush(stdout);
                continue;
            }
        } else {
            factory = b.load();
        }
        register_feature(Feature{b.key, b.title, std::move(factory), true, b.order, {}});
    }
}

void reset_for_test() { list().clear(); }

}  // namespace registry
