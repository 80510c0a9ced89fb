// Reads 150,000 generated file names of every shape the reader knows and keys them, on one
// core, as a re-read of all stored names and a search-index build do. Prints the time of the
// middle of five runs. Then looks for the names written the wrong way round in a library
// database of 100,000 files, once reading the rows and once answered from the kept result.

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/library/backwards.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "draw.h"

namespace {

// The bytes are read as UTF-8 whatever the system's locale is, so "Blåbær Øresund" reaches the
// reader as real letters.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Each turn draws the parts first (artist, perhaps a guest, title, number, track) and then the
// shape that joins them, so a shape may leave some parts out. `count` must not be negative: it is
// cast to size_t for the reserve.
std::vector<QString> generate(int count) {
    // Some acts come in two spellings, as "The Paper Comets" and "Paper Comets, The" or "Marlo
    // Quennel" and "Quennel, Marlo"; others hold digits, "&" or accents, which the parsing and
    // both keys have to cope with.
    const std::vector<QString> artists = {s("Copper Wrens"),
                                          s("The Paper Comets"),
                                          s("Paper Comets, The"),
                                          s("Marlo Quennel"),
                                          s("Quennel, Marlo"),
                                          s("Dax Ferrow & Ilse Quennel"),
                                          s("Ilse Quennel and Dax Ferrow"),
                                          s("Moss 77"),
                                          s("2 Bright Lamps"),
                                          s("Café Déjà Vu"),
                                          s("Blåbær Øresund"),
                                          s("Straße Zwölf"),
                                          s("Ca$h & Carry"),
                                          s("Loft Lamps"),
                                          s("Talking With Lanterns"),
                                          s("Señorita Ñandú"),
                                          s("Zoë Brontë"),
                                          s("Hey Yo!"),
                                          s("Lantern Song"),
                                          s("Tin Roof Band")};
    // Several titles carry what could pass for structure: "Summer Rain - Radio Edit" brings a dash
    // of its own, "Glass Harbour 2011 Remaster" a number.
    const std::vector<QString> titles = {s("Glass Orchard"),
                                         s("Glass Harbour"),
                                         s("Tin Roof"),
                                         s("Low Tide"),
                                         s("The Long Road"),
                                         s("Don't Stop"),
                                         s("Rock'n'Roll Night"),
                                         s("Déjà Vu"),
                                         s("Hold On (Live)"),
                                         s("Glass Harbour 2011 Remaster"),
                                         s("Summer Rain - Radio Edit"),
                                         s("Ünder the Sky"),
                                         s("Heart of Gold"),
                                         s("Night Train"),
                                         s("Fire & Ice"),
                                         s("Résumé"),
                                         s("One More Time"),
                                         s("Crazy Little Song"),
                                         s("River (Acoustic)"),
                                         s("Blue Moon Rising")};
    const std::vector<QString> featured = {s(" feat. Dax Ferrow"), s(" ft Ilse Quennel"),
                                           s(" featuring The Moths"), s(" with Ilse")};
    const std::vector<QString> codes = {s("SC"), s("ZPA"), s("SF"), s("DK"), s("PI"),
                                        s("LG"), s("QX"),  s("MM"), s("EK"), s("CB")};
    // Added straight after the title, so any space has to be part of the entry: "(DK)" has none
    // and gives "Low Tide(DK)".
    const std::vector<QString> tags = {s(" [SC]"),
                                       s(" (Party Tyme)"),
                                       s("(DK)"),
                                       s(" [ZM]"),
                                       s(" (Karaoke Version) [HD]"),
                                       s(" (Official Video) (1)"),
                                       s(" (123)"),
                                       s(" [Sunfly]"),
                                       s(" (Instrumental)"),
                                       s(" (Live)"),
                                       s(" [HQ]"),
                                       s(" (with lyrics)")};
    const std::vector<QString> tails = {s(" - karaoke"),    s(" karaoke"),  s(" copy"),
                                        s("_instrumental"), s(" - lyrics"), s(" - Acoustic")};

    Draw d;
    std::vector<QString> names;
    names.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        QString artist = d.pick(artists);
        // The guest is added to this turn's own copy of the artist; the table keeps its entry
        // unchanged for later turns.
        if (d.below(6) == 0) artist += d.pick(featured);
        const QString& title = d.pick(titles);
        const QString num = QString::number(1000 + d.below(9000));
        // Padded to two digits: 7 becomes "07" and 14 stays "14".
        const QString track = QString::number(1 + d.below(20)).rightJustified(2, u'0');
        QString name;
        switch (d.below(12)) {
            case 0:
                // With SC, 1234 and 07: "SC1234-07 - Moss 77 - Low Tide".
                name = d.pick(codes) + num + u'-' + track + QStringLiteral(" - ") + artist +
                       QStringLiteral(" - ") + title;
                break;
            case 1:
                // The same parts in lower case with spaces, "sc 1234 07 Moss 77 - Low Tide": no
                // mark divides the track from an artist that may itself hold digits.
                name = d.pick(codes).toLower() + u' ' + num + u' ' + track + u' ' + artist +
                       QStringLiteral(" - ") + title;
                break;
            case 2:
                name = d.pick(codes) + u'_' + num + u'_' + track + QStringLiteral(" - ") + artist +
                       QStringLiteral(" - ") + title;
                break;
            case 3:
                // A number without letters before it, "01234-07 - Moss 77 - Low Tide".
                name = u'0' + num + u'-' + track + QStringLiteral(" - ") + artist +
                       QStringLiteral(" - ") + title;
                break;
            case 4:
                name = artist + QStringLiteral(" - ") + title + d.pick(tags);
                break;
            case 5:
                // "07-moss_77-low_tide-x1k9": a single hyphen divides the parts, underscores stand
                // for spaces, and a fixed ending follows the title. toLower() returns a new
                // string, so replace() does not touch `artist` or the table's title.
                name = track + u'-' + artist.toLower().replace(u' ', u'_') + u'-' +
                       title.toLower().replace(u' ', u'_') + QStringLiteral("-x1k9");
                break;
            case 6:
                // The underscore is the divider here while the spaces stay: "Moss 77_Low Tide".
                name = artist + u'_' + title;
                break;
            case 7:
                name = artist + QStringLiteral("--") + title + d.pick(tails);
                break;
            case 8:
                // "moss_77_low_tide": the same mark joins words and parts, so nothing in the name
                // shows where the artist ends.
                name = artist.toLower().replace(u' ', u'_') + u'_' +
                       title.toLower().replace(u' ', u'_');
                break;
            case 9:
                // No artist at all, so the keys are made from whatever the reader gives for one.
                name = d.pick(codes) + num + QStringLiteral(" - ") + title + d.pick(tags);
                break;
            case 10:
                name = title;
                break;
            default:
                // An en dash instead of a hyphen between the parts.
                name = artist + QStringLiteral(" \u2013 ") + title;
                break;
        }
        names.push_back(name);
    }
    return names;
}

}  // namespace

