#include "core/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QtGlobal>

#include "core/db.h"
#include "core/fsops.h"
#include "core/paths.h"
#include "core/zipfile.h"
#include "platform/platform.h"
#include "version.h"

namespace backup {

Error::Error(const QString& message) : core::Error(0, message) {}

namespace {

constexpr std::uint64_t kMaxManifest = 1u << 20;  // ours are a few hundred bytes
constexpr int kMaxJsonDepth = 64;
constexpr qint64 kLogTail = 2000000;

const QString kDbName = QStringLiteral("library.db");
const QString kSettingsName = QStringLiteral("settings.json");
const QString kShorthandName = QStringLiteral("My shorthand.txt");
const QString kManifestName = QStringLiteral("backup.json");
const QString kSingerFolder = QStringLiteral("Singer history");
const QString kSingerPrefix = QStringLiteral("Singer history/");
const QString kAutoPrefix = QStringLiteral("Auto backup ");
const QString kAutoSuffix = QStringLiteral(".zip");

QString not_a_backup() { return QStringLiteral("This isn't a Velmora Library backup."); }
QString damaged() { return QStringLiteral("This backup is damaged."); }

std::string utf8(const QString& text) { return text.toStdString(); }

// Parses JSON from outside. Deeper nesting than any file of ours has is refused, so that a
// hostile file cannot exhaust the stack of whoever later copies or prints the value.
config::Json parse_json(const QByteArray& bytes) {
    return config::Json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                               [](int depth, config::Json::parse_event_t, config::Json&) {
                                   if (depth > kMaxJsonDepth) throw Error(damaged());
                                   return true;
                               });
}

QString now_text(const QString& format) { return QDateTime::currentDateTime().toString(format); }

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Names of a folder's entries in the order the system lists them; `files_only` leaves out
// folders, devices and broken links.
QStringList list_names(const QString& folder, bool files_only) {
    platform::Listing listing;
    if (const int code = fsops::list_folder(folder, listing, nullptr, files_only)) {
        if (code == ENOENT) {
            throw fsops::Error(
                ENOENT,
                QStringLiteral("Couldn't list the folder \"%1\": it doesn't exist.").arg(folder));
        }
        throw fsops::Error(code, QStringLiteral("Couldn't list the folder \"%1\": %2.")
                                     .arg(folder, fsops::system_text(code)));
    }
    QStringList names;
    names.reserve(static_cast<qsizetype>(listing.files.size()));
    for (const platform::Entry& e : listing.files) names.push_back(e.name);
    return names;
}

// ---- Database snapshot ----------------------------------------------------------------------

void remove_with_companions(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        QFile::remove(path + QLatin1String(suffix));
    }
}

// A new, empty, uniquely named file in the temporary folder for one snapshot, so that two
// backups made at the same moment never share one.
QString new_snapshot_path() {
    const QString base =
        QDir::tempPath() +
        QStringLiteral("/orvale-backup-%1-").arg(QCoreApplication::applicationPid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = base +
                                  QString::number(QRandomGenerator::global()->generate(), 16) +
                                  QStringLiteral(".db");
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return QDir::toNativeSeparators(candidate);
        if (file.exists()) continue;
        throw fsops::Error(EIO, QStringLiteral("Couldn't create the database snapshot \"%1\": %2.")
                                    .arg(candidate, file.errorString()));
    }
    throw fsops::Error(EEXIST, QStringLiteral("Couldn't find a free name for the database "
                                              "snapshot in \"%1\".")
                                   .arg(QDir::tempPath()));
}

// Removes the snapshot when `make` ends, whichever way; declared before the archive writer so
// that the writer (which reads its sources only when it closes) is gone first.
struct SnapshotGuard {
    QString path;
    SnapshotGuard() = default;
    SnapshotGuard(const SnapshotGuard&) = delete;
    SnapshotGuard& operator=(const SnapshotGuard&) = delete;
    ~SnapshotGuard() {
        if (!path.isEmpty()) remove_with_companions(path);
    }
};

// ---- Restore --------------------------------------------------------------------------------

