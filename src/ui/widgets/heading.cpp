/*
 * Builds the two labels of a page's heading and ties them to the application style sheet by object
 * name, so renaming one here drops its look; add stacks them and skips an empty explanation.
 */
#include "ui/widgets/heading.h"

#include <QBoxLayout>
#include <QLabel>

namespace heading {

QLabel* title(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("h1"));
    return label;
}

QLabel* intro(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

QLabel* add(QBoxLayout* layout, const QString& title_text, const QString& intro_text) {
    layout->addWidget(title(title_text));
    if (intro_text.isEmpty()) return nullptr;
    QLabel* explanation = intro(intro_text);
    layout->addWidget(explanation);
    return explanation;
}

}  // namespace heading
