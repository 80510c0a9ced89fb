#pragma once

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QStringView>
#include <QtGlobal>

// Matching a compiled expression against a view of a string without copying it. Qt 6.5 added
// `matchView` for this and Qt 6.8 deprecates the `match` overload that takes a QStringView,
// which is all Qt 6.4 offers; this picks the one the Qt at hand has. The match refers to
// `subject`, so the string viewed must outlive it.
namespace regex {

inline QRegularExpressionMatch match_view(
    const QRegularExpression& re, QStringView subject, qsizetype offset = 0,
    QRegularExpression::MatchType type = QRegularExpression::NormalMatch,
    QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return re.matchView(subject, offset, type, options);
#else
    return re.match(subject, offset, type, options);
#endif
}

}  // namespace regex
