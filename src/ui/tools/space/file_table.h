#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QTableWidget>

#include "ui/tools/space/records.h"

class QHBoxLayout;
class QLabel;

// The Disk space tool's file list and its cards. UI thread only.
namespace space_page {

// Files with a tick box each. Double-click plays; right-click: play, show in folder. Row i is
// record i; the tick state lives only in column 0.
class FileTable : public QTableWidget {
    Q_OBJECT
public:
    // `extra`: the heading of a column showing each record's `why` in place of "Last played"
    // and "Added"; empty for those two.
    explicit FileTable(Records items, bool checked = false, const QString& extra = {});
    // A table, unticked and with the play columns, given its rows, headings and cells and
    // fitted by `build_some` a slice of time at a time: a page shows it once built, and its
    // event loop never waits for a long list at once. Made as a hidden child of the widget it
    // will show in, it is polished and measured once, in the look it shows in.
    struct InSteps {};
    FileTable(Records items, InSteps, QWidget* parent = nullptr);
    // Builds more of a table started in steps for about `budget_ms` (a row or a column at
    // least); true once it is whole, cells and column widths as the first constructor makes them.
    bool build_some(double budget_ms);

    const Records& items() const { return items_; }
    void set_all(bool on);
    // The ticked records, in row order.
    Records checked() const;

private:
    void begin();
    void fill_row(int r);
    // The widths, the header's handling and the tooltips, once every cell is in.
    void finish();
    void menu(const QPoint& pos);
    Records items_;
    bool checked_ = false;
    QString extra_;
    int filled_ = 0;    // rows with their cells, for a table built in steps
    int fitted_ = 1;    // columns fitted to their cells (the tick column has a width of its own)
    int measured_ = 0;  // rows of the column being fitted measured so far
    int widest_ = 0;    // the widest of them
    bool begun_ = false;
    bool built_ = false;
};
// One way to free space: what it is, how much, and its buttons.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(const QString& icon, const QString& title, const QString& text,
         const QList<QWidget*>& buttons = {});
    // Either may be left empty: what is left out stays.
    void set(const QString& title = {}, const QString& text = {});
    QLabel* title() const { return title_; }
    QLabel* text() const { return text_; }
    QHBoxLayout* btns() const { return btns_; }

private:
    QLabel* title_;
    QLabel* text_;
    QHBoxLayout* btns_;
};

}  // namespace space_page
