#pragma once

#include <QString>

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/base/config.h"
#include "core/base/stacktrace.h"
#include "ui/widgets/bars.h"

// Small helpers the Make-karaoke tool's files share. UI thread only.
namespace maker_page {

using config::Json;

inline const QString kTitle = QStringLiteral("Make karaoke");

inline double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline QString stem_of(const QString& text) {
    const qsizetype cut =
        std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    const QString last = text.mid(cut + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.left(dot) : last;
}

inline QString esc(const QString& s) { return s.toHtmlEscaped(); }

// A link in the account box, in the look's link colour.
inline QString anchor(const QString& url, const QString& text) {
    return QStringLiteral("<a href='") + esc(url) + QStringLiteral("'>") + text +
           QStringLiteral("</a>");
}

inline QString text_field(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// Where the thousandths and the status of a make travel in one progress line.
inline QString progress_line(double frac, const QString& text) {
    const int n = static_cast<int>(std::clamp(frac, 0.0, 1.0) * 1000.0);
    return QString::number(n) + QLatin1Char(' ') + text;
}

}  // namespace maker_page
