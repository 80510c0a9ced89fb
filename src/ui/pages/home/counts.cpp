/*
 * Works out the library's health in a background job and puts the result on the cards, the text
 * line and the score. `refresh` raises `hgen_`, then either starts a job through `start_health` or
 * stops the running one and leaves it to `health_ended` to start the next. Each job carries the
 * generation it began with, and `show_counts` drops a result that is out of date or comes in
 * during a scan. `show_score` paints the figure or animates it through `paint_score`, which
 * records what is on screen in `score_now_`.
 */
#include "ui/pages/home/home.h"

#include <QLabel>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/library/db.h"
#include "core/moves/checkup.h"
#include "ui/look/style.h"
#include "ui/pages/card.h"
#include "ui/pages/helpers.h"
#include "ui/pages/home/parts.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace pages {

using namespace home_parts;

QString score_color(double v) {
    struct Stop {
        double at;
        style::Rgb colour;
    };
    static const style::Rgb red{229, 72, 77};
    static const style::Rgb orange{242, 163, 58};
    static const style::Rgb green{63, 191, 108};
    static const Stop stops[] = {{0, red},     {40, red},   {60, orange},
                                 {78, orange}, {92, green}, {100, green}};
    // The first stop at or above `v` closes its segment. For 50 that is 40 to 60, so t is 0.5 and
    // the channels lie halfway between red and orange: 235.5, 117.5 and 67.5 before rounding.
    // Below 0 the first segment is used, and as both its ends are red the result stays red.
    for (std::size_t i = 0; i + 1 < std::size(stops); ++i) {
        const Stop& a = stops[i];
        const Stop& b = stops[i + 1];
        if (v > b.at) continue;
        const double t = b.at == a.at ? 0.0 : (v - a.at) / (b.at - a.at);
        const auto channel = [t](int x, int y) { return x + (y - x) * t; };
        return style::hex(channel(a.colour.r, b.colour.r), channel(a.colour.g, b.colour.g),
                          channel(a.colour.b, b.colour.b));
    }
    // Reached only above 100; the same green as the last stop, 63, 191, 108, written in hex.
    return QStringLiteral("#3fbf6c");
}

// ---- Health summary and score ---------------------------------------------------------------

void HomePage::refresh() {
    fill_folders();
    // Raised before the ready check, so a job of an earlier refresh can't write its counts over
    // the loading texts.
    ++hgen_;
    if (!services_.library().ready()) {
        for (Card* card : {c_broken_, c_dupes_, c_names_, c_warn_}) {
            card->set_count(QStringLiteral("…"));
            card->sub()->setText(QStringLiteral("Loading…"));
        }
        line_->setText(QStringLiteral("Loading your library…"));
        return;
    }
    if (hjob_) {
        // One job runs, one waits: the running one stops where it next looks, and the waiting
        // one starts when it has ended, with whatever is current then.
        hjob_->stop();
        hwaiting_ = true;
        return;
    }
    start_health();
}

void HomePage::start_health() {
    hwaiting_ = false;
    const int gen = hgen_;
    // The path, groups and settings are captured here on the UI thread, when the job is made, so a
    // refresh that had to wait works with the values of this moment.
    auto* job = worker::make(
        services_, [db = services_.db_path(), groups = services_.library().dupe_groups(),
                    settings = settings()](worker::Job& self) {
            return checkup::counts(db::connect(db), groups, settings, self.should_stop());
        });
    job->on_done<std::optional<checkup::Counts>>(
        this, [this, gen](const std::optional<checkup::Counts>& counts) {
            hjob_ = nullptr;
            // An error while drawing ends inside `action`, so `health_ended` still runs and a
            // waiting refresh isn't left behind. An empty result leaves the page as it is.
            if (counts) action([&] { show_counts(gen, *counts); });
            health_ended();
        });
    connect(job, &worker::Job::failed, this, [this, gen](const QString& error) {
        hjob_ = nullptr;
        // The failure of an outdated job, or one that comes during a scan, stays silent, because
        // the line then belongs to the newer refresh or the scan.
        if (gen == hgen_ && !scanning_) {
            line_->setText(QStringLiteral("Couldn't read the library health: ") + error);
        }
        health_ended();
    });
    hjob_ = job;
    job->start();
}

