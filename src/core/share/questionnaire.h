#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/error.h"

// Event questionnaires: a fillable PDF form, made from one of the built-in templates and the
// DJ's business details, that a client fills in on any PDF viewer and emails back.
namespace questionnaire {

// One question: its key (names the form field), its label (printed and used as tooltip) and its
// kind: "line" (full width, one line), "short" (half width; two in a row share a line) or "box"
// (full width, several lines).
struct Field {
    QString key;
    QString label;
    QString kind;
};

struct Section {
    QString title;
    std::vector<Field> fields;
};

struct Template {
    QString name;
    std::vector<Section> sections;
};

// The built-in templates in the order they are offered: "Wedding", "Private party / Birthday",
// "Corporate event". Fixed data; nothing changes it.
extern const std::vector<Template> TEMPLATES;

// The template named exactly `name`, or nullptr.
const Template* find_template(const QString& name);

// The build's own failures: an unknown template name, or a PDF the canvas could not make.
// File errors come as fsops::Error.
class Error : public core::Error {
public:
    using core::Error::Error;
};

// The business details: keys name, phone, email, website, logo, color ("#rrggbb"), return_to.
// A missing key and an empty text both count as absent.
using Business = QMap<QString, QString>;

struct Rgb {
    double r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// One fillable text field, as handed to the canvas.
struct TextField {
    QString name;     // "q" + running number + "_" + key
    QString tooltip;  // the whole label
    double x = 0, y = 0, width = 0, height = 0;
    Rgb border, fill, text;
    double border_width = 0.8;
    double font_size = 10;
    bool multi_line = false;
    int max_len = 0;  // 0: no limit
};

// The drawing surface the form is laid out on: a PDF writer in the program, a recorder in tests.
// Coordinates are points from the bottom-left corner; text is placed by its baseline start
// (`text_right`: by its end).
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void set_info(const QString& title, const QString& author) = 0;
    virtual void set_fill(Rgb c) = 0;
    virtual void set_stroke(Rgb c) = 0;
    virtual void set_line_width(double w) = 0;
    virtual void set_font(const QString& name, double size) = 0;
    virtual void text(double x, double y, const QString& s) = 0;
    virtual void text_right(double x, double y, const QString& s) = 0;
    virtual void line(double x1, double y1, double x2, double y2) = 0;
    // Reads a picture; returns its pixel width and height, or throws when it is no picture.
    virtual std::pair<int, int> load_image(const QString& path) = 0;
    // Draws the picture last loaded, scaled into the rectangle, with its own transparency.
    virtual void image(double x, double y, double w, double h) = 0;
    // Adds the field; its border and background are also painted on the page beneath it.
    virtual void text_field(const TextField& f) = 0;
    virtual void next_page() = 0;
};

// Lays out the questionnaire on `canvas` and returns the page count. `include` absent keeps
// every field; extra questions are never filtered. Throws questionnaire::Error for a template
// name not in TEMPLATES before drawing anything.
int draw(Canvas& canvas, const QString& template_name, const std::optional<QSet<QString>>& include,
         const QStringList& extra, const Business& biz);

// Writes the questionnaire as a fillable PDF to `path` and returns its page count (1 or more).
// The document is written to a temporary ".part" file beside `path` and renamed over it; on any
// failure `path` keeps its old content and no temporary file is left. Problems with the logo are
// ignored (the header goes on without it); every other error is thrown. Runs on any thread.
int build_pdf(const QString& path, const QString& template_name,
              const std::optional<QSet<QString>>& include, const QStringList& extra,
              const Business& biz);

// Word wrap at `n` characters; words are never broken.
QStringList _wrap(const QString& text, int n);

// "#rrggbb" (any leading "#"s, characters after the sixth ignored) as fractions 0..1; throws
// questionnaire::Error for a pair that is not hexadecimal.
Rgb hex_rgb(const QString& h);

}  // namespace questionnaire
