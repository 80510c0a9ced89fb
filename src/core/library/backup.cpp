#include "core/library/backup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/zipfile.h"
#include "core/library/data_lock.h"
#include "core/library/db.h"
#include "core/library/schema.h"
#include "platform/platform.h"
#include "version.h"

namespace backup {

Error::Error(const QString& message) : core::Error(0, message) {}

namespace {

constexpr std::uint64_t kMaxManifest = 1u << 20;  // ours are a few hundred bytes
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

// Parses JSON from outside; deeper nesting than any file of ours has means a damaged backup,
// and text that is no JSON at all is told in a plain sentence, never in the parser's words.
config::Json parse_json(const QByteArray& bytes) {
    try {
        return config::parse_json(bytes);
    } catch (const config::JsonTooDeep&) {
        throw Error(damaged());
    } catch (const config::Json::exception&) {
        throw Error(QStringLiteral("The backup's description can't be read."));
    }
}

QString now_text(const QString& format) { return QDateTime::currentDateTime().toString(format); }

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
    const QString base = QDir::tempPath() + QLatin1Char('/') + SNAPSHOT_PREFIX +
                         QStringLiteral("%1-").arg(QCoreApplication::applicationPid());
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

constexpr std::uint64_t kMaxTextMember = 1u << 20;  // settings and shorthand files
// A backup of ours holds the database, two text files and the singer-history copies: far fewer
// than this. More members than this are no backup of ours, and only cost time to read.
constexpr std::size_t kMaxMembers = 10000;
constexpr std::int64_t kSpaceMargin = std::int64_t(64) << 20;  // left free after a restore

std::atomic<std::int64_t> g_free_space_for_tests{-1};

std::int64_t free_space(const QString& folder) {
    const std::int64_t forced = g_free_space_for_tests.load();
    if (forced >= 0) return forced;
    try {
        return fsops::free_space(folder);
    } catch (const fsops::Error&) {
        return -1;  // unknown: not checked, the writes themselves will tell
    }
}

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

// One member a restore writes, and where.
struct Planned {
    zipfile::Member member;
    Target target;
    QString dest;
    bool is_db() const { return target.folder.isEmpty() && target.name == kDbName; }
    bool is_text() const {
        return target.folder.isEmpty() &&
               (target.name == kSettingsName || target.name == kShorthandName);
    }
};

// The members a restore into `data` writes, in archive order, each destination once (a name the
// archive repeats is passed over, so a second copy can never push what the first one set aside
// out of the keep folder). Refuses a text member over its limit, and members that together
// (the database twice: its check works on a copy) would leave less than the margin free.
// Refuses an archive with more members than a backup of ours ever holds.
void check_member_count(const zipfile::Reader& reader) {
    const std::size_t count = reader.members().size();
    if (count <= kMaxMembers) return;
    throw Error(QStringLiteral("This backup holds %1 files, more than the %2 a backup of this "
                               "program can hold, so it can't be restored.")
                    .arg(numbers::thousands(static_cast<std::int64_t>(count)),
                         numbers::thousands(static_cast<std::int64_t>(kMaxMembers))));
}

std::vector<Planned> plan(const zipfile::Reader& reader, const QString& data,
                          std::int64_t also_needed = 0) {
    check_member_count(reader);
    std::vector<Planned> out;
    std::set<QString> done;
    std::int64_t needed = kSpaceMargin + also_needed;
    const auto add = [&needed](std::uint64_t size) {
        needed += static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::uint64_t(1) << 62));
        needed = std::min<std::int64_t>(needed, std::int64_t(1) << 62);
    };
    for (const zipfile::Member& m : reader.members()) {
        if (m.is_dir) continue;
        const std::optional<Target> target = target_of(m.name);
        if (!target) continue;
        Planned p{m, *target, join(data, target->folder, target->name)};
        if (!done.insert(paths::fold(p.dest)).second) continue;
        if (p.is_text() && m.size > kMaxTextMember) {
            throw Error(QStringLiteral("This backup is damaged: its \"%1\" is larger than 1 MiB.")
                            .arg(m.name));
        }
        add(m.size);
        if (p.is_db()) add(m.size);
        out.push_back(std::move(p));
    }
    const std::int64_t free = free_space(data);
    if (free >= 0 && needed > free) throw Error(no_space_text(data));
    return out;
}

