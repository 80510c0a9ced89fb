/*
 * Checks the questionnaire form at two levels. The layout tests pass `questionnaire::draw` a
 * canvas that only records, so pages, positions, fonts and colours can be compared as plain
 * numbers without making a PDF. The PDF tests call `build_pdf` on a temporary folder and let qpdf
 * and pdftoppm judge the file, then look at what is left in the folder after a failure. The case
 * of a missing PDF writer needs a process in which the writer has not been loaded yet, so it runs
 * as a registered child whose output a test compares.
 */
#include "core/share/questionnaire.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/base/fsops.h"
#include "platform/library.h"
#include "support/child_main.h"
#include "support/tempdir.h"

namespace {

using questionnaire::Business;
using questionnaire::Rgb;
using questionnaire::TextField;

// Records what the layout draws: texts with their page, position and font, fields, pictures.
struct Recorder : questionnaire::Canvas {
    // Each text keeps a copy of the page, font, size and fill in force when it was drawn, so later
    // state changes do not alter it. With `right` set, `x` is the right edge of the text,
    // otherwise the left.
    struct Text {
        int page;
        double x, y;
        QString font;
        double size;
        QString text;
        bool right;
        Rgb fill;
    };
    struct Picture {
        int page;
        double x, y, w, h;
    };
    std::vector<Text> texts;
    std::vector<std::pair<int, TextField>> fields;
    std::vector<Picture> pictures;
    QString title, author;
    // Counts from 1, as the printed page numbers do, and moves on only in `next_page`. Whatever is
    // recorded between two such calls therefore belongs to the page shown here.
    int page = 1;
    QString font;
    double size = 0;
    Rgb fill;

    void set_info(const QString& t, const QString& a) override {
        title = t;
        author = a;
    }
    void set_fill(Rgb c) override { fill = c; }
    void set_stroke(Rgb) override {}
    void set_line_width(double) override {}
    void set_font(const QString& n, double s) override {
        font = n;
        size = s;
    }
    void text(double x, double y, const QString& s) override {
        texts.push_back({page, x, y, font, size, s, false, fill});
    }
    void text_right(double x, double y, const QString& s) override {
        texts.push_back({page, x, y, font, size, s, true, fill});
    }
    void line(double, double, double, double) override {}
    // Decodes the picture for real, so a missing or broken file throws here. That is how the logo
    // test reaches the layout's way of going on without a logo. The size returned is in pixels,
    // and the layout works out the drawn size from it.
    std::pair<int, int> load_image(const QString& path) override {
        const QImage img(path);
        if (img.isNull()) throw std::runtime_error("no picture");
        return {img.width(), img.height()};
    }
    void image(double x, double y, double w, double h) override {
        pictures.push_back({page, x, y, w, h});
    }
    void text_field(const TextField& f) override { fields.emplace_back(page, f); }
    void next_page() override { ++page; }

