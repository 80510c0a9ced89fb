#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

#include "core/base/config.h"

namespace search {
class Index;
}
namespace startup {
class DataLock;
}

// What the pages and background jobs share, made once in `app::run()` and handed to the main
// window, every page and every job: the settings store, the library database's path, the
// search index, the running jobs and the news that the library changed. A page test builds one
// on a temporary data folder (`config::override_data_dir` first). Everything here is for the
// UI thread but `index()`, which any thread may call; background work gets copies of plain
// values (the database path, the index pointer), never this object.
namespace services {

// The settings map of the run: loaded once, edited in place by the page that changes a value,
// and saved at once with `save()` (never at exit).
class Settings : public QObject {
    Q_OBJECT
public:
    explicit Settings(config::Json values, QObject* parent = nullptr);

    const config::Json& values() const { return values_; }
    config::Json& values() { return values_; }

    // Writes the whole map to settings.json through an atomic replace, then emits `changed`.
    // Throws on failure: the file then keeps its old content whole, the map keeps the edit, and
    // nothing is emitted.
    void save();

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
    // Lets go of a job that has delivered its end: it is deleted on a later pass of the event
    // loop, after every receiver of its last signal has returned. A job not held is no error.
    void release(QObject* job);

    int count() const { return static_cast<int>(running_.size()); }
    // The running jobs, oldest first.
    const std::vector<QObject*>& list() const { return running_; }

Q_SIGNALS:
    void count_changed(int count);

private:
    std::vector<QObject*> running_;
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

    // The search index: a shared pointer to an index nobody changes any more, swapped whole.
    // Any thread: a reader always gets a whole index and keeps the pointer it took for as long
    // as it uses it; the index lives until its last reader lets go.
    std::shared_ptr<const search::Index> index() const;
    // Installs a freshly built index in place of the current one and emits `index_changed`
    // (unless `announce` is false: the caller emits it in its own order). Picks the user made
    // meanwhile carry over: every index of the run shares one picks map. UI thread.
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
    // Emitted by whoever changed the library's files or rows (a scan, a move, an undo ...), on
    // the UI thread; pages refresh on it.
    void library_changed();
    void index_changed();

private:
    std::unique_ptr<startup::DataLock> lock_;  // first: everything below runs under it
    QString restore_message_;
    QString library_notice_;
    std::unique_ptr<Settings> settings_;
    QString db_path_;
    std::unique_ptr<Jobs> jobs_;
    // The index in force: read from any thread, replaced on the UI thread, under the lock.
    mutable std::mutex index_lock_;
    std::shared_ptr<const search::Index> index_;
};

}  // namespace services
