#include "ui/pages/helpers.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>

#include "ui/activity.h"
#include "ui/app.h"

namespace pages {

QHBoxLayout* footer(const QList<QWidget*>& left, QPushButton* primary) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : left) row->addWidget(w);
    row->addStretch(1);
    if (primary) {
        primary->setObjectName(QStringLiteral("primary"));
        row->addWidget(primary);
    }
    return row;
}

QString nfiles(std::int64_t n) {
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(n)) +
           (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

QString gb(std::int64_t bytes) {
    if (bytes >= 100'000'000) return QString::asprintf("%.1f GB", static_cast<double>(bytes) / 1e9);
    return QString::asprintf("%.0f MB", static_cast<double>(bytes) / 1e6);
}

void undo_in_background(app::MainWindow&, activity::Activity&, const QString&, const QString&,
                        std::function<void()>) {}

}  // namespace pages
