/*
 * Builds the form for an event questionnaire and turns it into a PDF when the button is clicked.
 * The constructor fills the form from the "business" map in the settings; picking a logo or a
 * colour afterwards changes only logo_ and color_ and their previews. make() reads the widgets,
 * saves the business details, collects the ticked question keys and the host's own lines, and
 * hands them to questionnaire::build_pdf, with the outcome shown in the activity panel. A new kind
 * of event refills the question list, whose height follows its wrapped rows so that the scroll
 * area around the form does the scrolling.
 */
#include "ui/tools/events_page.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSet>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "core/share/questionnaire.h"
#include "ui/look/style.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"

namespace events_page {

namespace {

// The logo preview's box in pixels. show_logo also decodes the picture at this scale, so a larger
// box means a larger decode.
constexpr int kLogoW = 120;
constexpr int kLogoH = 60;

// Holds the replacement for the colour dialog; an empty function means the real dialog. Being a
// local static, it is built at first use, whatever order the static objects of other files start
// in.
ColorChooser& chooser() {
    static ColorChooser c;
    return c;
}

QLabel* section_title(const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("acttitle"));
    return l;
}

}  // namespace

void set_color_chooser_for_tests(ColorChooser c) { chooser() = std::move(c); }

QString default_folder() {
    const QString home = QDir::homePath();
    const QString docs = paths::join(home, QStringLiteral("Documents"));
    // Looked up anew at each call, so a "Documents" folder that appears later is used by the next
    // questionnaire.
    return paths::join(QFileInfo(docs).isDir() ? docs : home,
                       QStringLiteral("Velmora Questionnaires"));
}

QString file_stem(const QString& client, const QString& template_name) {
    const QString who = client.trimmed();
    // Example: the client " Ann " and the template "Wedding / Reception" give "Ann - Wedding
    // questionnaire"; a blank client gives "Wedding questionnaire", without the dash.
    const qsizetype cut = template_name.indexOf(QStringLiteral(" /"));
    const QString kind = cut < 0 ? template_name : template_name.left(cut);
    const QString name = (who.isEmpty() ? QString() : who + QStringLiteral(" - ")) + kind +
                         QStringLiteral(" questionnaire");
    // A name of which document_name leaves nothing falls back to a fixed word, so the file is
    // never called just ".pdf".
    const QString safe = paths::document_name(name);
    return safe.isEmpty() ? QStringLiteral("questionnaire") : safe;
}

QString valid_color(const QString& stored) {
    // Short forms such as "#abc" and names such as "red" fall back to the default, although QColor
    // would read them: the text goes straight into a style sheet and into the PDF's business
    // details.
    static const QRegularExpression hex(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    return hex.match(stored).hasMatch() ? stored : QString::fromLatin1(DEFAULT_COLOR);
}

QString color_style(const QString& color) {
    // A border image set by a style sheet higher up would be painted over the background; "none"
    // lets the chosen colour show.
    return QStringLiteral("background: ") + color + QStringLiteral("; color: ") +
           style::text_on(color) + QStringLiteral("; border: 0; border-image: none;");
}

EventsPage::EventsPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("events"));
    config::Json& settings = services_.settings().values();
    // A missing entry, or one of another type in a hand-edited file, becomes an empty object, so
    // the fields below can be read from it without a further check.
    if (!settings.contains("business") || !settings["business"].is_object())
        settings["business"] = config::Json::object();
    const config::Json biz = settings["business"];

    auto* lay = new QVBoxLayout(this);
    heading::add(lay, QStringLiteral("Event questionnaire"),
                 QStringLiteral("A professional, fillable PDF with your logo for weddings and "
                                "private events. Your client clicks each box, types, saves and "
                                "emails it back: no website or account needed."));

    // The form scrolls up and down rather than squeezing its fields when the result shows in a
    // small window.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* cols = new QHBoxLayout(body);
    cols->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    cols->addLayout(left, 1);
    cols->addLayout(right, 1);
    scroll->setWidget(body);
    lay->addWidget(scroll, 1);
    // The order counts: add_questions fills its list from the combo box that add_event creates.
    add_business(left, biz);
    add_event(left);
    add_questions(right);

    // The result panel and the button sit below the scroll area, not in it, so they stay in view
    // while the form scrolls.
    activity_ = new activity::Activity;
    lay->addWidget(activity_);
    go_ = new QPushButton(QStringLiteral("Make the questionnaire"));
    lay->addLayout(pages::footer({}, go_));
    connect(go_, &QPushButton::clicked, this, [this] { make(); });
}