// Unpacks `member` into `file`, a fresh file (a stale one of that name is ours and goes first),
// checking the CRC-32 and the recorded size on the way, and flushes it to the disk.
void unpack(const zipfile::Reader& reader, const zipfile::Member& member, const QString& file) {
    remove_with_companions(file);
    if (QFileInfo(file).isSymLink() || QFileInfo::exists(file)) {
        throw fsops::Error(EEXIST, QStringLiteral("Couldn't remove the old \"%1\".").arg(file));
    }
    fsops::OutFile out(file);
    reader.stream(member, [&out](const char* data, std::int64_t size) {
        out.write(data, static_cast<std::size_t>(size));
        return true;
    });
    out.finish();
}

// Runs `work` on a thread of its own and passes on whatever it throws. Connections that `work`
// makes through db::connect live in that thread's cache and are closed when it ends, so the
// file they had open can be removed or renamed afterwards.
void on_own_thread(const std::function<void()>& work) {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
}

bool no_space_code(int code) {
#ifdef EDQUOT
    if (code == EDQUOT) return true;  // over the user's quota: the same to the user
#endif
    return code == ENOSPC;
}

// Below this much free space a drive counts as full: SQLite needs room for its log and index
// files before it can write at all, and reports the failure as an input/output error.
constexpr std::int64_t kFullBelow = std::int64_t(16) << 20;

// Whether an error is the disk being full by its own cause.
bool is_full(const std::exception& e) {
    if (const auto* f = dynamic_cast<const fsops::Error*>(&e)) return no_space_code(f->code());
    if (const auto* z = dynamic_cast<const zipfile::Error*>(&e))
        return no_space_code(z->sys_code());
    if (const auto* d = dynamic_cast<const db::Error*>(&e))
        return (d->code() & 0xff) == SQLITE_FULL;
    return false;
}

// Whether an error is one a full drive may show as: a failure to read, write or create a file.
bool may_be_full(const std::exception& e) {
    if (const auto* f = dynamic_cast<const fsops::Error*>(&e)) return f->code() == EIO;
    if (const auto* z = dynamic_cast<const zipfile::Error*>(&e)) return z->sys_code() == EIO;
    if (const auto* d = dynamic_cast<const db::Error*>(&e)) {
        const int code = d->code() & 0xff;
        return code == SQLITE_IOERR || code == SQLITE_CANTOPEN;
    }
    return false;
}

// Builds the library database a restore puts in place, `fresh`, from the backup's database
// unpacked to `scratch`: a new database made by the schema history, holding the rows of the
// tables the program knows and nothing else of the file (no index, trigger, view or rule of
// it), so that an outside file can never change how the program's own tables behave. `scratch`
// is removed on every way out, and `fresh` too when the build fails.
void rebuild_database(const QString& scratch, const QString& fresh) {
    const auto remove_scratch = [&scratch] { remove_with_companions(scratch); };
    const auto remove_all = [&] {
        remove_scratch();
        remove_with_companions(fresh);
        QFile::remove(fresh + QStringLiteral(".before-path-fix"));
    };
    remove_with_companions(fresh);  // a stale one of ours
    try {
        on_own_thread([&] { schema::rebuild(scratch, fresh); });
    } catch (const schema::Unfit& e) {
        remove_all();
        throw Error(QStringLiteral("The backup's library database doesn't fit this program (%1).")
                        .arg(e.why()));
    } catch (const db::Error& e) {
        remove_all();
        if (full_drive_error(e, paths::parent(fresh)))
            throw Error(no_space_text(paths::parent(fresh)));
        const int code = e.code() & 0xff;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            throw Error(QStringLiteral("The backup's library database is damaged."));
        throw Error(
            QStringLiteral("The backup's library database can't be opened by this program."));
    } catch (...) {
        remove_all();
        throw;
    }
    remove_scratch();
}

// The backup's settings must load as the settings loader reads them.
void check_settings(const QByteArray& bytes) {
    if (!config::parse_settings(bytes)) {
        throw Error(QStringLiteral("The backup's settings file can't be read."));
    }
}

