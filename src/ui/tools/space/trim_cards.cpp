/*
 * Adds the trim cards to the overview and runs what their buttons start. trim_cards() draws from
 * one Loaded result and keeps pointers to the junk card, the zip card and the stale Review button,
 * so later steps can reach them. A finder puts a waiting text on its card, searches in a job and
 * hands a shared Found to found(), which rewrites the card and gives it a Review button. The stale
 * list arrives with Loaded, and review_stale() opens it unless a newer adding-up is pending.
 * Converting, the Health lists and emptying Quarantine go through shell_ to other pages.
 */
#include "ui/tools/space/space_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/moves/quarantine.h"
#include "ui/look/style.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/space/text.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/tablefit.h"

namespace space_page {
namespace {

// A finder's list and its records with partners.
struct Found {
    // found() takes the number of files and the total size from here, so the items have to stay in
    // it when the records are made.
    trim::List list;
    // The same files as records, the form the review dialog and its table work with.
    Records records;
};

}  // namespace
}  // namespace space_page

namespace space_page {

// Appends to body_ in the order shown, below what overview() has already put there. `r` is
// borrowed for the call alone: a button that needs data later has to copy it or read it from the
// page when pressed, since a reload may have replaced the report by then.
void SpacePage::trim_cards(const Loaded& r) {
    title(QStringLiteral("Trim the fat: safe ways to get room back"));
    auto* note = new QLabel(QStringLiteral(
        "Nothing is deleted here. Files go to Quarantine (same drive: the room comes back when you "
        "empty it) or get archived to another drive (the room comes back right away). Undo either "
        "one from History."));
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    body_->addWidget(note);
    fix_cards(r.report);
    stale_card(r);
    finder_cards();
    shrink_cards(r.shrink);
}

// The Health tool's lists (extra copies, broken files) and Quarantine, when they hold anything.
void SpacePage::fix_cards(const space::Report& rep) {
    // Each figure is a pair of bytes and number of files. The bytes decide whether the card and
    // its buttons appear; the numbers only feed the text.
    const auto [extra_bytes, extra_n] = rep.extra;
    const auto [broken_bytes, broken_n] = rep.broken;
    if (extra_bytes > 0 || broken_bytes > 0) {
        QList<QWidget*> buttons;
        // The card shows when either sum is above zero, but a button needs its own sum. With 0
        // bytes of extra copies and 3 broken files the card reads "0 extra copies" and offers the
        // broken files alone.
        if (extra_bytes > 0)
            buttons << btn(QStringLiteral("Review extra copies"), [this] { open_fix(1); });
        if (broken_bytes > 0)
            buttons << btn(QStringLiteral("Review broken files"), [this] { open_fix(0); });
        auto* card = new Card(QString::fromUtf8("\U0001F9EC"),
                              QStringLiteral("Extra copies and broken files: about ") +
                                  pages::gb(extra_bytes + broken_bytes),
                              numbers::thousands(extra_n) + QStringLiteral(" extra cop") +
                                  plural(extra_n, QStringLiteral("y"), QStringLiteral("ies")) +
                                  QStringLiteral(" of songs you have twice, and ") +
                                  numbers::thousands(broken_n) + QStringLiteral(" file") +
                                  plural(broken_n, {}, QStringLiteral("s")) +
                                  QStringLiteral(" that won't play."),
                              buttons);
        body_->addWidget(card);
    }

    const auto [q_bytes, q_n] = rep.quarantine;
    if (q_bytes > 0) {
        body_->addWidget(new Card(
            QString::fromUtf8("\U0001F5D1"),
            QStringLiteral("Quarantine is holding ") + pages::gb(q_bytes),
            numbers::thousands(q_n) + QStringLiteral(" file") +
                plural(q_n, {}, QStringLiteral("s")) +
                QStringLiteral(" you already set aside. Emptying Quarantine deletes ") +
                plural(q_n, QStringLiteral("it"), QStringLiteral("them")) +
                QStringLiteral(" for good and gives the room back."),
            {btn(QStringLiteral("Empty Quarantine\u2026"), [this] { empty_quarantine(); })}));
    }
}

// The songs not played in the chosen years, or why that list is off.
void SpacePage::stale_card(const Loaded& r) {
    // The stale list was worked out for the years it carries, which a pending reload may change.
    const int stale_years = std::max(1, static_cast<int>(r.stale.years));
    const QString ys = years_text(stale_years);
    QString unreadable;
    if (!r.stale.unreadable.isEmpty())
        unreadable = QStringLiteral(" Couldn't read the play records of ") +
                     r.stale.unreadable.join(QStringLiteral(", ")) +
                     QStringLiteral(", so songs sung there may be on this list too.");
    // `sources` names where play records were found. With none, the list would be meaningless, so
    // the card explains itself without a picker or Review button, and stale_btn_ stays null as
    // clear() left it.
    if (!r.sources.isEmpty()) {
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("years"));
        static const std::array<int, 4> choices = {1, 2, 3, 5};
        // Index 1 is the choice of 2 years, which the picker falls back to when years_ is not
        // among the choices.
        int current = 1;
        for (int i = 0; i < 4; ++i) {
            picker->addItem(years_text(choices[static_cast<std::size_t>(i)]),
                            choices[static_cast<std::size_t>(i)]);
            // The picker follows years_, the wish of the user, while the heading follows the years
            // the list was made for. The two differ while a reload is running: the picker can say
            // 3 years above a list for 2.
            if (choices[static_cast<std::size_t>(i)] == years_) current = i;
        }
        picker->setCurrentIndex(current);
        // Connected after the items and the current index are set, so filling the picker does not
        // count as a choice.
        connect(picker, &QComboBox::currentIndexChanged, this, [this](int i) {
            if (i >= 0 && i < 4) set_years(choices[static_cast<std::size_t>(i)]);
        });
        auto* review = btn(QStringLiteral("Review\u2026"), [this] { review_stale(); });
        review->setObjectName(QStringLiteral("primary"));
        // Also off when the overview is redrawn during a pending adding-up, for example on the way
        // back from a folder: the list on show is about to be replaced.
        review->setEnabled(!r.stale_items.empty() && !load_pending());
        stale_btn_ = review;
        // The number comes from stale_items and the size from stale.size, because load() moves the
        // items out of `stale` and leaves its total behind.
        auto* card = new Card(
            QString::fromUtf8("\U0001F4A4"),
            QStringLiteral("Not played in ") + ys + QStringLiteral(": ") +
                numbers::thousands(static_cast<std::int64_t>(r.stale_items.size())) +
                QStringLiteral(" files, ") + pages::gb(r.stale.size),
            QStringLiteral("From your real play records (") + r.sources.join(QStringLiteral(", ")) +
                QStringLiteral("). Files added in the last ") + ys +
                QStringLiteral(" are left out. A good list to archive to another drive.") +
                unreadable,
            {picker, review});
        card->setProperty("card", QStringLiteral("stale"));
        body_->addWidget(card);
    } else {
        auto* card = new Card(
            QString::fromUtf8("\U0001F4A4"),
            QStringLiteral("Not played in years: needs play records"),
            QStringLiteral("This list uses real play records only: Velmora Host's show history, "
                           "your DJ software's play counts, or songs you play in the Library "
                           "player. None were found on this PC yet, so it's off (a list of old "
                           "files alone would be a guess).") +
                unreadable);
        card->setProperty("card", QStringLiteral("stale"));
        body_->addWidget(card);
    }
}

