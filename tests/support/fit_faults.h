/*
 * Measures the widgets below a root as they are laid out and describes what does not fit, one
 * sentence a fault; an empty list means nothing was found. `fit_faults` starts from the list
 * `layout_faults` returns, then goes once through the visible descendants and runs the checks that
 * apply to each one's kind. The `fit_detail` helpers answer with an empty string when they find
 * nothing, and the caller appends what is not empty. Sizes and scroll bars are read as they stand,
 * so the root has to be shown and its layout settled before the call.
 */
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <algorithm>

#include "support/layout_faults.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/tablefit.h"

namespace testsupport {

namespace fit_detail {

// Gives "QLabel#title" for a label named title, and "QLabel#" for one without an object name.
inline QString name_of(const QWidget* w) {
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
}

// Whether `w` is something a user presses, ticks, types into or drags.
inline bool is_control(const QWidget* w) {
    // A scroll bar is a slider by class, but it belongs to its scroll area, so it is taken out
    // again. The line edit inside a spin box or an editable combo box is a widget of its own and
    // counts separately.
    return qobject_cast<const QAbstractButton*>(w) != nullptr ||
           qobject_cast<const QComboBox*>(w) != nullptr ||
           qobject_cast<const QLineEdit*>(w) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(w) != nullptr ||
           (qobject_cast<const QAbstractSlider*>(w) != nullptr &&
            qobject_cast<const QScrollBar*>(w) == nullptr);
}

// The scroll area whose viewport `w` is, if it is one.
inline const QAbstractScrollArea* viewport_of(const QWidget* w) {
    // Scroll bars and corner widgets are children of a scroll area too, so having one as parent is
    // not enough: `w` must be its viewport. The cast gives null for a widget without a parent.
    auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area != nullptr && area->viewport() == w ? area : nullptr;
}

// How much of `w` the user cannot bring into view: clipped by an ancestor sideways, or
// up or down by one that cannot scroll that way. Empty when all of it can be seen.
inline QString out_of_view(const QWidget* w, const QWidget* root) {
    // `shown` is the part of `w` still visible, kept in the coordinates of `at`. Each turn of the
    // loop moves it into the parent's coordinates and clips it there. The root's own rectangle
    // clips as well, since the loop ends only after `at` has become the root; a window in between
    // ends the walk earlier.
    QRect shown = w->rect();
    const QWidget* at = w;
    while (at != root && at->parentWidget() != nullptr && !at->isWindow()) {
        shown.translate(at->pos());
        at = at->parentWidget();
        const QAbstractScrollArea* area = viewport_of(at);
        QRect room = at->rect();
        // A visible vertical bar means the user can scroll to the rest, so the room is stretched
        // up and down to hold `shown` and only a sideways cut can count. In a viewport 200 px
        // high, a control at 500 to 529 stretches the bottom to 529 and is kept whole.
        if (area != nullptr && area->verticalScrollBar()->isVisible()) {
            room.setTop(std::min(room.top(), shown.top()));
            room.setBottom(std::max(room.bottom(), shown.bottom()));
        }
        // One missing pixel in either direction is tolerated: of 30 px, 29 pass and 28 are a
        // fault. The sizes compared are those left by the ancestors below, so a part already
        // scrolled away is not counted again higher up.
        const QRect kept = shown & room;
        if (kept.width() < shown.width() - 1 || kept.height() < shown.height() - 1) {
            return QStringLiteral("%1 shows %2 of %3 px sideways, %4 of %5 down, inside %6")
                .arg(name_of(w))
                .arg(kept.width())
                .arg(shown.width())
                .arg(kept.height())
                .arg(shown.height())
                .arg(name_of(at));
        }
        // Scrolled into view, it shows within the viewport: what lies above clips only that.
        shown = kept & at->rect();
        // Scrolled wholly out of the viewport, but within reach: nothing is left that an ancestor
        // further up could clip.
        if (shown.isEmpty()) return {};
    }
    return {};
}

// Two tick boxes of neighbouring rows of `list` that touch or overlap, as the style draws them.
inline QString touching_ticks(const QListView* list) {
    // The tick of the row before, in viewport coordinates; null when that row has none to compare
    // with. The caller makes sure that `list` has a model.
    QRect above;
    const QAbstractItemModel* model = list->model();
    // The cap keeps long lists quick: rows from the 201st on are not looked at.
    const int rows = std::min(model->rowCount(list->rootIndex()), 200);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex index = model->index(r, list->modelColumn(), list->rootIndex());
        // Forgetting the previous tick here means only directly successive rows are compared,
        // which is what makes "r - 1" in the message right.
        if (!index.data(Qt::CheckStateRole).isValid() || list->isRowHidden(r)) {
            above = QRect();
            continue;
        }
        // The option is filled by hand, because the tick's place comes from the style and depends
        // on the row's rectangle and on the flag that says the item has a tick box.
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.widget = list;
        option.index = index;
        option.rect = list->visualRect(index);
        option.features =
            QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = index.data().toString();
        option.checkState = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
        const QRect tick =
            list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
        // The tick above is made one pixel taller, so that touching counts as well as overlapping.
        // One covering y 2 to 14 reaches 15: a next tick starting at 15 is reported, one starting
        // at 16 leaves a free line and passes.
        if (!above.isNull() && above.adjusted(0, 0, 0, 1).intersects(tick)) {
            return QStringLiteral("%1 tick boxes of rows %2 and %3 touch")
                .arg(name_of(list))
                .arg(r - 1)
                .arg(r);
        }
        above = tick;
    }
    return {};
}

}  // namespace fit_detail

