#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/base/progress.h"
#include "platform/platform.h"

namespace services {
class Services;
class Jobs;
}  // namespace services

// Background jobs: a page's slow work (scans, hashing, moves) runs on a thread of its own, and
// its progress, result or failure come back to the UI thread only as queued signals.
namespace worker {

// A value of one plain type carried whole through a job's signals, shared and never changed
// once made, so a queued copy on the UI thread reads what the work thread left.
struct Payload {
    std::shared_ptr<const std::any> value;
};

}  // namespace worker

Q_DECLARE_METATYPE(worker::Payload)

namespace worker {

// `value` packed for a job's signals (a result or a progress report).
template <typename T>
QVariant pack(T value) {
    return QVariant::fromValue(
        Payload{std::make_shared<const std::any>(std::in_place_type<T>, std::move(value))});
}

// The value of type T that `pack` put in `v`. Throws std::logic_error when `v` holds none (a
// reader that expects another type than the work sends), so a mismatch is never read as a
// default value.
template <typename T>
const T& unpack(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<Payload>()) {
        // The variant's own copy: the value lives while `v` holds it.
        const auto* p = static_cast<const Payload*>(v.constData());
        if (p->value) {
            if (const T* value = std::any_cast<T>(p->value.get())) return *value;
        }
    }
    throw std::logic_error("a job's value is not of the type its reader expects");
}

// One piece of background work. Built and started on the UI thread; the work function runs on a
// thread of the job's own named "orvale-job" and reports through `tick` (counts, throttled to
// `step`), `report<T>` (a typed value), its return value (`done`, read by `on_done<R>`) or the
// error it throws (`failed`). Receivers must be connected with a context object on the UI thread
// before `start()`.
//
// Lifetime: from `start()` the services' job registry owns the job. The job thread's last act
// with the job, after its last emit has returned, is to post its end's delivery to the UI thread,
// which runs after every receiver of the end. The job then waits, without holding the UI thread,
// for its thread to have wholly ended (its database connections closed and every other
// thread-local object of the run gone with the thread), looking every few milliseconds; only
// then does the registry let go of it and delete it, so nothing of the run goes on once the job
// is gone, and deleting it never waits. A job deleted before that (the registry's own end) waits
// for its thread there. Pages keep a QPointer if they want to call `stop()` later.
//
// Database: the work opens its own connection with `db::connect`. A transaction it leaves open
// is rolled back when it returns and the job ends with `failed` naming the fault, never `done`.
class Job : public QObject {
    Q_OBJECT
public:
    // Runs on the job thread; its return value is the result carried by `done`. Bind the work's
    // arguments into the callable as plain copies, never a widget.
    using Work = std::function<QVariant(Job& job)>;

    Job(services::Services& services, Work work);
    ~Job() override;

    // Starts the thread; once per job, on the UI thread. Returns the job.
    Job* start();
    // Leaves the page headers calm while this job runs (it still counts in `running_jobs`): for
    // lookups made as the user types, which are no work the user waits for. Before `start`.
    void keep_out_of_headers() { in_headers_ = false; }

    // Called by the work after each item, from the job thread or from several worker threads of
    // the job at once; it carries counts only (what an item brought goes through `report`). A
    // `step` is emitted on the first tick, on every tick with n >= total, and otherwise at most
    // every 0.1 s; a last tick held back goes out in one last `step` before the end.
    void tick(int n, int total, const QString& current = {});

    // Asks the work to stop; it sees the flag between items. Never cleared; safe from any thread.
    void stop();
    bool stopped() const { return stop_->load(); }
    // The flag as the core's callables, usable after the job is gone.
    core::ShouldStop should_stop() const;
    // The flag itself, for a transfer that watches it (`http::Request::stop`); valid while the
    // work runs.
    const std::atomic<bool>* stop_flag() const { return stop_.get(); }
    // Progress callable for core functions: each report becomes a `tick`.
    core::Progress ticker();

    // Typed progress, from the work's thread: `value` goes to the receivers of `on_report<T>`, in
    // the order reported. Not throttled: report at a pace the UI can follow (a scan's folders, not
    // its files).
    template <typename T>
    void report(T value) {
        Q_EMIT reported(pack<T>(std::move(value)));
    }

    // Connects `f(const T&)` (run on the UI thread, with `context`) to the reports of type T.
    template <typename T, typename F>
    QMetaObject::Connection on_report(QObject* context, F f) {
        return connect(this, &Job::reported, context,
                       [f = std::move(f)](const QVariant& v) { f(unpack<T>(v)); });
    }
    // Connects `f(const R&)` (run on the UI thread, with `context`) to the end of work made by
    // `make`, whose result is an R.
    template <typename R, typename F>
    QMetaObject::Connection on_done(QObject* context, F f) {
        return connect(this, &Job::done, context,
                       [f = std::move(f)](const QVariant& v) { f(unpack<R>(v)); });
    }

Q_SIGNALS:
    void reported(const QVariant& value);  // a `pack`ed value, emitted by `report`
    void step(int n, int total, const QString& current);
    void done(const QVariant& result);
    void failed(const QString& message);

private:
    void run();
    void flush_step();
    // UI thread, once the end is delivered: hands the job back to the registry when its thread
    // has ended, else looks again a little later.
    void retire();

    QPointer<services::Jobs> jobs_;  // taken on the UI thread; read only there
    Work work_;
    std::shared_ptr<std::atomic<bool>> stop_;
    bool started_ = false;
    bool in_headers_ = true;
    platform::Thread thread_;  // started and joined on the UI thread

    // Touched by `tick` on the work's threads, under `tick_lock_`.
    std::mutex tick_lock_;
    bool emitted_ = false;
    double last_ = 0.0;  // monotonic seconds of the last `step`
    bool held_ = false;  // a tick since the last `step`, not yet emitted
    int held_n_ = 0;
    int held_total_ = 0;
    QString held_current_;
};

// A job whose work returns a plain value (a struct, an optional ...) rather than a QVariant: the
// result reaches `on_done<R>` whole, R being what `work` returns. Not started.
template <typename F>
Job* make(services::Services& services, F work) {
    using R = std::decay_t<std::invoke_result_t<F&, Job&>>;
    return new Job(services,
                   [work = std::move(work)](Job& job) mutable { return pack<R>(work(job)); });
}

// Lets go of `old` on a job's thread, so that freeing a whole library's worth of lists, when
// this was the last hold on them, does not hold up the UI thread.
template <typename T>
void let_go(services::Services& services, std::shared_ptr<T> old) {
    if (!old) return;
    auto* job = new Job(services, [old = std::move(old)](Job&) mutable {
        old.reset();
        return QVariant();
    });
    job->keep_out_of_headers();
    job->start();
}

// The module-wide number of running jobs (started, end not yet delivered), for the animated
// page headers; UI thread only.
int running_jobs();
// Installs the page headers' hook, told +1 when a job starts and -1 when its end is delivered
// (jobs kept out of the headers are not told).
// A hook that throws is ignored.
void set_header_hook(std::function<void(int delta)> hook);

// Job threads still running (their work not yet returned or their last emit not yet done).
int live_threads();

// For the end of the run, on the UI thread: asks every job still held by `jobs` to stop and
// waits at most `wait_ms` for the job threads to end. Returns true when none is left running;
// on false the caller ends the process without running destructors (`std::_Exit`), since a
// live thread may still use what they would tear down.
bool stop_all(services::Jobs& jobs, int wait_ms);

}  // namespace worker
