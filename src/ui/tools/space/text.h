#pragma once

#include <QLabel>
#include <QString>

#include <cstdint>

// Small text helpers the Disk space tool's files share. UI thread only.
namespace space_page {

inline const QString kWait = QStringLiteral("\u2026  \u23f3");

inline QString years_text(int years) {
    return QString::number(years) +
           (years == 1 ? QStringLiteral(" year") : QStringLiteral(" years"));
}

inline QString plural(std::int64_t n, const QString& one, const QString& many) {
    return n == 1 ? one : many;
}

inline QLabel* plain_label(const QString& text, const QString& name = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

}  // namespace space_page
