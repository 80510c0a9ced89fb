// The library folder walk: one listing per folder that hands over each file's size, time and
// attribute bits with the listing itself, so that no file is looked up one by one or opened.

#include "core/library/scanner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "platform/listing.h"

namespace scanner {
namespace {

using platform::FolderId;
using platform::Listing;

// Folders listed ahead of the caller per thread of the walk, at most. Enough for a thread that
// was held up (on a busy machine, by many milliseconds) to be done with its folder before the
// caller comes to it, and for the others to find work without waiting to be woken.
constexpr std::size_t kAheadPerThread = 32;
// Folders whose tasks the walk's threads made ahead of the caller, at most, per thread.
constexpr std::size_t kMadeAheadPerThread = 128;
// Threads woken at most by one look ahead (more than a walk has).
constexpr std::size_t kWakeAtOnce = 64;

}  // namespace

// One folder's listing, made by whichever thread comes to it first.
struct Walk::Task {
    QString folder;
    bool started = false;  // taken by a thread (or by the caller)
    bool done = false;
    int rc = 0;
    FolderId id{0, 0};
    std::vector<QString> subfolders;  // the paths of those the walk enters, the largest first
    // Tasks a thread of the walk made for some of them as soon as this listing was done, by
    // the index of `subfolders` (null where none was made).
    std::vector<std::shared_ptr<Task>> children;
    Step step;
    std::exception_ptr error;                   // what `prepare` threw
    std::atomic<std::size_t>* ahead = nullptr;  // the count of such tasks this one is among

    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (ahead) ahead->fetch_sub(1);
    }
};

struct Walk::Impl {
    WalkRules rules;
    QSet<QString> skip_folded;
    // Tasks for subfolders made by the threads, not yet handed out or dropped: declared before
    // `stack` and `queue`, whose tasks count themselves off it as they go.
    std::atomic<std::size_t> made_ahead{0};
    // Folders still to hand out, the next one last; each with its task once one was made.
    std::vector<std::pair<QString, std::shared_ptr<Task>>> stack;
    Listed own;
    Listed* listed = &own;  // shared with the other walks of the scan, when given
    bool first = true;

    // A thread of the walk waiting for a task. Each waits on its own condition, woken only by
    // the one who takes it off `sleeping`: with one condition for all of them, waking a thread
    // could wait until the threads woken before it were running, which on a busy machine held
    // the caller up for longer than the listings took.
    struct Sleeper {
        std::condition_variable wake;
        bool woken = false;
    };

    WalkAhead ahead;
    std::mutex mutex;
    std::condition_variable done;  // a task was done
    // Tasks to take, as a heap with the one nearest in the walk's order on top: the caller
    // takes the folders in that order, and one it waits for holds up everything after it.
    // Each task is held by its folder's place in `stack`, or by the task of its parent until
    // the caller comes to that: a task whose folder the walk dropped (met before under another
    // path) is gone by the time a thread would take it.
    struct Queued {
        QString folder;
        std::weak_ptr<Task> task;
    };
    std::vector<Queued> queue;
    std::vector<Sleeper*> sleeping;  // threads waiting for a task
    const Task* awaited = nullptr;   // the task the caller waits for
    bool stop = false;
    std::vector<Sleeper*> caller_woken;  // the caller's, reused by each look ahead
    std::vector<Sleeper*> thread_woken;  // the threads', used with `mutex` held
    std::vector<std::thread> threads;