// A file name that is safe as the last part of a path on every system we run on: no
// separators, no drive or stream colon, no characters Windows refuses, no "." or "..",
// no trailing dot or space, and no device name such as CON or COM1.
bool plain_file_name(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c)) return false;
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) return false;
    static const QStringList devices = {
        QStringLiteral("con"),  QStringLiteral("prn"),  QStringLiteral("aux"),
        QStringLiteral("nul"),  QStringLiteral("com1"), QStringLiteral("com2"),
        QStringLiteral("com3"), QStringLiteral("com4"), QStringLiteral("com5"),
        QStringLiteral("com6"), QStringLiteral("com7"), QStringLiteral("com8"),
        QStringLiteral("com9"), QStringLiteral("lpt1"), QStringLiteral("lpt2"),
        QStringLiteral("lpt3"), QStringLiteral("lpt4"), QStringLiteral("lpt5"),
        QStringLiteral("lpt6"), QStringLiteral("lpt7"), QStringLiteral("lpt8"),
        QStringLiteral("lpt9")};
    const QString device = name.section(QLatin1Char('.'), 0, 0).trimmed().toLower();
    return !devices.contains(device);
}

// Where a member of a backup goes, relative to the data folder and to the keep folder, or
// nothing for a member that a restore never writes. Only the data files a backup holds are
// accepted: every other name (the manifest, folders, unknown files, anything with "..", a
// drive, a leading separator or a deeper path) is passed over.
struct Target {
    QString folder;  // "" for the data folder itself, else kSingerFolder
    QString name;    // plain file name
};

std::optional<Target> target_of(const QString& member) {
    if (member == kDbName || member == kSettingsName || member == kShorthandName) {
        return Target{QString(), member};
    }
    if (member.startsWith(kSingerPrefix)) {
        const QString name = member.mid(kSingerPrefix.size());
        if (plain_file_name(name) && name.endsWith(QLatin1String(".db"), Qt::CaseInsensitive)) {
            return Target{kSingerFolder, name};
        }
    }
    return std::nullopt;
}

QString join(const QString& folder, const QString& sub, const QString& name) {
    return sub.isEmpty() ? paths::join(folder, name) : paths::join(paths::join(folder, sub), name);
}

// What a restore has done so far, so that a failure can be undone in reverse order.
struct Step {
    enum Kind { MadeFolder, WrotePart, Moved, Placed } kind;
    QString path;   // the folder made, the part file written, the moved file's old place,
                    // or the file placed from the archive
    QString moved;  // Moved: where it went
};

bool exists_entry(const QString& path) {
    // A broken link counts as present: it is moved aside like any file.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Undoes `steps` newest first. Every step is tried even when one fails; returns whether all
// went back.
bool undo(std::vector<Step>& steps) {
    bool all_back = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        try {
            switch (it->kind) {
                case Step::Placed:
                    fsops::remove_file(it->path);
                    break;
                case Step::WrotePart:
                    fsops::remove_file(it->path);
                    remove_with_companions(it->path);
                    break;
                case Step::Moved:
                    fsops::rename_noreplace(it->moved, it->path);
                    break;
                case Step::MadeFolder:
                    QDir().rmdir(it->path);  // only when empty
                    break;
            }
        } catch (const std::exception&) {
            all_back = false;
        }
    }
    steps.clear();
    return all_back;
}

// Unpacks `member` into `part`, a fresh file (a stale one of that name is ours and goes first),
// checking the CRC-32 on the way.
void unpack(const zipfile::Reader& reader, const zipfile::Member& member, const QString& part) {
    remove_with_companions(part);
    if (QFileInfo(part).isSymLink() || QFileInfo::exists(part)) {
        throw fsops::Error(EEXIST, QStringLiteral("Couldn't remove the old \"%1\".").arg(part));
    }
    if (const int code = fsops::injected(fsops::Op::Write, part)) {
        throw fsops::Error(code, QStringLiteral("Couldn't write \"%1\": %2.")
                                     .arg(part, QString::fromLocal8Bit(std::strerror(code))));
    }
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw fsops::Error(
            EIO, QStringLiteral("Couldn't create \"%1\": %2.").arg(part, out.errorString()));
    }
    bool written = true;
    reader.stream(member, [&](const char* data, std::int64_t size) {
        written = out.write(data, size) == size;
        return written;
    });
    if (!written || !out.flush()) {
        throw fsops::Error(
            EIO, QStringLiteral("Couldn't write \"%1\": %2.").arg(part, out.errorString()));
    }
    out.close();
}

