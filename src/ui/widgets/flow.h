#pragma once

#include <QLayout>
#include <QList>

#include <initializer_list>

class QBoxLayout;

// A layout that places its items left to right and starts a new row when the width runs out,
// so a row of buttons stays whole in a narrow window instead of widening it. UI thread only.
namespace flow {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (only measuring when `place` is false); returns the height.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int gap_;
};

// A flow of its own at the end of `into`, for a row of controls that must never widen its
// column: they start a new line where the column runs out.
FlowLayout* add_row(QBoxLayout* into, int spacing = 6);

// Controls that stay side by side on one line of a flow.
QWidget* group(std::initializer_list<QWidget*> widgets, int spacing = 6);

}  // namespace flow
