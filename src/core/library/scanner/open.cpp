// The opening pass of the scan: a small pool of threads opens and checks the rows still waiting,
// reading ahead of itself while the files come from the disk.

#include "core/library/scanner/run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>

#include <cxxabi.h>

#include <QSet>

#include "platform/files.h"
#include "platform/platform.h"

namespace scanner {

namespace {

// The opening pass: readers at most, and how far they may run ahead of the rows written.
constexpr unsigned kMaxReaders = 8;
constexpr std::size_t kReadAhead = 16384;
// The opening pass reads little of each file, from all over the disk: the readers ask the
// system to read those parts this many rows ahead of the row they open, so that many reads are
// on their way at once rather than one per reader.
constexpr std::size_t kOpenReadAhead = 256;
constexpr std::size_t kWakeEvery = 64;  // rows taken between wake-ups of waiting readers
constexpr std::size_t kChunk = 32;      // rows a reader opens before it hands them over
// Rows read ahead after a reader's checks last went to the disk: a warm cache costs no reading
// ahead, a cold one gets it back within a chunk.
constexpr std::size_t kColdRows = 4096;

// Asks the system to read into its cache the part of a file its check reads first.
void read_ahead(const QString& path, const QString& ext) {
    const checks::Span span = checks::first_read(ext);
    if (span.length > 0) platform::read_ahead(path, span.offset, span.length);
}

}  // namespace

QString error_kind(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

Opened open_file(const QString& path, const QString& ext, const QString& folder, bool deep,
                 const core::ShouldStop& should_stop) {
    Opened out;
    try {
        Entry details;
        if (platform::read_details(path, details) != 0) {
            out.gone = true;
            return out;
        }
        out.size = details.size;
        out.attrs = details.attrs;
        // Only a lyrics file's verdict depends on its neighbours.
        QSet<QString> siblings;
        if (ext == QLatin1String(".cdg")) {
            try {
                siblings = sibling_names(folder);
            } catch (const std::exception&) {
                siblings.clear();
            }
        }
        out.verdict =
            checks::check_file(path, details.size, ext, siblings, deep, details.attrs, should_stop);
    } catch (const std::exception& ex) {
        out.verdict = {checks::Status::Warn, could_not_check(error_kind(ex))};
    } catch (...) {
        out.verdict = {checks::Status::Warn, could_not_check(QStringLiteral("unknown error"))};
    }
    return out;
}

Readers::Readers(const std::vector<Todo>& rows, const QStringList& folders, bool deep)
    : rows_(rows), folders_(folders), deep_(deep), slots_(std::min(kReadAhead, rows.size())) {
    if (rows_.empty()) return;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const auto count = std::size_t(std::min(kMaxReaders, cores));
    const std::size_t chunks = (rows_.size() + kChunk - 1) / kChunk;
    threads_.reserve(std::min(count, chunks));
    for (std::size_t i = 0; i < count && i < chunks; ++i) threads_.emplace_back([this] { work(); });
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
    // Readers are woken a batch of free slots at a time, not one per row.
    const bool wake = idle_ > 0 && taken_ % kWakeEvery == 0;
    lock.unlock();
    if (wake) space_.notify_all();
    return out;
}

void Readers::work() {
    const core::ShouldStop stopping = [this] { return stopping_.load(); };
    std::vector<Opened> done;
    done.reserve(kChunk);
    for (;;) {
        std::size_t from = 0;
        std::size_t to = 0;
        std::size_t ahead_from = 0;
        std::size_t ahead_to = 0;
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
            if (to <= ahead_until_) {
                ahead_from = std::max(asked_, to);
                ahead_to = std::max(ahead_from, std::min(rows_.size(), to + kOpenReadAhead));
                asked_ = ahead_to;
            }
        }
        for (std::size_t j = ahead_from; j < ahead_to; ++j) {
            const Todo& later = rows_[j];
            read_ahead(later.path, later.path.right(later.ext_len).toLower());
        }
        const std::int64_t reads = platform::thread_disk_reads();
        done.clear();
        for (std::size_t i = from; i < to; ++i) {
            const Todo& row = rows_[i];
            const QString ext = row.path.right(row.ext_len).toLower();
            done.push_back(open_file(row.path, ext, folders_[row.folder], deep_, stopping));
        }
        // The checks went to the disk: read ahead for the rows that follow, until a stretch
        // of rows went by without a read from the disk.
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
            if (cold) ahead_until_ = std::max(ahead_until_, to + kColdRows);
        }
        if (wanted) ready_.notify_one();
    }
}

}  // namespace scanner