// What a user finds out of reach or unreadable below `root`, beyond `layout_faults`: a sideways
// scroll bar, a control that cannot be brought into view, a label or field shorter than its
// text, a placeholder cut, and a cell cut in a table that has room to spare for it.
inline QStringList fit_faults(QWidget* root) {
    using fit_detail::name_of;
    QStringList faults = layout_faults(root);
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // `isVisibleTo` ignores whether the root itself is on show, while the scroll bar checks
        // use `isVisible`, which needs it shown.
        if (!w->isVisibleTo(root) || w->isWindow()) continue;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            // A bar set to be always on is visible with nothing to scroll, so its range must be
            // above zero too.
            if (area->horizontalScrollBar()->isVisible() &&
                area->horizontalScrollBar()->maximum() > 0) {
                faults << QStringLiteral("%1 scrolls sideways by %2 px")
                              .arg(name_of(w))
                              .arg(area->horizontalScrollBar()->maximum());
            }
        }
        if (fit_detail::is_control(w)) {
            const QString hidden = fit_detail::out_of_view(w, root);
            if (!hidden.isEmpty()) faults << hidden;
        }
        const QFontMetrics fm = w->fontMetrics();
        if (auto* tick = qobject_cast<QCheckBox*>(w); tick != nullptr && !tick->text().isEmpty()) {
            // The size hint covers the box and its text; one pixel less is let through.
            if (tick->width() < tick->sizeHint().width() - 1) {
                faults << QStringLiteral("cut tick box %1 \"%2\": %3 of %4 px")
                              .arg(name_of(w), tick->text())
                              .arg(tick->width())
                              .arg(tick->sizeHint().width());
            }
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = label->text();
            if (!text.isEmpty() && label->pixmap().isNull()) {
                // A wrapped label is asked for its height at its present width. Otherwise it is
                // the lines times the font height plus what the frame and margins take: two lines
                // of 16 px and 4 px of margins need 36, so 35 passes and 34 is low.
                const int need =
                    label->wordWrap()
                        ? label->heightForWidth(label->width())
                        : fm.height() * static_cast<int>(text.count(QLatin1Char('\n')) + 1) +
                              (label->height() - label->contentsRect().height());
                if (label->height() < need - 1) {
                    faults << QStringLiteral("low label %1 \"%2\": %3 of %4 px")
                                  .arg(name_of(w), text.left(40))
                                  .arg(label->height())
                                  .arg(need);
                }
            }
        } else if (qobject_cast<QLineEdit*>(w) != nullptr ||
                   qobject_cast<QComboBox*>(w) != nullptr ||
                   qobject_cast<QAbstractSpinBox*>(w) != nullptr) {
            // A field given a minimum height of its own is left out; the others are held to their
            // minimum size hint, with no tolerance.
            if (w->minimumHeight() == 0 && w->height() < w->minimumSizeHint().height()) {
                faults << QStringLiteral("low field %1: %2 of %3 px")
                              .arg(name_of(w))
                              .arg(w->height())
                              .arg(w->minimumSizeHint().height());
            }
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // The placeholder shows only while the field is empty, so a filled one is not
            // measured.
            if (edit->text().isEmpty() && !edit->placeholderText().isEmpty()) {
                QStyleOptionFrame option;
                option.initFrom(edit);
                const QRect room =
                    edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
                // With 100 px of room, a placeholder 96 px wide passes and one of 97 is reported.
                if (fm.horizontalAdvance(edit->placeholderText()) > room.width() - 4) {
                    faults << QStringLiteral("cut placeholder %1 \"%2\"")
                                  .arg(name_of(w), edit->placeholderText());
                }
            }
        }
        if (auto* chart = qobject_cast<bars::Bars*>(w)) {
            // A chart keeps its bars' proportions: one that cuts a label gets more of its
            // window than a share of it.
            for (int i = 0; i < static_cast<int>(chart->rows().size()); ++i) {
                // Whole-number form of "narrower than two thirds of the root": in a root 900 px
                // wide, a chart of 599 that cuts a label is a fault, one of 600 is accepted.
                if (chart->label_cut(i) && chart->width() * 3 < root->width() * 2) {
                    faults << QStringLiteral("chart %1 cuts \"%2\" at %3 of %4 px")
                                  .arg(name_of(w), chart->label_text(i))
                                  .arg(chart->width())
                                  .arg(root->width());
                    // One cut label is enough to report the chart.
                    break;
                }
            }
        }
        auto* view = qobject_cast<QAbstractItemView*>(w);
        if (auto* list = qobject_cast<QListView*>(w); list != nullptr && list->model() != nullptr) {
            const QString touching = fit_detail::touching_ticks(list);
            if (!touching.isEmpty()) faults << touching;
            // A row wider than a list that cannot scroll sideways is cut without "…".
            if (list->viewMode() == QListView::ListMode &&
                list->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
                const int rows = std::min(list->model()->rowCount(list->rootIndex()), 200);
                for (int r = 0; r < rows; ++r) {
                    const QModelIndex index =
                        list->model()->index(r, list->modelColumn(), list->rootIndex());
                    const QRect rect = list->visualRect(index);
                    // `visualRect` is in viewport coordinates, where the last visible column is
                    // the width less one. At a width of 200, a right edge of 201 still passes and
                    // 202 is reported, once for the list.
                    if (rect.right() > list->viewport()->width() + 1) {
                        faults << QStringLiteral("%1 cuts row %2 at its edge without \u2026")
                                      .arg(name_of(w))
                                      .arg(r);
                        break;
                    }
                }
            }
        }
        QHeaderView* header = nullptr;
        if (auto* table = qobject_cast<QTableView*>(w)) header = table->horizontalHeader();
        if (auto* tree = qobject_cast<QTreeView*>(w)) header = tree->header();
        // Everything below is about columns, so widgets other than tables and trees leave here. A
        // check for another kind of widget has to stand above this line.
        if (view == nullptr || header == nullptr || view->model() == nullptr) continue;
        const int columns = view->model()->columnCount(view->rootIndex());
        // Room no column needs: first the viewport's empty strip beyond the last section, none
        // when the sections are wider than the viewport; the loop then adds what columns have
        // beyond their need.
        int spare = std::max(0, view->viewport()->width() - header->length());
        // What each column lacks, by model column. Hidden columns stay at 0, so the last loop
        // needs no test for them.
        std::vector<int> short_by(static_cast<std::size_t>(std::max(columns, 0)), 0);
        for (int c = 0; c < columns; ++c) {
            if (header->isSectionHidden(c)) continue;
            const int need = std::max(view->sizeHintForColumn(c), header->sectionSizeHint(c));
            const int has = header->sectionSize(c);
            if (need > has) {
                short_by[static_cast<std::size_t>(c)] = need - has;
            } else {
                spare += has - need;
            }
        }
        // Every column keeps its header's width while the view holds all the headers.
        int headers = 0;
        for (int c = 0; c < columns; ++c)
            if (!header->isSectionHidden(c)) headers += header->sectionSizeHint(c);
        // When the headers together are wider than the viewport, some must be cut, and the loop
        // does not run at all.
        for (int c = 0; c < columns && headers <= view->viewport()->width(); ++c) {
            if (header->isSectionHidden(c)) continue;
            if (header->sectionSize(c) < header->sectionSizeHint(c) - 1) {
                faults << QStringLiteral("%1 cuts the header \"%2\": %3 of %4 px")
                              .arg(name_of(w),
                                   view->model()->headerData(c, Qt::Horizontal).toString())
                              .arg(header->sectionSize(c))
                              .arg(header->sectionSizeHint(c));
            }
        }
        // What the host decides on (the columns the table names) reads whole before a name
        // column has more than its header's width.
        const QList<int> whole = w->property(tablefit::WHOLE_COLUMNS).value<QList<int>>();
        // Width the columns not named in the property hold beyond their headers. It counts even if
        // their own cells need it: a name column of 180 px with a 60 px header gives 120, so a
        // named column short by 15 is a fault though the table has nothing to spare.
        int names_above = 0;
        for (int c = 0; c < columns; ++c)
            if (!whole.contains(c) && !header->isSectionHidden(c))
                names_above += std::max(0, header->sectionSize(c) - header->sectionSizeHint(c));
        for (const int c : whole) {
            // The property is set apart from the model, so it may name a column the model does not
            // have; the test must come before `short_by` is indexed.
            if (c < 0 || c >= columns || header->isSectionHidden(c)) continue;
            const int cut = short_by[static_cast<std::size_t>(c)];
            if (cut > 0 && names_above > 0) {
                faults << QStringLiteral(
                              "%1 cuts \"%2\" by %3 px while names have %4 px more "
                              "than their headers")
                              .arg(name_of(w),
                                   view->model()->headerData(c, Qt::Horizontal).toString())
                              .arg(cut)
                              .arg(names_above);
            }
        }
        for (int c = 0; c < columns; ++c) {
            const int cut = short_by[static_cast<std::size_t>(c)];
            // With 20 px of empty strip and 30 px unused in another column, 50 are spare: a column
            // short by 40 is a fault, one short by 60 is not. Each column is held against the
            // whole spare width, not against what others would leave of it.
            if (cut > 0 && cut <= spare) {
                faults << QStringLiteral("%1 cuts column \"%2\" by %3 px with %4 px to spare")
                              .arg(name_of(w),
                                   view->model()->headerData(c, Qt::Horizontal).toString())
                              .arg(cut)
                              .arg(spare);
            }
        }
    }
    return faults;
}

}  // namespace testsupport
