#include "ui/shell/worker.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <utility>

#include "core/base/config.h"
#include "core/base/stacktrace.h"
#include "core/library/backup.h"
#include "core/library/db.h"
#include "platform/platform.h"
#include "ui/shell/services.h"

namespace worker {

namespace {

// UI thread only.
int running = 0;
std::function<void(int)>& header_hook() {
    static std::function<void(int)> hook;
    return hook;
}

std::atomic<int> live{0};

// Counts the running jobs and tells the page headers of those they show; a fault there never
// fails a job.
void header_job(int delta, bool shown) {
    running = std::max(0, running + delta);
    try {
        if (shown && header_hook()) header_hook()(delta);
    } catch (...) {
    }
}

// The message of a job's error for the user. The library database lives in the data folder, so
// a database failure while that drive is full says so, never in SQLite's words ("disk I/O
// error", "database or disk is full").
QString failure_text(const std::exception& e) {
    if (dynamic_cast<const db::Error*>(&e) != nullptr) {
        try {
            const QString data = config::DATA_DIR();
            if (backup::full_drive_error(e, data)) return backup::no_space_text(data);
        } catch (...) {
        }
    }
    return QString::fromUtf8(e.what());
}

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int running_jobs() { return running; }

void set_header_hook(std::function<void(int delta)> hook) { header_hook() = std::move(hook); }

int live_threads() { return live.load(); }

Job::Job(services::Services& services, Work work)
    : jobs_(&services.jobs()),
      work_(std::move(work)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

Job::~Job() {
    thread_.join();  // at once once retired; a job deleted earlier waits for its thread
}

Job* Job::start() {
    if (started_) return this;
    started_ = true;
    if (jobs_) jobs_->add(this);
    header_job(1, in_headers_);
    ++live;
    thread_ = platform::Thread([this] { run(); });
    return this;
}

void Job::stop() { stop_->store(true); }

core::ShouldStop Job::should_stop() const {
    return [flag = stop_] { return flag->load(); };
}

core::Progress Job::ticker() {
    return [this](std::int64_t n, std::int64_t total, const QString& current) {
        tick(static_cast<int>(n), static_cast<int>(total), current);
    };
}

void Job::tick(int n, int total, const QString& current) {
    std::lock_guard lock(tick_lock_);
    const double now = monotonic_seconds();
    if (emitted_ && now - last_ < 0.1 && n < total) {
        held_ = true;
        held_n_ = n;
        held_total_ = total;
        held_current_ = current;
        return;
    }
    held_ = false;
    emitted_ = true;
    last_ = now;
    // Emitted under the lock, so steps from several threads arrive in the order they left.
    Q_EMIT step(n, total, current);
}

void Job::flush_step() {
    std::lock_guard lock(tick_lock_);
    if (!held_) return;
    held_ = false;
    Q_EMIT step(held_n_, held_total_, held_current_);
}

// The job thread's whole life. After the end signal it touches nothing of the job but its
// address, which the posted delivery carries to the UI thread.
void Job::run() {
    platform::name_this_thread("orvale-job");
    // The job runs at the UI thread's own priority. Lowered, it would leave the UI thread
    // waiting whenever it held something the UI thread needs next (the memory allocator's lock
    // above all, taken by both at every turn): on a busy computer a lowered thread preempted
    // while holding it gets the core back only after long waits, and the UI thread with it.
    QVariant result;
    QString error;
    bool ok = false;
    try {
        result = work_(*this);
        db::end_work();  // a transaction the work left open is rolled back and reported
        ok = true;
    } catch (const std::exception& e) {
        db::roll_back_open();
        stacktrace::log_error(e);
        error = stacktrace::type_name(e) + QStringLiteral(": ") + failure_text(e);
    } catch (...) {
        db::roll_back_open();
        stacktrace::log_unknown();
        error = QStringLiteral("unknown error: (no details)");
    }
    work_ = nullptr;  // what the work holds is let go of here, not on the UI thread
    flush_step();
    if (ok) {
        Q_EMIT done(result);
    } else {
        Q_EMIT failed(error);
    }
    // Posted after the end signal, so it runs on the UI thread after every receiver of it. The
    // registry holds the job until `retire` hands it back, so it is alive then.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [job = this, jobs = jobs_, shown = in_headers_] {
                header_job(-1, shown);
                if (jobs) job->retire();
            },
            Qt::QueuedConnection);
    }
    --live;
}

void Job::retire() {
    // The thread's last steps (closing its connections, its thread-local objects, the system's
    // own end of a thread) may wait for a core behind every busy program of a loaded machine,
    // at its lowered priority: joining then would hold the UI thread as long.
    constexpr int kLookAgainMs = 2;
    if (!thread_.try_join()) {
        QTimer::singleShot(kLookAgainMs, this, [this] { retire(); });
        return;
    }
    if (jobs_) jobs_->release(this);
}

bool stop_all(services::Jobs& jobs, int wait_ms) {
    for (QObject* held : jobs.list()) {
        if (auto* job = qobject_cast<Job*>(held)) job->stop();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (live.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(10);
    }
    return live.load() == 0;
}

}  // namespace worker
