#include "ui/pages/player/finder.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/moves/kind_choices.h"
#include "platform/platform.h"
#include "player/engine.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/song_list.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace player {

namespace {

QHash<QString, QString> overrides_of(const config::Json& settings) {
    QHash<QString, QString> out;
    const config::Json& player = config::get_map(settings, "player");
    const config::Json& map = config::get_map(player, "kind_override");
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().is_string()) {
            out.insert(QString::fromStdString(it.key()),
                       QString::fromStdString(it.value().get<std::string>()));
        }
    }
    return out;
}

// Whether `ask` searches the index for one letter (no filter).
bool one_letter(const Ask& ask) {
    const QString& w = ask.query.words;
    return !ask.by_catalog && ask.query.exts.isEmpty() &&
           (w.size() == 1 || (w.size() == 2 && w.at(0).isHighSurrogate()));
}

// Splits `all` into the kind lists by each row's flag and extension.
void split(kinds::Catalog& c) {
    c.audio.clear();
    c.video.clear();
    c.karaoke.clear();
    for (const kinds::Row& row : c.all) {
        const QString ext = engine::extension_of(row.path).toLower();
        if (row.is_karaoke) {
            c.karaoke.append(row);
        } else if (config::VIDEO_EXTS.contains(ext)) {
            c.video.append(row);
        } else if (config::AUDIO_EXTS.contains(ext)) {
            c.audio.append(row);
        }
    }
}

}  // namespace

WarmPtr build_warm(const QString& db_path, std::shared_ptr<const search::Index> index,
                   const QHash<QString, QString>& overrides, int gen, paths::Style style,
                   const Lent& previous) {
    auto w = std::make_shared<Warm>();
    db::Connection& con = db::connect(db_path);
    // The host's choices follow their songs through renames, in the lists and the one-file test.
    w->chosen = kind_choices::followed(con, overrides, style);
    w->catalog = kinds::build_catalog(con, w->chosen, style, previous.all);
    w->overrides = static_cast<int>(overrides.size());
    w->gen = gen;
    w->cdg_stems = cdg_stems(con, style, previous.cdg_stems);
    if (index) {
        w->az = az_list(index->songs);
        w->files = search::FileSongs(index->songs);
        KaraokeTest test;
        test.cdg_stems = w->cdg_stems;
        test.style = style;
        w->automatic =
            std::make_shared<const std::vector<bool>>(automatic_marks(index->songs, test));
        w->facts = std::make_shared<const FileFacts>(file_facts(index->songs));
    }
    w->index = std::move(index);
    return w;
}

void patch(kinds::Catalog& catalog, const QSet<QString>& folded,
           const std::function<bool(const kinds::Row&)>& karaoke, paths::Style style) {
    if (folded.isEmpty()) return;
    for (kinds::Row& row : catalog.all) {
        if (folded.contains(paths::fold(row.path, style))) row.is_karaoke = karaoke(row);
    }
    split(catalog);
}

// A search's answer and the milliseconds it took to work out.
struct TimedListing {
    Listing listing;
    double ms = 0;
};

// The finder's search thread, named "orvale-search": woken for each search handed to it, it
// works out the latest one (a search handed over before the one before it began replaces it)
// and hands the answer, or none when the search failed, to `landed` on the thread of `to`.
// Joined when the object is destroyed, after the search under way.
class Searcher {
public:
    using Landed = std::function<void(int asked, std::optional<TimedListing> answer)>;
    Searcher(QObject* to, Landed landed)
        : to_(to), landed_(std::move(landed)), thread_([this] { run(); }) {}
    ~Searcher() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
            next_.reset();
        }
        wake_.notify_one();
        thread_.join();
    }
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    // Hands over `ask`, search number `asked`; returns at once.
    void ask(Ask ask, int asked) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            next_.emplace(std::move(ask), asked);
        }
        wake_.notify_one();
    }

private:
    void run() {
        platform::name_this_thread("orvale-search");
        for (;;) {
            std::optional<std::pair<Ask, int>> todo;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return quit_ || next_; });
                if (quit_) return;
                todo = std::exchange(next_, std::nullopt);
            }
            const int asked = todo->second;
            std::optional<TimedListing> out;
            try {
                QElapsedTimer took;
                took.start();
                out = TimedListing{answer(todo->first)};
                out->ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
            } catch (const std::exception&) {
                out.reset();  // the list stays as it was
            }
            todo.reset();  // the lists it read go as soon as the answer is made
            QMetaObject::invokeMethod(
                to_,
                [landed = landed_, asked, out = std::move(out)]() mutable {
                    landed(asked, std::move(out));
                },
                Qt::QueuedConnection);
        }
    }

    QObject* to_;
    Landed landed_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_.
    std::optional<std::pair<Ask, int>> next_;
    bool quit_ = false;
    std::thread thread_;  // last: started once the fields above exist
};

