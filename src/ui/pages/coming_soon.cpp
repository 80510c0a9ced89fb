/*
 * Stacks a heading over a wrapping line of text and fills the space beneath with a stretch, so
 * both stay at the top on a tall page.
 */
#include "ui/pages/coming_soon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pages {

ComingSoon::ComingSoon(const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    auto* head = new QLabel(title);
    head->setObjectName(QStringLiteral("h1"));
    auto* line = new QLabel(text);
    line->setObjectName(QStringLiteral("muted"));
    line->setWordWrap(true);
    column->addWidget(head);
    column->addWidget(line);
    column->addStretch(1);
}

}  // namespace pages