bool exists_entry(const QString& path) {
    // A broken link counts as present: it is moved aside like any file.
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Puts the live database's write-ahead log into the database file and empties it, so the file
// set aside holds everything. Best effort: a damaged or busy database is set aside as it is,
// its companions with it.
void checkpoint(const QString& db_file) {
    if (!QFileInfo(db_file).isFile()) return;
    // Only a real log is opened: SQLite would delete anything else of that name, and every byte
    // the user had goes to the keep folder.
    const QString wal = db_file + QStringLiteral("-wal");
    if (!exists_entry(wal)) return;
    const QByteArray magic = fsops::read_head(wal, 4);
    if (magic != QByteArray("\x37\x7f\x06\x82", 4) && magic != QByteArray("\x37\x7f\x06\x83", 4))
        return;
    try {
        db::Connection con(db_file);
        con.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    } catch (const db::Error&) {
    }
}

// What a restore has done so far, so that a failure (or the next start, after a crash) can
// undo it in reverse order. Recorded before it is done, so undoing tolerates a step that never
// happened.
struct Step {
    enum Kind { MadeFolder, WrotePart, Moved, Placed } kind;
    QString path;   // the folder made, the part file written, the moved file's old place,
                    // or the file placed from the archive
    QString moved;  // Moved: where it went
};

// The restore's record (PROGRESS). It is written whole, so the steps are recorded a phase at a
// time (every part file, every file set aside, every file placed), never one write per member:
// a backup with thousands of members costs a handful of writes.
class Progress {
public:
    explicit Progress(const QString& data) : data_(data), file_(paths::join(data, PROGRESS)) {}

    QString keep;  // the keep folder's full path
    std::vector<Step> steps;
    QString done;  // the success message, once everything is in place

    bool exists() const { return exists_entry(file_); }

    // Reads the record a crashed run left; false when there is none or it cannot be read.
    bool load() {
        std::optional<config::Json> json;
        try {
            json = config::parse_json(fsops::read_head(file_, kMaxTextMember * 16));
        } catch (const std::exception&) {
            return false;  // unreadable: the run it came from cannot be undone step by step
        }
        if (!json->is_object()) return false;
        keep = full(text(json->value("keep", config::Json())));
        done = text(json->value("done", config::Json()));
        const config::Json list = json->value("steps", config::Json::array());
        if (!list.is_array()) return false;
        for (const config::Json& item : list) {
            if (!item.is_array() || item.size() < 2) return false;
            static const char* const kinds[] = {"folder", "part", "moved", "placed"};
            const std::string kind = item[0].is_string() ? item[0].get<std::string>() : "";
            int k = 0;
            while (k < 4 && kind != kinds[k]) ++k;
            if (k == 4 || (k == Step::Moved && item.size() < 3)) return false;
            steps.push_back({static_cast<Step::Kind>(k), full(text(item[1])),
                             k == Step::Moved ? full(text(item[2])) : QString()});
        }
        return !keep.isEmpty();
    }

    // Writes the record to the disk before the step it names is taken.
    void save() const {
        static const char* const kinds[] = {"folder", "part", "moved", "placed"};
        config::Json json = config::Json::object();
        json["keep"] = utf8(relative(keep));
        config::Json list = config::Json::array();
        for (const Step& step : steps) {
            config::Json item = {kinds[step.kind], utf8(relative(step.path))};
            if (step.kind == Step::Moved) item.push_back(utf8(relative(step.moved)));
            list.push_back(std::move(item));
        }
        json["steps"] = std::move(list);
        if (!done.isEmpty()) json["done"] = utf8(done);
        fsops::write_atomic(file_, config::json_text(json));
    }
    void record(Step step) { record_all({std::move(step)}); }
    // Records steps about to be taken, in the order they will be taken, with one write.
    void record_all(std::vector<Step> more) {
        if (more.empty()) return;
        for (Step& step : more) steps.push_back(std::move(step));
        save();
    }
    void remove() const { fsops::remove_file(file_); }

private:
    static QString text(const config::Json& value) {
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    }
    // Paths are kept relative to the data folder, which may sit under another drive letter at
    // the next start. A recorded path that would leave it is dropped.
    QString relative(const QString& path) const { return path.mid(data_.size() + 1); }
    QString full(const QString& rel) const {
        if (rel.isEmpty() || paths::is_absolute(rel)) return QString();
        QString parts = rel;
        for (const QString& part :
             parts.replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')))
            if (part == QLatin1String("..")) return QString();
        return paths::join(data_, rel);
    }

    QString data_;
    QString file_;
};

// Undoes `progress.steps` newest first, dropping each step from the record once it is undone,
// so a crash while undoing never undoes a step twice (undoing "placed" twice would remove the
// file that was put back). Every step is tried even when one fails; returns whether every data
// file is back where it was.
bool undo(Progress& progress) {
    bool all_back = true;
    auto& steps = progress.steps;
    bool unsaved = false;  // steps undone and dropped that the record on the disk still lists
    for (std::size_t i = steps.size(); i-- > 0;) {
        const Step step = steps[i];
        // Undoing any other step twice does no harm (a part file removed again, a folder still
        // empty, a file already back); the placed files must be off the record before the file
        // they replaced may come back to their place.
        if (unsaved && step.kind != Step::Placed) {
            try {
                progress.save();
                unsaved = false;
            } catch (const std::exception&) {
                return false;  // what was set aside stays in the keep folder
            }
        }
        try {
            if (step.path.isEmpty()) {
                // A path the record could not hold; nothing to do.
            } else if (step.kind == Step::Placed || step.kind == Step::WrotePart) {
                fsops::remove_file(step.path);
                if (step.kind == Step::WrotePart) {
                    remove_with_companions(step.path);
                    QFile::remove(step.path + QStringLiteral(".before-path-fix"));
                }
            } else if (step.kind == Step::Moved) {
                // Not there: the move was recorded but never made.
                if (!step.moved.isEmpty() && exists_entry(step.moved))
                    fsops::rename_noreplace(step.moved, step.path);
            } else {
                QDir().rmdir(step.path);  // only when empty
            }
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
            unsaved = true;
        } catch (const std::exception&) {
            // A part file or an empty folder left behind holds none of the user's data; the
            // next start clears it.
            if (step.kind == Step::Moved || step.kind == Step::Placed) all_back = false;
        }
    }
    if (unsaved) {
        try {
            progress.save();
        } catch (const std::exception&) {
            // The steps left on the record are undone again, harmlessly, at the next start.
        }
    }
    return all_back;
}

// A name for a new keep folder: the dated name, or the first free "<name> (n)" when it is taken.
QString keep_folder_name(const QString& data) {
    const QString base =
        QStringLiteral("Before restore ") + now_text(QStringLiteral("yyyy-MM-dd HHmm"));
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
        const QString folder = paths::join(data, name);
        if (!exists_entry(folder)) return folder;
    }
    throw Error(QStringLiteral("Couldn't find a free name for the folder \"%1\".").arg(base));
}

// The manifest's time for the messages: one plain line, "earlier" when it has none.
QString made_of(const config::Json& manifest) {
    if (manifest.is_object()) {
        const auto found = manifest.find("made");
        if (found != manifest.end() && !found->is_null()) {
            const QString made = plain_line(
                found->is_string() ? QString::fromStdString(found->get<std::string>())
                                   : QString::fromStdString(found->dump(
                                         -1, ' ', false, config::Json::error_handler_t::replace)));
            if (!made.isEmpty()) return made;
        }
    }
    return QStringLiteral("earlier");
}

// The text a member failing to unpack gives: a method we cannot unpack says so in the same
// words at staging and at apply.
[[noreturn]] void throw_member_failure(const zipfile::Error& e, const QString& member) {
    if (e.kind() == zipfile::ErrorKind::Unsupported) {
        throw Error(QStringLiteral("This backup holds \"%1\" packed with a method this program "
                                   "can't unpack.")
                        .arg(member));
    }
    throw;
}

// The archive as a whole, checked the same way when it is picked for staging and when a staged
// one is applied (which may have been put in the data folder by hand): no more members than a
// backup of ours holds, recorded sizes that an archive of its size can hold, and every member's
// header and CRC-32 sound. Returns the name of the first member whose header or CRC-32 check
// fails, or none; throws Error with the sentence for the user for the rest (an archive the ZIP
// reader cannot read through keeps the reader's own error).
std::optional<QString> check_archive(const zipfile::Reader& reader) {
    check_member_count(reader);
    std::optional<QString> failed;
    try {
        failed = reader.test();
    } catch (const zipfile::Error& e) {
        if (e.kind() == zipfile::ErrorKind::NotZip || e.kind() == zipfile::ErrorKind::Other) {
            throw;
        }
        if (e.kind() == zipfile::ErrorKind::Unsupported) {
            // Which member: the first whose method the reader refuses.
            for (const zipfile::Member& m : reader.members()) {
                try {
                    reader.stream(m, [](const char*, std::int64_t) { return false; });
                } catch (const zipfile::Error& inner) {
                    if (inner.kind() == zipfile::ErrorKind::Unsupported)
                        throw_member_failure(inner, m.name);
                }
            }
        }
        throw Error(damaged());
    }
    return failed;
}

// A database file read as it lies, read-only: no lock, and nothing beside it (its log) is
// opened, made or removed.
QString read_only_uri(const QString& file) {
    return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) +
           QStringLiteral("?mode=ro&immutable=1");
}

