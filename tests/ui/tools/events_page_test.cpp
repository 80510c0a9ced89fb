/*
 * Checks the helpers that name a questionnaire and colour the accent button, then drives an
 * EventsPage through its own widgets. The fixture points the data folder at a temporary one and
 * replaces the dialogs, the launcher and, where needed, the colour chooser, so nothing opens on
 * the desktop. A test prepares its files and settings first and calls open() next, because the
 * page is built from what is on disk at that moment. Results are then read from the activity
 * panel, the folder and the saved settings.json.
 */
#include "ui/tools/events_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <memory>

#include <QScrollBar>
#include <QStyleOptionViewItem>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/share/questionnaire.h"
#include "support/fake_shell.h"
#include "support/fit_faults.h"
#include "support/qt_print.h"
#include "support/tempdir.h"
#include "ui/look/style.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/preview_fakes.h"

namespace {

using events_page::EventsPage;

// Characters that cannot stand in a file name are dropped, not replaced: "Harbour Club 5/12"
// becomes "Harbour Club 512", and a line break vanishes the same way. In the kind, the slash and
// what follows it go, so "Private party / Birthday" gives "Private party". A client of spaces
// counts as none and leaves no " - " in front. CON may stay, since the words after it keep the
// whole stem from being a reserved Windows name.
TEST(EventsNames, ClientAndKindMakeTheFileName) {
    struct Case {
        QString client, tpl, want;
    };
    const std::vector<Case> cases = {
        {{},
         QStringLiteral("Private party / Birthday"),
         QStringLiteral("Private party questionnaire")},
        {QStringLiteral("Harbour Club 5/12"), QStringLiteral("Corporate event"),
         QStringLiteral("Harbour Club 512 - Corporate event questionnaire")},
        {QStringLiteral("    "), QStringLiteral("Wedding"),
         QStringLiteral("Wedding questionnaire")},
        {QStringLiteral("<a href=x>Smith & Jones</a>"), QStringLiteral("Wedding"),
         QStringLiteral("a href=xSmith & Jonesa - Wedding questionnaire")},
        {QStringLiteral("CON"), QStringLiteral("Wedding"),
         QStringLiteral("CON - Wedding questionnaire")},
        {QStringLiteral("Ann\nBo"), QStringLiteral("Wedding"),
         QStringLiteral("AnnBo - Wedding questionnaire")},
    };
    for (const Case& c : cases) EXPECT_EQ(events_page::file_stem(c.client, c.tpl), c.want);
}

TEST(EventsColour, TheButtonTextReadsOnTheChosenColourAndBadColoursGiveWay) {
    // The default orange, every look's accent (Steampunk's brass among them) and greys on both
    // sides of the middle: the text takes black or white, whichever reads better, and so reads
    // at 4.5 : 1 at least.
    QStringList colours = {QStringLiteral("#c46f0e"), QStringLiteral("#767676"),
                           QStringLiteral("#777777"), QStringLiteral("#8c8c8c"),
                           QStringLiteral("#000000"), QStringLiteral("#ffffff")};
    // Taking the accents from the tables means that a look added there later is covered without a
    // change here.
    for (const auto* table : {&style::THEMES(), &style::SKINS()})
        for (const style::Theme& t : *table) colours << t.accent;
    for (const QString& c : colours) {
        const QString sheet = events_page::color_style(c);
        // The mark "; color: " is 9 characters long, and the colour after it is 7. In "background:
        // #c46f0e; color: #000000;" the mark is at 19, so the text colour is read from 28.
        const qsizetype at = sheet.indexOf(QStringLiteral("; color: "));
        ASSERT_GE(at, 0) << sheet.toStdString();
        const QString text = sheet.mid(at + 9, 7);
        const QString other = text == QStringLiteral("#000000") ? QStringLiteral("#ffffff")
                                                                : QStringLiteral("#000000");
        EXPECT_TRUE(sheet.startsWith(QStringLiteral("background: ") + c + QLatin1Char(';')))
            << sheet.toStdString();
        // A limit of 4.5 can be met on every colour: by the WCAG ratio, black and white on the
        // same colour multiply to 21, so the better of the two is never below the root of 21,
        // about 4.58. The next check makes sure that the better one was taken.
        EXPECT_GE(style::contrast(text, c), 4.5) << c.toStdString() << " " << text.toStdString();
        EXPECT_GE(style::contrast(text, c), style::contrast(other, c)) << c.toStdString();
    }
    // Only # with six hex digits is accepted, and the whole string has to match. The value is put
    // into a style sheet, so a valid colour followed by more text must fall back to the default as
    // well.
    for (const QString& bad :
         {QStringLiteral("red"), QStringLiteral("#12"), QStringLiteral(""),
          QStringLiteral("#c46f0e; background-image: url(x)"), QStringLiteral("#gggggg")})
        EXPECT_EQ(events_page::valid_color(bad), QStringLiteral("#c46f0e")) << bad.toStdString();
    // A good colour comes back as it was typed, with its mixed case kept.
    EXPECT_EQ(events_page::valid_color(QStringLiteral("#A0b1C2")), QStringLiteral("#A0b1C2"));
}

// Answers the logo picker with file, which is empty until a test sets it, and notes the filter
// each time so that the offered picture types can be checked. The other dialogs answer no or
// nothing.
struct LogoDialogs : dialogs::Dialogs {
    QString file;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString open_file(QWidget*, const QString&, const QString&, const QString& filter) override {
        filters << filter;
        return file;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}
    QStringList filters;
};

// Owns the page with the shell and services it is built on. SetUp leaves the page unmade so that a
// test can still write files or change folder_.
class EventsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::override_data_dir(dir_.path());
        // None of these nested folders is created here, so making a questionnaire in it also shows
        // that missing parents are made.
        folder_ = dir_.file(QStringLiteral("docs/q/new"));
        dialogs::install(&dialogs_);
        preview::set_launcher(&launcher_);
    }
    // The settings are written before Services is built, so that the page starts with them. With
    // no argument no settings.json is written, which is the state of a first use.
    void open(const QByteArray& settings_json = {}) {
        if (!settings_json.isEmpty()) dir_.write(QStringLiteral("settings.json"), settings_json);
        services_ = std::make_unique<services::Services>();
        app_shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        page_ = std::make_unique<EventsPage>(*services_, *app_shell_);
        page_->resize(1180, 760);
        page_->show();
    }
    // Taken down in the reverse order of open(), because the page was given references to the
    // shell and the services. The dialogs and the launcher are members of the fixture, so the
    // global pointers to them must be cleared before it goes.
    void TearDown() override {
        page_.reset();
        app_shell_.reset();
        services_.reset();
        dialogs::install(nullptr);
        preview::set_launcher(nullptr);
        events_page::set_color_chooser_for_tests({});
    }
    // Joins the pieces as plain text, so more has to start with a comma and hold whole JSON
    // members: ,"business": {} gives {"questionnaire_folder": "...", "business": {}}. It reads
    // folder_ when called, so a test that changes the folder must do so first.
    QByteArray with_folder(const QByteArray& more = {}) const {
        return QByteArray("{\"questionnaire_folder\": \"") + folder_.toUtf8() + "\"" + more + "}";
    }
    // A question carries its text key in Qt::UserRole and a section head has none; that is how
    // heads are told apart throughout these tests.
    int questions() const {
        int n = 0;
        for (int i = 0; i < page_->qs()->count(); ++i)
            if (!page_->qs()->item(i)->data(Qt::UserRole).toString().isEmpty()) ++n;
        return n;
    }
    QStringList action_texts() const {
        QStringList out;
        QHBoxLayout* row = page_->activity_panel()->actions();
        // A layout item may be a spacing with no widget; qobject_cast turns that null into null,
        // and the item is passed over.
        for (int i = 0; i < row->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget())) out << b->text();
        return out;
    }

    testsupport::TempDir dir_;
    QString folder_;
    LogoDialogs dialogs_;
    testsupport::FakeLauncher launcher_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> app_shell_;
    std::unique_ptr<EventsPage> page_;
};

