/*
 * Builds one cleaned, de-duplicated song list from the library index and renders it as a paginated
 * PDF or as a single web page. collect() yields the songs in artist order, and both outputs rely
 * on that order: artist_rows() opens a heading when the artist changes, and the page's script
 * takes the array order as its artist view. The title view is sorted separately, by title_rows()
 * for the PDF and by the script for the page. write_pdf() prepares a Frame, draws the cover, then
 * lets the Frame lay out the listings row by row. Both writers fill a ".part" file first, so an
 * existing output is replaced only by a complete one.
 */
#include "core/share/songbook.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>  // brings QPageLayout
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/library/db.h"
#include "core/library/kinds.h"
#include "core/library/names.h"
#include "core/share/qr.h"
#include "platform/native.h"

namespace songbook {

namespace {

// Case-folded path: '/' made '\', lower-cased (the form of the player's override keys).
QString fold_path(const QString& path) {
    // "C:/Songs/A.MP3" becomes "c:\songs\a.mp3". Override lookups and the ".cdg" partner test both
    // compare strings in this form, so both sides of each comparison must be folded the same way.
    QString out = path;
    out.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return out.toLower();
}

// The folded path without its extension (the text before the last dot of the file name).
QString stem_of(const QString& folded) {
    // Expects a folded path, since only a backslash is looked for. A dot counts as the start of an
    // extension only behind the last separator: "d:\vol.1\song" comes back whole,
    // "d:\vol.1\song.mp3" loses ".mp3".
    const qsizetype slash = folded.lastIndexOf(QLatin1Char('\\'));
    const qsizetype dot = folded.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? folded.left(dot) : folded;
}

// The second strings matter only when the first ones are equal. Two equal pairs give false both
// ways, as std::stable_sort requires of its comparison.
bool less_pair(const std::pair<QString, QString>& a, const std::pair<QString, QString>& b) {
    const int c = text::compare(a.first, b.first);
    if (c != 0) return c < 0;
    return text::compare(a.second, b.second) < 0;
}

// `songs` ordered stably by the key pair `keys_of` makes once per song.
template <typename KeysOf>
std::vector<std::size_t> sorted_order(const Songs& songs, KeysOf keys_of) {
    // The keys are made up front, as sort_key() builds new strings and a sort compares the same
    // song many times. Positions are sorted instead of songs, so keys[i] keeps belonging to
    // songs[i] throughout.
    std::vector<std::pair<QString, QString>> keys;
    keys.reserve(songs.size());
    for (const Song& s : songs) keys.push_back(keys_of(s));
    std::vector<std::size_t> order(songs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Songs with equal key pairs stay in their input order, which keeps the result repeatable for
    // the same list.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return less_pair(keys[a], keys[b]); });
    return order;
}

}  // namespace

Songs collect(db::Connection& con, const QHash<QString, QString>& overrides, bool karaoke_only) {
    // Gathered before the main query, because an ".mp3" row may be read ahead of its ".cdg"
    // partner.
    std::unordered_set<QString, text::Hash> cdg_stems;
    {
        // The inner block ends this statement before the next one is prepared on the same
        // connection.
        db::Statement st =
            con.prepare(QStringLiteral("SELECT path FROM files WHERE lower(ext)='.cdg'"));
        while (st.step()) cdg_stems.insert(stem_of(fold_path(st.text(0))));
    }
    Songs songs;
    std::unordered_set<QString, text::Hash> keys;
    db::Statement st =
        con.prepare(QStringLiteral("SELECT path, artist, title, brand, discid, ext FROM files "
                                   "WHERE status != 'broken' AND lower(ext) != '.cdg'"));
    while (st.step()) {
        const QString path = st.text(0);
        const QString artist = st.text(1).trimmed();
        const QString title = st.text(2).trimmed();
        // The title is already trimmed, so one made of white space alone is left out too.
        if (title.isEmpty()) continue;
        if (karaoke_only) {
            QString ext = st.text(5);
            // The row passed the query with an empty extension column; the extension is then taken
            // from the path, so the tests below still have one to look at.
            if (ext.isEmpty()) ext = paths::extension(path);
            ext = ext.toLower();
            const QString folded = fold_path(path);
            // An empty word means that the path has no override, since QHash::value() gives an
            // empty string for a missing key.
            const QString word = overrides.value(folded);
            bool karaoke;
            // An override beats the guesses below in both directions: "karaoke" lets in a file
            // without any sign of karaoke, and any other word keeps out one that has them.
            if (!word.isEmpty()) {
                karaoke = word == QLatin1String("karaoke");
            } else {
                // One sign is enough, and the tests stop at the first hit, so the pattern match
                // runs only when extension, brand and disc id say nothing. It is given the whole
                // path, folders included. The last test pairs "d:\k\song.mp3" with "d:\k\song.cdg"
                // because both have the stem "d:\k\song".
                karaoke = kinds::KARAOKE_EXTS.contains(ext) || !st.text(3).isEmpty() ||
                          !st.text(4).isEmpty() ||
                          kinds::KARAOKE_WORDS.match(path.toLower()).hasMatch() ||
                          (ext == QLatin1String(".mp3") && cdg_stems.count(stem_of(folded)));
            }
            if (!karaoke) continue;
        }
        const QString cleaned = clean_title(title);
        // The first row read for a key supplies the spelling shown in the book; later ones are
        // dropped. The key uses the cleaned title, so "Hello (Karaoke)" and "Hello" by one artist
        // become one song. This stands after the karaoke test so that a rejected file can't take
        // the key from an accepted one.
        if (!keys.insert(names::song_key(artist, cleaned)).second) continue;
        songs.emplace_back(artist, cleaned);
    }
    const std::vector<std::size_t> order = sorted_order(
        songs, [](const Song& s) { return std::pair(sort_key(s.first), sort_key(s.second)); });
    Songs sorted;
    sorted.reserve(songs.size());
    // Moving out of `songs` works because `order` holds each position exactly once.
    for (std::size_t i : order) sorted.push_back(std::move(songs[i]));
    return sorted;
}

QString clean_title(const QString& title) {
    // A bracket goes only if its text begins with one of these words: "Hey Jude (Karaoke Version)
    // [Live]" becomes "Hey Jude [Live]", while "(Live Karaoke)" stays. White space around the tag
    // is matched as well and replaced by one space, so the words on either side don't run
    // together.
    static const QRegularExpression tags(
        QStringLiteral("\\s*[\\[(](?:karaoke|kv|karaoke version|instrumental|with lyrics|lyrics|"
                       "mp3\\+g|cdg)[^\\])]*[\\])]\\s*"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // White space is required before the dash, so "Pop-Karaoke" is kept. It is applied after the
    // tags: "Song - Karaoke (KV)" first becomes "Song - Karaoke " and only then ends in something
    // this pattern can match.
    static const QRegularExpression trailing(
        QStringLiteral("\\s+-\\s*karaoke\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression runs(QStringLiteral("\\s{2,}"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QString t = title;
    t.replace(tags, QStringLiteral(" "));
    t.replace(trailing, QString());
    QString out = t;
    out.replace(runs, QStringLiteral(" "));
    out = out.trimmed();
    return out.isEmpty() ? t : out;
}

QString sort_key(const QString& s) {
    QString t = s.trimmed().toLower();
    // The space is part of the test, so "Theory" keeps its first letters. The cut is made once:
    // "The The" gives "the".
    if (t.startsWith(QLatin1String("the "))) t.remove(0, 4);
    // Digit runs (any script's decimal digits) zero-filled to six.
    QString out;
    out.reserve(t.size() + 8);
    qsizetype i = 0;
    while (i < t.size()) {
        if (!t[i].isDigit()) {
            out += t[i++];
            continue;
        }
        qsizetype j = i;
        while (j < t.size() && t[j].isDigit()) ++j;
        // Without the zeros "10" would sort before "9", as keys are compared character by
        // character; padded, "000009" stands before "000010". Runs of six or more digits pass
        // through unchanged, so no digit is lost.
        for (qsizetype pad = j - i; pad < 6; ++pad) out += QLatin1Char('0');
        out += QStringView(t).mid(i, j - i);
        i = j;
    }
    return out;
}

QString letter(const QString& s) {
    // Taken from the sort key so that the letter headings follow the sorting: "The Beatles" stands
    // under "B". A leading number starts with a digit in the key and so gives "#".
    const QString key = sort_key(s);
    if (key.isEmpty()) return QStringLiteral("#");
    // A character outside the basic plane takes two UTF-16 units, which must be joined before it
    // can be tested and upper-cased as one letter.
    const char32_t first = key.at(0).isHighSurrogate() && key.size() > 1
                               ? QChar::surrogateToUcs4(key.at(0), key.at(1))
                               : key.at(0).unicode();
    // Upper-casing can yield more than one character ("ß" gives "SS"), hence the loop over the
    // whole result instead of a test of its first character.
    const QString up = QString::fromUcs4(&first, 1).toUpper();
    for (const char32_t c : up.toUcs4()) {
        if (!QChar::isLetter(c)) return QStringLiteral("#");
    }
    return up;
}

std::vector<Row> artist_rows(const Songs& songs) {
    std::vector<Row> rows;
    rows.reserve(songs.size() + songs.size() / 4 + 32);
    // Unset at first, so the first song differs from both and opens a letter and an artist
    // heading.
    std::optional<QString> cur_letter, cur_artist;
    // Headings are written only on a change from the song before, so `songs` must come in with
    // each artist's songs together, as collect() leaves them; in an unsorted list the same heading
    // would appear repeatedly.
    for (const auto& [a, title] : songs) {
        const QString artist = a.isEmpty() ? QStringLiteral("Unknown artist") : a;
        const QString l = letter(artist);
        if (l != cur_letter) {
            rows.push_back({QStringLiteral("letter"), l, std::nullopt});
            cur_letter = l;
        }
        if (artist != cur_artist) {
            rows.push_back({QStringLiteral("head"), artist, std::nullopt});
            cur_artist = artist;
        }
        rows.push_back({QStringLiteral("item"), title, std::nullopt});
    }
    return rows;
}

std::vector<Row> title_rows(const Songs& songs) {
    // Title first, artist as the tie-breaker, so versions of one title by several artists stand in
    // artist order. Only positions are sorted; the caller's list stays in artist order.
    const std::vector<std::size_t> order = sorted_order(
        songs, [](const Song& s) { return std::pair(sort_key(s.second), sort_key(s.first)); });
    std::vector<Row> rows;
    rows.reserve(songs.size() + 64);
    std::optional<QString> cur_letter;
    for (std::size_t i : order) {
        const QString l = letter(songs[i].second);
        if (l != cur_letter) {
            rows.push_back({QStringLiteral("letter"), l, std::nullopt});
            cur_letter = l;
        }
        // The artist is set even when it is empty: Frame::section() takes a present `sub` as the
        // mark of a by-title row, which gets no indent and no "(continued)" line.
        rows.push_back({QStringLiteral("item"), songs[i].second, songs[i].first});
    }
    return rows;
}

QString grouped(std::int64_t n) {
    QString digits = QString::number(n < 0 ? -n : n);
    // Works from the right so that the positions still to come don't shift: "1234567" becomes
    // "1234,567", then "1,234,567". Stopping at 0 keeps a comma from leading "123". The sign is
    // added afterwards and so isn't counted as a digit.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

namespace {

QString month_year() {
    // English on any system, to match the fixed English texts of the cover and the page.
    return QLocale(QLocale::English).toString(QDate::currentDate(), QStringLiteral("MMMM yyyy"));
}

QFont font(double size, bool bold = false) {
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(size);
    f.setBold(bold);
    return f;
}

// Everything one book draws with; made once per book.
struct Frame {
    // Writer, painter and both callbacks are held by reference and must outlive the Frame. The
    // constructor leaves sizes, fonts and metrics unset; write_pdf() has to fill them before it
    // calls section().
    Frame(QPdfWriter& writer, QPainter& painter, const QString& book_title,
          const core::Progress& on_progress, const core::ShouldStop& stop_test)
        : w(writer), p(painter), title(book_title), progress(on_progress), should_stop(stop_test) {}
    QPdfWriter& w;
    QPainter& p;
    QString title;
    // Lengths and positions in this struct are in device pixels of the writer; pt() converts from
    // points.
    double W = 0, H = 0, dpi = 300;
    QColor accent{QStringLiteral("#c46f0e")}, ink{QStringLiteral("#111111")},
        soft{QStringLiteral("#777777")};
    // Starts at 1 for the cover, which the painter opens by itself without new_page(). The first
    // listing page is therefore numbered 2.
    int pages = 1;
    double gap = 0, colw = 0;
    QFont body, bold_f, head_f;
    // `fm` measures `body` and `fmb` measures `bold_f`; text must be measured with the metrics of
    // the font it is drawn in, or it is cut at the wrong width. They are pointers because
    // QFontMetricsF has no default constructor and the fonts are chosen later.
    std::unique_ptr<QFontMetricsF> fm, fmb;
    double line = 0, top = 0, bottom = 0;
    // `done` counts song lines over both listings and isn't reset between them, which matches how
    // `total_lines` is worked out.
    std::int64_t total_lines = 1, done = 0;
    const core::Progress& progress;
    const core::ShouldStop& should_stop;

    // There are 72 points to the inch, so at 300 dpi 18 points are 75 pixels.
    double pt(double n) const { return n * dpi / 72.0; }

    // Leaves the painter with the pen and font of the page header, so whatever is drawn next must
    // set its own. The header and its rule take the upper 20 points, above `top`.
    void new_page(const QString& section) {
        w.newPage();
        ++pages;
        p.setPen(accent);
        p.setFont(font(10, true));
        p.drawText(QRectF(0, 0, W, pt(16)), Qt::AlignLeft, title);
        p.setPen(soft);
        p.setFont(font(9));
        p.drawText(QRectF(0, 0, W, pt(16)), Qt::AlignRight,
                   section + QStringLiteral("  \u00b7  page ") + QString::number(pages));
        p.setPen(QPen(QColor(QStringLiteral("#dddddd")), pt(0.6)));
        p.drawLine(QPointF(0, pt(20)), QPointF(W, pt(20)));
    }

    // An unset callback means that the book can't be stopped.
    bool stop() const { return should_stop && should_stop(); }

    // One listing in two columns, on pages of its own.
    void section(const QString& name, const std::vector<Row>& rows) {
        // Runs before the rows are looked at, so an empty listing still gets a page with its
        // heading.
        new_page(name);
        int col = 0;
        double y = top;
        p.setPen(ink);
        p.setFont(head_f);
        p.drawText(QRectF(0, y, W, pt(20)), Qt::AlignLeft, name);
        // Only the left column of this first page starts lower; the right one begins at `top`,
        // beside the heading.
        y += pt(26);
        std::optional<QString> artist;
        for (const Row& row : rows) {
            // Returns with the listing unfinished. write_pdf() asks stop() again afterwards to
            // discard the book, so a callback that has answered true must go on doing so.
            if (stop()) return;
            const bool is_letter = row.kind == QLatin1String("letter");
            // Must equal what the row adds to `y` below: a letter takes 0.4 of a line as space
            // above and 1.8 for itself and its rule, 2.2 in all; other rows take one line.
            const double need = (is_letter ? 2.2 : 1.0) * line;
            if (y + need > bottom) {
                // A full left column continues in the right one; a full right column opens a new
                // page.
                if (col == 0) {
                    col = 1;
                } else {
                    new_page(name);
                    col = 0;
                }
                y = top;
                // Only a song line of the artist listing can be cut off from its artist by a
                // break. Letter and artist rows open a group of their own, and by-title rows carry
                // their artist with them.
                if (row.kind == QLatin1String("item") && !row.sub && artist && !artist->isEmpty()) {
                    p.setPen(soft);
                    p.setFont(bold_f);
                    p.drawText(QRectF(col * (colw + gap), y, colw, line), Qt::AlignLeft,
                               fmb->elidedText(*artist + QStringLiteral(" (continued)"),
                                               Qt::ElideRight, colw));
                    y += line;
                }
            }
            if (row.kind == QLatin1String("head")) artist = row.text;
            // Worked out after the break test, which may have changed the column.
            const double x = col * (colw + gap);
            if (is_letter) {
                y += 0.4 * line;
                p.setPen(accent);
                p.setFont(font(12, true));
                p.drawText(QRectF(x, y, colw, 1.4 * line), Qt::AlignLeft, row.text);
                p.setPen(QPen(QColor(QStringLiteral("#e8c9a0")), pt(0.6)));
                const int ry = int(y + 1.45 * line);
                p.drawLine(int(x), ry, int(x + colw), ry);
                y += 1.8 * line;
                continue;
            }
            if (row.kind == QLatin1String("head")) {
                p.setPen(ink);
                p.setFont(bold_f);
                p.drawText(QRectF(x, y, colw, line), Qt::AlignLeft,
                           fmb->elidedText(row.text, Qt::ElideRight, colw));
                y += line;
                continue;
            }
            p.setFont(body);
            // Songs are indented under their artist's heading; by-title rows have no such heading
            // and use the full width.
            const double ind = row.sub ? 0 : pt(10);
            const double avail = colw - ind;
            if (row.sub && !row.sub->isEmpty()) {
                // The gap before the artist is room left between the two texts, not spaces in
                // the artist's text: text read from right to left puts its leading spaces at
                // its right end, and the artist would run into the title.
                const double tw = fm->horizontalAdvance(row.text);
                const double space = fm->horizontalAdvance(QStringLiteral("  "));
                // The title counts for at most 62% of the width here, so a long one can't push the
                // artist out. With 1000 pixels, a gap of 10 and a title 900 wide, the artist may
                // take 1000 - 620 - 10 = 370. The lower limit of 0 keeps the width from turning
                // negative.
                const QString sub_t =
                    fm->elidedText(*row.sub, Qt::ElideRight,
                                   std::max(0.0, avail - std::min(tw, 0.62 * avail) - space));
                // Uses the width the artist really took, so a short one gives its unused share
                // back: if it needed 200 of those 370 pixels, the title gets 790 instead of 620.
                const QString t_el = fm->elidedText(row.text, Qt::ElideRight,
                                                    avail - space - fm->horizontalAdvance(sub_t));
                p.setPen(ink);
                p.drawText(QRectF(x, y, avail, line), Qt::AlignLeft, t_el);
                // Measured on the shortened title, so the artist follows directly behind what is
                // really drawn.
                const double sub_x = x + fm->horizontalAdvance(t_el) + space;
                p.setPen(soft);
                p.drawText(QRectF(sub_x, y, avail, line), Qt::AlignLeft, sub_t);
            } else {
                p.setPen(ink);
                p.drawText(QRectF(x + ind, y, avail, line), Qt::AlignLeft,
                           fm->elidedText(row.text, Qt::ElideRight, avail));
            }
            ++done;
            if (progress && done % 500 == 0) {
                // The label is cut to 40 code points, not UTF-16 units, so that the cut can't
                // split a character made of two units.
                const QList<uint> cps = row.text.toUcs4();
                const QList<uint> head = cps.mid(0, 40);
                progress(done, total_lines,
                         name + QStringLiteral(": ") +
                             QString::fromUcs4(reinterpret_cast<const char32_t*>(head.data()),
                                               head.size()));
            }
            y += line;
        }
    }
};

}  // namespace

int write_pdf(const QString& path, const Songs& songs, const QString& title,
              const QString& subtitle, const QString& link, bool by_artist, bool by_title,
              const core::Progress& progress, const core::ShouldStop& should_stop) {
    // A link no code can hold fails here, before any file exists.
    if (!link.isEmpty()) qr::encode(link);
    // Stands beside the target, so that finishing the book is a move within one folder.
    const QString part = path + QStringLiteral(".part");
    int pages = 0;
    try {
        // Declared before the painter and so destroyed after it, also when an exception leaves the
        // block; a painter must not outlive the device it draws on.
        QPdfWriter w(part);
        // Page layout and resolution are set before begin(), which opens the cover page with them.
        w.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                    QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter));
        w.setResolution(300);
        w.setTitle(title);
        w.setCreator(QStringLiteral("Velmora Library"));
        QPainter p;
        if (!p.begin(&w)) {
            // Names the path the caller asked for, not the ".part" file.
            throw fsops::Error(0, QStringLiteral("Could not write the songbook to %1.")
                                      .arg(QDir::toNativeSeparators(path)));
        }
        Frame f{w, p, title, progress, should_stop};
        // The painter's origin is the corner of the printable area, not of the sheet, so the
        // rectangle is shifted to start at 0,0. Letter at 300 dpi with 12 mm margins leaves
        // roughly 2270 by 3020 pixels.
        const QRectF rect =
            QRectF(w.pageLayout().paintRectPixels(w.resolution()))
                .translated(-w.pageLayout().paintRectPixels(w.resolution()).topLeft());
        f.W = rect.width();
        f.H = rect.height();
        f.dpi = w.resolution();

        // Cover.
        const double H = f.H, W = f.W;
        p.setPen(f.accent);
        p.setFont(font(34, true));
        p.drawText(QRectF(0, 0.18 * H, W, f.pt(60)), Qt::AlignHCenter, title);
        p.setPen(f.ink);
        // The lines below have fixed offsets from the title, so without a subtitle its place stays
        // blank and nothing moves up.
        if (!subtitle.isEmpty()) {
            p.setFont(font(16));
            p.drawText(QRectF(0, 0.18 * H + f.pt(62), W, f.pt(30)), Qt::AlignHCenter, subtitle);
        }
        p.setPen(f.soft);
        p.setFont(font(12));
        p.drawText(QRectF(0, 0.18 * H + f.pt(100), W, f.pt(24)), Qt::AlignHCenter,
                   grouped(std::int64_t(songs.size())) + QStringLiteral(" songs  \u00b7  ") +
                       month_year());
        if (!link.isEmpty()) {
            // The code is 160 points wide and starts 80 points left of the middle. The two texts
            // under it are offset from its top edge, so 168 means 8 points below the code.
            qr::paint(p, link, QRectF(W / 2 - f.pt(80), 0.45 * H, f.pt(160), f.pt(160)));
            p.setPen(f.ink);
            p.setFont(font(11));
            p.drawText(QRectF(0, 0.45 * H + f.pt(168), W, f.pt(20)), Qt::AlignHCenter,
                       QStringLiteral("Scan to search the songbook on your phone"));
            p.setPen(f.soft);
            p.setFont(font(9));
            p.drawText(QRectF(0, 0.45 * H + f.pt(186), W, f.pt(18)), Qt::AlignHCenter, link);
        }
        p.setPen(f.soft);
        p.setFont(font(9));
        p.drawText(QRectF(0, H - f.pt(20), W, f.pt(16)), Qt::AlignHCenter,
                   QStringLiteral("Made with Velmora Library"));

        // Listing frame.
        f.gap = f.pt(18);
        f.colw = (W - f.gap) / 2;
        f.body = font(9);
        f.bold_f = font(9.5, true);
        f.head_f = font(13, true);
        // Measuring against the writer gives widths in its own pixels; metrics for the screen
        // would not fit `colw`. `line` below depends on these metrics, and section() needs all the
        // values set here.
        f.fm = std::make_unique<QFontMetricsF>(f.body, &w);
        f.fmb = std::make_unique<QFontMetricsF>(f.bold_f, &w);
        f.line = f.fm->height() * 1.12;
        f.top = f.pt(30);
        f.bottom = H - f.pt(18);
        // One line per song and listing: 2000 songs in both listings make 4000. At least 1, so
        // that a progress callback may divide by it.
        f.total_lines = std::max<std::int64_t>(
            1, std::int64_t(songs.size()) * (int(by_artist) + int(by_title)));
        if (by_artist) f.section(QStringLiteral("Songs by artist"), artist_rows(songs));
        if (by_title && !f.stop()) f.section(QStringLiteral("Songs by title"), title_rows(songs));
        // Finishes the PDF, which must happen before the file is moved into place.
        p.end();
        // Also catches a stop that came after the last row. The throw passes through the handler
        // below, so the ".part" file goes and `path` is left as it was.
        if (f.stop()) throw Stopped();
        pages = f.pages;
        fsops::put_in_place(part, path);
    } catch (...) {
        // Writer and painter are already destroyed when the handler runs, so they no longer hold
        // the file being removed.
        fsops::remove_file(part);
        throw;
    }
    return pages;
}

namespace {

// The page: one self-contained file, no network. Placeholders: __TITLE__, __SUB__, __COUNT__,
// __DATE__, __DATA__.
const char* const kHtml = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>__TITLE__</title>
<style>
:root{--bg:#121318;--card:#1c1e25;--ink:#eeeef2;--soft:#9a9ba6;--accent:#f2a33a}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:16px/1.4 system-ui,-apple-system,Segoe UI,Arial,sans-serif}
header{position:sticky;top:0;background:var(--bg);padding:14px 14px 8px;z-index:2;border-bottom:1px solid #2a2c35}
h1{margin:0;font-size:22px;color:var(--accent)}
.sub{color:var(--soft);font-size:14px;margin:2px 0 10px}
#q{width:100%;padding:12px 14px;font-size:17px;border-radius:12px;border:1px solid #3a3d48;background:#0c0d11;color:var(--ink)}
.tabs{display:flex;gap:8px;margin-top:10px}
.tabs button{flex:1;padding:9px;border-radius:10px;border:1px solid #3a3d48;background:var(--card);color:var(--ink);font-size:15px}
.tabs button.on{background:var(--accent);color:#15130c;border-color:var(--accent);font-weight:700}
#count{color:var(--soft);font-size:13px;margin-top:8px}
main{padding:6px 14px 60px}
.a{font-weight:700;margin-top:14px;color:var(--ink)}
.t{padding:6px 0 6px 12px;border-bottom:1px solid #20222a}
.r{padding:8px 0;border-bottom:1px solid #20222a}
.r small{color:var(--soft);display:block}
.L{color:var(--accent);font-weight:800;font-size:20px;margin-top:18px}
#jump{position:fixed;right:2px;top:200px;bottom:20px;display:flex;flex-direction:column;justify-content:space-between;font-size:11px}
#jump a{color:var(--soft);text-decoration:none;padding:0 4px}
.more{color:var(--soft);text-align:center;padding:16px}
footer{color:var(--soft);font-size:12px;text-align:center;padding:20px}
</style>
</head>
<body>
<header>
<h1>__TITLE__</h1>
<div class="sub">__SUB__</div>
<input id="q" type="search" autocomplete="off" placeholder="Search __COUNT__ songs by artist or title">
<div class="tabs"><button id="ba" class="on">By artist</button><button id="bt">By title</button></div>
<div id="count"></div>
</header>
<main id="list"></main>
<nav id="jump"></nav>
<footer>__COUNT__ songs · __DATE__ · made with Velmora Library</footer>
<script>
var S=__DATA__;
var mode="artist",limit=400;
function esc(s){return s.replace(/&/g,"&amp;").replace(/</g,"&lt;").replace(/>/g,"&gt;").replace(/"/g,"&quot;");}
function norm(s){return s.toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g,"").replace(/[^a-z0-9 ]/g," ").replace(/\s+/g," ").trim();}
function lkey(s){s=s.toLowerCase();return s.indexOf("the ")===0?s.slice(4):s;}
function letterOf(s){var c=lkey(s).charAt(0).toUpperCase();return c>="A"&&c<="Z"&&c.length===1?c:"#";}
var hay=S.map(function(x){return norm(x[0]+" "+x[1]);});
var coll=new Intl.Collator(undefined,{numeric:true});
var byTitle=S.map(function(x,i){return i;});
var tkeys=S.map(function(x){return lkey(x[1]);});
byTitle.sort(function(a,b){return coll.compare(tkeys[a],tkeys[b])||a-b;});
var byArtist=S.map(function(x,i){return i;});
var q=document.getElementById("q"),list=document.getElementById("list"),cnt=document.getElementById("count");
function order(){return mode==="artist"?byArtist:byTitle;}
function letterAt(i){return mode==="artist"?(S[i][0]?letterOf(S[i][0]):"#"):letterOf(S[i][1]);}
function draw(){
var words=norm(q.value).split(" ").filter(function(w){return w;});
var all=order(),kept=all;
if(words.length){kept=all.filter(function(i){var h=hay[i];return words.every(function(w){return h.indexOf(w)>=0;});});}
cnt.textContent=words.length?kept.length.toLocaleString()+" found":"";
var out=[],last=null,lastArtist=null,n=Math.min(limit,kept.length);
for(var k=0;k<n;k++){var i=kept[k],a=S[i][0],t=S[i][1];
if(!words.length){var L=letterAt(i);if(L!==last){out.push('<div class="L" id="L'+L+'">'+L+"</div>");last=L;}}
if(mode==="artist"){if(a!==lastArtist){out.push('<div class="a">'+esc(a||"Unknown artist")+"</div>");lastArtist=a;}out.push('<div class="t">'+esc(t)+"</div>");}
else{out.push('<div class="r">'+esc(t)+"<small>"+esc(a)+"</small></div>");}}
if(kept.length>limit){out.push('<div class="more">Showing '+n.toLocaleString()+" of "+kept.length.toLocaleString()+". Scroll for more, or type to narrow it down.</div>");}
list.innerHTML=out.join("");}
function tab(m){mode=m;limit=400;document.getElementById("ba").className=m==="artist"?"on":"";document.getElementById("bt").className=m==="title"?"on":"";draw();window.scrollTo(0,0);}
document.getElementById("ba").onclick=function(){tab("artist");};
document.getElementById("bt").onclick=function(){tab("title");};
q.oninput=function(){limit=400;draw();};
window.addEventListener("scroll",function(){if(window.innerHeight+window.scrollY>document.body.offsetHeight-800&&limit<S.length){limit+=600;draw();}});
var jump=document.getElementById("jump"),letters="#ABCDEFGHIJKLMNOPQRSTUVWXYZ",jh=[];
for(var j=0;j<letters.length;j++){jh.push('<a href="#" data-l="'+letters[j]+'">'+letters[j]+"</a>");}
jump.innerHTML=jh.join("");
jump.onclick=function(e){var el=e.target;if(!el||!el.getAttribute||!el.getAttribute("data-l"))return;e.preventDefault();q.value="";
var L=el.getAttribute("data-l"),all=order(),k=-1;for(var x=0;x<all.length;x++){if(letterAt(all[x])===L){k=x;break;}}
if(k<0)return;limit=Math.max(400,k+400);draw();var d=document.getElementById("L"+L);if(d)d.scrollIntoView();};
draw();
</script>
</body>
</html>
)PAGE";

// Used for the title and subtitle, which land in markup; song texts go through song_data()
// instead, as they land in a script. Working character by character means the "&" of an inserted
// entity isn't escaped again.
QString html_escape(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            case '"':
                out += QLatin1String("&quot;");
                break;
            case '\'':
                out += QLatin1String("&#x27;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

QByteArray song_data(const Songs& songs) {
    // Made an array from the start so that an empty list gives "[]"; a null value would break the
    // page's script, which calls map() on the data.
    nlohmann::json data = nlohmann::json::array();
    for (const auto& [artist, title] : songs) {
        // The script reads x[0] as artist and x[1] as title, and takes the order of the pairs as
        // its artist view, so both must stay as they are here.
        data.push_back({artist.toStdString(), title.toStdString()});
    }
    // Compact output with non-ASCII text left as UTF-8. The `replace` handler puts U+FFFD in place
    // of invalid bytes, where the default one would throw.
    const std::string raw = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // These characters only stand inside strings here, so a \u escape keeps the value.
    QByteArray out;
    out.reserve(qsizetype(raw.size() + raw.size() / 16));
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
                   (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029, which older
            // JavaScript engines take as line ends inside a string. Other characters that begin
            // with E2, such as a dash, are copied byte by byte. The two bytes already dealt with
            // are skipped.
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray html_page(const Songs& songs, const QString& title, const QString& subtitle,
                     const QString& date) {
    const QByteArray tpl(kHtml);
    const std::pair<QByteArray, QByteArray> fills[] = {
        {"__TITLE__", html_escape(title).toUtf8()},
        {"__SUB__", html_escape(subtitle).toUtf8()},
        {"__COUNT__", grouped(std::int64_t(songs.size())).toUtf8()},
        {"__DATE__", date.toUtf8()},
        {"__DATA__", song_data(songs)},
    };
    // One pass over the template: a filled-in text is never searched again.
    QByteArray out;
    // Index 4 is the song data, the one value that grows with the library; it has to keep its
    // place in the table for this estimate to hold.
    out.reserve(tpl.size() + fills[4].second.size() + 256);
    qsizetype i = 0;
    while (i < tpl.size()) {
        const qsizetype at = tpl.indexOf("__", i);
        // No further "__": the rest of the template, from `i` on, is added after the loop.
        if (at < 0) break;
        bool hit = false;
        for (const auto& [name, value] : fills) {
            if (QByteArrayView(tpl).sliced(at).startsWith(name)) {
                // The text between the last stop and the placeholder goes out first, then the
                // value; the search resumes behind the name in the template, not in the output.
                out += QByteArrayView(tpl).sliced(i, at - i);
                out += value;
                i = at + name.size();
                hit = true;
                break;
            }
        }
        if (!hit) {
            // Two underscores that open none of the names are ordinary text. They are copied along
            // with what precedes them, and stepping past them keeps the loop from finding the same
            // spot again.
            out += QByteArrayView(tpl).sliced(i, at + 2 - i);
            i = at + 2;
        }
    }
    out += QByteArrayView(tpl).sliced(i);
    // Done last, on the whole page. Line breaks inside song texts aren't affected, as the JSON has
    // them as escapes.
    return platform::native_line_ends(out);
}

void write_html(const QString& path, const Songs& songs, const QString& title,
                const QString& subtitle) {
    // The page is built in memory before write_atomic() is called, so an error while building it
    // touches no file.
    fsops::write_atomic(path, html_page(songs, title, subtitle, month_year()),
                        QStringLiteral(".part"));
}

}  // namespace songbook
