#pragma once

#include <QString>

#include <memory>

// The data folder's lock: one start of the program at a time reads or changes the folder. It
// sits below everything that works in the folder (the start-up, the backup and its restore), so
// each of them can ask whether this process holds it.
namespace data_lock {

// The lock file in the data folder. It stays there between runs: only the system's lock on it
// counts, never whether it exists.
inline const QString LOCK_NAME = QStringLiteral("velmora-library.lock");

// This process's hold on a data folder: while it lives, no other start of the program reads or
// changes anything in the folder. The system lets go of it when the process ends, however it
// ends, so a crash never leaves the folder locked.
class DataLock {
public:
    ~DataLock();
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    const QString& folder() const { return folder_; }

private:
    struct Held;
    DataLock(QString folder, std::unique_ptr<Held> held);
    friend int lock(const QString& data, std::unique_ptr<DataLock>& out);
    QString folder_;
    std::unique_ptr<Held> held_;
};

// Takes the lock of the data folder `data` (the file LOCK_NAME in it) without waiting, into
// `out`: null when another start of the program holds it (or this process does already: see
// `holds_lock`). Returns 0, or the errno-style cause when the lock file cannot be made (a full
// or read-only drive). Any thread.
int lock(const QString& data, std::unique_ptr<DataLock>& out);

// Whether this process holds the lock of `data` now. Restoring, the start-up sweep and the
// crash recovery run only while it does.
bool holds_lock(const QString& data);

}  // namespace data_lock
