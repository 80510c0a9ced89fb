// The opening pass of the scan: a pool of threads opens and checks the rows still waiting, each
// file once; more threads wait on the disk together while the files come from it.

#include "core/library/scanner/run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <cxxabi.h>

#include <QSet>

#include "platform/files.h"
#include "platform/platform.h"

namespace scanner {

namespace {

// The opening pass: readers while the files come from the cache, and how far they may run ahead
// of the rows written. A cached file's check is mostly the opening and closing of its descriptor,
// and the system takes one lock of the process's descriptor table for each: beyond a few readers
// they spin on that lock and the pass takes no less time.
constexpr unsigned kMaxReaders = 4;
constexpr std::size_t kReadAhead = 16384;
// Readers once the files come from the disk: the opening pass reads little of each file, from all
// over the disk, so a reader mostly waits; many of them keep many reads on their way at once.
constexpr std::size_t kColdReaders = 32;
constexpr std::size_t kWakeEvery = 64;  // rows taken between wake-ups of waiting readers
constexpr std::size_t kChunk = 32;      // rows a reader opens before it hands them over

}  // namespace

QString error_kind(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

namespace {

// Checks the file `path` whose details are `details`. Never throws.
checks::Result check_with(const QString& path, const Entry& details, const QString& ext,
                          const QString& folder, bool deep, const core::ShouldStop& should_stop) {
    try {
        // Only a lyrics file's verdict depends on its neighbours.
        QSet<QString> siblings;
        if (ext == QLatin1String(".cdg")) {
            try {
                siblings = sibling_names(folder);
            } catch (const std::exception&) {
                siblings.clear();
            }
        }
        return checks::check_file(path, details.size, ext, siblings, deep, details.attrs,
                                  should_stop);
    } catch (const std::exception& ex) {
        return {checks::Status::Warn, could_not_check(error_kind(ex))};
    } catch (...) {
        return {checks::Status::Warn, could_not_check(QStringLiteral("unknown error"))};
    }
}

}  // namespace

Opened open_file(const QString& path, const QString& ext, const QString& folder, bool deep,
                 const core::ShouldStop& should_stop) {
    Opened out;
    Entry details;
    if (platform::read_details(path, details) != 0) {
        out.gone = true;
        return out;
    }
    out.size = details.size;
    out.attrs = details.attrs;
    out.verdict = check_with(path, details, ext, folder, deep, should_stop);
    return out;
}

Opened first_look(const Todo& row, const QString& ext, const QString& folder, bool deep,
                  const core::ShouldStop& should_stop, std::uint32_t attrs) {
    Opened out;
    Entry listed;
    listed.size = row.size;
    listed.attrs = attrs;
    out.size = row.size;
    out.attrs = attrs;
    out.verdict = check_with(row.path, listed, ext, folder, deep, should_stop);
    if (out.verdict.status == checks::Status::Ok) return out;
    // Not "ok", or it would not open: the file's details as they are now tell a file that is
    // gone from one that is damaged, and one that changed since it was listed is checked again.
    Entry now;
    if (platform::read_details(row.path, now) != 0) {
        out.gone = true;
        return out;
    }
    if (now.size == row.size && now.attrs == attrs) return out;
    out.size = now.size;
    out.attrs = now.attrs;
    out.verdict = check_with(row.path, now, ext, folder, deep, should_stop);
    return out;
}

Readers::Readers(const std::vector<Todo>& rows, const QStringList& folders, bool deep)
    : rows_(rows), folders_(folders), deep_(deep), slots_(std::min(kReadAhead, rows.size())) {
    if (rows_.empty()) return;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    add_readers(std::min<std::size_t>(kMaxReaders, cores));
}

void Readers::add_readers(std::size_t count) {
    const std::size_t chunks = (rows_.size() + kChunk - 1) / kChunk;
    threads_.reserve(std::min(count, chunks));
    try {
        while (threads_.size() < count && threads_.size() < chunks)
            threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {  // no more threads to be had: the ones there go on
    }
}

Readers::~Readers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_ = true;  // checks still running are dropped: their results are not wanted
    space_.notify_all();
    for (std::thread& t : threads_) t.join();
}

Opened Readers::take(std::size_t i, const std::function<void()>& poll) {
    Slot& slot = slots_[i % slots_.size()];
    std::unique_lock lock(mutex_);
    if (slot.row != i + 1) {
        // Readers that found the window full may sleep on: wake them before waiting.
        if (idle_ > 0) space_.notify_all();
        wanted_ = i + 1;
        while (slot.row != i + 1) {
            if (ready_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
                lock.unlock();
                poll();
                lock.lock();
            }
        }
        wanted_ = 0;
    }
    Opened out = std::move(slot.opened);
    slot.row = 0;
    taken_ = i + 1;
    // Readers are woken a batch of free slots at a time, not one per row, and only as many as
    // the batch has chunks for: the others would find no rows to take and sleep again.
    const int wake = taken_ % kWakeEvery == 0 ? std::min(idle_, int(kWakeEvery / kChunk)) : 0;
    const bool more = cold_ && threads_.size() < kColdReaders && next_ < rows_.size();
    lock.unlock();
    for (int w = 0; w < wake; ++w) space_.notify_one();
    if (more) add_readers(kColdReaders);
    return out;
}

void Readers::work() {
    const core::ShouldStop stopping = [this] { return stopping_.load(); };
    std::vector<Opened> done;
    done.reserve(kChunk);
    for (;;) {
        std::size_t from = 0;
        std::size_t to = 0;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            space_.wait(lock, [this] {
                return stop_ || next_ >= rows_.size() || next_ < taken_ + slots_.size();
            });
            --idle_;
            if (stop_ || next_ >= rows_.size()) return;
            from = next_;
            to = std::min({rows_.size(), from + kChunk, taken_ + slots_.size()});
            next_ = to;
        }
        const std::int64_t reads = platform::thread_disk_reads();
        done.clear();
        // Rows of one folder come together: their files open from the folder's descriptor.
        std::optional<platform::FolderOpens> opens;
        std::uint32_t folder = 0;
        for (std::size_t i = from; i < to; ++i) {
            const Todo& row = rows_[i];
            if (!opens || row.folder != folder) {
                opens.reset();
                folder = row.folder;
                opens.emplace(folders_[folder]);
            }
            const QString ext = library_ext(row.path, row.ext_len);
            done.push_back(first_look(row, ext, folders_[row.folder], deep_, stopping));
        }
        // The checks went to the disk: more readers are worth their threads.
        const bool cold = platform::thread_disk_reads() != reads;
        bool wanted = false;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = from; i < to; ++i) {
                Slot& slot = slots_[i % slots_.size()];
                slot.opened = std::move(done[i - from]);
                slot.row = i + 1;
            }
            wanted = wanted_ > from && wanted_ <= to;
            cold_ = cold_ || cold;
        }
        if (wanted) ready_.notify_one();
    }
}

}  // namespace scanner