// Three refreshes during one job set the same flag three times, so one job follows, not three.
void HomePage::health_ended() {
    if (hwaiting_) start_health();
}

void HomePage::show_counts(int gen, const checkup::Counts& c) {
    if (gen != hgen_ || scanning_) return;
    const health::Summary& s = c.s;
    // With 1,200 songs of which 200 are unchecked, the line speaks of 1,000 checked and 200 still
    // to do. With no songs there is no score to show, and the line says what to do first instead.
    if (s.total != 0) {
        show_score(s.score);
        // Only opened files count as checked; a scan cut short leaves the rest for the next one.
        QString text = nfiles(s.total - c.unchecked) + QStringLiteral(" checked.");
        if (c.unchecked > 0)
            text += QLatin1Char(' ') + nfiles(c.unchecked) +
                    QStringLiteral(" not checked yet: a Quick scan will finish the job.");
        line_->setText(text);
    } else if (config::get_text_list(settings(), "library_folders").isEmpty()) {
        line_->setText(
            QStringLiteral("Welcome! Click “Add folder…” below and pick where your "
                           "karaoke songs live, then press Quick scan."));
    } else {
        line_->setText(QStringLiteral("Press Quick scan to check your songs."));
    }
    c_broken_->set_count(sep(s.broken));
    // From 1,000,000 bytes up the card gives the size; below that it says in words what broken
    // means.
    c_broken_->sub()->setText(s.broken_bytes < 1'000'000
                                  ? QStringLiteral("Won't play or no music")
                                  : gb(s.broken_bytes) + QStringLiteral(" that won't play"));
    if (c.have_dupes) {
        c_dupes_->set_count(sep(c.n_dupes));
        c_dupes_->sub()->setText(c.n_dupes != 0 ? gb(c.dupe_size) + QStringLiteral(" to free up")
                                                : QStringLiteral("None to remove"));
    } else {
        // A dash, not 0, because 0 would claim that a search found no copies.
        c_dupes_->set_count(QStringLiteral("–"));
        c_dupes_->sub()->setText(QStringLiteral("Found during the scan"));
    }
    c_names_->set_count(sep(c.n_names));
    c_names_->sub()->setText(QStringLiteral("Not in your naming style"));
    c_warn_->set_count(sep(s.warn));
    c_warn_->sub()->setText(QStringLiteral("Play, but worth a test"));
}

void HomePage::show_score(int target) {
    // The first score has no earlier figure to count from, so it is painted at once.
    if (!score_now_ || *score_now_ == target) {
        paint_score(target);
        return;
    }
    const int start = *score_now_;
    if (score_anim_ == nullptr) {
        score_anim_ = new QVariantAnimation(this);
        score_anim_->setObjectName(QStringLiteral("score_count"));
        score_anim_->setEasingCurve(QEasingCurve::OutCubic);
        connect(score_anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            paint_score(static_cast<int>(numbers::round_half_even(v.toDouble())));
        });
    }
    score_anim_->stop();
    // Longer for a bigger change, up to a limit: 60 to 72 takes 250 + 40 * 12 = 730 ms, and a
    // difference of 29 or more takes 1400 ms.
    score_anim_->setDuration(std::min(1400, 250 + 40 * std::abs(target - start)));
    score_anim_->setStartValue(static_cast<double>(start));
    score_anim_->setEndValue(static_cast<double>(target));
    score_anim_->start();
    const int rise = target - start;
    if (rise > 0) {
        gain_->setText(QStringLiteral("+") + QString::number(rise));
        gain_->show();
        QTimer::singleShot(2600, gain_, &QLabel::hide);
    }
}

void HomePage::paint_score(int v) {
    // Updated on each animation frame, so a new target in the middle of a count goes on from the
    // figure then visible.
    score_now_ = v;
    score_->setText(QString::number(v) + QStringLiteral(" / 100"));
    // Fixed colours, the same under every theme.
    score_->setStyleSheet(QStringLiteral("color: ") + score_color(v) + QLatin1Char(';'));
}

}  // namespace pages
