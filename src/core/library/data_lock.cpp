#include "core/library/data_lock.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "core/base/paths.h"
#include "platform/one_program.h"

namespace data_lock {

namespace {

// The folders this process holds the lock of, by their absolute path; any thread, under the
// mutex.
std::mutex g_held_mutex;
std::set<QString> g_held;

QString lock_key(const QString& data) { return paths::absolute(data); }

}  // namespace

struct DataLock::Held {
    platform::LockedFile file;
};

DataLock::DataLock(QString folder, std::unique_ptr<Held> held)
    : folder_(std::move(folder)), held_(std::move(held)) {}

DataLock::~DataLock() {
    {
        const std::lock_guard<std::mutex> lock(g_held_mutex);
        g_held.erase(lock_key(folder_));
    }
    held_.reset();  // the system's lock goes with the file
}

int lock(const QString& data, std::unique_ptr<DataLock>& out) {
    out.reset();
    auto held = std::make_unique<DataLock::Held>();
    const int code = platform::lock_file(paths::join(data, LOCK_NAME), held->file);
    if (code == EBUSY) return 0;
    if (code != 0) return code;
    const std::lock_guard<std::mutex> hold(g_held_mutex);
    g_held.insert(lock_key(data));
    out.reset(new DataLock(data, std::move(held)));
    return 0;
}

bool holds_lock(const QString& data) {
    const std::lock_guard<std::mutex> lock(g_held_mutex);
    return g_held.count(lock_key(data)) > 0;
}

}  // namespace data_lock
