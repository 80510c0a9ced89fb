#pragma once

#include <QColor>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "core/base/config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}

// The Event questionnaire tool: the host's business details, logo and accent colour
// (remembered), the kind of event, the client, the template's questions to keep and the host's
// own; one click writes the fillable PDF into the questionnaire folder. UI thread only: the
// document is small enough to write inside the click.
namespace events_page {

inline constexpr const char* DEFAULT_COLOR = "#c46f0e";

// "Velmora Questionnaires" in the home folder's "Documents" when that folder exists, else in
// the home folder itself. Creates nothing.
QString default_folder();

// The questionnaire's file name without ".pdf": "Client - Kind questionnaire" (the kind cut at
// its first " /"), made safe for a file name.
QString file_stem(const QString& client, const QString& template_name);

// A stored accent colour when it is a "#rrggbb" colour, else the default accent.
QString valid_color(const QString& stored);

// The style sheet that paints the colour button in `color`, its text black or white, whichever
// reads better on it.
QString color_style(const QString& color);

// The questions to include: every row shows whole, its words wrapped in the list's width, and
// the list is as tall as its rows, so the form around it does the scrolling.
class QuestionList : public QListWidget {
public:
    explicit QuestionList(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int rows_height() const;
};

class EventsPage : public QWidget {
    Q_OBJECT
public:
    explicit EventsPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);

    // Saves the business details and writes the questionnaire.
    void make();

    QLineEdit* name() const { return name_; }
    QLineEdit* phone() const { return phone_; }
    QLineEdit* email() const { return email_; }
    QLineEdit* web() const { return web_; }
    const QString& logo() const { return logo_; }
    const QString& color() const { return color_; }
    QLabel* logo_pic() const { return logo_pic_; }
    QPushButton* cb() const { return cb_; }
    QComboBox* tpl() const { return tpl_; }
    QLineEdit* client() const { return client_; }
    QPlainTextEdit* extra() const { return extra_; }
    QListWidget* qs() const { return qs_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* go() const { return go_; }

    void pick_logo();
    void pick_color();

private:
    // The columns' parts, top to bottom, each with the connections of its own widgets.
    void add_business(QVBoxLayout* left, const config::Json& biz);
    void add_event(QVBoxLayout* left);
    void add_questions(QVBoxLayout* right);
    void fill_questions(const QString& name);
    void show_logo();
    void show_color();

    services::Services& services_;
    QLineEdit* name_;
    QLineEdit* phone_;
    QLineEdit* email_;
    QLineEdit* web_;
    QString logo_;
    QString color_;
    QLabel* logo_pic_;
    QPushButton* cb_;
    QComboBox* tpl_;
    QLineEdit* client_;
    QPlainTextEdit* extra_;
    QListWidget* qs_;
    activity::Activity* activity_;
    QPushButton* go_;
};

// Chooses a colour: the user's pick, or an invalid colour when cancelled. Tests install their
// own; `{}` puts the real colour dialog back.
using ColorChooser = std::function<QColor(QWidget* parent, const QColor& initial)>;
void set_color_chooser_for_tests(ColorChooser chooser);

}  // namespace events_page