    void run(Task& task, bool on_thread = false) {
        Listing listing;
        task.rc = fsops::list_folder(task.folder, listing, &task.id, true);
        if (task.rc != 0) return;
        task.subfolders.reserve(listing.folders.size());
        for (const QString& name : listing.folders) {
            QString path = platform::child_path(task.folder, name);
            if (enters(name, path, rules, skip_folded)) task.subfolders.push_back(std::move(path));
        }
        // Subfolders share the parent's path up to their names, so the order of the names is
        // the order of the paths. The largest first: they are pushed in this order, so the
        // smallest comes off first.
        std::sort(task.subfolders.begin(), task.subfolders.end(),
                  [](const QString& a, const QString& b) { return code_point_less(b, a); });
        if (on_thread && !task.subfolders.empty()) {
            // Woken with the lock held: a thread woken could otherwise see the walk stop and
            // be gone before it is told.
            std::lock_guard lock(mutex);
            make_children(task);
        }
        task.step.folder = task.folder;
        task.step.files = std::move(listing.files);
        if (!ahead.prepare) return;
        try {
            ahead.prepare(task.step);
        } catch (...) {
            task.error = std::current_exception();
        }
    }

    void serve() {
        Sleeper me;
        std::unique_lock lock(mutex);
        for (;;) {
            if (!stop && queue.empty()) {
                me.woken = false;
                sleeping.push_back(&me);
                me.wake.wait(lock, [&me] { return me.woken; });
            }
            if (stop) return;
            if (queue.empty()) continue;
            std::pop_heap(queue.begin(), queue.end(), later);
            std::shared_ptr<Task> task = queue.back().task.lock();
            queue.pop_back();
            if (!task || task->started) continue;
            task->started = true;
            lock.unlock();
            run(*task, true);
            lock.lock();
            task->done = true;
            if (awaited == task.get()) done.notify_one();
        }
    }

    // Whether `a` comes after `b` in the walk's order: a folder before its subfolders, and
    // those before the folder's next sibling. Only which task is taken first depends on it.
    static bool later(const Queued& a, const Queued& b) {
        const QChar sep = paths::separator();
        const qsizetype n = std::min(a.folder.size(), b.folder.size());
        for (qsizetype i = 0; i < n; ++i) {
            const QChar x = a.folder[i];
            const QChar y = b.folder[i];
            if (x == y) continue;
            if (x == sep) return false;
            if (y == sep) return true;
            return x > y;
        }
        return a.folder.size() > b.folder.size();
    }

    void push(const std::shared_ptr<Task>& task) {
        queue.push_back({task->folder, task});
        std::push_heap(queue.begin(), queue.end(), later);
    }

    // Takes the next sleeping thread off `sleeping` into `woken` while there are more tasks
    // queued than threads awake to take them. Called with `mutex` held.
    void wake_for_queue(std::vector<Sleeper*>& woken) {
        while (woken.size() < kWakeAtOnce && !sleeping.empty() &&
               queue.size() > threads.size() - sleeping.size()) {
            woken.push_back(sleeping.back());
            woken.back()->woken = true;
            sleeping.pop_back();
        }
    }

    // Makes tasks for the subfolders of a folder a thread just listed, the nearest first, while
    // fewer than kMadeAheadPerThread per thread made so wait, and wakes threads for them. The
    // caller makes tasks only for the folders it knows of, and it knows of a folder's
    // subfolders only once it comes to the folder: on a busy machine it waits there for the one
    // thread still on a folder before them, and the other threads, done with the rest, would
    // have nothing to do. Called with `mutex` held.
    void make_children(Task& parent) {
        const std::size_t most = kMadeAheadPerThread * threads.size();
        const std::size_t count = parent.subfolders.size();
        if (stop || count == 0 || made_ahead.load() >= most) return;
        parent.children.resize(count);
        for (std::size_t i = count; i-- > 0 && made_ahead.load() < most;) {
            auto child = std::make_shared<Task>();
            child->folder = parent.subfolders[i];
            child->ahead = &made_ahead;
            made_ahead.fetch_add(1);
            push(child);
            parent.children[i] = std::move(child);
        }
        std::vector<Sleeper*>& woken = thread_woken;
        wake_for_queue(woken);
        for (Sleeper* s : woken) s->wake.notify_one();
        woken.clear();
    }

