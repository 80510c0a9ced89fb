/*
 * Walks all widgets below a root and returns one line of text per fault, so an empty list means
 * none was found. Each widget is checked for cut text if it is a label or button, then compared
 * with its siblings in the parent's layout. It only reads current sizes and positions, so the
 * layout must have settled before the call.
 */
#pragma once

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

namespace testsupport {

// What a user would find broken on screen below `root`: a label or button whose plain text is
// cut, or two widgets of one layout drawn over each other. Rich text is not measured.
inline QStringList layout_faults(QWidget* root) {
    QStringList faults;
    const auto name = [](const QWidget* w) {
        return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') +
               w->objectName();
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Visibility is judged relative to `root`, so the check works even while `root` itself is
        // not shown. Separate windows have their own place on screen and are skipped.
        if (!w->isVisibleTo(root) || w->isWindow()) continue;
        const auto widest_line = [w](const QString& text) {
            int most = 0;
            for (const QString& line : text.split(QLatin1Char('\n')))
                most = std::max(most, w->fontMetrics().horizontalAdvance(line));
            return most;
        };
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = label->text();
            // AutoText labels are judged by Qt's own guess at whether the text is rich.
            const bool rich = label->textFormat() == Qt::RichText ||
                              (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
            if (!text.isEmpty() && !rich && !label->wordWrap() &&
                widest_line(text) > label->contentsRect().width())
                faults << QStringLiteral("cut label %1 \"%2\"").arg(name(w), text);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            // An icon takes its width plus a 4 pixel gap: 60 pixels of text with a 16 pixel icon
            // need 80.
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            if (!button->text().isEmpty() && widest_line(button->text()) + icon > room.width())
                faults << QStringLiteral("cut button %1 \"%2\"").arg(name(w), button->text());
        }
        QWidget* parent = w->parentWidget();
        // indexOf gives -1 for a widget the layout does not hold directly, such as one placed by
        // hand, and these are not compared.
        if (!parent || !parent->layout() || parent->layout()->indexOf(w) < 0) continue;
        for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Each pair comes up from both sides; keeping only the higher address reports it once
            // and also rules out the widget itself.
            if (other <= w || !other->isVisibleTo(root) || parent->layout()->indexOf(other) < 0)
                continue;
            // Siblings share the parent's coordinates, so their rectangles compare directly.
            // Merely touching is no overlap: x 0 to 49 beside x 50 passes.
            if (w->geometry().intersects(other->geometry()))
                faults << QStringLiteral("%1 over %2").arg(name(w), name(other));
        }
    }
    return faults;
}

}  // namespace testsupport
