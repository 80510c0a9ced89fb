#include "core/library/startup.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/backup.h"
#include "core/library/db.h"
#include "core/library/schema.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace startup {

Error::Error(const QString& message) : std::runtime_error(message.toStdString()) {}

QString Error::text() const { return QString::fromUtf8(what()); }

namespace {

constexpr qint64 kSnapshotAgeSeconds = 86400;

QRegularExpression pattern(const char* text) {
    return QRegularExpression(QString::fromUtf8(text),
                              QRegularExpression::UseUnicodePropertiesOption);
}

void remove_quietly(const QString& path) {
    try {
        fsops::remove_file(path);
    } catch (const std::exception&) {
    }
}

// The names in `folder` (a names-only listing: nothing is asked about each entry), those that
// start with `prefix` when one is given, compared as text: a shared folder such as the system's
// temporary folder may hold thousands of other programs' entries.
QStringList file_names(const QString& folder, const QString& prefix = {}) {
    platform::Listing listing;
    if (fsops::list_folder(folder, listing, nullptr, /*details=*/false) != 0) return {};
    QStringList names;
    for (const platform::Entry& entry : listing.files)
        if (entry.error == 0 && entry.name.startsWith(prefix)) names << entry.name;
    return names;
}

// What checking a database found.
enum class Outcome { Usable, Locked, Disk, Full, Unusable };

Outcome outcome_of(int sqlite_code) {
    switch (sqlite_code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Outcome::Locked;
        case SQLITE_FULL:
            return Outcome::Full;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
        case SQLITE_NOLFS:
        case SQLITE_NOMEM:
            return Outcome::Disk;
        default:
            return Outcome::Unusable;  // not a database, damaged, a schema we cannot migrate ...
    }
}

// Opens the database the way the program does, on the calling thread. A usable one stays open as
// the thread's connection, the one the program then works with; any other is closed again, so
// that the file may be renamed.
Outcome check(const QString& db_path) {
    try {
        // A schema the set-up cannot work with is found before the set-up changes the file.
        {
            db::Connection plain(db_path);
            if (schema::problem(plain, false)) return Outcome::Unusable;
        }
        db::Connection& con = db::connect(db_path);
        if (!schema::problem(con)) return Outcome::Usable;
        db::close(db_path);
        return Outcome::Unusable;
    } catch (const db::Error& e) {
        db::close(db_path);
        return outcome_of(e.code());
    } catch (...) {
        db::close(db_path);
        throw;
    }
}

// Renames the database aside with its companions, the log first, so a crash in between never
// leaves the database beside a log that is not its own. Returns the new name of the database.
QString set_aside(const QString& db_path) {
    const QString base = db_path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + QStringLiteral("-wal"));
         ++n)
        aside = QStringLiteral("%1 (%2)").arg(base).arg(n);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = db_path + QLatin1String(suffix);
        if (QFileInfo::exists(companion))
            fsops::rename_noreplace(companion, aside + QLatin1String(suffix));
    }
    fsops::rename_noreplace(db_path, aside);
    fsops::flush_folder_of(db_path);
    return aside;
}

}  // namespace

// ---- The data folder's lock --------------------------------------------------------------------

std::unique_ptr<DataLock> lock_data_folder(const QString& data) {
    std::unique_ptr<data_lock::DataLock> held;
    const int code = data_lock::lock(data, held);
    if (code != 0) {
        if (code == ENOSPC || (code == EIO && backup::drive_full(data))) {
            throw Error(backup::no_space_text(data) +
                        QStringLiteral(" The app can't start until there is room."));
        }
        throw Error(QStringLiteral("The data folder \"%1\" can't be used (%2), so the app can't "
                                   "start. Check the drive and start again.")
                        .arg(data, fsops::system_text(code)));
    }
    if (!held) return nullptr;
    return std::make_unique<DataLock>(std::move(held));
}

