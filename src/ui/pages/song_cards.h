#pragma once

#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "features/trends.h"

class QLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace worker {
class Job;
}

// The pieces the song cards of the Trends and Wishlist pages share: the cover tile and the job
// that fetches covers, pills, chips, the card list, and the actions both pages offer. UI thread
// only.
namespace pages {

inline constexpr int COVER = 72;

// The 72-pixel cover tile at the start of every card: a coloured placeholder with a note until a
// picture arrives, then the middle of the picture. A tile with a link opens it when clicked.
class Cover : public QLabel {
    Q_OBJECT
public:
    explicit Cover(int n, QWidget* parent = nullptr);
    // Shows a fetched result: the picture file (none or unloadable keeps the placeholder) and
    // the song's link ("" keeps cursor and tooltip as they are).
    void set_cover(const QString& path, const QString& url);
    int n() const { return n_; }
    const QString& url() const { return url_; }
    const QPixmap& pix() const { return pix_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int n_;
    QString url_;
    QPixmap pix_;
};

// A pill label in design colours passed through the theme; the text colour is moved towards
// readable where a look puts it too close to its background.
QLabel* badge(const QString& text, const QString& bg, const QString& fg);
// The title (bold) over the artist (grey) of a card, both plain text: names come from charts,
// requests and files, and are never read as markup. With `wrap` a long name takes more lines
// (a few dozen cards); without, it is cut at the card's edge (hundreds of cards, where lines that
// wrap would make each layout pass measure every card's text again).
QLayout* song_names(const QString& title, const QString& artist, bool wrap);
// A source chip of a card, plain text in its own colours; `wrap` as for the names.
QLabel* chip(const QString& text, const QString& bg, const QString& fg, bool wrap);
// `s` made safe inside rich text: "&", "<" and ">" become entities, nothing else changes.
QString esc(const QString& s);
// The maker's "Artist - Title" name for a song: spaces and hyphens trimmed from both ends, so a
// song without an artist gives its title alone.
QString maker_name(const QString& artist, const QString& title);
// Opens the Make-karaoke tool and, when its page holds no song file yet (its line edits named
// "song" and "name"), fills the name. Nothing more when the tool has no page.
void open_maker(app::Shell& shell, const QString& artist, const QString& title);
// Plays `path` in the Player page: shows that page and hands the file to its play hook. Nothing
// for an empty path or without a Player page.
void play_in_player(app::Shell& shell, const QString& path);

// Points the chart and the music search at the hosts of the settings' "trends" map
// ("chart_host", "search_host", each an https origin) where they are set; a host not set keeps
// the one in force.
void use_hosts(const config::Json& settings);

// How a card's cover is found (a test seam; the default is trends::cover_for). Called on job
// threads; install before any page fetches.
using CoverLookup = std::function<std::pair<QString, QString>(const trends::CoverRow&)>;
void set_cover_lookup(CoverLookup lookup);

// Starts the background job that finds each item's cover, one after the other in list order,
// and hands the results in small batches to the tiles of `tiles` (tile i for item i), on the UI
// thread with `context` as receiver. A tile gone meanwhile is skipped. Returns the started job.
worker::Job* fetch_covers(services::Services& services, QObject* context,
                          std::vector<trends::CoverRow> items, QList<QPointer<Cover>> tiles);

// Cards are built a few per turn of the event loop, so a long list never holds it up: each turn
// builds as many as the pace of the turn before says fit CARD_TURN_MS (building them, then
// showing and laying out their holder), FIRST_TURN_CARDS on a list's first turn, never more than
// ROWS_PER_TURN.
inline constexpr int ROWS_PER_TURN = 100;
inline constexpr int FIRST_TURN_CARDS = 1;
inline constexpr double CARD_TURN_MS = 2.0;
// The cards of the next turn after one that built `built` cards in `ms` milliseconds: at least
// one, at most twice `built` and ROWS_PER_TURN; FIRST_TURN_CARDS when `built` is 0.
int cards_next_turn(int built, double ms);
// A hidden holder for the cards of one turn, to be put into a page's list once filled: its cards
// then show together, laid out once, instead of each new card laying out the whole list again.
QWidget* card_batch();
// One turn of building a page's list of `total` cards into `list`: cards `built` on are made
// with `make(i)` (card i of the list), in one holder, as many as `turn_cards` says, which is then
// set for the next turn from this one's pace. While cards remain, `next_turn` is queued on the
// event loop with `page` as context; once all are in, the page's cover job `covers` is stopped and
// the one `start_covers` starts takes its place, so a list never has two cover jobs filling it.
void build_card_turn(QObject* page, QVBoxLayout* list, int total, int& built, int& turn_cards,
                     const std::function<QWidget*(int i)>& make, std::function<void()> next_turn,
                     QPointer<worker::Job>& covers,
                     const std::function<worker::Job*()>& start_covers);
// Puts a filled holder at the end of a page's list (before its closing stretch); on a list on
// screen it is shown and laid out at once, in the turn that built it.
void add_batch(QVBoxLayout* list, QWidget* batch);
// The scrolling list of cards under a page's filter bar, and the muted line under it, added to
// `page`; the list ends in a stretch.
struct CardList {
    QScrollArea* scroll;
    QWidget* body;
    QVBoxLayout* list;
    QLabel* foot;
};
CardList add_card_list(QVBoxLayout* page);
// Empties a page's list but for its closing stretch: every widget taken out is out of sight at
// once (on a list on screen, moved above its top, which is far cheaper than hiding its cards)
// and hidden and deleted later, one per turn of the event loop, so a long list is not torn down
// in one go.
void clear_list(QVBoxLayout* list);

}  // namespace pages
