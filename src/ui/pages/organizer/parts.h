#pragma once

#include <QString>
#include <QTextDocument>

#include <algorithm>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "ui/shell/services.h"

// What the parts of the Filing Rules page share (model.cpp: its sentences and the table's model;
// organizer.cpp: the page and its preview; runs.cpp: the renames and the fixes inside zips). UI
// thread only.
namespace pages::organizer_parts {

inline const QString kCustom = QStringLiteral("Custom…");
inline const QString kDefaultPattern = QStringLiteral("{artist} - {title}");
inline const char* const kCases[] = {"keep", "title", "upper"};
inline const QString kChecking = QStringLiteral("Checking names…");
inline const QString kPatternProblem = QStringLiteral(
    "That pattern has a piece we don't know. Use {artist} {title} {discid} {brand}.");
inline const QString kHistoryLine =
    QStringLiteral("Everything done before this is recorded in History and can be undone.");

inline QString n_text(qint64 n) { return numbers::thousands(n); }

// The part after the last slash or backslash.
inline QString file_part(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// A tooltip that shows `text` exactly: names may look like markup.
inline QString plain_tip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

inline const config::Json& saved_filing(services::Services& services) {
    static const config::Json empty = config::Json::object();
    const config::Json& settings = services.settings().values();
    const auto it = settings.find("filing");
    return it != settings.end() && it->is_object() ? *it : empty;
}

}  // namespace pages::organizer_parts