Finder::~Finder() = default;

Finder::Finder(Context& ctx, UpNext& up, Widgets widgets, QObject* parent)
    : QObject(parent), ctx_(ctx), up_(up), w_(std::move(widgets)) {
    const QString stored = config::get_text(
        config::get_map(ctx_.services.settings().values(), "player"), "kind", "all");
    kind_ = KINDS.contains(stored) ? stored : QStringLiteral("all");
    for (const auto& [key, button] : w_.kinds) {
        if (button) button->setChecked(key == kind_);
    }
    // Every new index gets its catalog, stems and A-Z list in the background.
    connect(&ctx_.services, &services::Services::index_changed, this, [this] {
        kept_.clear();
        warm();
    });
}

QHash<QString, QString> Finder::overrides() const {
    return overrides_of(ctx_.services.settings().values());
}

bool Finder::fresh(const Warm* w) const {
    return w && w->index == ctx_.services.index() && w->gen == ov_gen_ &&
           w->overrides == static_cast<int>(overrides().size());
}

void Finder::warm() {
    if (!ctx_.ready() || fresh(warm_.get()) || job_) return;
    const auto index = ctx_.services.index();
    const int gen = ov_gen_;
    Lent lent;
    if (warm_) lent = {warm_->catalog.all, warm_->cdg_stems};
    auto* job = worker::make(ctx_.services, [db = ctx_.services.db_path(), index, ov = overrides(),
                                             gen, lent = std::move(lent)](worker::Job&) mutable {
        const WarmPtr w = build_warm(db, index, ov, gen, paths::host_style(), lent);
        lent = {};  // the old lists go as soon as the page lets them go
        return w;
    });
    connect(job, &worker::Job::failed, this, [this](const QString&) { job_ = nullptr; });
    job->on_done<WarmPtr>(this, [this](const WarmPtr& built) {
        job_ = nullptr;
        WarmPtr w = built;
        // A build for an older index or older overrides is dropped; a fresh one starts if the
        // state in hand is stale too. The state let go of is a whole library's lists: it is
        // freed on a job's thread.
        if (w && fresh(w.get())) {
            worker::let_go(ctx_.services, std::exchange(warm_, w));
            if (research_) {
                research_ = false;
                search(w_.q ? w_.q->text() : QString());
            }
        } else {
            worker::let_go(ctx_.services, std::move(w));
            if (!fresh(warm_.get())) warm();
        }
    });
    job_ = job;
    job->start();
}

const Warm* Finder::state() {
    if (!fresh(warm_.get())) warm();
    return warm_.get();
}

KaraokeTest Finder::karaoke_test() {
    KaraokeTest t;
    t.overrides = overrides();
    if (const Warm* w = state()) {
        t.overrides = w->chosen;
        t.cdg_stems = w->cdg_stems;
    }
    return t;
}

search::SongRef Finder::song_of(const QString& path) {
    if (fresh(warm_.get())) return warm_->files.song_of(path);
    // Before the map for this index has landed: one pass over the index's songs.
    if (const auto index = ctx_.services.index()) {
        for (const search::SongRef& song : index->songs) {
            for (const search::File& f : song->files()) {
                if (f.path == path) return song;
            }
        }
    }
    return {};
}

void Finder::fill(const Listing& listing) {
    if (w_.count) w_.count->setText(listing.note);
    // The view is told once (see set_rows): turning its updates off and on around it would
    // repaint its scroll bars too.
    if (w_.results) set_rows(*w_.results, listing.rows);
}

void Finder::fill(Listing&& listing) {
    if (w_.count) w_.count->setText(listing.note);
    if (w_.results) set_rows(*w_.results, std::move(listing.rows));
}

