#include "core/share/questionnaire.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <memory>

#include "core/base/fsops.h"
#include "core/share/questionnaire/pdf.h"

namespace questionnaire {

namespace {

Section section(const char* title, std::initializer_list<std::array<const char*, 3>> fields) {
    Section s{QString::fromLatin1(title), {}};
    for (const auto& f : fields) {
        s.fields.push_back(
            {QString::fromLatin1(f[0]), QString::fromLatin1(f[1]), QString::fromLatin1(f[2])});
    }
    return s;
}

std::vector<Template> make_templates() {
    return {
        {QStringLiteral("Wedding"),
         {section("The couple", {{"names", "Your names (as you'd like them announced)", "line"},
                                 {"pronounce", "How do we pronounce any tricky names?", "line"},
                                 {"phones", "Best phone numbers", "line"},
                                 {"emails", "Email addresses", "line"}}),
          section("The day", {{"date", "Wedding date", "short"},
                              {"guests", "About how many guests?", "short"},
                              {"ceremony_time", "Ceremony starts", "short"},
                              {"reception_time", "Reception starts / ends", "short"},
                              {"ceremony_music",
                               "Do you need music or a microphone for the ceremony?", "line"}}),
          section("The venue",
                  {{"venue", "Venue name and address", "box"},
                   {"venue_contact", "Venue contact person and phone", "line"},
                   {"load_in", "When can we arrive to set up? Any loading dock or stairs?", "line"},
                   {"venue_rules", "Anything the venue limits (volume, end time, fog/haze, power)?",
                    "line"}}),
          section("Your timeline",
                  {{"entrance", "Grand entrance: who's announced, and the song", "box"},
                   {"first_dance", "First dance song", "line"},
                   {"parent_dances", "Parent dances (who, and the songs)", "box"},
                   {"toasts", "Toasts / speeches: who is speaking, and when", "box"},
                   {"cake", "Cake cutting song", "line"},
                   {"bouquet", "Bouquet / garter toss? Songs?", "line"},
                   {"anniversary", "Anniversary dance or other special moments?", "line"},
                   {"last_dance", "Last dance song", "line"}}),
          section("Music", {{"must_play", "Must-play songs", "box"},
                            {"do_not_play", "Please do NOT play", "box"},
                            {"styles", "Music styles your crowd loves", "line"},
                            {"requests", "Should we take requests from guests?", "short"},
                            {"karaoke", "Would you like karaoke at any point?", "short"}}),
          section("Anything else", {{"announce", "Special announcements or surprises", "box"},
                                    {"notes", "Anything else we should know?", "box"}})}},
        {QStringLiteral("Private party / Birthday"),
         {section("You", {{"host", "Host name", "line"},
                          {"phones", "Best phone number", "line"},
                          {"emails", "Email address", "line"}}),
          section("The party",
                  {{"occasion", "What are we celebrating? (Whose birthday, how old?)", "line"},
                   {"date", "Date", "short"},
                   {"times", "Start and end time", "short"},
                   {"guests", "About how many guests? Ages?", "short"},
                   {"venue", "Address (and is it indoors or outdoors?)", "box"},
                   {"setup", "When can we set up? Power outlets nearby?", "line"}}),
          section("Music and fun",
                  {{"must_play", "Must-play songs", "box"},
                   {"do_not_play", "Please do NOT play (or keep it clean?)", "box"},
                   {"karaoke", "Karaoke? Any games or special moments planned?", "box"},
                   {"announce", "Announcements (birthday song, toast, surprise)?", "box"}}),
          section("Anything else", {{"notes", "Anything else we should know?", "box"}})}},
        {QStringLiteral("Corporate event"),
         {section("Contact", {{"company", "Company / organization", "line"},
                              {"contact", "Event contact name and phone", "line"},
                              {"emails", "Email address", "line"},
                              {"billing", "Who receives the invoice?", "line"}}),
          section("The event",
                  {{"type", "Type of event (holiday party, awards, conference...)", "line"},
                   {"date", "Date", "short"},
                   {"times", "Start and end time", "short"},
                   {"guests", "About how many guests?", "short"},
                   {"venue", "Venue name and address", "box"},
                   {"venue_contact", "Venue contact and load-in details", "line"}}),
          section("Program",
                  {{"speeches", "Speeches, awards or presentations? (We can provide microphones)",
                    "box"},
                   {"av", "Do you need a screen, projector or wireless microphones?", "line"},
                   {"music", "Music style and volume (background, dancing later?)", "line"},
                   {"do_not_play", "Anything to avoid (explicit lyrics, certain songs)?", "box"},
                   {"karaoke", "Would you like karaoke?", "short"}}),
          section("Anything else", {{"notes", "Anything else we should know?", "box"}})}},
    };
}

constexpr double kW = 612, kH = 792, kM = 50;
constexpr Rgb kSoft{0.42, 0.42, 0.45};
constexpr Rgb kTitleInk{0.1, 0.1, 0.12};
constexpr Rgb kLabelInk{0.15, 0.15, 0.18};
constexpr Rgb kFieldBorder{0.78, 0.78, 0.8};
constexpr Rgb kFieldFill{0.975, 0.975, 0.985};
constexpr Rgb kFieldText{0, 0, 0};
const QString kHelvetica = QStringLiteral("Helvetica");
const QString kHelveticaBold = QStringLiteral("Helvetica-Bold");

QString get(const Business& biz, const char* key) { return biz.value(QString::fromLatin1(key)); }

// Lays out one document; the counters live only for the call.
class Layout {
public:
    Layout(Canvas& canvas, const Business& biz) : c_(canvas), biz_(biz) {
        accent_ = hex_rgb(QStringLiteral("#c46f0e"));
        const QString colour = get(biz, "color");
        if (!colour.isEmpty()) {
            try {
                accent_ = hex_rgb(colour);
            } catch (const Error&) {
                // A colour that is not "#rrggbb" keeps the default accent.
            }
        }
    }