// Opened without settings, so what is checked here are the page's own defaults: the Wedding kind
// with its 28 questions, and black text on the default orange.
TEST_F(EventsPageTest, FirstUseShowsEmptyDetailsAndTheDefaultAccent) {
    open();
    for (QLineEdit* e : {page_->name(), page_->phone(), page_->email(), page_->web()})
        EXPECT_EQ(e->text(), QString());
    EXPECT_EQ(page_->logo_pic()->text(), QStringLiteral("No logo"));
    EXPECT_EQ(
        page_->cb()->styleSheet(),
        QStringLiteral("background: #c46f0e; color: #000000; border: 0; border-image: none;"));
    EXPECT_EQ(page_->tpl()->currentText(), QStringLiteral("Wedding"));
    EXPECT_EQ(questions(), 28);
    // Section heads are neither ticked nor selectable.
    const QListWidgetItem* head = page_->qs()->item(0);
    EXPECT_EQ(head->flags(), Qt::NoItemFlags);
    EXPECT_TRUE(head->font().bold());
}

// At 900 x 600 in the look's own sheet, every question reads whole (its words wrapped, starting
// where its first line starts, beside the tick box) with its text on hover, and the form shows
// one vertical scroll bar, never two side by side.
TEST_F(EventsPageTest, QuestionsReadWholeAtTheLeastSizeWithOneScrollBar) {
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(style::qss());
    // A shared_ptr runs its deleter even for a null pointer, so the sheet is taken off the
    // application however the test body ends.
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    open();
    page_->resize(900, 600);
    QApplication::processEvents();
    QListWidget* qs = page_->qs();
    // Saves a picture of the page for a person to look at, only when the variable names a folder;
    // the checks do not depend on it.
    if (qEnvironmentVariableIsSet("VELMORA_RENDER_DIR"))
        page_->grab().save(qEnvironmentVariable("VELMORA_RENDER_DIR") +
                           QStringLiteral("/questionnaire.png"));
    // Faults are gathered in one list and judged at the end, so a single run names every row that
    // does not fit.
    QStringList faults = testsupport::fit_faults(page_.get());
    int bars = 0;
    for (QAbstractScrollArea* area : page_->findChildren<QAbstractScrollArea*>())
        if (area->isVisibleTo(page_.get()) && area->verticalScrollBar()->isVisible()) ++bars;
    if (bars > 1) faults << QStringLiteral("%1 vertical scroll bars").arg(bars);
    const QFontMetrics fm = qs->fontMetrics();
    for (int r = 0; r < qs->count(); ++r) {
        const QListWidgetItem* item = qs->item(r);
        if (item->data(Qt::UserRole).toString().isEmpty()) continue;
        if (item->toolTip() != item->text())
            faults << QStringLiteral("no tooltip on \"%1\"").arg(item->text());
        // A leading space would set the first line further in than the lines wrapped below it.
        if (item->text() != item->text().trimmed())
            faults << QStringLiteral("\"%1\" starts right of its wrapped lines").arg(item->text());
        // The style can only say where the tick box sits if the option describes the row as the
        // list draws it: its rectangle, a check box, text, and wrapping.
        QStyleOptionViewItem option;
        option.initFrom(qs);
        option.rect = qs->visualRect(qs->model()->index(r, 0));
        option.features = QStyleOptionViewItem::HasCheckIndicator |
                          QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::WrapText;
        option.text = item->text();
        // The words wrap in what the row leaves right of its tick box.
        const QRect tick =
            qs->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, qs);
        const int margin = qs->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, qs) + 1;
        // The margin is taken off twice, once on each side of the text. For a row ending at 399, a
        // tick box ending at 20 and a margin of 3, the words have 399 - 20 - 6 = 373 px.
        const int width = option.rect.right() - tick.right() - 2 * margin;
        // The height of 10000 is only room to wrap into; the returned rectangle tells how tall the
        // wrapped words really are.
        const QRect need = fm.boundingRect(QRect(0, 0, width, 10000),
                                           Qt::TextWordWrap | Qt::AlignLeft, item->text());
        if (need.height() > option.rect.height())
            faults << QStringLiteral("\"%1\" needs %2 px in a row of %3")
                          .arg(item->text())
                          .arg(need.height())
                          .arg(option.rect.height());
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EventsPageTest, ChangingTheTemplateTicksEveryQuestionAgain) {
    open();
    // Row 0 is a section head, so row 1 is the first question. Going to another kind and back must
    // fill the list anew, which loses this change.
    page_->qs()->item(1)->setCheckState(Qt::Unchecked);
    page_->tpl()->setCurrentText(QStringLiteral("Corporate event"));
    EXPECT_EQ(questions(), 16);
    page_->tpl()->setCurrentText(QStringLiteral("Wedding"));
    EXPECT_EQ(page_->qs()->item(1)->checkState(), Qt::Checked);
}

