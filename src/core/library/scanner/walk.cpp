// The library folder walk: one listing per folder that hands over each file's size, time and
// attribute bits with the listing itself, so that no file is looked up one by one or opened.

#include "core/library/scanner.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/fsops.h"
#include "platform/listing.h"

namespace scanner {
namespace {

using platform::FolderId;
using platform::Listing;

}  // namespace

// Folders are listed ahead of the walk on a few threads: each folder about to come off the
// stack is handed to the listers, at most kAhead at a time, and the walk itself takes their
// listings in its own order, so what it hands out, and the loop guard, are as with one thread.
constexpr std::size_t kAhead = 64;

struct Walk::Impl {
    // One folder's listing, made by a lister or by the walk itself.
    struct Slot {
        QString folder;
        bool ready = false;
        int error = 0;
        Listing listing;
        FolderId id{0, 0};
    };
    struct Pending {
        QString folder;
        std::shared_ptr<Slot> slot;  // none: not handed to the listers
    };

    WalkRules rules;
    QSet<QString> skip_folded;
    std::vector<Pending> stack;
    Listed own;
    Listed* listed = &own;  // shared with the other walks of the scan, when given
    bool first = true;

    // Shared with the listers: touched only under `lock`.
    std::mutex lock;
    std::condition_variable wake;  // a folder to list, or the end
    std::condition_variable done;  // a listing is ready
    std::deque<std::shared_ptr<Slot>> queue;
    bool ending = false;
    std::size_t ahead = 0;  // handed out and not yet taken by the walk (walk's thread only)
    std::vector<std::thread> listers;

    static void list(Slot& slot) {
        slot.error = fsops::list_folder(slot.folder, slot.listing, &slot.id, true);
    }

    void lister() {
        for (;;) {
            std::shared_ptr<Slot> slot;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [this] { return ending || !queue.empty(); });
                if (ending) return;
                slot = std::move(queue.front());
                queue.pop_front();
            }
            list(*slot);
            {
                const std::lock_guard<std::mutex> hold(lock);
                slot->ready = true;
            }
            done.notify_all();
        }
    }

    // Hands the folders next to come off the stack to the listers, up to kAhead at a time.
    void look_ahead() {
        if (listers.empty()) return;
        bool handed = false;
        {
            const std::lock_guard<std::mutex> hold(lock);
            for (auto it = stack.rbegin(); it != stack.rend() && ahead < kAhead; ++it) {
                if (it->slot) continue;
                it->slot = std::make_shared<Slot>();
                it->slot->folder = it->folder;
                queue.push_back(it->slot);
                ++ahead;
                handed = true;
            }
        }
        if (handed) wake.notify_all();
    }

    // The listing of `p`: the listers' when handed to them, else made here.
    std::shared_ptr<Slot> take(Pending& p) {
        if (!p.slot) {
            auto slot = std::make_shared<Slot>();
            slot->folder = std::move(p.folder);
            list(*slot);
            return slot;
        }
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [&p] { return p.slot->ready; });
        --ahead;
        return std::move(p.slot);
    }

    ~Impl() {
        {
            const std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        wake.notify_all();
        for (std::thread& t : listers) t.join();
    }
};

Walk::Walk(const QString& root, WalkRules rules, Listed* listed) : impl_(std::make_unique<Impl>()) {
    if (listed) impl_->listed = listed;
    for (const QString& s : rules.skip) {
        impl_->skip_folded.insert(paths::fold(paths::normalize(s, rules.style), rules.style));
    }
    int threads = rules.threads;
    if (threads <= 0) threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    impl_->rules = std::move(rules);
    impl_->stack.push_back({root, nullptr});
    if (threads > 1) {
        for (int i = 0; i < threads; ++i)
            impl_->listers.emplace_back([impl = impl_.get()] { impl->lister(); });
    }
}

Walk::~Walk() = default;

bool Walk::next(Step& step) {
    Impl& w = *impl_;
    while (!w.stack.empty()) {
        // The root is listed here at once; later folders mostly come ready from the listers.
        if (!w.first) w.look_ahead();
        Impl::Pending pending = std::move(w.stack.back());
        w.stack.pop_back();
        const bool is_root = w.first;
        w.first = false;
        const std::shared_ptr<Impl::Slot> slot = w.take(pending);
        QString folder = std::move(slot->folder);
        if (slot->error != 0) {
            unlisted_.push_back(folder);
            continue;
        }
        if (is_root) root_listed_ = true;
        const FolderId id = slot->id;
        if (id != FolderId{0, 0} && !w.listed->insert(id).second) {
            // Met before under another path (a bind mount, a link, a root inside another):
            // walked once, and the rows stored under this path are kept like those of a folder
            // that could not be listed.
            unlisted_.push_back(folder);
            continue;
        }
        Listing& listing = slot->listing;
        std::vector<QString> subfolders;
        subfolders.reserve(listing.folders.size());
        for (const QString& name : listing.folders) {
            QString path = platform::child_path(folder, name);
            if (enters(name, path, w.rules, w.skip_folded)) subfolders.push_back(std::move(path));
        }
        // Subfolders share the parent's path up to their names, so the order of the names is
        // the order of the paths. Pushed largest first, so the smallest comes off first.
        std::sort(subfolders.begin(), subfolders.end(),
                  [](const QString& a, const QString& b) { return code_point_less(b, a); });
        for (QString& s : subfolders) w.stack.push_back({std::move(s), nullptr});
        w.look_ahead();
        step.folder = std::move(folder);
        step.files = std::move(listing.files);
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