void EventsPage::add_business(QVBoxLayout* left, const config::Json& biz) {
    left->addWidget(section_title(QStringLiteral("Your business (remembered for next time)")));
    auto* form = new QFormLayout;
    const auto field = [&biz](const char* key, const char* object) {
        auto* e = new QLineEdit(config::get_text(biz, key));
        e->setObjectName(QString::fromLatin1(object));
        return e;
    };
    name_ = field("name", "name");
    phone_ = field("phone", "phone");
    email_ = field("email", "email");
    web_ = field("website", "website");
    form->addRow(QStringLiteral("Business name"), name_);
    form->addRow(QStringLiteral("Phone"), phone_);
    form->addRow(QStringLiteral("Email"), email_);
    form->addRow(QStringLiteral("Website"), web_);
    left->addLayout(form);

    auto* logo_row = new QHBoxLayout;
    logo_pic_ = new QLabel;
    logo_pic_->setObjectName(QStringLiteral("thumb"));
    logo_pic_->setFixedSize(kLogoW, kLogoH);
    logo_pic_->setAlignment(Qt::AlignCenter);
    logo_pic_->setTextFormat(Qt::PlainText);
    auto* logo_btn = new QPushButton(QStringLiteral("Choose logo\u2026"));
    logo_btn->setObjectName(QStringLiteral("choose_logo"));
    cb_ = new QPushButton(QStringLiteral("Accent color"));
    cb_->setObjectName(QStringLiteral("accent"));
    logo_row->addWidget(logo_pic_);
    logo_row->addWidget(logo_btn);
    logo_row->addWidget(cb_);
    logo_row->addStretch();
    // Both members are set before show_logo and show_color, which draw from them and take no
    // arguments. A missing colour and a malformed one both end as the default accent.
    logo_ = config::get_text(biz, "logo");
    color_ = valid_color(config::get_text(biz, "color", QString::fromLatin1(DEFAULT_COLOR)));
    left->addLayout(logo_row);
    show_logo();
    show_color();
    connect(logo_btn, &QPushButton::clicked, this, [this] { pick_logo(); });
    connect(cb_, &QPushButton::clicked, this, [this] { pick_color(); });
}

void EventsPage::add_event(QVBoxLayout* left) {
    left->addWidget(section_title(QStringLiteral("This event")));
    auto* event_form = new QFormLayout;
    tpl_ = new QComboBox;
    tpl_->setObjectName(QStringLiteral("tpl"));
    // The text shown is also the key: find_template and build_pdf get the combo box's current
    // text, so an entry must read exactly like its template's name.
    for (const questionnaire::Template& t : questionnaire::TEMPLATES) tpl_->addItem(t.name);
    client_ = new QLineEdit;
    client_->setObjectName(QStringLiteral("client"));
    client_->setPlaceholderText(QStringLiteral("e.g.  Smith & Jones wedding"));
    client_->setToolTip(QStringLiteral("Used for the file name"));
    event_form->addRow(QStringLiteral("Kind of event"), tpl_);
    event_form->addRow(QStringLiteral("Client / event"), client_);
    left->addLayout(event_form);
    left->addWidget(new QLabel(QStringLiteral("Your own extra questions (one per line)")));
    extra_ = new QPlainTextEdit;
    extra_->setObjectName(QStringLiteral("extra"));
    extra_->setMaximumHeight(90);
    extra_->setPlaceholderText(QString::fromUtf8(
        "e.g.  Would you like uplighting?\nAny dietary needs for the DJ meal? \U0001F604"));
    left->addWidget(extra_);
    // The stretch takes up spare height, so the fields stay together at the top of the column.
    left->addStretch();
}

namespace {

// Rows as wide as the list, each as tall as its words wrapped in that width.
class WrapRows : public QStyledItemDelegate {
public:
    // setItemDelegate takes no ownership, so the list is made the parent and deletes the delegate;
    // list_ therefore needs no null check.
    explicit WrapRows(QListView* list) : QStyledItemDelegate(list), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        // Spacing lies on both sides of a row, hence twice. A viewport 300 wide with a spacing of
        // 2 gives a row of 296, and its text is measured in 290. The lower bound of 1 covers a
        // list that has no width yet.
        const int row = std::max(1, list_->viewport()->width() - 2 * list_->spacing());
        // A few pixels to spare, so a row that only just fits wraps rather than being cut.
        o.rect.setWidth(std::max(1, row - 6));
        // Set here so that the measuring doesn't depend on the list's own word wrap setting;
        // without wrapping, a long question would be measured as one line and cut.
        o.features |= QStyleOptionViewItem::WrapText;
        return {row, QStyledItemDelegate::sizeHint(o, index).height()};
    }

private:
    QListView* list_;
};

}  // namespace

