/*
 * Shows how far apart the library's songs are in loudness, lets the user pick the level to aim
 * for, and runs the check that measures songs not yet done. Free functions turn numbers into the
 * texts on show, and the page class owns the widgets and three kinds of job: refresh() reads the
 * summary, start() lists what is left, and found() measures that list. Each job opens the database
 * from a copied path and hands its result to a callback, which clears the job's pointer before
 * going on. A check runs start(), found(), done(), then refresh(), with the button disabled from
 * start() until the run ends or fails. The chosen target and the video tick live in the settings
 * under "level".
 */
#include "ui/tools/level_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <iostream>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/songs/convert.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/player_link.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/tablefit.h"

namespace level_page {

namespace {

// How many measurements the check holds before writing them.
constexpr std::size_t kBatch = 50;

// Gives a reference into `settings`, so writing through it changes the settings themselves; the
// caller still has to save. A missing or non-object "level" is replaced by an empty object, since
// setting a key on, say, a string would fail.
config::Json& level_map(config::Json& settings) {
    config::Json& level = settings["level"];
    if (!level.is_object()) level = config::Json::object();
    return level;
}

// The file name of a path in any spelling: after the last backslash, slash or drive colon.
QString file_name(const QString& path) {
    // With no separator this stays -1 and the whole path is returned. "D:\Songs\a.mp3" has its
    // colon at 1 and last backslash at 8, so the name starts at 9; "D:a.mp3" has just the colon
    // and gives "a.mp3".
    qsizetype at = -1;
    for (const QChar c : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        at = std::max(at, path.lastIndexOf(c));
    return path.mid(at + 1);
}

}  // namespace

// The combo box index for a stored target. Nothing stored means the default target; a number, or a
// string holding one, is looked up in the table; any other type, unreadable text or a value not in
// the table gives index 1.
int target_index(const config::Json* stored) {
    double value = loudness::DEFAULT_TARGET;
    if (stored != nullptr) {
        if (stored->is_number()) {
            value = stored->get<double>();
        } else if (stored->is_string()) {
            bool ok = false;
            value = QString::fromStdString(stored->get<std::string>()).trimmed().toDouble(&ok);
            if (!ok) return 1;
        } else {
            return 1;
        }
    }
    for (std::size_t i = 0; i < loudness::TARGETS.size(); ++i) {
        // The match is exact, with no nearest entry: a hand-edited value slightly off a table
        // entry falls through to index 1.
        if (loudness::TARGETS[i].lufs == value) return static_cast<int>(i);
    }
    return 1;
}

QString count(std::int64_t n) { return numbers::thousands(n); }

QString whole(double x, bool sign) {
    const QString digits = QString::number(std::fabs(std::nearbyint(x)), 'f', 0);
    if (std::signbit(x)) return QLatin1Char('-') + digits;
    return (sign ? QStringLiteral("+") : QString()) + digits;
}

QString entry_text(const QString& path, double gain) {
    const QString name = file_name(path);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Dots that lead the name do not start an ending.
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.')) ++first;
    // "a.b.mp3" loses just ".mp3". For ".mp3" the last dot is at 0 and `first` is 1, so the name
    // stays whole instead of becoming empty.
    if (dot < first) dot = -1;
    return (dot < 0 ? name : name.left(dot)) + gain_text(gain);
}

// entry_text() ends with this same text and shown() also stores it as the row's tail, so both must
// come from here to agree. A gain of 3.4 reads "(+3 dB)" after three spaces.
QString gain_text(double gain) {
    return QStringLiteral("   (") + whole(gain, true) + QStringLiteral(" dB)");
}

// With nothing measured the median and spread have no meaning, so that case returns first with
// just the number of songs to check.
QString stats_text(const loudness::Summary& s, std::int64_t left) {
    if (s.n == 0)
        return QStringLiteral("Nothing checked yet. ") + count(left) +
               QStringLiteral(" songs to check.");
    return QStringLiteral("\u2713 ") + count(s.n) + QStringLiteral(" songs checked") +
           (left > 0 ? QStringLiteral(", ") + count(left) + QStringLiteral(" still to go")
                     : QStringLiteral(", that's all of them")) +
           QStringLiteral(".  Most sit around ") + whole(s.median) +
           QStringLiteral(
               " LUFS. Without levelling, the loud and quiet ends of your library are "
               "about ") +
           whole(s.spread) + QStringLiteral(" dB apart; ") + count(s.far) +
           QStringLiteral(" songs are far enough off that you'd notice.");
}

QString go_text(std::int64_t left) {
    return left > 0 ? QStringLiteral("Check ") + count(left) + QStringLiteral(" songs")
                    : QStringLiteral("Check again for new songs");
}

// `n` counts measured songs and `bad` those that gave no measurement, so 10 songs with 2
// unreadable say "checked 8 songs" and "2 couldn't be read". Each optional sentence ends in a
// space because the closing one is always appended.
std::pair<QString, QString> done_text(const Checked& r) {
    const QString message =
        (r.stopped ? QStringLiteral("Stopped after ") : QStringLiteral("Done: checked ")) +
        count(r.n) + QStringLiteral(" songs");
    QString detail;
    if (r.stopped) detail += QStringLiteral("The rest carry on next time. ");
    if (r.bad > 0)
        detail += count(r.bad) + QStringLiteral(
                                     " couldn't be read (damaged, or a format that "
                                     "needs the converter). ");
    detail += QStringLiteral("The Player now evens them out as they play.");
    return {message, detail};
}

// ---- LevelPage -------------------------------------------------------------------------------

LevelPage::LevelPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    config::Json& settings = services_.settings().values();
    if (!settings.contains("level")) settings["level"] = config::Json::object();
    const config::Json& level = settings["level"];
    // Points into the settings, so it must be used before "level" is changed. A "level" that is
    // not an object is left alone here and the defaults are shown; level_map() replaces it at the
    // first save.
    const config::Json* stored = nullptr;
    bool with_video = true;
    if (level.is_object()) {
        if (level.contains("target")) stored = &level["target"];
        with_video = config::get_bool(level, "video", true);
    }

