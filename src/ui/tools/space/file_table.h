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

    const Records& items() const { return items_; }
    void set_all(bool on);
    // The ticked records, in row order.
    Records checked() const;

private:
    void menu(const QPoint& pos);
    Records items_;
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
