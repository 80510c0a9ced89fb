#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/error.h"

// The client of the maker's cloud Studio service: the device link that gives this computer an
// account key, the account record, the song upload in parts, the render request, and the
// download of the finished video. Plain blocking calls for any thread; nothing here shows
// anything or writes to the log, and the account key leaves the process only in the
// "Authorization" header of requests to the service's own origin.
namespace db {
class Connection;
}

namespace studio {

using Json = config::Json;

// The most a finished video may be: far above any karaoke video, so a reply that never ends is
// cut off long before it fills the disk.
inline constexpr std::int64_t kMaxVideoBytes = std::int64_t(4) << 30;

// Every failure the user can act on: a finished sentence, shown word for word.
class StudioError : public core::Error {
public:
    explicit StudioError(const QString& sentence) : core::Error(0, sentence) {}
};

// The service's https origin (a build-time constant; tests point it at a local server).
std::string CLOUD();
void set_cloud(const std::string& origin);
std::string BUY_URL();
const std::vector<std::pair<QString, std::string>>& PACKS();
const std::vector<const char*>& CREDIT_KEYS();

// The program version for the User-Agent ("?" when unknown).
QString version();
// The sentence for an error answer of the service (its status and body).
QString error_sentence(long status, const std::string& body);

// The device link: the service's replies, untouched. StudioError for an error status or a
// network failure (a set `stop` flag ends the request at once, as one); a reply that is not
// JSON fails with the parser's error.
Json link_start(const QString& device, const std::string& base = CLOUD(),
                const std::atomic<bool>* stop = nullptr);
Json link_poll(const QString& code, const QString& secret, const std::string& base = CLOUD(),
               const std::atomic<bool>* stop = nullptr);

// Seconds of a steady clock, and a sleep; tests inject both.
struct Clock {
    std::function<double()> now;
    std::function<void(double seconds)> sleep;
};
void set_clock(Clock clock);  // empty members: the real ones

// `path` with " (n)" before its extension: "X.mp4", 3 gives "X (3).mp4".
QString numbered(const QString& path, int n);

// The client for one linked account. Never changes after construction; any thread.
class Cloud {
public:
    // `abort` (kept alive by the caller, may be null) is the hard stop: once set, a transfer
    // under way ends within moments and every wait of `make` wakes, failing as
    // `http::Error` (`Fail::stopped`), so a job can end while the program quits.
    explicit Cloud(std::string key, std::string base = CLOUD(),
                   const std::atomic<bool>* abort = nullptr);

    // A JSON request (body written on one line, "\u" escapes); the reply's JSON value, null
    // for an empty reply. Replies are capped at 4 MiB.
    Json json(const std::string& method, const std::string& path,
              const std::optional<Json>& body = std::nullopt, int timeout_s = 30) const;
    Json me() const;
    Json project(const QString& pid) const;
    void render(const QString& pid) const;
    // Unlinks this computer; never fails.
    void disconnect() const noexcept;
    // Streams the finished video into a working file of its own beside `dest` (created
    // exclusively, removed on any failure) and gives it the name `dest`, never replacing a
    // file: when that name was taken meanwhile, the first free `numbered(dest, n)` from 2 on.
    // Returns the path the video landed at. `progress` gets the fraction after every MiB when
    // the size is announced. A body short of its Content-Length fails; a video under 50,000
    // bytes is "The finished video came back empty."; one that announces more than
    // `kMaxVideoBytes` is refused before its first byte, and one that goes on past its announced
    // size or that cap is stopped there, unwritten, and fails. With `journal` (the calling thread's
    // connection) the working file is recorded with journal::making before its first byte and
    // forgotten once it is gone, so a kill leaves nothing that the next start does not sweep.
    QString download(const QString& pid, const QString& dest,
                     const std::function<void(double)>& progress = {},
                     db::Connection* journal = nullptr) const;
    // Uploads the song into a new project in the parts the service plans (each part tried up
    // to 4 times) and returns the project id. A plan that does not fit the file, or asks for
    // more than 10,000 parts or parts over 256 MiB, is refused before any part is sent.
    QString create(const QString& song, const QString& title, const QString& lyrics,
                   bool transcribe, const std::function<void(double)>& progress = {}) const;

    const std::string& base() const { return base_; }
    bool aborted() const { return abort_ && abort_->load(); }
    // Sleeps `seconds` on the injected clock, waking early (as `http::Error`, stopped) once the
    // hard stop is set.
    void wait(double seconds) const;

private:
    struct Reply;
    std::string send(const std::string& method, const std::string& path, const std::string* body,
                     const char* content_type, int timeout_s) const;

    std::string key_;
    std::string base_;
    const std::atomic<bool>* abort_;
};

// The song-credit balance of an account record, whatever name the service gives it.
std::optional<Json> credits_of(const Json& me);
// Whether the account's plan makes songs free of credits.
bool unlimited(const Json& me);

// How long a make may take in all, in seconds.
inline constexpr double kMakeTimeout = 4500;

// From a song file to a finished video at `dest`: upload, follow the project (every 4 s),
// ask for the video once the lyrics are ready, download it. `say(fraction, text)` never sees
// the fraction go down. Ends with StudioError on a stop, on the time limit (steady clock) and
// on a failed job. Returns the path the video landed at: `dest`, or the next free
// `numbered(dest, n)` when that name was taken while it was being made. `journal` as for
// `Cloud::download`.
QString make(const Cloud& cloud, const QString& song, const QString& title, const QString& lyrics,
             bool transcribe, const QString& dest,
             const std::function<void(double, const QString&)>& say,
             const std::function<bool()>& should_stop = {}, double timeout_s = kMakeTimeout,
             db::Connection* journal = nullptr);

// Test seam: the cap of a finished video in bytes instead of `kMaxVideoBytes` (0: that).
void set_video_cap(std::int64_t bytes);

// ---- The account key in the settings ---------------------------------------------------------
// The key kept in settings["studio"]["key"] is a protected form (never the key itself). Reads
// the key: a protected form through the platform's secret store, a plain key as it is (and
// `settings` is then changed to hold it protected; the caller saves). "" when none.
QString load_key(Json& settings);
// Keeps `key` protected in settings["studio"]["key"] ("" removes it); the caller saves.
void store_key(Json& settings, const QString& key);

}  // namespace studio