// The two finders that look on disk when asked.
void SpacePage::finder_cards() {
    auto* junk = new Card(QString::fromUtf8("\U0001F9F9"), QStringLiteral("Leftover junk"),
                          QStringLiteral("Unfinished downloads (.part, .crdownload), empty 0-byte "
                                         "files, Thumbs.db, and .nfo/.sfv/.par2/.url download "
                                         "leftovers. Looks through your folders on disk."),
                          {btn(QStringLiteral("Look now"), [this] { find_junk(); })});
    // Kept so that find_junk() and found() can rewrite the card; clear() resets the pointer when
    // the overview goes.
    junk_card_ = junk;
    body_->addWidget(junk);
    auto* zips = new Card(
        QString::fromUtf8("\U0001F5DC"), QStringLiteral("Zip packs already unpacked"),
        QStringLiteral("A .zip whose songs are all sitting unpacked right beside it (same names, "
                       "same sizes) is just a second copy. The first check opens every zip (a "
                       "few minutes); after that only new or changed zips are opened."),
        {btn(QStringLiteral("Look now"), [this] { find_zips(); })});
    zip_card_ = zips;
    body_->addWidget(zips);
}

// The files a smaller format would hold, handed to the Convert tool.
void SpacePage::shrink_cards(const trim::Shrinkable& shrink) {
    // Makes a list of its own that the button's handler can keep, because the group belongs to a
    // report that a reload may replace before the press.
    const auto paths_of = [](const trim::Group& g) {
        QStringList out;
        for (const trim::Item& it : g.items) out << it.path;
        return out;
    };
    if (!shrink.wav.items.empty()) {
        const QStringList wavs = paths_of(shrink.wav);
        body_->addWidget(new Card(
            QString::fromUtf8("\U0001F39A"),
            QStringLiteral("WAV files: ") +
                numbers::thousands(static_cast<std::int64_t>(shrink.wav.items.size())) +
                QStringLiteral(", ") + pages::gb(shrink.wav.size),
            QStringLiteral("FLAC keeps every bit of the sound (lossless) at about half the size: "
                           "around ") +
                pages::gb(shrink.wav.save) +
                QStringLiteral(" back. The WAVs go to Quarantine after."),
            {btn(QStringLiteral("Convert to FLAC\u2026"),
                 [this, wavs] { convert(wavs, QStringLiteral("flac")); })}));
    }
    if (!shrink.video.items.empty()) {
        const QStringList videos = paths_of(shrink.video);
        body_->addWidget(new Card(
            QString::fromUtf8("\U0001F3AC"),
            QStringLiteral("Old video formats: ") +
                numbers::thousands(static_cast<std::int64_t>(shrink.video.items.size())) +
                QStringLiteral(", ") + pages::gb(shrink.video.size),
            QStringLiteral("AVI, MPG, WMV and friends as MP4 are usually much smaller (often "
                           "around ") +
                pages::gb(shrink.video.save) +
                QStringLiteral(" back) and play everywhere. The old files go to Quarantine after."),
            {btn(QStringLiteral("Convert to MP4\u2026"),
                 [this, videos] { convert(videos, QStringLiteral("mp4")); })}));
    }
}

