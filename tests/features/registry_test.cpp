/*
 * Covers the process-wide feature registry: how records are ordered, how sidebar labels are built
 * and how the built-in entries are filled in once. The tests register records or run the fill,
 * then compare the resulting key order. Because registered records outlive a single test, the
 * fixture empties the registry before and after each one.
 */
#include "features/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

struct Registry : ::testing::Test {
    void SetUp() override { registry::reset_for_test(); }
    void TearDown() override { registry::reset_for_test(); }
    static QStringList keys() {
        QStringList out;
        for (const auto& f : registry::REGISTRY()) out << f.key;
        return out;
    }
};

// Supplies a factory that yields a null page: these tests look at records and their order and
// never build a widget.
registry::PageFactory no_page() {
    return [](services::Services&, app::Shell&) -> QWidget* { return nullptr; };
}

TEST_F(Registry, SortsStablyByOrderAndKeepsEveryRecord) {
    const auto first = registry::register_feature({"a", "A", no_page()});
    EXPECT_EQ(first.key, "a");
    EXPECT_TRUE(first.ready);
    EXPECT_EQ(first.order, 100);
    EXPECT_TRUE(first.tags.isEmpty());
    registry::register_feature({"b", "B", no_page(), true, 50});
    registry::register_feature({"c", "C", no_page(), true, 50});
    // A repeated key does not replace the earlier record. Order 10 puts this one first, while the
    // first "a" stays last with the default order 100.
    registry::register_feature({"a", "A again", no_page(), false, 10, {"x"}});
    registry::register_feature({"d", "D", no_page(), true, 50});
    EXPECT_EQ(keys(), (QStringList{"a", "b", "c", "d", "a"}));
    EXPECT_EQ(registry::sidebar_label(registry::REGISTRY()[0]),
              QStringLiteral("A again  \u00b7  soon"));
    EXPECT_EQ(registry::sidebar_label(registry::REGISTRY()[1]), "B");
}

// The orders are listed unsorted (10, 60, 55, 20, 70, 100), so the expected sidebar shows that the
// fill sorts them. An empty `player` function falls back to `load`.
std::vector<registry::Builtin> builtins(const std::function<registry::PageFactory()>& load,
                                        const std::function<registry::PageFactory()>& player = {}) {
    std::vector<registry::Builtin> out;
    for (const auto& [key, title, order] :
         std::vector<std::tuple<const char*, const char*, int>>{{"home", "Home", 10},
                                                                {"health", "Fix problems", 60},
                                                                {"organizer", "Filing Rules", 55},
                                                                {"player", "Player", 20},
                                                                {"tools", "Tools", 70},
                                                                {"support", "Support", 100}}) {
        out.push_back({key, title, order, QString(key) == "player" && player ? player : load});
    }
    return out;
}

TEST_F(Registry, BuiltInFillRunsOnceAndSurvivesAMissingPlayer) {
    registry::fill_builtins(builtins(no_page));
    const QStringList sidebar = {"home", "player", "organizer", "health", "tools", "support"};
    EXPECT_EQ(keys(), sidebar);
    // This loader throws when called, so the second fill passes only if no entry is loaded again.
    registry::fill_builtins(
        builtins([]() -> registry::PageFactory { throw std::runtime_error("must not be asked"); }));
    EXPECT_EQ(keys().size(), 6);
    // A late registration of order 100 comes after "support".
    registry::register_feature({"late", "Late", no_page()});
    EXPECT_EQ(keys().back(), "late");

    registry::reset_for_test();
    testing::internal::CaptureStdout();
    registry::fill_builtins(builtins(no_page, []() -> registry::PageFactory {
        // A player loader that throws costs just that entry: the reason goes to stdout and the
        // other five stay.
        throw std::runtime_error("no audio device library");
    }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Player not available: no audio device library\n");
    QStringList without = sidebar;
    without.removeAll("player");
    EXPECT_EQ(keys(), without);
    // Any other entry's failure goes to the caller.
    registry::reset_for_test();
    auto failing = builtins(no_page);
    // Index 1 is "health", whose exception must leave fill_builtins.
    failing[1].load = []() -> registry::PageFactory { throw std::runtime_error("broken"); };
    EXPECT_THROW(registry::fill_builtins(failing), std::runtime_error);
}

}  // namespace
