#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "features/wishlist.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace services {
class Services;
}
namespace waves {
class WaveHeader;
}

// The Wishlist page: songs saved from Trends, asked for at the user's shows and typed in, each
// ticked off once a copy lands in the library. The list is read, merged and checked in a
// background job each time the page is shown. UI thread only.
namespace pages {

class Cover;

class WishlistPage;

// One wanted song as a card: cover, title and artist, "Got it" or "Missing", a chip per source,
// and Play and Clear, or Buy, Make karaoke and Remove.
class WishRow : public QFrame {
    Q_OBJECT
public:
    WishRow(WishlistPage& page, const wishlist::Json& item, int n);
    const wishlist::Json& item() const { return item_; }
    Cover* cover() const { return cover_; }

private:
    wishlist::Json item_;
    Cover* cover_;
};

// What one reload brings back: the checked rows, the number of new host requests and whether
// the host program's database is there.
struct WishLoaded {
    wishlist::Items all;
    int added = 0;
    bool host = false;
};

class WishlistPage : public QWidget, public app::Refreshable {
    Q_OBJECT
public:
    explicit WishlistPage(services::Services& services, app::Shell& shell,
                          QWidget* parent = nullptr);
    ~WishlistPage() override;

    // Reloads, but only while the page is on screen.
    void refresh() override;
    // Reads the wishlist, takes in the host requests and saves, and checks every song against
    // the index in force now, in a job. A result overtaken by a later reload, or by an add or a
    // remove made meanwhile, is dropped (and the list read again once those are written).
    void reload();
    // Lists the rows of the last reload that `mode` ("missing", "owned", "all") shows.
    void filter(const QString& mode);
    // Asks for a song and puts it on the wishlist.
    void add_song();
    // The listed songs to the clipboard, one a line.
    void copy_list();
    // Takes the card's song off the wishlist and hides the card.
    void remove(const wishlist::Json& item, WishRow* row);
    void play(const wishlist::Json& item);
    void make(const wishlist::Json& item);

    // Called on the reload job's thread after the merge and before the check (a test seam).
    static void set_reload_hook(std::function<void()> hook);

    // For tests and the benchmark.
    const QString& mode() const { return mode_; }
    const wishlist::Items& all() const { return all_; }
    const wishlist::Items& shown() const { return shown_; }
    const std::vector<QPointer<WishRow>>& rows() const { return rows_; }
    bool busy() const { return reload_job_ || edits_ > 0 || landing_ || building(); }
    bool building() const { return pending_ < static_cast<int>(view_.size()); }
    QLabel* foot() const { return foot_; }
    QPushButton* filter_button(const QString& mode) const;
    QPushButton* add_button() const { return add_btn_; }
    QPushButton* copy_button() const { return copy_btn_; }
    QVBoxLayout* list() const { return list_; }
    worker::Job* cover_job() const { return art_job_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Takes a reload's records over and lists them on the next turn.
    void landed(WishLoaded& loaded);
    // Hands `items` to a job thread to be freed and leaves it empty: a few hundred records take
    // a while to free.
    void let_go(wishlist::Items& items);
    void build_more(quint64 gen);
    // An add or remove job ended: reload once none is left when a reload was overtaken.
    void edit_ended();
    void start_edit(std::function<void()> change, bool then_reload);

    services::Services& services_;
    app::Shell& shell_;
    waves::WaveHeader* wave_;
    QLabel* sub_;
    QButtonGroup* filters_;
    std::map<QString, QPushButton*> f_btns_;
    QString mode_ = QStringLiteral("missing");
    QPushButton* add_btn_;
    QPushButton* copy_btn_;
    QScrollArea* scroll_;
    QWidget* body_;
    QVBoxLayout* list_;
    QLabel* foot_;
    wishlist::Items all_;
    wishlist::Items shown_;
    wishlist::Items view_;  // the records the cards of the last filter run show, in order
    std::vector<QPointer<WishRow>> rows_;
    int pending_ = 0;         // cards of `view_` built so far
    int turn_cards_ = 0;      // cards the next turn builds
    quint64 view_gen_ = 0;    // bumped by each list build
    quint64 reload_gen_ = 0;  // bumped by each reload and each edit; older results are dropped
    int edits_ = 0;           // add and remove jobs still writing
    bool rerun_ = false;      // a reload waits for the edits to be written
    bool landing_ = false;    // a reload's records are in, their list not yet started
    bool listed_ = false;     // the list shows `view_` (its cards or the empty line)
    QPointer<worker::Job> reload_job_;
    QPointer<worker::Job> art_job_;
};

}  // namespace pages