    // Gives the next folders to hand out to the threads, the nearest taken first.
    void look_ahead() {
        if (threads.empty()) return;
        const std::size_t window = kAheadPerThread * threads.size();
        const std::size_t from = stack.size() > window ? stack.size() - window : 0;
        // Only as many threads as there are new tasks: waking them all for each folder would
        // cost more than the listings.
        std::vector<Sleeper*>& woken = caller_woken;
        {
            std::lock_guard lock(mutex);
            for (std::size_t i = from; i < stack.size(); ++i) {
                if (stack[i].second) continue;
                stack[i].second = std::make_shared<Task>();
                stack[i].second->folder = stack[i].first;
                push(stack[i].second);
                // Threads awake take the queued tasks in turn: one more is woken only for a
                // task none of them is free for.
                wake_for_queue(woken);
            }
        }
        // A thread taken off `sleeping` stays until the walk stops, and the walk stops on this
        // thread: it is still there to be woken.
        for (Sleeper* s : woken) s->wake.notify_one();
        woken.clear();
    }

    // The listing of `folder`: the task's when there is one (waited for, or made here when no
    // thread took it yet), else made here.
    std::shared_ptr<Task> take(QString folder, std::shared_ptr<Task> task) {
        if (task) {
            std::unique_lock lock(mutex);
            if (task->started) {
                awaited = task.get();
                done.wait(lock, [&] { return task->done; });
                awaited = nullptr;
                return task;
            }
            task->started = true;
        } else {
            task = std::make_shared<Task>();
            task->folder = std::move(folder);
            task->started = true;
        }
        run(*task);
        task->done = true;
        return task;
    }
};

Walk::Walk(const QString& root, WalkRules rules, Listed* listed, WalkAhead ahead)
    : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    if (listed) w.listed = listed;
    for (const QString& s : rules.skip) {
        w.skip_folded.insert(paths::fold(paths::normalize(s, rules.style), rules.style));
    }
    w.rules = std::move(rules);
    w.stack.emplace_back(root, nullptr);
    w.ahead = std::move(ahead);
    w.threads.reserve(w.ahead.threads);
    for (unsigned i = 0; i < w.ahead.threads; ++i) w.threads.emplace_back([&w] { w.serve(); });
}

Walk::~Walk() {
    Impl& w = *impl_;
    {
        std::lock_guard lock(w.mutex);
        w.stop = true;
        for (Impl::Sleeper* s : w.sleeping) {
            s->woken = true;
            s->wake.notify_one();
        }
        w.sleeping.clear();
    }
    for (std::thread& t : w.threads) t.join();
}

bool Walk::next(Step& step) {
    Impl& w = *impl_;
    while (!w.stack.empty()) {
        auto [folder, pending] = std::move(w.stack.back());
        w.stack.pop_back();
        const bool is_root = w.first;
        w.first = false;
        const std::shared_ptr<Task> task = w.take(std::move(folder), std::move(pending));
        if (task->rc != 0) {
            unlisted_.push_back(task->folder);
            w.look_ahead();
            continue;
        }
        if (is_root) root_listed_ = true;
        if (task->id != FolderId{0, 0} && !w.listed->insert(task->id).second) {
            // Met before under another path (a bind mount, a link, a root inside another):
            // walked once, and the rows stored under this path are kept like those of a folder
            // that could not be listed.
            unlisted_.push_back(task->folder);
            w.look_ahead();
            continue;
        }
        if (task->error) std::rethrow_exception(task->error);
        for (std::size_t i = 0; i < task->subfolders.size(); ++i) {
            w.stack.emplace_back(std::move(task->subfolders[i]), i < task->children.size()
                                                                     ? std::move(task->children[i])
                                                                     : nullptr);
        }
        w.look_ahead();
        step = std::move(task->step);
        return true;
    }
    return false;
}

QSet<QString> sibling_names(const QString& folder) {
    Listing listing;
    if (const int err = fsops::list_folder(folder, listing, nullptr, false)) {
        throw std::system_error(err, std::generic_category(),
                                "cannot list " + folder.toStdString());
    }
    QSet<QString> names;
    names.reserve(qsizetype(listing.files.size()));
    for (const Entry& e : listing.files) names.insert(e.name.toLower());
    return names;
}

}  // namespace scanner