    // Looks for the whole text in drawing order and returns the first match, or null when there is
    // none. A wrapped paragraph is recorded line by line, so it can be found only by one of its
    // lines. The pointer leads into `texts` and holds until the next text is recorded.
    const Text* find(const QString& s) const {
        for (const Text& t : texts) {
            if (t.text == s) return &t;
        }
        return nullptr;
    }
    // Field names join a running number and the question's key, as in `q5_date`, or `extra` and a
    // position for added questions. The result also carries the page the field was drawn on.
    const std::pair<int, TextField>* field(const QString& name) const {
        for (const auto& f : fields) {
            if (f.second.name == name) return &f;
        }
        return nullptr;
    }
};

// Has neither logo nor colour, so the header text starts at the left margin and headings take the
// default accent. Tests add those entries themselves when they need them.
Business biz_with_email() {
    return {{QStringLiteral("name"), QStringLiteral("Sound Co")},
            {QStringLiteral("email"), QStringLiteral("dj@example.com")}};
}

TEST(QuestionnaireTemplates, SizesKindsAndLookupAreExact) {
    struct Expect {
        QString name;
        int sections, line, short_, box;
    };
    // The three kinds add up to the number of fields a full form draws: for the wedding 14 + 6 + 8
    // = 28, the count the layout test expects. The order matters too, since templates are compared
    // by index.
    const std::vector<Expect> expect = {{QStringLiteral("Wedding"), 6, 14, 6, 8},
                                        {QStringLiteral("Private party / Birthday"), 4, 5, 3, 6},
                                        {QStringLiteral("Corporate event"), 4, 8, 4, 4}};
    // Stops the test on a different count, because the loop below indexes `TEMPLATES` by the
    // length of `expect`.
    ASSERT_EQ(questionnaire::TEMPLATES.size(), expect.size());
    qsizetype longest = 0;
    for (std::size_t i = 0; i < expect.size(); ++i) {
        const auto& t = questionnaire::TEMPLATES[i];
        EXPECT_EQ(t.name, expect[i].name);
        EXPECT_EQ(int(t.sections.size()), expect[i].sections);
        std::map<QString, int> kinds;
        // Keys must be unique within one template, because a selection names its questions by key
        // alone. The set starts afresh for each template, so two templates may share a key such as
        // a date.
        QSet<QString> keys;
        for (const auto& s : t.sections) {
            for (const auto& f : s.fields) {
                ++kinds[f.kind];
                EXPECT_FALSE(keys.contains(f.key)) << f.key.toStdString();
                keys.insert(f.key);
                longest = std::max(longest, f.label.size());
            }
        }
        EXPECT_EQ(kinds[QStringLiteral("line")], expect[i].line) << t.name.toStdString();
        EXPECT_EQ(kinds[QStringLiteral("short")], expect[i].short_) << t.name.toStdString();
        EXPECT_EQ(kinds[QStringLiteral("box")], expect[i].box) << t.name.toStdString();
        // Reading a kind with `[]` above creates it when absent, so a missing kind shows as a
        // wrong count there. This line catches a fourth, unknown kind.
        EXPECT_EQ(int(kinds.size()), 3);
    }
    // Well under the 95 characters at which a printed label is cut, so no built-in question loses
    // its end on paper.
    EXPECT_EQ(longest, 63);
    EXPECT_EQ(questionnaire::TEMPLATES[0].sections[0].fields[2].label,
              QStringLiteral("Best phone numbers"));
    EXPECT_EQ(questionnaire::TEMPLATES[1].sections[0].fields[1].label,
              QStringLiteral("Best phone number"));
    // Lookup takes the exact name only: another case, a trailing blank or missing blanks around
    // the slash find nothing.
    for (const char* wrong : {"wedding", "Wedding ", "Private party/Birthday", ""}) {
        EXPECT_EQ(questionnaire::find_template(QString::fromLatin1(wrong)), nullptr) << wrong;
    }
}

// The numbers are points with the origin at the bottom left of a Letter page, 612 wide. Content
// runs from x 50 to 562, which leaves 50 on either side, and a smaller y is further down. Passing
// `std::nullopt` as the selection asks for all questions, unlike an empty set, which asks for
// none.
TEST(QuestionnaireLayout, FullWeddingFillsThreePagesAtTheBoundPositions) {
    Recorder r;
    EXPECT_EQ(questionnaire::draw(r, QStringLiteral("Wedding"), std::nullopt, {}, biz_with_email()),
              3);
    EXPECT_EQ(r.title, QStringLiteral("Wedding planning questionnaire"));
    EXPECT_EQ(r.author, QStringLiteral("Sound Co"));
    ASSERT_EQ(r.fields.size(), 28u);

    const auto* names = r.field(QStringLiteral("q1_names"));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->second.x, 50);
    // The y of a field is its lower edge: 542 + 20 puts the top at 562, and the label's line at
    // 568 sits 6 above it.
    EXPECT_EQ(names->second.y, 542);
    EXPECT_EQ(names->second.width, 512);
    EXPECT_EQ(names->second.height, 20);
    EXPECT_EQ(names->second.tooltip, QStringLiteral("Your names (as you'd like them announced)"));
    const auto* label = r.find(names->second.tooltip);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->y, 568);

    // Two short fields share a row. Each is 248 wide with a gap of 16 between them: 50 + 248 + 16
    // = 314, and 314 + 248 = 562 reaches the right margin. Their labels stand on one line, hence
    // the same y.
    const auto* date = r.field(QStringLiteral("q5_date"));
    const auto* guests = r.field(QStringLiteral("q6_guests"));
    ASSERT_TRUE(date && guests);
    EXPECT_EQ(date->second.x, 50);
    EXPECT_EQ(guests->second.x, 314);
    EXPECT_EQ(guests->second.width, 248);
    EXPECT_EQ(r.find(QStringLiteral("Wedding date"))->y, 366);
    EXPECT_EQ(r.find(QStringLiteral("About how many guests?"))->y, 366);

    const auto* load_in = r.field(QStringLiteral("q12_load_in"));
    ASSERT_TRUE(load_in);
    EXPECT_EQ(load_in->first, 2);
    // The tooltip holds the full question, which equals the printed label as long as it was not
    // cut, so it serves to find the label. Here 682 is the first content line of a continued page;
    // the Music heading on page 3 starts there as well.
    EXPECT_EQ(r.find(load_in->second.tooltip)->y, 682);
    int venue_headings = 0;
    for (const auto& t : r.texts) venue_headings += t.text == QLatin1String("The venue");
    EXPECT_EQ(venue_headings, 1);  // not repeated after the page break
    const auto* music = r.find(QStringLiteral("Music"));
    ASSERT_TRUE(music);
    EXPECT_EQ(music->page, 3);
    EXPECT_EQ(music->y, 682);
    EXPECT_EQ(music->font, QStringLiteral("Helvetica-Bold"));

    // Every page ends with its own number; the last one equals the result.
    std::vector<QString> footers;
    // Page numbers are the only right-aligned texts in this form, so the flag picks them out.
    // Comparing the whole list also fixes their order and shows that no page has two.
    for (const auto& t : r.texts) {
        if (t.right) {
            footers.push_back(t.text);
            EXPECT_EQ(t.x, 562);
            EXPECT_EQ(t.y, 28);
        }
    }
    EXPECT_EQ(footers, (std::vector<QString>{QStringLiteral("Page 1"), QStringLiteral("Page 2"),
                                             QStringLiteral("Page 3")}));
    // The title is the template's name plus " questionnaire" for these two, while the wedding form
    // has the longer title checked above.
    for (const char* other : {"Private party / Birthday", "Corporate event"}) {
        Recorder o;
        EXPECT_EQ(questionnaire::draw(o, QString::fromLatin1(other), std::nullopt, {}, {}), 2);
        EXPECT_EQ(o.title, QString::fromLatin1(other) + QStringLiteral(" questionnaire"));
    }
}

