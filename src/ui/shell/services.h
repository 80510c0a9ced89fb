#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/config.h"
#include "ui/widgets/settings_store.h"

namespace search {
class Index;
}
namespace startup {
class DataLock;
}
namespace dupes {
struct Group;
}
namespace worker {
class Job;
}

// What the pages and background jobs share, made once in `app::run()` and handed to the main
// window, every page and every job: the settings store, the library database's path, the
// search index, the running jobs, the library's state (loaded yet, duplicate groups, the
// rebuild after a change) and the news that the library changed. A page test builds one
// on a temporary data folder (`config::override_data_dir` first). Everything here is for the
// UI thread but `index()`, which any thread may call; background work gets copies of plain
// values (the database path, the index pointer), never this object.
namespace services {

// The settings map of the run: loaded once, edited in place by the page that changes a value,
// and saved at once with `save()` (never at exit).
class Settings : public QObject, public settings_store::Store {
    Q_OBJECT
public:
    explicit Settings(config::Json values, QObject* parent = nullptr);

    const config::Json& values() const override { return values_; }
    config::Json& values() override { return values_; }

    // Writes the whole map to settings.json through an atomic replace, then emits `changed`.
    // Throws on failure: the file then keeps its old content whole, the map keeps the edit, and
    // nothing is emitted.
    void save() override;

Q_SIGNALS:
    void changed();

private:
    config::Json values_;
};

// The jobs that are running. Owns each job from `add` until `release`, so a job whose page
// dropped every reference still runs and delivers its signals. Jobs are plain QObjects here;
// the job class builds on this.
class Jobs : public QObject {
    Q_OBJECT
public:
    explicit Jobs(QObject* parent = nullptr);
    ~Jobs() override;

    // Takes ownership of a started job (one without a parent) and emits `count_changed`.
    void add(QObject* job);
    // Lets go of a job that has delivered its end and whose thread has ended (a job keeps
    // counting here until then): it is deleted on a later pass of the event loop, after every
    // receiver of its last signal has returned. A job not held is no error.
    void release(QObject* job);

    int count() const { return static_cast<int>(running_.size()); }
    // The running jobs, oldest first.
    const std::vector<QObject*>& list() const { return running_; }

Q_SIGNALS:
    void count_changed(int count);

private:
    std::vector<QObject*> running_;
};

class Services;

// The duplicate groups of the library, shared whole and never changed; null means no value (no
// duplicate check has run and no file has a content digest). Readers other than Home take null
// as no groups.
using DupeGroups = std::shared_ptr<const std::vector<dupes::Group>>;

// What the start-up load and a rebuild produce: a new index nobody has seen yet and the
// duplicate groups from stored digests (null when the library has no duplicate data).
struct Loaded {
    std::shared_ptr<search::Index> index;
    DupeGroups groups;
};

// The library's state that the pages share: whether the start-up load is over, the duplicate
// groups in force, and the rebuild of the search index and groups after each change. UI thread
// only; the rebuild runs in a job that reads with `reader()`.
class Library : public QObject {
    Q_OBJECT
public:
    // How the library is read, on the job thread: with `settings` for the start-up load, without
    // for a rebuild. The main window sets the real one; a test may set its own.
    using Reader = std::function<Loaded(worker::Job& job, const config::Json* settings)>;

    explicit Library(Services& services);

    // False until the start-up load has landed or failed; never false again.
    bool ready() const { return ready_; }
    // The start-up load is over: `ready()` turns true and `library_ready` is emitted.
    void set_ready();

    // The current duplicate groups (null until a load or rebuild installs some).
    DupeGroups dupe_groups() const { return dupe_groups_; }
    // Installs groups found by a page's own work (the Home scan), before its `data_changed()`.
    void set_dupe_groups(DupeGroups groups) { dupe_groups_ = std::move(groups); }

