/*
 * Puts the program's questions to the user behind one interface, reached through current(), which
 * gives the real dialogs unless install() has set a replacement. The dialogs block the caller in
 * their own event loop until the user answers, so other events can run in the meantime. Some calls
 * are implemented in RealDialogs and others on the base class itself; a replacement that inherits
 * the latter unchanged still opens real windows.
 */
#include "ui/widgets/dialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialogs {
namespace {

// The add-a-song dialog: an artist and a song title; it checks nothing.
class AddDialog : public QDialog {
public:
    explicit AddDialog(QWidget* parent) : QDialog(parent) {
        setWindowTitle(QStringLiteral("Add a song to your Wishlist"));
        setMinimumWidth(420);
        // Installed on the dialog at once, so the fields created without a parent come to belong
        // to it when the form is added below.
        auto* column = new QVBoxLayout(this);
        auto* form = new QFormLayout;
        artist = new QLineEdit;
        artist->setObjectName(QStringLiteral("artist"));
        artist->setPlaceholderText(QStringLiteral("e.g. Mara Quillon"));
        title = new QLineEdit;
        title->setObjectName(QStringLiteral("title"));
        title->setPlaceholderText(QStringLiteral("e.g. Harbor Lights"));
        form->addRow(QStringLiteral("Artist"), artist);
        form->addRow(QStringLiteral("Song"), title);
        column->addLayout(form);
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // Only the text changes; the button keeps its accept role, so it still triggers
        // `accepted`.
        box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Add"));
        connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addWidget(box);
    }
    // Owned by the dialog, so ask_song reads them while the dialog is still alive.
    QLineEdit* artist;
    QLineEdit* title;
};

class RealDialogs : public Dialogs {
public:
    QString choose_folder(QWidget* parent, const QString& title, const QString& start) override {
        // Gives an empty string when the user cancels, as the other file choosers here do; the
        // lists come back empty.
        return QFileDialog::getExistingDirectory(parent, title, start);
    }

    QString save_file(QWidget* parent, const QString& title, const QString& start,
                      const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    }

    bool ask(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        // Shows the text literally; by default Qt would guess, and text that looks like markup
        // could be rendered as such.
        box.setTextFormat(Qt::PlainText);
        // Enter without a deliberate choice answers No, and any result other than Yes counts as a
        // refusal.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    bool confirm_destructive(QWidget* parent, const QString& title, const QString& text,
                             const QString& confirm) override {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        QPushButton* go = box.addButton(confirm, QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        // Enter lands on Cancel, so the destructive action needs a deliberate choice.
        box.setDefaultButton(cancel);
        box.exec();
        // The result of exec() is not a usable standard button value for a custom button, so the
        // clicked button itself is compared. Closing the box counts as not confirmed.
        return box.clickedButton() == go;
    }

    void inform(QWidget* parent, const QString& title, const QString& text, bool warning) override {
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                        QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

Dialogs* installed = nullptr;

}  // namespace

QString Dialogs::open_file(QWidget* parent, const QString& title, const QString& start,
                           const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, start, filter);
}

QStringList Dialogs::open_files(QWidget* parent, const QString& title, const QString& start,
                                const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, start, filter);
}

QString Dialogs::save_file_typed(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filter, QString* selected) {
    return QFileDialog::getSaveFileName(parent, title, start, filter, selected);
}

int Dialogs::choose_action(QWidget* parent, const QStringList& actions, const QPoint& at) {
    QMenu menu(parent);
    QList<QAction*> made;
    // Keeps the actions in the order of the texts, so a position in `made` is also the index to
    // return. Searching by action rather than text keeps two equal texts apart.
    for (const QString& text : actions) made << menu.addAction(text);
    QAction* chosen = menu.exec(at);
    // exec() gives null when the menu is dismissed without a choice.
    return chosen == nullptr ? -1 : static_cast<int>(made.indexOf(chosen));
}

void Dialogs::quit() { QCoreApplication::quit(); }

// On cancel both outputs stay untouched. On accept they get the text exactly as typed, possibly
// empty and with any surrounding spaces, so checking is up to the caller. Both pointers must be
// valid.
bool Dialogs::ask_song(QWidget* parent, QString* artist, QString* title) {
    AddDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    *artist = dialog.artist->text();
    *title = dialog.title->text();
    return true;
}

Dialogs& current() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static RealDialogs real;
    return installed ? *installed : real;
}

// Takes no ownership: the object must outlive its time as the installed one. Null brings the real
// dialogs back.
void install(Dialogs* double_for_tests) { installed = double_for_tests; }

}  // namespace dialogs