// ---- Left-overs of a killed run ----------------------------------------------------------------

void remove_stale_temporaries(const QString& data, const QString& temp_folder) {
    if (!holds_lock(data)) return;
    // Whole-file writes of our own: "<file>.<6 hex digits>.tmp".
    static const QRegularExpression temporary = pattern(
        "^(settings\\.json(\\.unreadable)?|restore-pending\\.zip\\.progress)"
        "\\.[0-9a-f]{6}\\.tmp$");
    for (const QString& name : file_names(data)) {
        if (temporary.match(name).hasMatch()) remove_quietly(paths::join(data, name));
    }

    // A restore's unpacked files, when no restore is under way to use or undo them.
    if (!QFileInfo::exists(paths::join(data, backup::PENDING)) &&
        !QFileInfo::exists(paths::join(data, backup::PROGRESS))) {
        for (const char* name :
             {"library.db.part", "library.db.check", "library.db.check.part", "settings.json.part",
              "My shorthand.txt.part", "restore-pending.zip.part"}) {
            const QString file = paths::join(data, QString::fromUtf8(name));
            for (const char* suffix : {"", "-wal", "-shm", "-journal", ".before-path-fix"})
                if (QFileInfo::exists(file + QLatin1String(suffix)))
                    remove_quietly(file + QLatin1String(suffix));
        }
    }

    backup::remove_unfinished_auto_backups();

    // Database snapshots of backups whose process ended before it could remove them.
    static const QRegularExpression snapshot =
        pattern("^orvale-backup-(\\d+)(-[0-9a-f]+)?\\.db(-wal|-shm|-journal)?$");
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& name : file_names(temp_folder, backup::SNAPSHOT_PREFIX)) {
        const QRegularExpressionMatch match = snapshot.match(name);
        if (!match.hasMatch() || !name.startsWith(backup::SNAPSHOT_PREFIX)) continue;
        const QString path = paths::join(temp_folder, name);
        const QDateTime modified = QFileInfo(path).lastModified();
        if (!modified.isValid() || modified.secsTo(now) < kSnapshotAgeSeconds) continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        if (ok && platform::process_running(pid)) continue;
        remove_quietly(path);
    }
}

Library open_library(const QString& db_path) {
    Library library;
    const QString folder = paths::parent(db_path);
    if (QFileInfo::exists(db_path)) {
        Outcome outcome = check(db_path);
        // SQLite tells a full drive as an input/output error in places (making its log files):
        // the drive's free space decides which it was.
        if (outcome == Outcome::Disk && backup::drive_full(folder)) outcome = Outcome::Full;
        switch (outcome) {
            case Outcome::Usable:
                break;
            case Outcome::Locked:
                throw Error(
                    QStringLiteral("The library database \"%1\" is in use by another program, so "
                                   "the app can't start. Close the other program (or the other "
                                   "copy of this app) and start again.")
                        .arg(db_path));
            case Outcome::Full:
                throw Error(backup::no_space_text(folder) +
                            QStringLiteral(" The app can't start until there is room."));
            case Outcome::Disk:
                throw Error(QStringLiteral("The library database \"%1\" can't be read from the "
                                           "drive, so the app can't start. Check the drive and "
                                           "start again.")
                                .arg(db_path));
            case Outcome::Unusable: {
                const QString aside = set_aside(db_path);
                library.notice = QStringLiteral(
                                     "Your library database couldn't be opened, so a new, empty "
                                     "one was made. The old one was kept as \"%1\" in \"%2\".")
                                     .arg(paths::name(aside), folder);
                break;
            }
        }
    }
    try {
        library.con = &db::connect(db_path);
    } catch (const db::Error& e) {
        if (backup::full_drive_error(e, folder)) {
            throw Error(backup::no_space_text(folder) +
                        QStringLiteral(" The app can't start until there is room."));
        }
        throw;
    }
    return library;
}

}  // namespace startup