// Carries what the current database `current` knows that the database a restore places,
// `fresh`, must keep knowing (see `apply_pending`), through `carry_over`. A current database that
// cannot be opened carries nothing: the restore goes on, as it must for a damaged one. What
// cannot be written into `fresh` fails the restore.
void carry(const CarryOver& carry_over, const QString& current, const QString& fresh) {
    if (!carry_over || !QFileInfo(current).isFile()) return;
    db::Connection to(fresh);
    std::optional<db::Connection> from;
    try {
        from.emplace(read_only_uri(current), true);
    } catch (const db::Error&) {
        return;
    }
    carry_over(*from, to);
}

// The part file a member is placed from, beside its place.
QString part_of(const Planned& p) { return p.dest + QStringLiteral(".part"); }

// Where a member is unpacked: the database beside its place, to be rebuilt into its part file;
// every other member into its part file as it is.
QString unpacked_of(const Planned& p) {
    return p.is_db() ? p.dest + QStringLiteral(".check") : part_of(p);
}

// The members of the staged archive `reader` with their places in `data`, once its manifest
// (whose time of making goes to `made`) and every member's check hold up.
std::vector<Planned> checked_members(const zipfile::Reader& reader, const QString& data,
                                     QString& made) {
    const auto member = reader.find(kManifestName);
    if (!member) throw Error(not_a_backup());
    if (member->size > kMaxManifest) throw Error(damaged());
    made = made_of(parse_json(reader.read(*member, kMaxManifest)));
    if (const std::optional<QString> failed = check_archive(reader)) {
        throw Error(QStringLiteral("This backup is damaged: its \"%1\" fails its check.")
                        .arg(plain_line(*failed)));
    }
    return plan(reader, data);
}