// ---- Finders and hand-offs ------------------------------------------------------------------

void SpacePage::swap_btns(Card* card, const QList<QWidget*>& btns) {
    // Empties the card's button row and fills it anew; an empty list leaves the card without
    // buttons. Taking an item out of a layout does not delete its widget, so the widget and the
    // item are let go of separately.
    QHBoxLayout* row = card->btns();
    while (row->count() > 0) {
        QLayoutItem* item = row->takeAt(0);
        if (QWidget* w = item->widget()) {
            // deleteLater() acts once control is back in the event loop. Hiding the old button
            // first keeps it from showing beside the new one until then.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (QWidget* b : btns) row->addWidget(b);
}

void SpacePage::find_junk() {
    if (!junk_card_) return;
    // An empty title leaves the heading as it is; only the text below changes while the search
    // runs.
    junk_card_->set({}, QStringLiteral("Looking through your folders") + kWait);
    // Settings and folders are read here, on the UI thread, and the job gets copies, so it does
    // not touch the page or the services from its own thread.
    const config::Json settings = services_.settings().values();
    const QStringList roots = config::get_text_list(settings, "library_folders");
    auto* finder = worker::make(services_, [settings, roots](worker::Job& job) {
        QStringList quarantines;
        for (const QString& root : roots) {
            // Caught for each root in turn: one root without a Quarantine folder would otherwise
            // end the whole search.
            try {
                quarantines << quarantine::quarantine_dir(root, settings);
            } catch (const quarantine::Error&) {
                // A whole drive has no Quarantine folder; it is still searched.
            }
        }
        auto out = std::make_shared<Found>();
        out->list = trim::junk(roots, quarantines, job.should_stop());
        // The items are copied, not moved, since found() still counts them in the list.
        out->records = records_of(out->list.items);
        return std::shared_ptr<const Found>(std::move(out));
    });
    // The receiver is attached before run() starts the job, so the result has somewhere to go.
    finder->on_done<std::shared_ptr<const Found>>(this,
                                                  [this](const std::shared_ptr<const Found>& f) {
                                                      if (f) found(true, f->list, f->records);
                                                  });
    run(finder);
}

void SpacePage::find_zips() {
    if (!zip_card_) return;
    zip_card_->set({}, QStringLiteral("Opening zip packs to compare") + kWait);
    const QString db_path = services_.db_path();
    auto* finder = worker::make(services_, [db_path](worker::Job& job) {
        auto out = std::make_shared<Found>();
        // The connection is asked for inside the job; only the path to the index crosses over from
        // the UI thread.
        out->list = trim::unpacked_zips(db::connect(db_path), job.should_stop());
        out->records = records_of(out->list.items);
        return std::shared_ptr<const Found>(std::move(out));
    });
    finder->on_done<std::shared_ptr<const Found>>(this,
                                                  [this](const std::shared_ptr<const Found>& f) {
                                                      if (f) found(false, f->list, f->records);
                                                  });
    run(finder);
}

void SpacePage::found(bool junk, const trim::List& list, const Records& records) {
    // The card is looked up when the result arrives, not when the search began. If the overview
    // was redrawn in between, the result lands on the new card.
    Card* card = junk ? junk_card_.data() : zip_card_.data();
    if (!card) return;  // the cards are gone: a folder is on show
    const auto n = static_cast<std::int64_t>(list.items.size());
    const QString count = numbers::thousands(n);
    const QString size = pages::gb(list.size);
    if (n == 0) {
        if (junk)
            card->set(QStringLiteral("Leftover junk: none found"),
                      QStringLiteral("No unfinished downloads, empty files or download leftovers "
                                     "in your library folders. Nice and clean."));
        else
            card->set(QStringLiteral("Zip packs already unpacked: none"),
                      QStringLiteral("Every zip pack holds something you don't also have "
                                     "unpacked beside it."));
        // Nothing to review, so the row is left empty and "Look now" goes too; the next redraw of
        // the overview brings it back.
        swap_btns(card, {});
        return;
    }
    QString title;
    QString intro;
    if (junk) {
        card->set(QStringLiteral("Leftover junk: ") + count + QStringLiteral(" files, ") + size,
                  QStringLiteral("Unfinished downloads, empty files and download leftovers."));
        title = QStringLiteral("Leftover junk");
        intro = QStringLiteral("<b>") + count + QStringLiteral(" leftover files (") + size +
                QStringLiteral(")</b>. All ticked: none of these are songs you can play.");
    } else {
        card->set(
            QStringLiteral("Zip packs already unpacked: ") + count + QStringLiteral(", ") + size,
            QStringLiteral("Each one's songs are already sitting unpacked right beside it."));
        title = QStringLiteral("Zip packs already unpacked");
        intro = QStringLiteral("<b>") + count + QStringLiteral(" zip packs (") + size +
                QStringLiteral(
                    ")</b> whose songs are all already unpacked beside them. All "
                    "ticked.");
    }
    // The button keeps the list itself: opening it again shows the same files.
    auto* review = btn(QStringLiteral("Review\u2026"), [this, title, intro, records] {
        open_review(title, intro, records, true, QStringLiteral("Why"), title);
    });
    review->setObjectName(QStringLiteral("primary"));
    swap_btns(card, {review});
}

void SpacePage::open_review(const QString& title, const QString& intro, const Records& items,
                            bool checked, const QString& extra, const QString& label) {
    // exec() runs an event loop of its own and returns when the dialog closes, so jobs can finish
    // and the page can be redrawn behind it.
    ReviewDialog dlg(this, title, intro, items, checked, extra, label);
    dlg.exec();
}

void SpacePage::review_stale() {
    // Checked again here because the press arrives queued: a reload may have begun between the
    // click and this call.
    if (!r_ || load_pending()) return;
    const trim::Stale& st = r_->stale;
    const QString ys = years_text(std::max(1, static_cast<int>(st.years)));
    const QString t = QStringLiteral("Not played in ") + ys;
    const QString intro =
        QStringLiteral("<b>") +
        numbers::thousands(static_cast<std::int64_t>(r_->stale_items.size())) +
        QStringLiteral(" files (") + pages::gb(st.size) + QStringLiteral(")</b> with no play in ") +
        ys + QStringLiteral(" in your records (") + r_->sources.join(QStringLiteral(", ")) +
        QStringLiteral(
            "). Biggest first. Nothing is ticked: tick what can go. Archiving to another "
            "drive keeps them, just off this one.");
    // The report is shared, so a reload while the dialog is open cannot pull the list away.
    const std::shared_ptr<const Loaded> keep = r_;
    open_review(t, intro, keep->stale_items, false, {}, t);
}

void SpacePage::convert(const QStringList& paths, const QString& fmt) {
    if (!shell_.open_tool(QStringLiteral("convert"))) return;
    ConvertTarget* target = shell_.file_convert();
    if (!target) return;
    if (QComboBox* box = target->format_box()) {
        // findData() gives -1 for a format the box does not offer. The box then keeps its choice,
        // and the files are still added.
        const int i = box->findData(fmt);
        if (i >= 0) box->setCurrentIndex(i);
    }
    target->add_paths(paths);
}

// `kind` is the number of a list on the Health page: the cards pass 1 for extra copies and 0 for
// broken files.
void SpacePage::open_fix(int kind) {
    shell_.show_page(QStringLiteral("health"));
    shell_.raise_window();
    if (app::Fixes* fixes = shell_.fixes()) fixes->pick_list(kind, false);
}

void SpacePage::empty_quarantine() {
    app::Fixes* fixes = shell_.fixes();
    if (fixes == nullptr) return;
    // An empty answer means no refusal, and the page adds everything up again. A refusal is shown
    // in the head line instead, escaped because that label reads rich text, and nothing is
    // reloaded.
    const QString refusal = fixes->empty_quarantine();
    if (!refusal.isEmpty()) {
        head_->setText(refusal.toHtmlEscaped());
        return;
    }
    load();
}

}  // namespace space_page