QuestionList::QuestionList(QWidget* parent) : QListWidget(parent) {
    // The form's own scroll area scrolls the questions with everything else: one scroll bar.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    // The list's size comes from the overrides below, so Qt's own sizing by content stays out of
    // it.
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
}

int QuestionList::rows_height() const {
    // The frame counts at top and bottom, and each row brings its spacing twice: three rows of 20
    // with a spacing of 2 and a frame of 1 make 2 + 3 * 24 = 74. The row heights come from the
    // delegate, so the sum holds only for the current width.
    int height = 2 * frameWidth();
    for (int r = 0; r < count(); ++r) height += sizeHintForRow(r) + 2 * spacing();
    return height;
}

QSize QuestionList::sizeHint() const { return {QListWidget::sizeHint().width(), rows_height()}; }

QSize QuestionList::minimumSizeHint() const {
    // The minimum equals the preferred height. With a smaller one the layout could squeeze the
    // list, and its last rows would be hidden with no scroll bar to hint at them.
    return {QListWidget::minimumSizeHint().width(), rows_height()};
}

void QuestionList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    // Rows wrap anew in a new width, so the list asks for its new height.
    if (event->size().width() != event->oldSize().width()) {
        // The rows are laid out first, then the layout around the list is told to ask for its size
        // again. Only a change of width gets here: the new height that follows from updateGeometry
        // would otherwise start the same work once more.
        doItemsLayout();
        updateGeometry();
    }
}

void EventsPage::add_questions(QVBoxLayout* right) {
    right->addWidget(
        section_title(QStringLiteral("Questions to include (untick any you don't want)")));
    qs_ = new QuestionList;
    qs_->setObjectName(QStringLiteral("qs"));
    // Long questions wrap within the column, their second lines beside the tick box; rows keep
    // their tick boxes apart.
    qs_->setWordWrap(true);
    qs_->setItemDelegate(new WrapRows(qs_));
    qs_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    qs_->setSpacing(2);
    right->addWidget(qs_, 1);
    // Filled by hand this once: the combo box took its first entry before the connection below
    // existed, so no signal announces it.
    fill_questions(tpl_->currentText());
    connect(tpl_, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { fill_questions(name); });
}

void EventsPage::fill_questions(const QString& name) {
    // Each change of template starts afresh with all questions ticked; ticks removed before are
    // not carried over. A name without a template leaves the list empty.
    qs_->clear();
    const questionnaire::Template* t = questionnaire::find_template(name);
    if (t == nullptr) return;
    for (const questionnaire::Section& s : t->sections) {
        auto* head = new QListWidgetItem(s.title, qs_);
        // A heading can be neither selected nor ticked. It also gets no key under Qt::UserRole,
        // and by that make() tells it from a question.
        head->setFlags(Qt::NoItemFlags);
        QFont f = head->font();
        f.setBold(true);
        head->setFont(f);
        for (const questionnaire::Field& q : s.fields) {
            auto* item = new QListWidgetItem(q.label, qs_);
            item->setToolTip(q.label);
            // The key is what make() collects and build_pdf receives; the label is only for show.
            item->setData(Qt::UserRole, q.key);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        }
    }
}

void EventsPage::pick_logo() {
    const QString picked =
        dialogs::current().open_file(this, QStringLiteral("Your logo"), QString(),
                                     QStringLiteral("Pictures (*.png *.jpg *.jpeg)"));
    // An empty path keeps the present logo. A new one lives in logo_ alone until make() writes it
    // to the settings.
    if (picked.isEmpty()) return;
    logo_ = picked;
    show_logo();
}