// Every member unpacked beside its place (its missing folders made first) and checked, each
// recorded in `progress` before it is made.
void unpack_members(const zipfile::Reader& reader, const std::vector<Planned>& members,
                    Progress& progress) {
    std::vector<Step> unpacking;
    std::vector<QString> folders;
    for (const Planned& p : members) {
        const QString folder = paths::parent(p.dest);
        if (!QFileInfo(folder).isDir() &&
            std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
            unpacking.push_back({Step::MadeFolder, folder, {}});
        }
    }
    for (const Planned& p : members) {
        unpacking.push_back({Step::WrotePart, unpacked_of(p), {}});
        if (p.is_db()) unpacking.push_back({Step::WrotePart, part_of(p), {}});
    }
    progress.record_all(std::move(unpacking));
    for (const QString& folder : folders) fsops::make_dirs(folder);
    for (const Planned& p : members) {
        try {
            unpack(reader, p.member, unpacked_of(p));
        } catch (const zipfile::Error& e) {
            throw_member_failure(e, p.member.name);
        }
        if (p.is_text() && p.target.name == kSettingsName)
            check_settings(fsops::read_head(part_of(p), kMaxTextMember + 1));
        if (p.is_db()) rebuild_database(unpacked_of(p), part_of(p));
    }
}