    // Call after any change to the library on disk; returns at once and does nothing before
    // `ready()`. Emits the services' `library_changed`, then rebuilds the search index and the
    // duplicate groups in the background: one rebuild runs at a time, calls made meanwhile are
    // folded into one more, and only the newest generation is installed (groups only when it
    // found duplicate data), followed by `index_changed` and `rebuilt`. Without a reader the
    // change is counted and announced, and nothing is rebuilt.
    void data_changed();
    // The number of `data_changed()` calls that started or folded into a rebuild (0 before the
    // first).
    std::uint64_t generation() const { return gen_; }
    // Whether a rebuild after a change runs, so that the search index and groups in force are
    // not yet those of the newest change.
    bool rebuilding() const { return rebuilding_; }
    // Installs a rebuild's result when `gen` is still the newest generation; an older one is
    // dropped. Returns whether it was installed.
    bool rebuild_landed(std::uint64_t gen, const Loaded& loaded);

    const Reader& reader() const { return reader_; }
    void set_reader(Reader reader) { reader_ = std::move(reader); }

Q_SIGNALS:
    // The start-up load is over (landed or failed); `ready()` is now true.
    void library_ready();
    // A rebuild's result was installed.
    void rebuilt();
    // The newest rebuild failed; `text` is the sentence for the user.
    void rebuild_failed(const QString& text);

private:
    void start_rebuild();
    void rebuild_ended(std::uint64_t gen);

    Services& services_;
    Reader reader_;
    bool ready_ = false;
    DupeGroups dupe_groups_;
    std::uint64_t gen_ = 0;
    bool rebuilding_ = false;  // a rebuild job runs; calls meanwhile wait for it
};

class Services : public QObject {
    Q_OBJECT
public:
    // Sets up the data folder for the run, in this order: takes the data folder's lock unless
    // this process holds it already (`run` takes it first; startup::Error when another start
    // of the program holds it), applies a restore staged by the
    // Backup page (before anything reads the data files), loads the settings, removes what a
    // killed run left behind, opens the UI thread's library database connection (the schema
    // history runs here, before any worker thread exists; a database that cannot be used is
    // set aside for a new one), writes the shorthand file's starter when it is missing, and
    // holds an empty search index. Throws when the database is locked or the drive fails.
    explicit Services(QObject* parent = nullptr);
    ~Services() override;

    Settings& settings() { return *settings_; }
    // The library database; every thread opens its own connection with `db::connect(db_path())`.
    const QString& db_path() const { return db_path_; }
    Jobs& jobs() { return *jobs_; }
    // The library's state the pages share; its change is `library_changed`.
    Library& library() { return *library_; }

    // The search index: a shared pointer to an index nobody changes any more, swapped whole.
    // Any thread: a reader always gets a whole index and keeps the pointer it took for as long
    // as it uses it; the index lives until its last reader lets go.
    std::shared_ptr<const search::Index> index() const;
    // Installs a freshly built index in place of the current one and emits `index_changed`
    // (unless `announce` is false: the caller emits it in its own order). Picks the user made
    // meanwhile carry over: every index of the run shares one picks map. The old index is let go
    // of on a job's thread (`worker::let_go`). UI thread.
    void set_index(std::shared_ptr<search::Index> next, bool announce = true);
    // Records that the user opened `song_key` for the search text `query`. UI thread.
    void picked(const QString& query, const QString& song_key);

    // The text the staged restore's apply returned ("" when none was staged), for the main
    // window to show once the library has loaded; taken once.
    QString take_restore_message();
    // Where an unusable library database was set aside at start ("" when none was), for the
    // main window to show with the restore's text; taken once.
    QString take_library_notice();

Q_SIGNALS:
    // Emitted by `Library::data_changed()` after whoever changed the library's files or rows (a
    // scan, a move, an undo ...), on the UI thread; the main window refreshes the page on screen
    // on it.
    void library_changed();
    void index_changed();

private:
    std::unique_ptr<startup::DataLock> lock_;  // first: everything below runs under it
    QString restore_message_;
    QString library_notice_;
    std::unique_ptr<Settings> settings_;
    QString db_path_;
    std::unique_ptr<Jobs> jobs_;
    std::unique_ptr<Library> library_;  // after the jobs: goes first, before they are stopped
    // The index in force: read from any thread, replaced on the UI thread, under the lock.
    mutable std::mutex index_lock_;
    std::shared_ptr<const search::Index> index_;
};

}  // namespace services