    // Draws the page header and returns the y where the page's content starts.
    double header(bool first) {
        const double y0 = kH - kM;
        double tx = kM;
        const QString logo = get(biz_, "logo");
        if (!logo.isEmpty() && QFileInfo(logo).isFile()) {
            try {
                const auto [pw, ph] = c_.load_image(logo);
                if (pw > 0 && ph > 0) {
                    double h = first ? 64 : 34;
                    const double w = std::min(170.0, pw * h / ph);
                    h = w * ph / pw;
                    c_.image(kM, y0 - h, w, h);
                    tx = kM + w + 14;
                }
            } catch (const std::exception&) {
                // A logo that cannot be read or drawn is left out; the header goes on.
            }
        }
        c_.set_fill(accent_);
        c_.set_font(kHelveticaBold, first ? 18 : 12);
        c_.text(tx, first ? y0 - 22 : y0 - 14, get(biz_, "name"));
        QStringList contact;
        for (const char* key : {"phone", "email", "website"}) {
            if (!get(biz_, key).isEmpty()) contact << get(biz_, key);
        }
        c_.set_fill(kSoft);
        c_.set_font(kHelvetica, 9.5);
        c_.text(tx, first ? y0 - 38 : y0 - 26, contact.join(QStringLiteral("  \u00b7  ")));
        const double bottom = first ? y0 - 74 : y0 - 42;
        c_.set_stroke(accent_);
        c_.set_line_width(2);
        c_.line(kM, bottom, kW - kM, bottom);
        return bottom - 18;
    }

    void footer() {
        c_.set_fill(kSoft);
        c_.set_font(kHelvetica, 8.5);
        c_.text(kM, 28, get(biz_, "name"));
        c_.text_right(kW - kM, 28, QStringLiteral("Page %1").arg(pages_));
    }

    double new_page() {
        footer();
        c_.next_page();
        ++pages_;
        return header(false);
    }