// The current files set aside in `progress.keep`, recorded first. The old database goes with
// everything its log holds (and carries over what the restored one must keep knowing), and the
// log goes first: a crash between the two moves can never leave a database beside a log not its
// own.
void set_aside_current(const std::vector<Planned>& members, Progress& progress,
                       const CarryOver& carry_over) {
    for (const Planned& p : members) {
        if (!p.is_db()) continue;
        checkpoint(p.dest);
        carry(carry_over, p.dest, part_of(p));
    }
    std::vector<Step> setting_aside;
    std::vector<QString> keep_folders;
    for (const Planned& p : members) {
        for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm"), QString()}) {
            const QString current = p.dest + suffix;
            if (!exists_entry(current)) continue;
            const QString kept = join(progress.keep, p.target.folder, p.target.name + suffix);
            const QString folder = paths::parent(kept);
            if (!QFileInfo(folder).isDir() &&
                std::find(keep_folders.begin(), keep_folders.end(), folder) == keep_folders.end()) {
                keep_folders.push_back(folder);
                setting_aside.push_back({Step::MadeFolder, folder, {}});
            }
            setting_aside.push_back({Step::Moved, current, kept});
        }
    }
    // Made in the order recorded: each folder before the moves into it.
    const std::vector<Step> aside = setting_aside;
    progress.record_all(std::move(setting_aside));
    for (const Step& step : aside) {
        if (step.kind == Step::MadeFolder)
            fsops::make_dirs(step.path);
        else
            fsops::rename_noreplace(step.path, step.moved);
    }
}

// The restored files take their places, recorded once nothing else is in them; every name placed
// or set aside is on the disk before this returns.
void place_restored(const std::vector<Planned>& members, const QString& data, Progress& progress) {
    std::vector<Step> placing;
    for (const Planned& p : members) placing.push_back({Step::Placed, p.dest, {}});
    progress.record_all(std::move(placing));
    for (const Planned& p : members) fsops::rename_noreplace(part_of(p), p.dest);
    const QString& keep = progress.keep;
    for (const QString& folder :
         {data, paths::join(data, kSingerFolder), keep, paths::join(keep, kSingerFolder)}) {
        // (The name is any name in the folder: it is the folder that is flushed.)
        if (QFileInfo(folder).isDir()) fsops::flush_folder_of(paths::join(folder, kDbName));
    }
}

// Puts the archive's data files in place over the data folder, setting the current ones aside
// in `progress.keep`: every member is unpacked and checked first, and only then is anything
// moved. Throws on the first failure, leaving `progress` for the caller to undo.
QString apply(const QString& data, const QString& staged, Progress& progress,
              const CarryOver& carry_over) {
    QString made;
    {
        zipfile::Reader reader(staged);
        const std::vector<Planned> members = checked_members(reader, data, made);
        unpack_members(reader, members, progress);
        set_aside_current(members, progress, carry_over);
        place_restored(members, data, progress);
    }
    progress.done =
        QStringLiteral("Restored your backup from %1. Your previous data is kept in \"%2\".")
            .arg(made, paths::name(progress.keep));
    progress.save();
    fsops::remove_file(staged);
    return progress.done;
}

}  // namespace

QString no_space_text(const QString& folder) {
    return QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
        .arg(folder);
}

bool drive_full(const QString& folder) {
    const std::int64_t free = free_space(folder);
    return free >= 0 && free < kFullBelow;
}

bool full_drive_error(const std::exception& e, const QString& folder) {
    return is_full(e) || (may_be_full(e) && drive_full(folder));
}

QString error_text(const std::exception& e, const QString& folder) {
    return full_drive_error(e, folder) ? no_space_text(folder) : QString::fromUtf8(e.what());
}

QString plain_line(const QString& text, int max_chars) {
    QString out;
    int chars = 0;
    bool cut = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        } else if (QChar::isSurrogate(c)) {
            continue;  // half a pair is no character
        }
        const QChar::Category category = QChar::category(c);
        // Control and format characters (direction overrides, isolates and marks among them)
        // and line or paragraph breaks.
        const bool dropped = category == QChar::Other_Control || category == QChar::Other_Format ||
                             category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph;
        if (!dropped) {
            if (chars == max_chars) {
                cut = true;
                break;
            }
            out += text.mid(i, width);
            ++chars;
        }
        i += width - 1;
    }
    if (cut && max_chars >= 3) {
        // Room for the mark: the last three characters go.
        for (int n = 0; n < 3; ++n) {
            if (out.size() >= 2 && out.back().isLowSurrogate()) out.chop(1);
            out.chop(1);
        }
        out += QStringLiteral("...");
    }
    return out;
}