// The unpacked database must be sound before it replaces the user's.
void check_database(const QString& part) {
    bool sound = false;
    try {
        sound = db::quick_check(part);
    } catch (const db::Error& e) {
        throw db::Error(
            e.code(),
            QStringLiteral("The backup's library database can't be read: %1").arg(e.text()));
    }
    if (!sound) throw Error(QStringLiteral("The backup's library database is damaged."));
    // Closing removed any companion files the check made; make sure none is left.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fsops::remove_file(part + QLatin1String(suffix));
    }
}

// A new keep folder: the dated name, or the first free "<name> (n)" when it is taken.
QString make_keep_folder(const QString& data) {
    const QString base =
        QStringLiteral("Before restore ") + now_text(QStringLiteral("yyyy-MM-dd HHmm"));
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
        const QString folder = paths::join(data, name);
        if (exists_entry(folder)) continue;
        fsops::make_dirs(folder);
        return folder;
    }
    throw Error(QStringLiteral("Couldn't find a free name for the folder \"%1\".").arg(base));
}

// Moves `path` (when present) to `kept`, making the folder there, and records the move.
void set_aside(const QString& path, const QString& kept, std::vector<Step>& steps) {
    if (!exists_entry(path)) return;
    const QString folder = paths::parent(kept);
    if (!QFileInfo(folder).isDir()) {
        fsops::make_dirs(folder);
        steps.push_back({Step::MadeFolder, folder, {}});
    }
    fsops::rename_noreplace(path, kept);
    steps.push_back({Step::Moved, path, kept});
}

// Puts the archive's data files in place over the data folder, setting the current ones aside
// in `keep`. Throws on the first failure, leaving `steps` for the caller to undo.
QString apply(const QString& data, const QString& staged, const QString& keep,
              std::vector<Step>& steps) {
    std::optional<QString> made;
    {
        zipfile::Reader reader(staged);
        const auto member = reader.find(kManifestName);
        if (!member) throw Error(not_a_backup());
        if (member->size > kMaxManifest) throw Error(damaged());
        const config::Json manifest = parse_json(reader.read(*member, kMaxManifest));
        if (manifest.is_object()) {
            const auto found = manifest.find("made");
            if (found != manifest.end() && !found->is_null()) {
                made = found->is_string()
                           ? QString::fromStdString(found->get<std::string>())
                           : QString::fromStdString(found->dump(
                                 -1, ' ', false, config::Json::error_handler_t::replace));
            }
        }

        // Destinations done, folded: a name the archive repeats is passed over, so a second
        // copy can never push what the first one set aside out of the keep folder.
        std::set<QString> done;
        for (const zipfile::Member& m : reader.members()) {
            if (m.is_dir) continue;
            const std::optional<Target> target = target_of(m.name);
            if (!target) continue;
            const QString dest = join(data, target->folder, target->name);
            if (!done.insert(paths::fold(dest)).second) continue;

            const QString folder = paths::parent(dest);
            if (!QFileInfo(folder).isDir()) {
                fsops::make_dirs(folder);
                steps.push_back({Step::MadeFolder, folder, {}});
            }
            const QString part = dest + QStringLiteral(".part");
            steps.push_back({Step::WrotePart, part, {}});
            unpack(reader, m, part);
            if (target->folder.isEmpty() && target->name == kDbName) check_database(part);

            set_aside(dest, join(keep, target->folder, target->name), steps);
            for (const char* suffix : {"-wal", "-shm"}) {
                set_aside(dest + QLatin1String(suffix),
                          join(keep, target->folder, target->name + QLatin1String(suffix)), steps);
            }
            fsops::rename_noreplace(part, dest);
            steps.push_back({Step::Placed, dest, {}});
        }
    }
    fsops::remove_file(staged);

    return QStringLiteral("Restored your backup from %1. Your previous data is kept in \"%2\".")
        .arg(made.value_or(QStringLiteral("earlier")), paths::name(keep));
}

}  // namespace

// ---- Backup ---------------------------------------------------------------------------------