void EventsPage::show_logo() {
    QPixmap pic;
    if (!logo_.isEmpty() && QFileInfo(logo_).isFile()) {
        // Read at the preview's size: a huge picture is never decoded whole where the format
        // allows it, and one past the reader's memory limit reads as no picture.
        QImageReader reader(logo_);
        // Applies the orientation stored in the picture, so a photo taken sideways shows upright.
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        // A format that can't tell its size beforehand is read unscaled. For a very flat picture,
        // 3000 x 10, the height would come out as 120 * 10 / 3000 = 0; expandedTo makes it 120 x
        // 1.
        if (full.isValid() && !full.isEmpty())
            reader.setScaledSize(
                full.scaled(kLogoW, kLogoH, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        const QImage img = reader.read();
        if (!img.isNull()) pic = QPixmap::fromImage(img);
    }
    // A missing or undecodable file is no error here: setText also clears an earlier picture, and
    // logo_ keeps its path.
    if (pic.isNull()) {
        logo_pic_->setText(QStringLiteral("No logo"));
        return;
    }
    // Scaled once more because a rotation comes after the reader's scaling: 4000 x 3000 is read as
    // 80 x 60, turned to 60 x 80, and only here brought to 45 x 60 to fit the box.
    logo_pic_->setPixmap(
        pic.scaled(logo_pic_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void EventsPage::pick_color() {
    const QColor c =
        chooser() ? chooser()(this, QColor(color_))
                  : QColorDialog::getColor(QColor(color_), this, QStringLiteral("Accent color"));
    if (!c.isValid()) return;
    // name() gives "#rrggbb" without alpha, the form valid_color accepts when the page is next
    // built.
    color_ = c.name();
    show_color();
}

void EventsPage::show_color() { cb_->setStyleSheet(color_style(color_)); }

void EventsPage::make() {
    // This object replaces the stored map as a whole, so a new detail must be added here as well
    // as in add_business. Every value has to be a string: the loop that fills the Business below
    // reads each with get<std::string>(), which throws on another type.
    config::Json biz = config::Json::object();
    biz["name"] = name_->text().trimmed().toStdString();
    biz["phone"] = phone_->text().trimmed().toStdString();
    biz["email"] = email_->text().trimmed().toStdString();
    biz["website"] = web_->text().trimmed().toStdString();
    biz["logo"] = logo_.toStdString();
    biz["color"] = color_.toStdString();
    config::Json& settings = services_.settings().values();
    settings["business"] = biz;
    // Saved before the PDF is made, so the details are remembered even when the PDF fails. A
    // failed save ends the run with no PDF written.
    try {
        services_.settings().save();
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        activity_->finish(QStringLiteral("Couldn't save your business details"),
                          QString::fromUtf8(e.what()).left(300), {}, false);
        return;
    }

    QSet<QString> include;
    for (int i = 0; i < qs_->count(); ++i) {
        const QListWidgetItem* item = qs_->item(i);
        // Headings give an empty key and are passed over.
        const QString key = item->data(Qt::UserRole).toString();
        if (!key.isEmpty() && item->checkState() == Qt::Checked) include.insert(key);
    }
    QStringList extra;
    for (const QString& line : extra_->toPlainText().split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        // Blank lines are dropped, so a return at the end adds no empty question.
        if (!t.isEmpty()) extra << t;
    }
    const QString tpl = tpl_->currentText();
    QString folder = config::get_text(settings, "questionnaire_folder");
    if (folder.isEmpty()) folder = default_folder();
    // A try block of its own lets the message name the folder, which the one around build_pdf
    // couldn't tell apart from a failure of the PDF itself.
    try {
        fsops::make_dirs(folder);
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        activity_->finish(QStringLiteral("Couldn't make the questionnaire"),
                          QStringLiteral("The folder %1 couldn't be made: %2")
                              .arg(paths::tidy(folder), QString::fromUtf8(e.what()))
                              .left(300),
                          {}, false);
        return;
    }
    // The name holds no date or counter: the same client and kind of event lead to the same path
    // each time.
    const QString path =
        paths::join(folder, file_stem(client_->text(), tpl) + QStringLiteral(".pdf"));
    questionnaire::Business b;
    for (auto it = biz.begin(); it != biz.end(); ++it)
        b.insert(QString::fromStdString(it.key()),
                 QString::fromStdString(it.value().get<std::string>()));
    int pages = 0;
    try {
        pages = questionnaire::build_pdf(path, tpl, include, extra, b);
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        activity_->finish(QStringLiteral("Couldn't make the questionnaire"),
                          QString::fromUtf8(e.what()).left(300), {}, false);
        return;
    }
    // Example: one page with 40 ticked questions and 2 of the host's own begins "1 page, 42
    // questions."
    const QString detail =
        QString::number(pages) + QStringLiteral(" page") +
        (pages == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", ") +
        QString::number(include.size() + extra.size()) +
        QStringLiteral(
            " questions. Attach it to an email to your client: they fill it in and send "
            "it back. Saved in ") +
        paths::tidy(folder) + QLatin1Char('.');
    // The buttons are pressed after this call has returned, so the lambdas hold copies of path and
    // folder; references would dangle. The inner lambdas may use references because they run at
    // once.
    activity_->finish(
        QStringLiteral("Questionnaire ready"), detail,
        {{QStringLiteral("Open it"),
          [path] { stacktrace::guarded([&] { preview::launcher().open(paths::tidy(path)); }); }},
         {QStringLiteral("Open folder"),
          [folder] { stacktrace::guarded([&] { activity::open_folder(folder); }); }}});
}

}  // namespace events_page
