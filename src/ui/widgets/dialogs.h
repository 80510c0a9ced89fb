#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

// The questions and choosers pages and tools put to the user, behind one interface so tests answer
// them with a recording double. Every text is shown as plain text: names and failure texts may hold
// anything. UI thread only.
namespace dialogs {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A folder chosen by the user, "" when cancelled.
    virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start) = 0;
    // A file name to save to, "" when cancelled; `filter` as QFileDialog takes it.
    virtual QString save_file(QWidget* parent, const QString& title, const QString& start,
                              const QString& filter) = 0;
    // A file chosen to open, "" when cancelled; `filter` as QFileDialog takes it.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& start,
                              const QString& filter);
    // Files chosen to open, in the order the chooser gives them; none when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& start,
                                   const QString& filter);
    // A file name to save to, "" when cancelled, and in `selected` the text of the filter the
    // user left selected; `filter` as QFileDialog takes it.
    virtual QString save_file_typed(QWidget* parent, const QString& title, const QString& start,
                                    const QString& filter, QString* selected);
    // A song asked for in the add-a-song dialog: true when the user clicked Add, with the two
    // fields as typed (untrimmed).
    virtual bool ask_song(QWidget* parent, QString* artist, QString* title);
    // A Yes/No question; true only for Yes.
    virtual bool ask(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning with a destructive button named `confirm` and "Cancel"; true only for `confirm`.
    virtual bool confirm_destructive(QWidget* parent, const QString& title, const QString& text,
                                     const QString& confirm) = 0;
    // A pop-up menu of `actions` (texts as a menu takes them: "&&" shows one "&") at the screen
    // position `at`; the index of the action chosen, -1 when dismissed.
    virtual int choose_action(QWidget* parent, const QStringList& actions, const QPoint& at);
    // Tells the user something; `warning` picks the warning icon.
    virtual void inform(QWidget* parent, const QString& title, const QString& text,
                        bool warning = false) = 0;
    // Ends the run: tells the application to quit, so the event loop ends (nothing is saved at
    // exit). A test's double records the request instead.
    virtual void quit();
};

// The dialogs in force: the real ones unless a test installed a double.
Dialogs& current();
// Installs `double_for_tests` (null puts the real dialogs back); the caller keeps ownership.
void install(Dialogs* double_for_tests);

}  // namespace dialogs