config::Json make(const QString& path) {
    const QString data = config::DATA_DIR();
    const QString working = path + QStringLiteral(".part");
    const QString target_folder = paths::parent(paths::absolute(path));
    if (!QFileInfo(target_folder).isDir()) {
        throw fsops::Error(ENOENT, QStringLiteral("Couldn't write the backup \"%1\": the folder "
                                                  "\"%2\" doesn't exist.")
                                       .arg(path, target_folder));
    }

    config::Json files = config::Json::array();
    SnapshotGuard snapshot;
    zipfile::Writer writer(working);

    const QString db_path = paths::join(data, kDbName);
    if (QFileInfo(db_path).isFile()) {
        snapshot.path = new_snapshot_path();
        db::snapshot(db_path, snapshot.path);
        writer.add_file(kDbName, snapshot.path);
        files.push_back(utf8(kDbName));
    }
    for (const QString& name : {kSettingsName, kShorthandName}) {
        const QString source = paths::join(data, name);
        if (QFileInfo(source).isFile()) {
            writer.add_file(name, source);
            files.push_back(utf8(name));
        }
    }
    QStringList singer_members;
    for (const QString& folder : config::singer_history_dirs()) {
        if (!QFileInfo(folder).isDir()) continue;
        for (const QString& name : list_names(folder, true)) {
            const QString member = kSingerPrefix + name;
            if (!name.toLower().endsWith(QLatin1String(".db")) || singer_members.contains(member)) {
                continue;
            }
            writer.add_file(member, paths::join(folder, name));
            singer_members.append(member);
            files.push_back(utf8(member));
        }
    }

    config::Json manifest = config::Json::object();
    manifest["app"] = utf8(config::APP_NAME);
    manifest["version"] = version::VERSION;
    manifest["made"] = utf8(now_text(QStringLiteral("yyyy-MM-dd HH:mm")));
    manifest["computer"] = utf8(platform::computer_name());
    manifest["files"] = files;
    writer.add_bytes(kManifestName, config::json_text(manifest));
    writer.close();

    // An archive we cannot read back whole is no backup: it never replaces the target.
    bool sound = false;
    try {
        zipfile::Reader check(working);
        sound = !check.test().has_value();
    } catch (const zipfile::Error&) {
    }
    if (!sound) {
        try {
            fsops::remove_file(working);
        } catch (const fsops::Error&) {
        }
        throw Error(QStringLiteral("the backup didn't check out"));
    }
    fsops::rename_replace(working, path);
    return manifest;
}

config::Json read_manifest(const QString& path) {
    zipfile::Reader reader(path);
    const auto member = reader.find(kManifestName);
    if (!member) throw Error(not_a_backup());
    if (member->size > kMaxManifest) throw Error(damaged());
    return parse_json(reader.read(*member, kMaxManifest));
}

QString auto_dir() { return paths::join(config::DATA_DIR(), QStringLiteral("Backups")); }

namespace {

QStringList auto_names(const QString& folder) {
    QStringList names;
    for (const QString& name : list_names(folder, false)) {
        if (name.startsWith(kAutoPrefix) && name.endsWith(kAutoSuffix)) names.append(name);
    }
    std::sort(names.begin(), names.end());  // by character codes: the date makes it by age
    return names;
}

}  // namespace

std::optional<QString> auto_backup(int keep, double every_days) {
    const QString folder = auto_dir();
    fsops::make_dirs(folder);

    const QStringList before = auto_names(folder);
    if (!before.isEmpty()) {
        const QString newest = paths::join(folder, before.last());
        const QFileInfo info(newest);
        const QDateTime modified = info.lastModified();
        if (!modified.isValid()) {
            throw fsops::Error(ENOENT,
                               QStringLiteral("Couldn't read the time of \"%1\".").arg(newest));
        }
        const qint64 age_ms = modified.msecsTo(QDateTime::currentDateTime());
        // A time in the future (a clock set back, a copied file) never postpones a backup.
        if (age_ms >= 0 && static_cast<double>(age_ms) < every_days * 86400.0 * 1000.0) {
            return std::nullopt;
        }
    }

    const QString made =
        paths::join(folder, kAutoPrefix + now_text(QStringLiteral("yyyy-MM-dd")) + kAutoSuffix);
    make(made);

    const QStringList after = auto_names(folder);
    const qsizetype keep_count = std::max(keep, 1);  // the new backup always stays
    for (qsizetype i = 0; i + keep_count < after.size(); ++i) {
        try {
            fsops::remove_file(paths::join(folder, after[i]));
        } catch (const fsops::Error&) {
            // Open in another program: tried again at the next pruning.
        }
    }
    return made;
}