    auto* main = new QVBoxLayout(this);
    heading::add(
        main, QStringLiteral("Volume levelling"),
        QStringLiteral(
            "Some songs are recorded much louder than others. This checks how loud each one really "
            "is, so the Player turns loud ones down and quiet ones up as they play. Your files are "
            "never changed. It runs in the background and picks up where it left off, so you can "
            "stop any time."));

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Aim for")));
    target_ = new QComboBox;
    for (const loudness::Target& t : loudness::TARGETS)
        target_->addItem(QString::fromUtf8(t.label), t.lufs);
    // Set before the signal is connected: otherwise opening the page would run target_changed(),
    // which saves the settings and reads `video_` through refresh() before that box is created.
    target_->setCurrentIndex(target_index(stored));
    connect(target_, &QComboBox::currentIndexChanged, this, [this] { target_changed(); });
    row->addWidget(target_);
    row->addSpacing(20);
    video_ = new QCheckBox(QStringLiteral("Include videos (slower)"));
    video_->setChecked(with_video);
    // Ticking this starts nothing by itself: refresh() and start() read it when they run, and
    // start() is what saves it.
    row->addWidget(video_);
    row->addStretch();
    main->addLayout(row);

    stats_ = new QLabel;
    stats_->setWordWrap(true);
    stats_->setTextFormat(Qt::PlainText);
    main->addWidget(stats_);

    auto* lists = new QHBoxLayout;
    quiet_ = new QListWidget;
    loud_ = new QListWidget;
    const std::pair<const char*, QListWidget*> columns[] = {{"Quietest songs (turned up)", quiet_},
                                                            {"Loudest songs (turned down)", loud_}};
    for (const auto& [heading, list] : columns) {
        tablefit::elide_rows(list);
        auto* col = new QVBoxLayout;
        auto* label = new QLabel(QString::fromUtf8(heading));
        label->setObjectName(QStringLiteral("muted"));
        col->addWidget(label);
        col->addWidget(list);
        lists->addLayout(col);
    }
    main->addLayout(lists, 1);

