#include "features/registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

registry::PageFactory no_page() {
    return [](QWidget*) -> QWidget* { return nullptr; };
}

TEST_F(Registry, SortsStablyByOrderAndKeepsEveryRecord) {
    const auto first = registry::register_feature({"a", "A", no_page()});
    EXPECT_EQ(first.key, "a");
    EXPECT_TRUE(first.ready);
    EXPECT_EQ(first.order, 100);
    EXPECT_TRUE(first.tags.isEmpty());
    registry::register_feature({"b", "B", no_page(), true, 50});
    registry::register_feature({"c", "C", no_page(), true, 50});
    registry::register_feature({"a", "A again", no_page(), false, 10, {"x"}});
    registry::register_feature({"d", "D", no_page(), true, 50});
    EXPECT_EQ(keys(), (QStringList{"a", "b", "c", "d", "a"}));
    EXPECT_EQ(registry::sidebar_label(registry::REGISTRY()[0]),
              QStringLiteral("A again  \u00b7  soon"));
    EXPECT_EQ(registry::sidebar_label(registry::REGISTRY()[1]), "B");
}

TEST_F(Registry, BuiltInFillRunsOnceAndSurvivesAMissingPlayer) {
    registry::fill_builtins([](const QString&) { return no_page(); });
    const QStringList sidebar = {"home",   "player", "playlists", "trends", "wishlist", "organizer",
                                 "health", "tools",  "history",   "themes", "support"};
    EXPECT_EQ(keys(), sidebar);
    registry::fill_builtins([](const QString&) -> registry::PageFactory {
        throw std::runtime_error("must not be asked");
    });
    EXPECT_EQ(keys().size(), 11);
    // A late registration of order 100 comes after "support".
    registry::register_feature({"late", "Late", no_page()});
    EXPECT_EQ(keys().back(), "late");

    registry::reset_for_test();
    testing::internal::CaptureStdout();
    registry::fill_builtins([](const QString& key) {
        if (key == "player") throw std::runtime_error("no audio device library");
        return no_page();
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Player not available: no audio device library\n");
    QStringList without = sidebar;
    without.removeAll("player");
    EXPECT_EQ(keys(), without);
}

}  // namespace