// ---- Restore --------------------------------------------------------------------------------

config::Json stage_restore(const QString& path) {
    config::Json manifest = read_manifest(path);
    {
        zipfile::Reader reader(path);
        std::optional<QString> failed;
        try {
            failed = reader.test();
        } catch (const zipfile::Error& e) {
            if (e.kind() == zipfile::ErrorKind::NotZip || e.kind() == zipfile::ErrorKind::Other) {
                throw;
            }
            throw Error(damaged());
        }
        if (failed) throw Error(damaged());
    }
    fsops::copy_file(path, paths::join(config::DATA_DIR(), PENDING), true);
    return manifest;
}

QString apply_pending() {
    QString data;
    QString staged;
    try {
        data = config::DATA_DIR();
        staged = paths::join(data, PENDING);
        if (!exists_entry(staged)) return {};
    } catch (...) {
        return {};  // no data folder: nothing can be staged in it
    }

    std::vector<Step> steps;
    QString why;
    QString keep;
    try {
        keep = make_keep_folder(data);
        return apply(data, staged, keep, steps);
    } catch (const std::exception& e) {
        why = error_text(e);
    } catch (...) {
        why = QStringLiteral("unknown error");
    }

    const bool all_back = undo(steps);
    try {
        fsops::rename_replace(staged, staged + QStringLiteral(".failed"));
    } catch (...) {
        // The staged file stays and the apply is tried again at the next start.
    }
    if (!all_back) {
        return QStringLiteral(
                   "Couldn't restore the backup (%1). Some of your previous data "
                   "couldn't be put back; it is kept in \"%2\".")
            .arg(why, paths::name(keep));
    }
    return QStringLiteral("Couldn't restore the backup (%1). Nothing was changed.").arg(why);
}

// ---- Problem report -------------------------------------------------------------------------

namespace {

QString runtime_version() {
#if defined(__clang__)
    return QStringLiteral("clang " __clang_version__);
#elif defined(__GNUC__)
    return QStringLiteral("g++ " __VERSION__);
#elif defined(_MSC_FULL_VER)
    return QStringLiteral("MSVC %1").arg(_MSC_FULL_VER);
#else
    return QString();
#endif
}

QByteArray read_log_tail(const QString& log) {
    fsops::InFile file(log);
    const std::int64_t size = file.size();
    if (size > kLogTail) file.seek(size - kLogTail);
    // At most the tail: the program may be appending to the log meanwhile.
    return file.read(static_cast<std::size_t>(kLogTail));
}

}  // namespace

QString problem_report(const QString& path) {
    const QString data = config::DATA_DIR();

    config::Json about = config::Json::object();
    about["app"] = utf8(config::APP_NAME);
    about["version"] = version::VERSION;
    about["made"] = utf8(now_text(QStringLiteral("yyyy-MM-dd HH:mm")));
    about["windows"] = utf8(platform::os_description());
    about["cxx"] = utf8(runtime_version());
    about["cpu"] = utf8(platform::cpu_architecture());
    try {
        if (const char* qt = qVersion()) about["qt"] = qt;
    } catch (...) {
        // Without a readable Qt version the key is left out.
    }

    zipfile::Writer writer(path);
    writer.add_bytes(QStringLiteral("about.json"), config::json_text(about));

    const QString log = paths::join(data, QStringLiteral("log.txt"));
    if (QFileInfo(log).isFile()) {
        try {
            writer.add_bytes(QStringLiteral("log.txt"), read_log_tail(log));
        } catch (...) {
            // The report is closed with what it holds so far; the log's error is the one told.
            try {
                writer.close();
            } catch (...) {
            }
            throw;
        }
    }

    try {
        const QByteArray text = fsops::read_all(paths::join(data, kSettingsName));
        {
            config::Json settings = parse_json(text);
            if (settings.is_object()) {
                // The user's contact and studio details stay on the computer.
                settings.erase("business");
                settings.erase("studio");
                writer.add_bytes(kSettingsName, config::json_text(settings));
            }
        }
    } catch (...) {
        // A missing or unreadable settings file leaves the member out.
    }

    writer.close();
    return path;
}

}  // namespace backup