TEST(QuestionnaireLayout, FieldAttributesByKindAndBoxesHaveNoLengthLimit) {
    Recorder r;
    questionnaire::draw(r, QStringLiteral("Wedding"), std::nullopt, {}, {});
    // The look is the same for all fields; only the height tells the kinds apart. A height of 60
    // is a box, which takes several lines and has `max_len` 0, meaning no limit. The others hold
    // one line of up to 100 characters.
    for (const auto& [page, f] : r.fields) {
        EXPECT_EQ(f.border, (Rgb{0.78, 0.78, 0.8}));
        EXPECT_EQ(f.fill, (Rgb{0.975, 0.975, 0.985}));
        EXPECT_EQ(f.text, (Rgb{0, 0, 0}));
        EXPECT_EQ(f.border_width, 0.8);
        EXPECT_EQ(f.font_size, 10);
        if (f.height == 60) {
            EXPECT_TRUE(f.multi_line) << f.name.toStdString();
            EXPECT_EQ(f.max_len, 0) << f.name.toStdString();
        } else {
            EXPECT_FALSE(f.multi_line) << f.name.toStdString();
            EXPECT_EQ(f.max_len, 100) << f.name.toStdString();
        }
    }
}

TEST(QuestionnaireLayout, InstructionsWrapAndAnEmptySelectionGivesOnePage) {
    Recorder r;
    // An empty set selects nothing, yet the form still has its header, instructions and footer, so
    // the result is one page and not zero.
    EXPECT_EQ(questionnaire::draw(r, QStringLiteral("Corporate event"), QSet<QString>{}, {}, {}),
              1);
    EXPECT_TRUE(r.fields.empty());
    const auto* second = r.find(QStringLiteral("apply."));
    ASSERT_TRUE(second);  // 110 characters: the second line holds only the last word
    EXPECT_EQ(second->y, 610);
    EXPECT_TRUE(r.find(QStringLiteral("Page 1")));
    EXPECT_EQ(r.author, QString());

    // The first heading comes 8 points under the last instruction line: y 588.
    Recorder h;
    // With a single question chosen, its section keeps its heading and the sections that lost all
    // their questions vanish with theirs.
    questionnaire::draw(h, QStringLiteral("Corporate event"), QSet<QString>{QStringLiteral("date")},
                        {}, {});
    EXPECT_EQ(h.find(QStringLiteral("The event"))->y, 588);
    EXPECT_FALSE(h.find(QStringLiteral("Contact")));  // a section left empty has no heading
}