    int run(const Template& t, const std::optional<QSet<QString>>& include,
            const QStringList& extra) {
        const QString title = t.name == QLatin1String("Wedding")
                                  ? QStringLiteral("Wedding planning questionnaire")
                                  : t.name + QStringLiteral(" questionnaire");
        c_.set_info(title, get(biz_, "name"));

        double y = header(true);
        c_.set_fill(kTitleInk);
        c_.set_font(kHelveticaBold, 22);
        c_.text(kM, y - 6, title);
        y -= 26;

        QString address = get(biz_, "return_to");
        if (address.isEmpty()) address = get(biz_, "email");
        QString intro = QStringLiteral(
            "Please fill this in (just click a box and type), save it, and email it back");
        if (!address.isEmpty()) intro += QStringLiteral(" to ") + address;
        intro += QStringLiteral(". Skip anything that doesn't apply.");
        c_.set_font(kHelvetica, 10.5);
        c_.set_fill(kSoft);
        for (const QString& line : _wrap(intro, 105)) {
            c_.text(kM, y, line);
            y -= 14;
        }
        y -= 8;

        std::vector<Section> sections;
        for (const Section& s : t.sections) {
            Section kept{s.title, {}};
            for (const Field& f : s.fields) {
                if (!include || include->contains(f.key)) kept.fields.push_back(f);
            }
            sections.push_back(std::move(kept));
        }
        Section more{QStringLiteral("A few more questions"), {}};
        for (int i = 0; i < extra.size(); ++i) {
            if (!extra[i].trimmed().isEmpty()) {
                more.fields.push_back(
                    {QStringLiteral("extra%1").arg(i), extra[i], QStringLiteral("box")});
            }
        }
        if (!extra.isEmpty()) sections.push_back(std::move(more));

        int number = 0;
        for (const Section& s : sections) {
            if (s.fields.empty()) continue;
            if (y < 150) y = new_page();
            c_.set_fill(accent_);
            c_.set_font(kHelveticaBold, 13);
            c_.text(kM, y, s.title);
            y -= 20;
            bool pair = false;
            for (const Field& f : s.fields) {
                const bool box = f.kind == QLatin1String("box");
                const bool is_short = f.kind == QLatin1String("short");
                const double h = box ? 60 : 20;
                const double w = is_short ? (kW - 2 * kM - 16) / 2 : kW - 2 * kM;
                double x = kM;
                if (is_short && pair) {
                    x = kM + w + 16;
                    y += 44;
                }
                if (y - h - 18 < kM) {
                    y = new_page();
                    pair = false;
                    x = kM;
                }
                c_.set_fill(kLabelInk);
                c_.set_font(kHelvetica, 10);
                c_.text(x, y, f.label.left(95));
                ++number;
                TextField tf;
                tf.name = QStringLiteral("q%1_%2").arg(number).arg(f.key);
                tf.tooltip = f.label;
                tf.x = x;
                tf.y = y - 6 - h;
                tf.width = w;
                tf.height = h;
                tf.border = kFieldBorder;
                tf.fill = kFieldFill;
                tf.text = kFieldText;
                tf.multi_line = box;
                // A length limit would cut off a multi-line answer, so boxes have none.
                tf.max_len = box ? 0 : 100;
                c_.text_field(tf);
                y -= h + 24;
                pair = is_short && !pair;
            }
            y -= 6;
        }
        footer();
        return pages_;
    }

private:
    Canvas& c_;
    const Business& biz_;
    Rgb accent_;
    int pages_ = 1;
};

}  // namespace

const std::vector<Template> TEMPLATES = make_templates();

const Template* find_template(const QString& name) {
    for (const Template& t : TEMPLATES) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

namespace {

const Template& lookup(const QString& name) {
    const Template* t = find_template(name);
    if (!t) {
        throw Error(0,
                    QStringLiteral("There is no questionnaire template named \"%1\".").arg(name));
    }
    return *t;
}

}  // namespace

QStringList _wrap(const QString& text, int n) {
    QStringList out;
    QString line;
    for (const QString& word :
         text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (line.size() + 1 + word.size() > n) {
            out << line;
            line = word;
        } else {
            line = (line + QLatin1Char(' ') + word).trimmed();
        }
    }
    if (!line.isEmpty()) out << line;
    return out;
}

Rgb hex_rgb(const QString& h) {
    QString s = h;
    while (s.startsWith(QLatin1Char('#'))) s.remove(0, 1);
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const QString pair = s.mid(i * 2, 2);
        const int v = pair.toInt(&ok, 16);
        if (!ok || pair.size() != 2 || pair.startsWith(QLatin1Char('+')) ||
            pair.startsWith(QLatin1Char('-'))) {
            throw Error(0, QStringLiteral("\"%1\" is not a colour written #rrggbb.").arg(h));
        }
        parts[i] = v / 255.0;
    }
    return {parts[0], parts[1], parts[2]};
}

int draw(Canvas& canvas, const QString& template_name, const std::optional<QSet<QString>>& include,
         const QStringList& extra, const Business& biz) {
    const Template& t = lookup(template_name);
    Layout layout(canvas, biz);
    return layout.run(t, include, extra);
}

int build_pdf(const QString& path, const QString& template_name,
              const std::optional<QSet<QString>>& include, const QStringList& extra,
              const Business& biz) {
    lookup(template_name);  // an unknown name fails before anything is written
    std::unique_ptr<pdf::Writer> writer = pdf::open(kW, kH);
    const int pages = draw(*writer, template_name, include, extra, biz);
    // The whole document is made in memory first, so nothing is on disk until it is complete;
    // the temporary file is flushed and renamed over `path`, and removed again on failure.
    fsops::write_atomic(path, writer->finish(), QStringLiteral(".part"));
    return pages;
}

}  // namespace questionnaire