void set_free_space_for_tests(std::int64_t bytes) { g_free_space_for_tests.store(bytes); }

namespace {}  // namespace

// ---- Backup ---------------------------------------------------------------------------------

namespace {

config::Json make_archive(const QString& path) {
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
    fsops::put_in_place(working, path);
    return manifest;
}

}  // namespace

config::Json make(const QString& path) {
    try {
        return make_archive(path);
    } catch (const std::exception& e) {
        // A full disk says so in plain words, naming the drive that is full: the backup's own,
        // or the temporary folder's, where the database snapshot is made.
        if (!is_full(e) && !may_be_full(e)) throw;
        const QString target = paths::parent(paths::absolute(path));
        const QString temp = QDir::toNativeSeparators(QDir::tempPath());
        if (drive_full(target)) throw Error(no_space_text(target));
        if (drive_full(temp)) throw Error(no_space_text(temp));
        if (is_full(e)) throw Error(no_space_text(target));
        throw;
    }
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

// An automatic backup's working file, or the temporary file the ZIP writer makes beside it
// (its name and six more characters).
bool unfinished_auto_name(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^Auto backup .+\\.zip\\.part(\\.[A-Za-z0-9_]{6})?$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(name).hasMatch();
}

}  // namespace

void remove_unfinished_auto_backups() {
    const QString folder = auto_dir();
    if (!QFileInfo(folder).isDir()) return;
    try {
        for (const QString& name : list_names(folder, true)) {
            if (!unfinished_auto_name(name)) continue;
            try {
                fsops::remove_file(paths::join(folder, name));
            } catch (const fsops::Error&) {
                // Tried again at the next start or pruning.
            }
        }
    } catch (const std::exception&) {
    }
}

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
    // Unfinished archives of stopped runs count among what the pruning clears.
    remove_unfinished_auto_backups();
    return made;
}

// ---- Restore --------------------------------------------------------------------------------

config::Json stage_restore(const QString& path) {
    config::Json manifest = read_manifest(path);
    const QString data = config::DATA_DIR();
    {
        zipfile::Reader reader(path);
        if (check_archive(reader)) throw Error(damaged());

        // Each member as the program will read it, before the archive is staged at all. The
        // staged copy needs room too.
        const std::vector<Planned> members =
            plan(reader, data, static_cast<std::int64_t>(QFileInfo(path).size()));
        for (const Planned& p : members) {
            try {
                if (p.is_text() && p.target.name == kSettingsName)
                    check_settings(reader.read(p.member, kMaxTextMember));
                if (p.is_db()) {
                    // Built here once to see that it can be, then built again at the start
                    // that applies the restore.
                    const QString scratch = p.dest + QStringLiteral(".check");
                    const QString fresh = p.dest + QStringLiteral(".part");
                    try {
                        unpack(reader, p.member, scratch);
                    } catch (...) {
                        remove_with_companions(scratch);
                        throw;
                    }
                    rebuild_database(scratch, fresh);
                    remove_with_companions(fresh);
                }
            } catch (const zipfile::Error& e) {
                throw_member_failure(e, p.member.name);
            }
        }
    }
    try {
        fsops::copy_file(path, paths::join(data, PENDING), true);
    } catch (const fsops::Error& e) {
        if (full_drive_error(e, data)) throw Error(no_space_text(data));
        throw;
    }
    return manifest;
}