TEST(QuestionnaireLayout, ExtraQuestionsKeepTheirPositionsAndBlanksAreDropped) {
    const QString long_question = QString(120, QLatin1Char('x'));
    Recorder r;
    // The first two extras are blank and are dropped, but the third keeps its place in the given
    // list. Its name therefore ends in `extra2`, while its running number is 29, straight after
    // the 28 built-in questions, because dropped ones do not use up a number.
    questionnaire::draw(r, QStringLiteral("Wedding"), std::nullopt,
                        {QString(), QStringLiteral("   "), long_question}, {});
    ASSERT_EQ(r.fields.size(), 29u);
    EXPECT_EQ(r.fields.back().second.name, QStringLiteral("q29_extra2"));
    EXPECT_EQ(r.fields.back().second.tooltip, long_question);  // the tooltip is never cut
    EXPECT_TRUE(r.find(long_question.left(95)));               // the printed label is
    EXPECT_TRUE(r.find(QStringLiteral("A few more questions")));

    // The heading of the extra section depends on what is left after the blanks are dropped, not
    // on whether a list was given.
    Recorder blank;
    questionnaire::draw(blank, QStringLiteral("Wedding"), QSet<QString>{}, {QStringLiteral(" ")},
                        {});
    EXPECT_FALSE(blank.find(QStringLiteral("A few more questions")));
}

TEST(QuestionnaireLayout, ShortFieldsPairTwoByTwo) {
    // date, guests, ceremony_time: three shorts in a row; then a short after a line starts at 50.
    Recorder r;
    // A `QSet` has no order of its own, so comparing the fields by index relies on the layout
    // following the template's order.
    questionnaire::draw(r, QStringLiteral("Wedding"),
                        QSet<QString>{QStringLiteral("date"), QStringLiteral("guests"),
                                      QStringLiteral("ceremony_time"), QStringLiteral("styles"),
                                      QStringLiteral("requests")},
                        {}, {});
    ASSERT_EQ(r.fields.size(), 5u);
    // The first two shorts take the left and right half of one row. The third finds that row full
    // and starts the next at 50, which the last comparison confirms by its lower y.
    const double xs[] = {50, 314, 50, 50, 50};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.fields[i].second.x, xs[i]) << i;
    EXPECT_EQ(r.fields[0].second.y, r.fields[1].second.y);
    EXPECT_LT(r.fields[2].second.y, r.fields[1].second.y);
}

