#pragma once

#include <QLabel>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <iostream>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"

// What the parts of the Home page share (home.cpp: construction and folders; scan.cpp: the
// scans; counts.cpp: the health summary and score). UI thread only.
namespace pages::home_parts {

inline QString sep(std::int64_t n) { return numbers::thousands(n); }

inline int clamp_int(std::int64_t n) {
    return static_cast<int>(std::clamp<std::int64_t>(n, 0, INT_MAX));
}

// A user-interface action: an error it raises ends the action and goes to the log with its stack
// trace; the program goes on.
template <typename F>
void action(F&& f) {
    stacktrace::guarded(std::forward<F>(f));
}

inline QLabel* plain_label(const QString& text = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

inline QSet<QString> folded(const QStringList& folders) {
    QSet<QString> out;
    for (const QString& f : folders) out.insert(paths::fold(f));
    return out;
}

inline config::Json json_list(const QStringList& texts) {
    config::Json list = config::Json::array();
    for (const QString& t : texts) list.push_back(t.toStdString());
    return list;
}

}  // namespace pages::home_parts
