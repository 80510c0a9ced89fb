#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include "ui/tools/space/file_table.h"
#include "ui/tools/space/records.h"

class QLabel;
class QPushButton;

namespace space_page {

class SpacePage;
// Lists candidate files with a tick box each; "Move to Quarantine" or "Archive to another
// drive…" checks the choice, closes and hands the ticked records to the page's move. Moves
// nothing itself.
class ReviewDialog : public QDialog {
    Q_OBJECT
public:
    ReviewDialog(SpacePage* page, const QString& title, const QString& intro, const Records& items,
                 bool checked = false, const QString& extra = {},
                 const QString& label = QStringLiteral("Trim the fat"));

    FileTable* table() const { return table_; }
    QLabel* head() const { return head_; }
    QLabel* sum() const { return sum_; }
    QPushButton* arch() const { return arch_; }
    QPushButton* quar() const { return quar_; }

    void count();
    void to_quarantine();
    void to_archive();

private:
    // Hands the records on unless the page refuses (it says why); accepts only when handed.
    void hand_over(const Records& ticked, const QString& dest);

    QPointer<SpacePage> page_;
    QString label_;
    QLabel* head_;
    FileTable* table_;
    QLabel* sum_;
    QPushButton* arch_;
    QPushButton* quar_;
};

}  // namespace space_page