TEST(QuestionnaireLayout, LogoIsScaledAndShiftsTheHeaderText) {
    testsupport::TempDir tmp;
    // `pw` and `ph` are the picture's pixels, `w1`, `h1` and `x1` the logo's size and the name's
    // position on page 1, `w2` and `h2` the size on the next page. On page 1 the logo fits into
    // 170 by 64: 400x100 is limited by its width to 170 x 42.5, 100x400 by its height to 16 x 64.
    // On page 2 the height is 34, giving 136 x 34 and 8.5 x 34. The name stands 14 right of the
    // logo: 50 + 170 + 14 = 234.
    struct Case {
        int pw, ph;
        double w1, h1, x1, w2, h2;
    };
    for (const Case& c :
         {Case{400, 100, 170, 42.5, 234, 136, 34}, Case{100, 400, 16, 64, 80, 8.5, 34}}) {
        QImage img(c.pw, c.ph, QImage::Format_ARGB32);
        // A new `QImage` has undefined pixels, so it is filled before saving. Only its size
        // matters to the recorder.
        img.fill(Qt::transparent);
        const QString logo = tmp.file(QStringLiteral("logo%1.png").arg(c.pw));
        ASSERT_TRUE(img.save(logo));
        Recorder r;
        Business biz = biz_with_email();
        biz[QStringLiteral("logo")] = logo;
        EXPECT_EQ(questionnaire::draw(r, QStringLiteral("Wedding"), std::nullopt, {}, biz), 3);
        ASSERT_EQ(r.pictures.size(), 3u);
        EXPECT_EQ(r.pictures[0].w, c.w1);
        EXPECT_EQ(r.pictures[0].h, c.h1);
        // The logo hangs from y 742: `y` is the lower edge, so a taller logo reaches further down
        // while its top stays put.
        EXPECT_EQ(r.pictures[0].y, 742 - c.h1);
        EXPECT_EQ(r.pictures[1].w, c.w2);
        EXPECT_EQ(r.pictures[1].h, c.h2);
        EXPECT_EQ(r.find(QStringLiteral("Sound Co"))->x, c.x1);
    }
    // One file exists but is no picture, the other does not exist. Both make `load_image` throw,
    // and the layout must carry on with all three pages and the name back at the margin.
    for (const QString& bad : {tmp.write(QStringLiteral("bogus.png"), "not a picture"),
                               tmp.file(QStringLiteral("missing.png"))}) {
        Recorder r;
        Business biz = biz_with_email();
        biz[QStringLiteral("logo")] = bad;
        EXPECT_EQ(questionnaire::draw(r, QStringLiteral("Wedding"), std::nullopt, {}, biz), 3);
        EXPECT_TRUE(r.pictures.empty());
        EXPECT_EQ(r.find(QStringLiteral("Sound Co"))->x, 50);
    }
}

TEST(QuestionnaireLayout, AccentColourFromTheBusinessOrTheDefault) {
    const Rgb fallback = questionnaire::hex_rgb(QStringLiteral("#c46f0e"));
    // The third colour is a plain division by 255: 0x33 is 51 and gives 0.2, 0x66 is 102 and gives
    // 0.4, 0x99 is 153 and gives 0.6. A colour word is not hexadecimal and must end in the default
    // instead of an error, even though `hex_rgb` itself throws on such text.
    for (const auto& [colour, expect] :
         std::vector<std::pair<QString, Rgb>>{{QString(), fallback},
                                              {QStringLiteral("orange"), fallback},
                                              {QStringLiteral("#336699"), {0.2, 0.4, 0.6}}}) {
        Recorder r;
        questionnaire::draw(r, QStringLiteral("Wedding"), std::nullopt, {},
                            {{QStringLiteral("color"), colour}});
        EXPECT_EQ(r.find(QStringLiteral("The couple"))->fill, expect) << colour.toStdString();
    }
}