std::optional<Ask> Finder::ask_for(const QString& text) {
    const auto loading = [this] {
        if (w_.results) w_.results->clear();
        if (w_.count) {
            w_.count->setText(
                QStringLiteral("Loading your library\u2026  \u23F3  songs appear in a moment"));
        }
    };
    if (!ctx_.ready()) {
        loading();
        return std::nullopt;
    }
    Ask ask;
    ask.query = parse_query(text);
    ask.kind = kind_;
    // The lists of the previous index serve until this index's land (the search then runs
    // again); nothing of the library's size is worked out on this thread.
    const Warm* w = state();
    if (!fresh(w)) research_ = true;
    ask.by_catalog = catalog_mode(ask.query, kind_);
    if (!w && (ask.by_catalog || ask.query.words.isEmpty())) {
        loading();
        return std::nullopt;
    }
    if (ask.by_catalog) {
        ask.catalog = w->catalog;
        return ask;
    }
    ask.test = karaoke_test();
    if (ask.query.words.isEmpty()) {
        ask.az = std::shared_ptr<const std::vector<search::SongRef>>(warm_, &warm_->az);
        ask.test.automatic = warm_->automatic;
        ask.facts = warm_->facts;
    } else {
        ask.index = ctx_.services.index();
        // The names' marks hold for the songs of the index they were worked out for.
        if (w && w->index == ask.index) {
            ask.test.automatic = w->automatic;
            ask.facts = w->facts;
        }
    }
    return ask;
}

void Finder::search(const QString& text) {
    // Letters added to the words the list shows the index's answer for narrow that answer,
    // which then costs no more than the answers before it: while those were quick, it is
    // worked out here and listed at once, with no hand-over to a job's thread and back.
    const bool narrowing =
        !pending() && !finding() && listed_words_ && text.startsWith(*listed_words_);
    text_ = text;
    const int asked = ++asked_;
    std::optional<Ask> ask = ask_for(text);
    if (!ask) {
        shown_ = asked;
        listed_words_.reset();
        return;
    }
    if (const Listing* answered = kept(*ask)) {
        fill(*answered);
        shown_ = asked;
        listed(text, *ask);
        return;
    }
    if (narrowing && answer_ms_ <= at_once_ms_) {
        QElapsedTimer took;
        took.start();
        Listing listing = answer(*ask);
        took_ms(static_cast<double>(took.nsecsElapsed()) / 1e6);
        fill(std::move(listing));
        shown_ = asked;
        listed(text, *ask);
        return;
    }
    start(std::move(*ask), asked);
}

void Finder::took_ms(double ms) { answer_ms_ = std::max(ms, answer_ms_ / 2); }

void Finder::listed(const QString& text, const Ask& ask) {
    if (ask.by_catalog || ask.query.words.isEmpty()) {
        listed_words_.reset();
    } else {
        listed_words_ = text;
    }
}

void Finder::start(Ask ask, int asked) {
    Ask kind_of;  // what the answer is of, without the lists
    kind_of.query = ask.query;
    kind_of.by_catalog = ask.by_catalog;
    if (!searcher_) {
        searcher_ = std::make_unique<Searcher>(
            this, [this](int answered, std::optional<TimedListing> timed) {
                landed(answered, std::move(timed));
            });
    }
    on_way_ = asked;
    handed_keep_.reset();
    if (one_letter(ask) && fresh(warm_.get())) handed_keep_ = kept_for();
    handed_text_ = text_;
    handed_ = std::move(kind_of);
    searcher_->ask(std::move(ask), asked);
}

void Finder::landed(int asked, std::optional<TimedListing> timed) {
    if (asked == on_way_) on_way_ = 0;
    if (timed) took_ms(timed->ms);
    // Only the latest search is listed; it is the one handed over last. A search that fails
    // leaves the list as it was.
    if (asked != asked_) return;
    if (timed) {
        if (handed_keep_) keep(handed_.query.words, *handed_keep_, timed->listing);
        fill(std::move(timed->listing));
        listed(handed_text_, handed_);
    }
    shown_ = asked;
}

Finder::KeptFor Finder::kept_for() const {
    KeptFor out;
    const auto index = ctx_.services.index();
    out.index = index;
    out.gen = ov_gen_;
    out.kind = kind_;
    if (index && index->picks) out.picks = index->picks->all();
    return out;
}

bool Finder::KeptFor::holds(const KeptFor& now) const {
    return !index.owner_before(now.index) && !now.index.owner_before(index) && !index.expired() &&
           gen == now.gen && kind == now.kind && picks == now.picks;
}

