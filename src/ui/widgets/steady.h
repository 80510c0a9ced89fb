#pragma once

#include <QSize>
#include <QWidget>

// Room for a widget whose contents change many times a second (a live count, a progress line).
// Qt lays out the whole window a label sits in again whenever the label's text changes, from the
// label up through every layout around it; a label held in a box stops there, so a new figure
// repaints the label alone. UI thread only.
namespace steady {

// Holds one widget and keeps it at the box's full size. The box takes its width from the layout
// it is in (it asks for none of its own, so put it where a layout stretches it, as a column
// does) and its height from the held widget: the height the widget needs at the box's width,
// for one whose height follows its width (a label that wraps), or the height of its size hint.
// The layouts around the box hear of a change only when that height changes. It draws nothing
// of its own: a look's background for plain widgets is not painted on it, so the held widget
// stands on what is behind the box (a card, a panel).
class Box : public QWidget {
    Q_OBJECT
public:
    explicit Box(QWidget* held, QWidget* parent = nullptr);

    QWidget* held() const { return held_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The held widget's height at `width`, or its size hint's height.
    int height_at(int width) const;

    QWidget* held_;
    // The heights the layouts were last given, and the width asked about; they keep them until
    // told of a change.
    mutable int given_ = -1;
    mutable int given_least_ = -1;
    mutable int asked_width_ = -1;
};

}  // namespace steady