QString apply_pending(const CarryOver& carry_over) {
    QString data;
    QString staged;
    try {
        data = config::DATA_DIR();
        staged = paths::join(data, PENDING);
    } catch (...) {
        return {};  // no data folder: nothing can be staged in it
    }
    // Only the start that holds the data folder applies, undoes or finishes a restore: another
    // start's record is never taken for a crashed run's.
    if (!data_lock::holds_lock(data)) return {};
    Progress progress(data);
    const bool crashed = progress.exists();
    if (!exists_entry(staged)) {
        if (!crashed) return {};
        // The last run finished, or failed and set the archive aside, and stopped before it
        // could remove its record: what it had to say is still said once.
        QString said;
        if (progress.load()) said = progress.done;
        try {
            progress.remove();
        } catch (const std::exception&) {
        }
        return said;
    }

    QString why;
    bool all_back = true;
    try {
        if (crashed && progress.load()) {
            // A run stopped part-way (a crash, a power cut): undo what it did, then apply again
            // into the same keep folder, which holds whatever it had set aside.
            progress.done.clear();
            all_back = undo(progress);
            if (!all_back) throw Error(QStringLiteral("an earlier try stopped part-way"));
        } else {
            progress = Progress(data);
            progress.keep = keep_folder_name(data);
        }
        // Recorded before it is made, so a crash never leaves a second, empty keep folder.
        progress.save();
        fsops::make_dirs(progress.keep);
        const QString message = apply(data, staged, progress, carry_over);
        try {
            progress.remove();
        } catch (const std::exception&) {
            // Read at the next start, which then says the same again and removes it.
        }
        return message;
    } catch (const std::exception& e) {
        why = error_text(e, data);
    }

    all_back = all_back && undo(progress);
    try {
        fsops::rename_replace(staged, staged + QStringLiteral(".failed"));
        if (all_back) progress.remove();
    } catch (const std::exception&) {
        // The staged file stays and the apply is tried again at the next start.
    }
    if (!all_back) {
        return QStringLiteral(
                   "Couldn't restore the backup (%1). Some of your previous data "
                   "couldn't be put back; it is kept in \"%2\".")
            .arg(why, paths::name(progress.keep));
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

// Whether a settings text names a place on a disk: a drive path, a share or an absolute path.
bool looks_like_path(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    if (t.startsWith(QLatin1Char('/')) || t.startsWith(QLatin1Char('\\')) ||
        t.startsWith(QLatin1String("~/")))
        return true;
    return t.size() >= 2 && t[0].isLetter() && t[1] == QLatin1Char(':');
}

// The settings as support may see them: every text that names a place on the disk blanked and
// every list holding one emptied, so neither the library's folders nor where the user keeps
// anything leave the computer.
void blank_paths(config::Json& value) {
    if (value.is_string()) {
        if (looks_like_path(value.get_ref<const std::string&>())) value = "";
    } else if (value.is_array()) {
        for (const config::Json& entry : value) {
            if (entry.is_string() && looks_like_path(entry.get_ref<const std::string&>())) {
                value = config::Json::array();
                return;
            }
        }
        for (config::Json& entry : value) blank_paths(entry);
    } else if (value.is_object()) {
        for (auto& [key, entry] : value.items()) {
            static_cast<void>(key);
            blank_paths(entry);
        }
    }
}

// The log with every library folder named in the settings replaced by a mark.
QByteArray without_folders(const QByteArray& log, const QStringList& folders) {
    if (folders.isEmpty()) return log;
    QString text = QString::fromUtf8(log);
    for (const QString& folder : folders) {
        if (folder.size() < 2) continue;
        for (const QString& form : {folder, QString(folder).replace(QLatin1Char('\\'), '/'),
                                    QString(folder).replace(QLatin1Char('/'), '\\')})
            text.replace(form, QStringLiteral("<library folder>"), Qt::CaseInsensitive);
    }
    return text.toUtf8();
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

    config::Json settings;
    try {
        settings = parse_json(fsops::read_all(paths::join(data, kSettingsName)));
    } catch (...) {
        // A missing or unreadable settings file leaves the member out.
    }
    const QStringList folders =
        settings.is_object() ? config::get_text_list(settings, "library_folders") : QStringList();

    const QString log = paths::join(data, QStringLiteral("log.txt"));
    if (QFileInfo(log).isFile()) {
        try {
            writer.add_bytes(QStringLiteral("log.txt"),
                             without_folders(read_log_tail(log), folders));
        } catch (...) {
            // The report is closed with what it holds so far; the log's error is the one told.
            try {
                writer.close();
            } catch (...) {
            }
            throw;
        }
    }

    if (settings.is_object()) {
        // The user's contact and studio details, and every place on the disk, stay on the
        // computer.
        settings.erase("business");
        settings.erase("studio");
        blank_paths(settings);
        writer.add_bytes(kSettingsName, config::json_text(settings));
    }

    writer.close();
    return path;
}

}  // namespace backup