const Listing* Finder::kept(const Ask& ask) {
    if (!one_letter(ask) || !fresh(warm_.get())) return nullptr;
    const KeptFor now = kept_for();
    if (!kept_for_.holds(now)) {
        kept_.clear();
        kept_for_ = now;
        return nullptr;
    }
    const auto it = kept_.find(ask.query.words);
    return it == kept_.end() ? nullptr : &it->second;
}

void Finder::keep(const QString& words, const KeptFor& made_for, const Listing& listing) {
    if (!made_for.holds(kept_for())) return;
    if (!kept_for_.holds(made_for)) {
        kept_.clear();
        kept_for_ = made_for;
    }
    if (kept_.size() >= kKeptMost) kept_.clear();
    kept_[words] = listing;
}

void Finder::search_now(const QString& text) {
    text_ = text;
    const int asked = ++asked_;  // an answer on its way is dropped
    const std::optional<Ask> ask = ask_for(text);
    if (ask) {
        fill(answer(*ask));
        listed(text, *ask);
    } else {
        listed_words_.reset();
    }
    shown_ = asked;
}

void Finder::catch_up() {
    if (pending()) search_now(text_);
}

bool Finder::nothing_picked() const { return !w_.results || w_.results->selectedItems().isEmpty(); }

QStringList Finder::selected_paths() const {
    QStringList out;
    if (!w_.results) return out;
    QList<QListWidgetItem*> rows = w_.results->selectedItems();
    if (rows.isEmpty() && w_.results->count() > 0) rows << w_.results->item(0);
    for (const QListWidgetItem* item : rows) out << item->data(Qt::UserRole).toString();
    return out;
}

void Finder::play_results(std::optional<int> row) {
    // Enter right after typing takes the first result of the text as typed.
    if (row ? *row == 0 : nothing_picked()) catch_up();
    QStringList paths;
    if (!row) {
        paths = selected_paths();
    } else if (w_.results && *row >= 0 && w_.results->count() > *row) {
        paths << w_.results->item(*row)->data(Qt::UserRole).toString();
    }
    if (!paths.isEmpty()) up_.set_queue(paths);
}

void Finder::queue_results() {
    if (nothing_picked()) catch_up();
    const QStringList paths = selected_paths();
    if (!paths.isEmpty()) up_.add_paths(paths, std::nullopt);
}

void Finder::set_kind(const QString& key) {
    kind_ = key;
    for (const auto& [k, button] : w_.kinds) {
        if (button) button->setChecked(k == key);
    }
    ctx_.player_settings()["kind"] = key.toStdString();
    search(w_.q ? w_.q->text() : QString());
}

void Finder::set_override(const QStringList& paths, const std::optional<QString>& kind) {
    config::Json& player = ctx_.player_settings();
    config::Json& map = player["kind_override"];
    if (!map.is_object()) map = config::Json::object();
    QSet<QString> folded;
    for (const QString& p : paths) {
        const QString key = paths::fold(p);
        folded.insert(key);
        if (!kind) {
            map.erase(key.toStdString());
        } else {
            map[key.toStdString()] = *kind == QLatin1String("karaoke") ? "karaoke" : "not-karaoke";
        }
    }
    ctx_.save_settings();
    ++ov_gen_;
    // The catalog in hand is re-filed for these files rather than built again, and its map of
    // choices (which the searches of the index read) takes the same change.
    if (warm_ && warm_->index == ctx_.services.index()) {
        for (const QString& key : folded) {
            if (!kind) {
                warm_->chosen.remove(key);
            } else {
                warm_->chosen.insert(key, *kind == QLatin1String("karaoke")
                                              ? QStringLiteral("karaoke")
                                              : QStringLiteral("not-karaoke"));
            }
        }
        KaraokeTest test;
        test.overrides = warm_->chosen;
        test.cdg_stems = warm_->cdg_stems;
        patch(warm_->catalog, folded, [&](const kinds::Row& row) {
            QString brand;
            QString discid;
            if (const search::SongRef song = warm_->files.song_of(row.path)) {
                for (const search::File& f : song->files()) {
                    if (f.path == row.path) {
                        brand = f.brand;
                        discid = f.discid;
                    }
                }
            }
            return test.is_karaoke(row.path, brand, discid);
        });
        warm_->gen = ov_gen_;
        warm_->overrides = static_cast<int>(overrides().size());
    }
    // Listed at once, so the note below stays.
    search_now(w_.q ? w_.q->text() : QString());
    if (w_.count) {
        w_.count->setText(override_note(static_cast<int>(paths.size()), kind.value_or(QString())));
    }
}

}  // namespace player