TEST_F(EventsPageTest, MakesTheQuestionnaireAndRemembersTheBusiness) {
    // A 2000 × 500 logo, with an old key in the business map that the save drops.
    const QString logo = dir_.file(QStringLiteral("logo.png"));
    QImage pic(2000, 500, QImage::Format_RGB32);
    pic.fill(Qt::darkCyan);
    ASSERT_TRUE(pic.save(logo));
    // The name is shown with its spaces as stored; they are trimmed only when the details are
    // saved, as the check on "Jo & Co" below shows.
    open(with_folder(",\"business\": {\"name\": \" Jo & Co \", \"old\": 1, \"color\": \"bogus\"}"));
    EXPECT_EQ(page_->name()->text(), QStringLiteral(" Jo & Co "));
    EXPECT_EQ(page_->color(), QStringLiteral("#c46f0e"));  // the bogus colour gave way
    dialogs_.file = logo;
    page_->findChild<QPushButton*>(QStringLiteral("choose_logo"))->click();
    EXPECT_EQ(dialogs_.filters, QStringList({QStringLiteral("Pictures (*.png *.jpg *.jpeg)")}));
    ASSERT_FALSE(page_->logo_pic()->pixmap().isNull());
    EXPECT_LE(page_->logo_pic()->pixmap().width(), 120);
    // Stands in for the colour window, so that the click on the accent button gets its answer at
    // once.
    events_page::set_color_chooser_for_tests(
        [](QWidget*, const QColor&) { return QColor(QStringLiteral("#ffee88")); });
    page_->cb()->click();
    EXPECT_EQ(
        page_->cb()->styleSheet(),
        QStringLiteral("background: #ffee88; color: #000000; border: 0; border-image: none;"));

    page_->client()->setText(QStringLiteral("  Smith & Jones "));
    // Four lines, of which the empty one and the one of spaces do not count, so two questions are
    // added. With the single ticked one that makes the 3 expected in the detail text and in the
    // form.
    page_->extra()->setPlainText(
        QStringLiteral("  Would you like uplighting?  \n\n   \nAny dietary needs?"));
    // Untick every question but the first.
    bool first = true;
    for (int i = 0; i < page_->qs()->count(); ++i) {
        QListWidgetItem* item = page_->qs()->item(i);
        if (item->data(Qt::UserRole).toString().isEmpty()) continue;
        if (!first) item->setCheckState(Qt::Unchecked);
        // Cleared only after a real question, since heads are skipped above; otherwise the head in
        // row 0 would use it up and no question would stay ticked.
        first = false;
    }
    page_->go()->click();

    const QString pdf = folder_ + QStringLiteral("/Smith & Jones - Wedding questionnaire.pdf");
    ASSERT_TRUE(QFileInfo(pdf).isFile());
    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Questionnaire ready"));
    const QString detail = page_->activity_panel()->detail()->text();
    EXPECT_TRUE(detail.contains(QStringLiteral(", 3 questions. Attach it to an email to your "
                                               "client: they fill it in and send it back. Saved "
                                               "in ") +
                                paths::tidy(folder_) + QLatin1Char('.')))
        << detail.toStdString();
    // The number of pages depends on how the text falls, so either wording is accepted here; the
    // exact number is compared with pdfinfo below.
    EXPECT_TRUE(detail.startsWith(QStringLiteral("1 page, ")) ||
                detail.contains(QRegularExpression(QStringLiteral("^\\d+ pages, "))));
    EXPECT_EQ(action_texts(), QStringList({QStringLiteral("Open it"), QStringLiteral("Open folder"),
                                           QStringLiteral("OK")}));
    QHBoxLayout* row = page_->activity_panel()->actions();
    qobject_cast<QPushButton*>(row->itemAt(0)->widget())->click();
    // The click reaches the fake launcher, which notes the path instead of opening the document.
    EXPECT_EQ(launcher_.opened, QStringList({paths::tidy(pdf)}));

    const config::Json saved =
        config::Json::parse(dir_.read(QStringLiteral("settings.json")).toStdString());
    const config::Json& biz = saved["business"];
    std::vector<std::string> keys;
    for (auto it = biz.begin(); it != biz.end(); ++it) keys.push_back(it.key());
    // Compares the order as well as the names: the map is written anew with these six keys, and
    // "old" is not carried over.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "phone", "email", "website", "logo", "color"}));
    EXPECT_EQ(biz["name"], "Jo & Co");
    EXPECT_EQ(biz["logo"], logo.toStdString());
    EXPECT_EQ(biz["color"], "#ffee88");

    // The form fields: one for each question printed.
    if (!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        QProcess check;
        check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        ASSERT_TRUE(check.waitForFinished(30000));
        EXPECT_EQ(check.exitCode(), 0);
        QProcess json;
        json.start(QStringLiteral("qpdf"), {QStringLiteral("--json"), pdf});
        ASSERT_TRUE(json.waitForFinished(30000));
        const config::Json doc = config::Json::parse(json.readAllStandardOutput().toStdString());
        EXPECT_EQ(doc["acroform"]["fields"].size(), 3u);
    }

    // The page count said is the document's.
    if (!QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()) {
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        ASSERT_TRUE(info.waitForFinished(30000));
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        // "Pages:" is 6 characters long; what follows it up to the line end is the number, padded
        // with spaces that trimmed() takes off.
        const QString pages =
            out.mid(out.indexOf(QStringLiteral("Pages:")) + 6).section(QLatin1Char('\n'), 0, 0);
        const int n = pages.trimmed().toInt();
        EXPECT_TRUE(detail.startsWith(
            QString::number(n) + (n == 1 ? QStringLiteral(" page, ") : QStringLiteral(" pages, "))))
            << detail.toStdString();
    }

    // The same client and kind again replaces the file without asking.
    page_->activity_panel()->close_result();
    page_->go()->click();
    // Hidden files are counted too, so a temporary file left behind by the replacement would also
    // fail this.
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(EventsPageTest, NoQuestionsTickedAndNoneAddedStillMakesAForm) {
    open(with_folder());
    // Heads are passed over, because they have no tick to take away. The box for extra questions
    // is still empty, so the form has none at all.
    for (int i = 0; i < page_->qs()->count(); ++i)
        if (!page_->qs()->item(i)->data(Qt::UserRole).toString().isEmpty())
            page_->qs()->item(i)->setCheckState(Qt::Unchecked);
    page_->go()->click();
    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Questionnaire ready"));
    EXPECT_TRUE(
        page_->activity_panel()->detail()->text().contains(QStringLiteral(", 0 questions.")));
}

TEST_F(EventsPageTest, BadLogosShowNoLogoAndFailuresAreToldOnThePage) {
    dir_.write(QStringLiteral("corrupt.png"), "\x89PNG not really");
    dir_.write(QStringLiteral("blocker"), "a file where the folder should be");
    // A folder below a plain file can never be created, which makes the save fail on every
    // platform. It is set before with_folder() reads it.
    folder_ = dir_.file(QStringLiteral("blocker/q"));
    // gone.png is never written: a stored logo that has since disappeared must leave the page
    // usable, with "No logo" shown.
    open(with_folder(",\"business\": {\"logo\": \"" +
                     dir_.file(QStringLiteral("gone.png")).toUtf8() + "\"}"));
    EXPECT_EQ(page_->logo_pic()->text(), QStringLiteral("No logo"));
    dialogs_.file = dir_.file(QStringLiteral("corrupt.png"));
    page_->findChild<QPushButton*>(QStringLiteral("choose_logo"))->click();
    EXPECT_EQ(page_->logo_pic()->text(), QStringLiteral("No logo"));
    // The chosen path is kept although the picture cannot be read; only the preview falls back.
    EXPECT_EQ(page_->logo(), dialogs_.file);

    page_->go()->click();
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Couldn't make the questionnaire"));
    // The button has to be usable again after a failure, so that the user can put things right and
    // try once more.
    EXPECT_TRUE(page_->go()->isEnabled());
    // The details were saved before the folder failed.
    EXPECT_TRUE(dir_.read(QStringLiteral("settings.json")).contains("corrupt.png"));

    // A settings file that cannot be written (a full drive) is said; nothing is made.
    page_->activity_panel()->close_result();
    page_->name()->setText(QStringLiteral("New name"));
    // Makes writes to settings.json fail as on a full drive. The fault is cleared right after the
    // click, before the checks, so that it cannot reach later file work or other tests.
    fsops::inject(fsops::Op::Write, QStringLiteral("settings.json"), ENOSPC);
    page_->go()->click();
    fsops::clear_faults();
    // The folder is still the blocked one, yet the title speaks of the business details: saving
    // them comes first, and its failure ends the work there.
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Couldn't save your business details"));
    // The failed write must leave the earlier settings without the new name.
    EXPECT_FALSE(dir_.read(QStringLiteral("settings.json")).contains("New name"));
    EXPECT_TRUE(page_->go()->isEnabled());
}

}  // namespace