    activity_ = new activity::Activity;
    main->addWidget(activity_);

    go_ = new QPushButton(QStringLiteral("Check my library"));
    go_->setObjectName(QStringLiteral("primary"));
    connect(go_, &QPushButton::clicked, this, [this] { start(); });
    main->addLayout(pages::footer({}, go_));

    // Comes last because it reads the target and video choices, and its result fills the labels,
    // lists and button built above.
    refresh();
}

LevelPage::~LevelPage() = default;

// The item data is the target's LUFS value. It is invalid when no item is current, and the default
// target stands in.
double LevelPage::chosen() const {
    const QVariant v = target_->currentData();
    return v.isValid() ? v.toDouble() : loudness::DEFAULT_TARGET;
}

// A player set on the page takes precedence over the one found through the shell. With neither,
// nothing happens here and the saved setting remains.
void LevelPage::apply_level() {
    if (player_ != nullptr) {
        player_->apply_level();
        return;
    }
    if (const auto player = player_link::of(shell_)) player->apply_level();
}

// The value is stored before the player is told, as apply_level() takes no argument. The refresh
// is needed because the summary and each row's gain depend on the target.
void LevelPage::target_changed() {
    const double value = chosen();
    services::Settings& settings = services_.settings();
    level_map(settings.values())["target"] = value;
    settings.save();
    apply_level();
    refresh();
}

// One look runs at a time. Calls made meanwhile just set a flag, so three target changes during a
// look lead to one further look, which uses the latest choices.
void LevelPage::refresh() {
    if (look_) {
        look_again_ = true;
        return;
    }
    look_again_ = false;
    const double target = chosen();
    const bool with_video = video_->isChecked();
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [db_path, target, with_video](worker::Job&) {
        db::Connection& con = db::connect(db_path);
        loudness::ensure_table(con);
        auto s = std::make_shared<Snapshot>();
        s->summary = loudness::summary(con, target);
        s->left = static_cast<std::int64_t>(loudness::todo(con, with_video).size());
        return std::shared_ptr<const Snapshot>(std::move(s));
    });
    job->on_done<std::shared_ptr<const Snapshot>>(
        this, [this, target](const std::shared_ptr<const Snapshot>& s) {
            // Must be cleared before refresh() is called, or that call would take the look as
            // still running and only set the flag again. When another look is due, this result is
            // dropped because it may be for an old target.
            look_ = nullptr;
            if (look_again_) {
                refresh();
                return;
            }
            shown(*s, target);
        });
    // A failed look leaves the previous texts and lists on show, and a refresh asked for meanwhile
    // still runs.
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        look_ = nullptr;
        std::cerr << "Volume levelling: couldn't read the library: " << message.toStdString()
                  << std::endl;
        if (look_again_) refresh();
    });
    look_ = job;
    job->start();
}

// `target` is the one the look was made with, not the combo box's current one, so the gains fit
// the summary they stand beside.
void LevelPage::shown(const Snapshot& s, double target) {
    stats_->setText(stats_text(s.summary, s.left));
    const std::pair<QListWidget*, const std::vector<loudness::Row>*> lists[] = {
        {quiet_, &s.summary.quietest}, {loud_, &s.summary.loudest}};
    for (const auto& [list, rows] : lists) {
        list->clear();
        for (const loudness::Row& r : *rows) {
            const double gain = loudness::gain_db(r.lufs, r.peak, target);
            // Passing the list as parent adds the item to it and gives it ownership; clear() above
            // deletes the rows of the previous look.
            auto* item = new QListWidgetItem(entry_text(r.path, gain), list);
            // The gain is the point of the row: it stays whole and the name gives way.
            item->setData(tablefit::TAIL_ROLE, gain_text(gain));
            item->setToolTip(paths::tidy(r.path));
        }
    }
    go_->setText(go_text(s.left));
}

