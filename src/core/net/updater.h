#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/config.h"
#include "core/base/error.h"

namespace db {
class Connection;
}
namespace platform {
class SignatureCheck;
}

// Program updates: asking the maker's update service for the newest version, downloading its
// installer, verifying it and starting it. Nothing here is stored between runs.
namespace updater {

using Json = config::Json;

// The update service's reply, carried whole by a signal.
struct Feed {
    Json json;
};

}  // namespace updater

Q_DECLARE_METATYPE(updater::Feed)

namespace updater {

// The update service's https base address (a build-time constant; tests point it elsewhere).
std::string UPDATE_SERVER();
void set_update_server(const std::string& base);
// "VelmoraLibrary/" + the program version.
std::string USER_AGENT();

// A version as comparable parts: its numbers (at least three) and a release flag (1 for a
// plain release, 0 when text follows the numbers); ("0") when the text is no version. Numbers
// are kept as digit strings without leading zeros, so any length compares correctly.
std::vector<std::string> parse_version(const QString& v);
// Whether `remote` is a later version than `local`.
bool is_newer(const QString& remote, const QString& local);
bool is_newer(const QString& remote);  // against the running version

// The service's feed (a JSON object with `version`). Throws core::Error with the sentence to
// show ("server reply 200", the service's `message`, or that it is unreachable). Setting `stop`
// ends the request early, as unreachable.
Json fetch_feed(double timeout_s = 10.0, const std::atomic<bool>* stop = nullptr);

// One check at a time on a thread of its own; exactly one signal per check. The thread owns
// what it needs: destroying the checker mid-check is safe (its request is stopped and the
// answer dropped).
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;
    // Starts a check unless one is running; returns at once. UI thread.
    void check();
    bool busy() const;

Q_SIGNALS:
    void update_available(const updater::Feed& feed);
    void up_to_date(const QString& version);
    void failed(const QString& message);

private:
    struct Shared;
    // The check itself, on its thread: fetches the feed and posts the answer to the checker.
    static void run_check(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
    std::thread thread_;  // the last check's; joined by the next check and by the destructor
};

// Waits up to `timeout` until the thread of every check has ended, those of checkers already
// gone included; true when none is left. For quitting, so that no check is still using the
// network libraries while the program ends. Any thread.
bool wait_for_checks(std::chrono::milliseconds timeout);

// ---- Installer -------------------------------------------------------------------------------

// Raised when the user cancelled a download; callers show nothing for it.
class Cancelled : public core::Error {
public:
    Cancelled() : core::Error(0, QStringLiteral("Download cancelled")) {}
};

// The folder installers are downloaded to: the system's temporary folder + "VelmoraLibraryUpdate".
QString dest_dir();
// The installer's file name from its address: the last path segment without the query, every
// character outside A-Z a-z 0-9 . _ - made "_", reserved device names given a leading "_",
// at most 100 characters, ending in ".exe"; "VelmoraLibrary-Setup.exe" when nothing is left.
QString installer_name(const std::string& url);

// Downloads the installer of the feed's `windows` object into `folder` (default `dest_dir()`),
// hashing it while it streams, and returns the verified file's path. Only one download runs at
// a time. The working file beside it ("<name>.<6 hex digits>.part") reaches the disk before it
// takes the name; any failure removes it and leaves an earlier installer alone. With `journal`
// (the calling thread's connection) the working file is recorded with journal::making before it
// exists and forgotten once it is gone, so the next start removes what a kill left; a finished
// download also removes the working files earlier downloads of the same installer left.
// The body is bounded before its first byte: an answer announcing more than any installer can
// be (1 GiB) is refused, and a body going past the larger of the feed's `size` and the answer's
// length by a margin (an eighth, at least 1 MiB; without either, past 1 GiB) is stopped there,
// unwritten. The sizes only bound the body and feed `progress` (the feed's first); the digest
// decides. A full drive fails with the sentence that says so.
// Setting `stop` (with `cancelled` then answering true) ends the transfer at once, even while it
// waits for the server, as a cancel.
QString download_installer(const Json& info,
                           const std::function<void(std::int64_t, std::int64_t)>& progress = {},
                           const std::function<bool()>& cancelled = {}, double timeout_s = 30.0,
                           const QString& folder = QString(),
                           const std::atomic<bool>* stop = nullptr,
                           db::Connection* journal = nullptr);

// The expected publisher of the installer's code signature, as the settings hold it.
QString expected_publisher(const Json& settings);

// Starts the installer detached with "/SILENT /SUPPRESSMSGBOXES /NORESTART
// /CLOSEAPPLICATIONS" only after: the feed's address is https, the file on disk hashes to the
// feed's digest, and `check` accepts its signature by `publisher`. Otherwise nothing starts and
// a core::Error says why. `start` is the process starter (the platform's by default).
void start_installer(const QString& path, const Json& info, const QString& publisher,
                     const platform::SignatureCheck& check,
                     const std::function<int(const QString&, const QStringList&)>& start = {});

// Lower-case hex SHA-256 of a file's bytes; throws fsops::Error when it cannot be read.
std::string sha256_file(const QString& path);

}  // namespace updater
