#include "ui/shell/services.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include <QDir>

#include "core/library/backup.h"
#include "core/library/db.h"
#include "core/library/search.h"
#include "core/library/search_words.h"
#include "core/library/startup.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "ui/shell/worker.h"

namespace services {

// ---- Settings --------------------------------------------------------------------------------

Settings::Settings(config::Json values, QObject* parent)
    : QObject(parent), values_(std::move(values)) {}

void Settings::save() {
    config::save_settings(values_);
    Q_EMIT changed();
}

// ---- Jobs ------------------------------------------------------------------------------------

Jobs::Jobs(QObject* parent) : QObject(parent) {}

// Jobs still held at the end are asked to stop and given a moment. Once no job thread is left
// they are deleted; otherwise they are left to the end of the process, since a live thread may
// still emit on them. Jobs released but not yet deleted (no pass of the event loop came) go
// with this object, as its children, so their threads are joined too.
Jobs::~Jobs() {
    if (running_.empty() || !worker::stop_all(*this, 2000)) return;
    for (QObject* job : running_) delete job;
}

void Jobs::add(QObject* job) {
    if (!job || std::find(running_.begin(), running_.end(), job) != running_.end()) return;
    running_.push_back(job);
    Q_EMIT count_changed(count());
}

void Jobs::release(QObject* job) {
    const auto it = std::find(running_.begin(), running_.end(), job);
    if (it == running_.end()) return;
    running_.erase(it);
    job->setParent(this);
    job->deleteLater();
    Q_EMIT count_changed(count());
}

// ---- Library ---------------------------------------------------------------------------------

namespace {
constexpr qsizetype kReasonChars = 150;
}

Library::Library(Services& services) : services_(services) {}

void Library::set_ready() {
    ready_ = true;
    Q_EMIT library_ready();
}

void Library::data_changed() {
    if (!ready_) return;
    Q_EMIT services_.library_changed();
    ++gen_;
    if (!rebuilding_) start_rebuild();  // else the running one starts the next when it ends
}

void Library::start_rebuild() {
    if (!reader_) return;
    rebuilding_ = true;
    const std::uint64_t gen = gen_;
    auto* job =
        worker::make(services_, [reader = reader_](worker::Job& j) { return reader(j, nullptr); });
    job->on_done<Loaded>(this, [this, gen](const Loaded& loaded) {
        rebuild_landed(gen, loaded);
        rebuild_ended(gen);
    });
    connect(job, &worker::Job::failed, this, [this, gen](const QString& text) {
        // A newer change is waiting and will rebuild anyway; only the newest failure counts.
        if (gen == gen_) {
            Q_EMIT rebuild_failed(
                QStringLiteral("Couldn't update the library after the last change: ") +
                text.left(kReasonChars));
        }
        rebuild_ended(gen);
    });
    job->start();
}

void Library::rebuild_ended(std::uint64_t gen) {
    rebuilding_ = false;
    if (gen != gen_) start_rebuild();
}

bool Library::rebuild_landed(std::uint64_t gen, const Loaded& loaded) {
    if (gen != gen_ || !loaded.index) return false;
    services_.set_index(loaded.index);
    if (loaded.groups) dupe_groups_ = loaded.groups;
    Q_EMIT rebuilt();
    return true;
}

// ---- Services --------------------------------------------------------------------------------

namespace {

// The data folder's lock for the run: none when this process holds it already (`run` takes it
// before anything else).
std::unique_ptr<startup::DataLock> hold_data_folder() {
    const QString data = config::DATA_DIR();
    if (startup::holds_lock(data)) return nullptr;
    std::unique_ptr<startup::DataLock> lock = startup::lock_data_folder(data);
    if (!lock) {
        throw startup::Error(QStringLiteral("Another copy of the app is using the data folder "
                                            "\"%1\". Close it and start again.")
                                 .arg(data));
    }
    return lock;
}

}  // namespace

Services::Services(QObject* parent)
    : QObject(parent),
      lock_(hold_data_folder()),
      restore_message_(backup::apply_pending(quarantine::carry_over)),
      settings_(std::make_unique<Settings>(config::load_settings())),
      db_path_(config::DB_PATH()),
      jobs_(std::make_unique<Jobs>()),
      library_(std::make_unique<Library>(*this)) {
    // What a staged restore came to goes to the log too: the window tells it only once the
    // library is loaded, and a start that ends before then would leave no word of it.
    if (!restore_message_.isEmpty()) std::cerr << restore_message_.toStdString() << std::endl;
    startup::remove_stale_temporaries(config::DATA_DIR(), QDir::tempPath());
    // A database that cannot be used is set aside for a new one; the user is told where.
    startup::Library library = startup::open_library(db_path_);
    library_notice_ = library.notice;
    // Moves cut off by a crash or by the last exit are settled from what the disk shows before
    // any page or job looks at the journal. Never fails start-up.
    journal::recover(*library.con);
    search_words::write_starter(config::DATA_DIR());
    index_ = std::make_shared<const search::Index>();
}

Services::~Services() = default;

std::shared_ptr<const search::Index> Services::index() const {
    const std::lock_guard hold(index_lock_);
    return index_;
}

void Services::set_index(std::shared_ptr<search::Index> next, bool announce) {
    std::shared_ptr<const search::Index> old;
    {
        const std::lock_guard hold(index_lock_);
        next->picks = index_->picks;  // picks made while the build ran still count
        old = std::exchange(index_, std::move(next));
    }
    // A library's worth of rows and lists: freed, when no reader holds it any more, off the UI
    // thread and outside the lock.
    worker::let_go(*this, std::move(old));
    if (announce) Q_EMIT index_changed();
}

void Services::picked(const QString& query, const QString& song_key) {
    index()->picks->add(search::pick_key(query, song_key));
}

QString Services::take_restore_message() { return std::exchange(restore_message_, QString()); }

QString Services::take_library_notice() { return std::exchange(library_notice_, QString()); }

}  // namespace services