TEST(QuestionnaireText, WrapAndHexColours) {
    // Runs of blanks and tabs count as one space and the ends are trimmed. "aa bb" is exactly 5
    // long and still fits; adding "cc" would not. A word longer than the limit stays whole on its
    // own line, and blank text gives no line at all.
    EXPECT_EQ(questionnaire::_wrap(QStringLiteral("  aa  bb\tcc "), 5),
              (QStringList{QStringLiteral("aa bb"), QStringLiteral("cc")}));
    EXPECT_EQ(
        questionnaire::_wrap(QStringLiteral("a verylongword b"), 4),
        (QStringList{QStringLiteral("a"), QStringLiteral("verylongword"), QStringLiteral("b")}));
    EXPECT_EQ(questionnaire::_wrap(QStringLiteral("   "), 10), QStringList());
    // Leading hash signs are skipped however many there are, and the six digits after them are
    // read; what follows is ignored. In the list below, "+f" is there because common number
    // parsers accept a sign and would read it as 15.
    const Rgb c = questionnaire::hex_rgb(QStringLiteral("##ff0033zz"));
    EXPECT_EQ(c, (Rgb{1.0, 0.0, 0x33 / 255.0}));
    for (const char* bad : {"#ff00", "#gg0000", "", "#+f0000"}) {
        EXPECT_THROW(questionnaire::hex_rgb(QString::fromLatin1(bad)), questionnaire::Error) << bad;
    }
}

// Runs an outside checker and returns its standard output; fails the test when it fails.
QByteArray run_tool(const QString& name, const QStringList& args, int* exit_code = nullptr) {
    // `EXPECT` is used here because the fatal `ASSERT` macros need a function that returns
    // nothing. When the tool is not found, `exit_code` is left as it was, so a caller should start
    // it at a value other than 0.
    const QString exe = QStandardPaths::findExecutable(name);
    EXPECT_FALSE(exe.isEmpty()) << name.toStdString() << " is not installed (scripts/deps)";
    if (exe.isEmpty()) return {};
    QProcess proc;
    proc.start(exe, args);
    EXPECT_TRUE(proc.waitForFinished(60000));
    if (exit_code) *exit_code = proc.exitCode();
    // Standard error is appended to standard output so that a tool's complaints show up in the
    // failure message of the caller.
    return proc.readAllStandardOutput() + proc.readAllStandardError();
}

