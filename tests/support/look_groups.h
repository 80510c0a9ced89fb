#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <ostream>
#include <string>
#include <vector>

#include "ui/look/style.h"
#include "ui/shell/app.h"

// The 26 looks in small groups, so a test that goes through every look runs one group at a time
// (each well inside the time a busy machine allows a single test).
namespace testsupport {

struct LookGroup {
    std::string name;  // "Themes1", "Skins2", ...
    std::vector<QString> looks;
};

inline std::vector<LookGroup> look_groups(std::size_t per_group = 4) {
    std::vector<LookGroup> groups;
    const auto add = [&groups, per_group](const char* kind, const std::vector<style::Theme>& all) {
        for (std::size_t at = 0; at < all.size(); at += per_group) {
            LookGroup g;
            g.name = kind + std::to_string(at / per_group + 1);
            for (std::size_t i = at; i < std::min(all.size(), at + per_group); ++i)
                g.looks.push_back(all[i].name);
            groups.push_back(g);
        }
    };
    add("Themes", style::THEMES());
    add("Skins", style::SKINS());
    return groups;
}

inline void PrintTo(const LookGroup& group, std::ostream* os) { *os << group.name; }

inline std::string look_group_name(const ::testing::TestParamInfo<LookGroup>& info) {
    return info.param.name;
}

// A test's name for one look given by its name: "Unstyled" for none, else the name without
// its spaces ("VelmoraOrange").
inline std::string look_name(const ::testing::TestParamInfo<std::string>& look) {
    if (look.param.empty()) return "Unstyled";
    std::string name;
    for (const char c : look.param)
        if (c != ' ') name += c;
    return name;
}

// Puts the default look back and takes the style sheet off, after a test that applied a look.
inline void take_look_off() {
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(QString());
}

// The fixture `Base` run in one look given by name (empty: no style sheet), applied as the
// program applies it (the look's font and cell padding) and taken off again however the test
// ends. Name the tests with `look_name`.
template <typename Base>
class InLook : public Base, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        Base::SetUp();
        if (!look().isEmpty()) {
            ASSERT_EQ(app::apply_saved_theme(look()), look());
        }
    }
    void TearDown() override {
        Base::TearDown();
        take_look_off();
    }
    QString look() const { return QString::fromStdString(this->GetParam()); }
};

}  // namespace testsupport