int main() {
    // The names are made before any clock starts, so the figure covers reading and keying alone.
    const std::vector<QString> names = generate(150000);
    // Adds up the key lengths over all the rounds and is tested after them, so the compiler cannot
    // drop the calls as unused.
    std::size_t sink = 0;
    // One pass over all the names, in milliseconds: each is parsed once and both keys are built
    // from that result.
    auto run = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const QString& name : names) {
            const names::Parsed p = names::parse(name);
            sink += size_t(names::artist_key(p.artist).size());
            sink += size_t(names::song_key(p.artist, p.title).size());
        }
        return double(timer.nsecsElapsed()) / 1e6;
    };
    run();  // warm-up: compiles the patterns and fills the caches
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) times.push_back(run());
    // Sorted so that index 2 is the median of five: 130, 121, 150, 118, 124 become 118, 121, 124,
    // 130, 150, and 124 is printed. One slow round does not move it. A change in the number of
    // rounds must change the index too.
    std::sort(times.begin(), times.end());
    std::printf("parse_keys_150k_ms: %.1f ms\n", times[2]);
    if (sink == 0) std::printf("(no output)\n");

    // Backwards names: 5,000 artists of 20 songs each, and one file named title first.
    QTemporaryDir tmp;
    if (!tmp.isValid()) return 1;
    db::Connection& con = db::connect(tmp.filePath(QStringLiteral("library.db")));
    {
        // All the rows go in under one transaction, which spares a commit for each.
        db::Transaction tx(con);
        // ?1 is used twice, so `path` and `name` get the same text; ?2 to ?4 are the time, the
        // artist and the title.
        db::Statement& st = con.cached(QStringLiteral(
            "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title) "
            "VALUES (?1, 'D:\\', 'D:\\', ?1, '.mp3', 1, ?2, ?3, ?4)"));
        for (int i = 0; i < 100000; ++i) {
            // Rows 7, 5007, 10007 and so on to 95007 share "Artist 7", which makes its 20 songs.
            // Titles use `i` itself, so no two of these rows have the same title or path.
            const QString artist = QStringLiteral("Artist %1").arg(i % 5000);
            const QString title = QStringLiteral("Song Title %1").arg(i);
            st.bind(1, QStringLiteral("D:\\Karaoke\\%1 - %2.mp3").arg(artist, title))
                .bind(2, 1'700'000'000.0 + i)
                .bind(3, artist)
                .bind(4, title)
                .run();
        }
        // The one file to be found: its title column holds "Artist 7", the artist of 20 other
        // rows, and its artist column holds a song title.
        st.bind(1, QStringLiteral("D:\\Karaoke\\Song Title X - Artist 7.mp3"))
            .bind(2, 1'700'000'000.0)
            .bind(3, QStringLiteral("Song Title X"))
            .bind(4, QStringLiteral("Artist 7"))
            .run();
        // Committed before the timer starts, so the writing is no part of the first figure.
        tx.commit();
    }
    QElapsedTimer timer;
    timer.start();
    const QSet<QString> found = backwards::detect(con);
    const double first = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    // Nothing is written between the two calls, so the second asks about the same rows as the
    // first.
    const QSet<QString> again = backwards::detect(con);
    const double kept = double(timer.nsecsElapsed()) / 1e6;
    // A time counts only with the right answer: exactly one file, and the same set from both
    // calls. Otherwise neither backwards figure is printed and the program fails.
    if (found.size() != 1 || again != found) {
        std::fprintf(stderr, "backwards: expected one file, found %lld\n",
                     static_cast<long long>(found.size()));
        return 1;
    }
    std::printf("backwards_detect_100k_ms: %.1f ms\n", first);
    std::printf("backwards_detect_kept_100k_ms: %.2f ms\n", kept);
    return 0;
}