TEST(QuestionnairePdf, OutsideToolsReadTheFormAndItsFields) {
    testsupport::TempDir tmp;
    QImage logo(40, 20, QImage::Format_ARGB32);
    // Half transparent, so the writer has to carry an alpha channel into the PDF as well as the
    // colours.
    logo.fill(QColor(200, 30, 30, 128));
    const QString logo_path = tmp.file(QStringLiteral("logo.png"));
    ASSERT_TRUE(logo.save(logo_path));
    Business biz = biz_with_email();
    biz[QStringLiteral("logo")] = logo_path;
    biz[QStringLiteral("phone")] = QStringLiteral("555-0100");
    biz[QStringLiteral("name")] = QStringLiteral("Sönd Co");
    const QString out = tmp.file(QStringLiteral("form.pdf"));
    EXPECT_EQ(questionnaire::build_pdf(out, QStringLiteral("Wedding"), std::nullopt,
                                       {QStringLiteral("Favourite song?")}, biz),
              3);
    // The listing is sorted by name. Just these two files means that the temporary file used for
    // writing is gone after success.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("form.pdf"), QStringLiteral("logo.png")}));

    int code = -1;
    const QByteArray check =
        run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out}, &code);
    EXPECT_EQ(code, 0) << check.toStdString();

    run_tool(QStringLiteral("pdftoppm"),
             {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"), out,
              tmp.file(QStringLiteral("page"))},
             &code);
    EXPECT_EQ(code, 0);
    for (const char* page : {"page-1.png", "page-2.png", "page-3.png"}) {
        const QImage img(tmp.file(QString::fromLatin1(page)));
        // A Letter page is 612 by 792 points, 72 to the inch: 612 / 72 * 30 = 255 and 792 / 72 *
        // 30 = 330.
        EXPECT_EQ(img.size(), QSize(255, 330)) << page;  // Letter at 30 dpi
    }

    const QByteArray json =
        run_tool(QStringLiteral("qpdf"),
                 {QStringLiteral("--json"), QStringLiteral("--json-key=acroform"), out});
    const QJsonArray fields = QJsonDocument::fromJson(json)
                                  .object()[QStringLiteral("acroform")]
                                  .toObject()[QStringLiteral("fields")]
                                  .toArray();
    // The 28 built-in questions and the one added here.
    ASSERT_EQ(fields.size(), 29);
    std::map<QString, QJsonObject> by_name;
    for (const auto& f : fields)
        by_name[f.toObject()[QStringLiteral("fullname")].toString()] = f.toObject();
    // 4096 is the multi-line flag of a PDF text field and 0 means a plain one-line field. The
    // added question carries the flag too, so extras are boxes. `/Tx` is the PDF name for a text
    // field.
    struct Expect {
        const char* name;
        const char* tooltip;
        int flags;
    };
    for (const Expect& e : {Expect{"q1_names", "Your names (as you'd like them announced)", 0},
                            Expect{"q10_venue", "Venue name and address", 4096},
                            Expect{"q29_extra0", "Favourite song?", 4096}}) {
        ASSERT_TRUE(by_name.count(QString::fromLatin1(e.name))) << e.name;
        const QJsonObject& f = by_name[QString::fromLatin1(e.name)];
        EXPECT_EQ(f[QStringLiteral("alternativename")].toString(), QString::fromLatin1(e.tooltip));
        EXPECT_EQ(f[QStringLiteral("fieldflags")].toInt(), e.flags) << e.name;
        EXPECT_EQ(f[QStringLiteral("fieldtype")].toString(), QStringLiteral("/Tx"));
    }
    // MaxLen only on the one-line fields.
    const QByteArray raw =
        run_tool(QStringLiteral("qpdf"),
                 {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), out,
                  QStringLiteral("-")});
    EXPECT_EQ(raw.count("/MaxLen 100"), 20);  // 14 "line" and 6 "short" fields
    // The 8 boxes of the wedding form and the added question.
    EXPECT_EQ(raw.count("/Ff 4096"), 9);
}

TEST(QuestionnairePdf, TextOutsideTheStandardFontsAndABogusLogoStillMakeAValidForm) {
    testsupport::TempDir tmp;
    // The name and the question hold characters that the standard PDF fonts lack, and the logo has
    // the wrong content for its name. The test asks for a well-formed document with the usual two
    // pages, not for how those characters are shown.
    const Business biz = {
        {QStringLiteral("name"), QStringLiteral("DJ \u65e5\u672c \u03a9 \U0001F3B5")},
        {QStringLiteral("logo"), tmp.write(QStringLiteral("logo.png"), "GIF89a junk")},
        {QStringLiteral("color"), QStringLiteral("orange")}};
    const QString out = tmp.file(QStringLiteral("form.pdf"));
    EXPECT_EQ(
        questionnaire::build_pdf(out, QStringLiteral("Corporate event"), std::nullopt,
                                 {QStringLiteral("\u00bfQu\u00e9 canci\u00f3n? \u266b")}, biz),
        2);
    int code = -1;
    const QByteArray check =
        run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out}, &code);
    EXPECT_EQ(code, 0) << check.toStdString();
}