void LevelPage::start() {
    // Covers both stages: listing the songs and measuring them. A second click during either does
    // nothing.
    if (activity_->running() || checking()) return;
    const bool with_video = video_->isChecked();
    services::Settings& settings = services_.settings();
    level_map(settings.values())["video"] = with_video;
    settings.save();
    // Listing what is left reads the whole library: on a job of its own, before the check.
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [db_path, with_video](worker::Job&) {
        db::Connection& con = db::connect(db_path);
        loudness::ensure_table(con);
        return std::shared_ptr<const std::vector<QString>>(
            std::make_shared<std::vector<QString>>(loudness::todo(con, with_video)));
    });
    job->on_done<std::shared_ptr<const std::vector<QString>>>(
        this, [this, with_video](const std::shared_ptr<const std::vector<QString>>& list) {
            finding_ = nullptr;
            found(*list, with_video);
        });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        finding_ = nullptr;
        go_->setEnabled(true);
        activity_->finish(QStringLiteral("Stopped because of a problem"), message.left(300), {},
                          false);
    });
    finding_ = job;
    // Enabled again on each way out: either job failing, an empty list, or done().
    go_->setEnabled(false);
    job->start();
}

// `with_video` is the choice the list was made with, passed along so that ticking the box in
// between cannot make the list and the converter path disagree.
void LevelPage::found(const std::vector<QString>& list, bool with_video) {
    if (list.empty()) {
        go_->setEnabled(true);
        refresh();
        return;
    }
    QString ffmpeg;
    // Stays empty when videos are left out or no ffmpeg is found.
    if (with_video) ffmpeg = convert::ffmpeg_path().value_or(QString());
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [db_path, list, ffmpeg](worker::Job& j) {
        db::Connection& con = db::connect(db_path);
        Checked r;
        std::vector<loudness::ScanResult> pending;
        // Saves the held measurements and empties the buffer. `measurement` can be dereferenced
        // because the loop below puts in only results that have one. With 120 good songs it writes
        // 50, 50 and, after the loop, the last 20.
        const auto write = [&] {
            for (const loudness::ScanResult& m : pending)
                loudness::save(con, m.path, m.measurement->lufs, m.measurement->peak, m.before);
            pending.clear();
        };
        const int total = static_cast<int>(list.size());
        loudness::Scan scan(list, ffmpeg, j.should_stop());
        int i = 0;
        while (std::optional<loudness::ScanResult> res = scan.next()) {
            ++i;
            // Copied first because `*res` may be moved into `pending` before the path is needed
            // for the progress line.
            const QString path = res->path;
            if (!res->measurement) {
                ++r.bad;
            } else {
                pending.push_back(std::move(*res));
                ++r.n;
                if (pending.size() >= kBatch) write();
            }
            // Unreadable songs count as progress too, so the bar can reach `total`.
            j.tick(i, total, file_name(path));
        }
        // Writes the last part batch, up to 49 songs, also after a stop; this is what makes
        // "what's done is kept" true.
        write();
        r.stopped = j.stopped();
        return r;
    });
    // The stop callback can outlive the job; the QPointer turns null when the job is deleted, and
    // the callback then does nothing.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Checking the volume of ") + count(static_cast<std::int64_t>(list.size())) +
            QStringLiteral(" songs"),
        static_cast<qint64>(list.size()),
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Several songs at once. Safe to stop: what's done is kept, and it carries "
                       "on next time."));
    connect(job, &worker::Job::step, this, [this](int n, int total, const QString& current) {
        activity_->step(n, total, current);
    });
    job->on_done<Checked>(this, [this](const Checked& r) {
        check_ = nullptr;
        done(r);
    });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        check_ = nullptr;
        activity_->finish(QStringLiteral("Stopped because of a problem"), message.left(300), {},
                          false);
        go_->setEnabled(true);
    });
    check_ = job;
    job->start();
}

// The refresh counts again what is left, which gives the button its new text and brings the new
// measurements into the lists.
void LevelPage::done(const Checked& r) {
    go_->setEnabled(true);
    const auto [message, detail] = done_text(r);
    activity_->finish(message, detail);
    refresh();
}

}  // namespace level_page