TEST(QuestionnairePdf, FailuresLeaveNoTemporaryFileAndTheOldDocumentWhole) {
    testsupport::TempDir tmp;
    const QString out = tmp.write(QStringLiteral("form.pdf"), "old");
    // Names are matched exactly, so the lower-case one is unknown. This is a
    // `questionnaire::Error`, while trouble with files below is an `fsops::Error`, and callers can
    // tell the two apart by type.
    EXPECT_THROW(questionnaire::build_pdf(out, QStringLiteral("wedding"), std::nullopt, {}, {}),
                 questionnaire::Error);
    EXPECT_EQ(tmp.read(QStringLiteral("form.pdf")), QByteArray("old"));

    // The target is a folder: the rename fails after the temporary file was written.
    QDir(tmp.path()).mkdir(QStringLiteral("taken.pdf"));
    tmp.write(QStringLiteral("taken.pdf/inside"), "x");
    EXPECT_THROW(questionnaire::build_pdf(tmp.file(QStringLiteral("taken.pdf")),
                                          QStringLiteral("Wedding"), std::nullopt, {}, {}),
                 fsops::Error);
    // A folder that does not exist: the temporary file cannot be made.
    EXPECT_THROW(questionnaire::build_pdf(tmp.file(QStringLiteral("nowhere/form.pdf")),
                                          QStringLiteral("Wedding"), std::nullopt, {}, {}),
                 fsops::Error);
    // Folders are listed too, so this shows both that no temporary file stayed behind and that the
    // missing folder was not created on the way.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("form.pdf"), QStringLiteral("taken.pdf")}));
    EXPECT_EQ(tmp.read(QStringLiteral("form.pdf")), QByteArray("old"));
}

#ifdef VELMORA_PDF_MODULE
// In a child process, where the PDF writer is not loaded yet: with its module missing, making
// the form fails in the program's own sentence (printed on standard output) and leaves the old
// document whole; once the module is back the form is made. Exits 0 when all went so.
int form_without_pdf_writer() {
    testsupport::TempDir tmp;
    const QString out = tmp.write(QStringLiteral("form.pdf"), "old");
    // Must come before the first `build_pdf` of the process: a writer that is already loaded would
    // not be looked for again, and the failure could not be provoked.
    platform::set_library_file(VELMORA_PDF_MODULE, "/nonexistent/velmora-pdf.so");
    try {
        questionnaire::build_pdf(out, QStringLiteral("Wedding"), std::nullopt, {}, {});
        // Each step that can go wrong has its own exit code: 2 when the form was made without its
        // writer, 3 when the folder or old document changed, 4 for a wrong page count, 5 when the
        // result is no PDF.
        return 2;
    } catch (const questionnaire::Error& e) {
        std::printf("%s\n", e.what());
    }
    if (tmp.read(QStringLiteral("form.pdf")) != "old" ||
        QDir(tmp.path()).entryList(QDir::Files) != QStringList{QStringLiteral("form.pdf")})
        return 3;
    platform::set_library_file(VELMORA_PDF_MODULE, "");
    // Runs in the same process as the failure above, so it also shows that a failed load is not
    // remembered.
    if (questionnaire::build_pdf(out, QStringLiteral("Wedding"), std::nullopt, {}, {}) != 3)
        return 4;
    if (!tmp.read(QStringLiteral("form.pdf")).startsWith("%PDF-")) return 5;
    std::fflush(stdout);
    return 0;
}
// A global object, so the function is registered before `main` runs. The test below starts the
// child by this name, and the two must stay the same.
const testsupport::ChildMainRegistrar no_writer_child("questionnaire-without-pdf-writer",
                                                      &form_without_pdf_writer);

TEST(QuestionnairePdf, AMissingWriterFailsInOurSentenceAndIsLoadedOnceItIsBack) {
    // The text from the path to the closing bracket is the system loader's own message; the rest
    // is the program's sentence, followed by the line break from `printf`.
    EXPECT_EQ(testsupport::child_output(QStringLiteral("questionnaire-without-pdf-writer"), {}),
              "The PDF writer could not be loaded (/nonexistent/velmora-pdf.so: cannot open "
              "shared object file: No such file or directory).\n");
}
#endif

}  // namespace
