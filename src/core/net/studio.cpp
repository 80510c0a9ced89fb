/*
 * Runs a song through the Studio service over blocking HTTP: `make` starts a project, uploads the
 * song in parts, polls until the lyrics are ready, asks for the video once and downloads it under
 * a free name. Requests that carry the account key go through `request_for` and `open`, which turn
 * error answers into sentences for the user; the device link, made before there is a key, uses the
 * separate `post`. Origin, clock and video cap are process-wide and can be replaced while running,
 * so functions take copies of them. The last part keeps the account key in the settings as a
 * reference into the platform's secret store.
 */
#include "core/net/studio.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/fsops.h"
#include "core/moves/journal.h"
#include "core/net/http.h"
#include "platform/secrets.h"
#include "version.h"

namespace studio {
namespace {

constexpr std::int64_t kJsonCap = 4 << 20;
// These two limits also keep the arithmetic in `create` in range: 10,000 parts of 268,435,456
// bytes make 2,684,354,560,000, far inside 64 bits. They have to be tested before the product is
// formed.
constexpr std::int64_t kMaxParts = 10000;
constexpr std::int64_t kMaxPartSize = std::int64_t(256) << 20;

// Guards `cloud_origin` and `clock_override`; `video_cap` is atomic and needs no lock. It is not
// recursive, so code holding it must not call `CLOUD()` or `clock()`.
std::mutex state_mutex;
std::string cloud_origin = "https://studio.velmora.app";
Clock clock_override;
std::atomic<std::int64_t> video_cap{0};

// Hands out a copy, so a caller sleeps without holding the mutex. The two members are filled in
// separately: a test may inject `sleep` alone and keep the real `now`.
Clock clock() {
    std::lock_guard lock(state_mutex);
    Clock c = clock_override;
    if (!c.now)
        c.now = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    if (!c.sleep)
        c.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
    return c;
}

std::string trim_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

QString host_of(const std::string& origin) {
    std::string rest = origin;
    if (const auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    if (const auto p = rest.find_first_of("/?#"); p != std::string::npos) rest.resize(p);
    // A bracketed IPv6 address has colons of its own, so with a "]" present nothing is cut and
    // "[::1]:8080" stays whole.
    if (const auto p = rest.rfind(':');
        p != std::string::npos && rest.find(']') == std::string::npos)
        rest.resize(p);
    return QString::fromStdString(rest);
}

std::string user_agent() { return "VelmoraLibrary/" + version().toStdString(); }

// An empty body counts as JSON null, so calls whose answer carries nothing succeed. `post` does
// without this, since the link replies must hold something.
Json parse_strict(const std::string& body) {
    return config::parse_json(body.empty() ? std::string_view("null") : std::string_view(body));
}

// Callers write the short form: "/api/me" goes out as "/worker/host/api/me", while a path such as
// "/worker/host/disconnect" passes unchanged.
std::string api_path(const std::string& path) {
    if (path.rfind("/api/", 0) == 0) return "/worker/host/api/" + path.substr(5);
    return path;
}

std::string pid_segment(const QString& pid) { return http::encode_segment(pid.toStdString()); }

// Accepts the forms a plan's number may come in: 5242880, 5242880.0 (a fraction is dropped) or the
// text " 5242880 ". Booleans, null and other text throw. The range is left to the caller to check.
std::int64_t whole_number(const Json& v, const char* what) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
    if (v.is_string()) {
        const QString s = QString::fromStdString(v.get<std::string>()).trimmed();
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        if (ok) return n;
    }
    throw std::runtime_error(std::string("The upload plan's ") + what + " is not a number.");
}

// Missing, null and false all read as empty, so callers can test a field with `isEmpty()`. True
// gives "True" and a number its JSON text, so an "error" of 42 is shown as "42".
QString text_of(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("True") : QString();
    return QString::fromStdString(it->dump());
}

}  // namespace

std::string CLOUD() {
    std::lock_guard lock(state_mutex);
    return cloud_origin;
}

void set_cloud(const std::string& origin) {
    std::lock_guard lock(state_mutex);
    cloud_origin = origin;
}

// Built afresh on each call, so it follows `set_cloud`.
std::string BUY_URL() { return trim_slashes(CLOUD()) + "/studio#pricing"; }

const std::vector<std::pair<QString, std::string>>& PACKS() {
    // Filled on the first call and then kept: the links hold the origin in force at that moment,
    // and a later `set_cloud` does not change them.
    static const std::vector<std::pair<QString, std::string>> packs = {
        {QStringLiteral("5 songs"), trim_slashes(CLOUD()) + "/app?buy=pack5"},
        {QStringLiteral("20 songs"), trim_slashes(CLOUD()) + "/app?buy=pack20"},
        {QStringLiteral("50 songs"), trim_slashes(CLOUD()) + "/app?buy=pack50"},
        {QStringLiteral("Lifetime"), trim_slashes(CLOUD()) + "/app?buy=lifetime"},
    };
    return packs;
}

// The order matters: `credits_of` takes the first of these names that holds a number or a boolean.
const std::vector<const char*>& CREDIT_KEYS() {
    static const std::vector<const char*> keys = {"credits",    "credit_balance", "balance",
                                                  "songs_left", "song_credits",   "remaining",
                                                  "tokens"};
    return keys;
}

QString version() {
    // Lookup of a name before `::` ignores functions, so this reaches the `version` scope from
    // version.h and not the function being defined.
    const QString v = QString::fromLatin1(version::VERSION);
    return v.isEmpty() ? QStringLiteral("?") : v;
}

// Affects clocks fetched from now on. A running `make` keeps the `now` it took at its start, while
// `Cloud::wait` fetches the clock again for each wait.
void set_clock(Clock c) {
    std::lock_guard lock(state_mutex);
    clock_override = std::move(c);
}

// Picks the sentence in a fixed order: 428 first, whatever the body says, then the service's own
// "error" text, then a sentence for the status. A 402 with {"error": "No songs left"} shows that
// text; a 402 with an HTML page shows "Out of song credits...".
QString error_sentence(long status, const std::string& body) {
    QString message;
    try {
        // The round trip through QString replaces malformed UTF-8 before parsing. A body that is
        // no JSON leaves `message` empty, so the status decides.
        const Json j = config::parse_json(
            QString::fromUtf8(body.data(), qsizetype(body.size())).toStdString());
        if (j.is_object()) message = text_of(j, "error");
    } catch (const std::exception&) {
    }
    const QString host = host_of(CLOUD());
    if (status == 428)
        return QStringLiteral("Sign in at %1 once and accept the Terms, then try again.").arg(host);
    if (!message.isEmpty()) return message;
    if (status == 401 || status == 403)
        return QStringLiteral("This computer isn't connected any more. Connect again.");
    if (status == 402) return QStringLiteral("Out of song credits. Buy more at %1.").arg(host);
    return QStringLiteral("Velmora Studio said %1").arg(status);
}

namespace {

// Sends one link request without an Authorization header, as no key exists yet. A 3xx answer
// counts as a failure like a 4xx or 5xx.
Json post(const std::string& base, const std::string& path, const Json& body,
          const std::atomic<bool>* stop) {
    http::Request r;
    r.stop = stop;
    r.url = trim_slashes(base) + path;
    r.method = "POST";
    r.body = config::json_line(body).toStdString();
    r.headers = {{"Content-Type", "application/json"}, {"User-Agent", user_agent()}};
    r.idle_timeout = std::chrono::seconds(20);
    r.max_bytes = kJsonCap;
    http::Response reply;
    try {
        reply = http::perform(r);
    } catch (const http::Error&) {
        throw StudioError(
            QStringLiteral("Can't reach %1. Check the internet connection.").arg(host_of(CLOUD())));
    }
    if (reply.status < 200 || reply.status >= 300)
        throw StudioError(error_sentence(reply.status, reply.body));
    return config::parse_json(reply.body);  // an empty or broken body fails with its error
}

}  // namespace

Json link_start(const QString& device, const std::string& base, const std::atomic<bool>* stop) {
    return post(base, "/worker/host/link/start",
                Json{{"device", device.toStdString()}, {"app", "Velmora Library"}}, stop);
}

// Asks once and returns the answer as it is; repeating the question is up to the caller.
Json link_poll(const QString& code, const QString& secret, const std::string& base,
               const std::atomic<bool>* stop) {
    return post(base, "/worker/host/link/poll",
                Json{{"code", code.toStdString()}, {"secret", secret.toStdString()}}, stop);
}

// ---- Cloud -----------------------------------------------------------------------------------

Cloud::Cloud(std::string key, std::string base, const std::atomic<bool>* abort)
    : key_(std::move(key)), base_(trim_slashes(base)), abort_(abort) {}

// Only the last extension is split off: "a.b.mp4" with 2 gives "a.b (2).mp4", and "video" gives
// "video (2)".
QString numbered(const QString& path, int n) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    const QString name = stem + QStringLiteral(" (%1)").arg(n) +
                         (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    // `QFileInfo` reports the path "." for a bare "X.mp4" as well as for "./X.mp4"; the test keeps
    // a bare name bare.
    return info.path() == QLatin1String(".") && !path.startsWith(QLatin1String("./"))
               ? name
               : QDir(info.path()).filePath(name);
}

void Cloud::wait(double seconds) const {
    const auto c = clock();
    // Without a stop flag there is nothing to watch for, so the whole time is slept in one call.
    if (!abort_) {
        c.sleep(seconds);
        return;
    }
    // In slices, so a hard stop is seen within a tenth of a second.
    while (seconds > 0) {
        if (aborted()) throw http::Error(http::Fail::stopped, QStringLiteral("Stopped."));
        // 0.25 s is slept as 0.1, 0.1 and the remaining 0.05.
        const double slice = std::min(seconds, 0.1);
        c.sleep(slice);
        seconds -= slice;
    }
    // Catches a flag set during the last slice. It also means a wait of zero seconds still fails
    // once the stop is set.
    if (aborted()) throw http::Error(http::Fail::stopped, QStringLiteral("Stopped."));
}

namespace {

// Expects `base` without a trailing slash, which the constructor of `Cloud` sees to. `timeout_s`
// limits idle time rather than the whole transfer, so a long upload or download may run well past
// it.
http::Request request_for(const std::string& base, const std::string& key,
                          const std::string& method, const std::string& path, int timeout_s,
                          const std::atomic<bool>* abort) {
    http::Request r;
    r.stop = abort;
    r.url = base + api_path(path);
    r.method = method;
    r.headers = {{"User-Agent", user_agent()}, {"Authorization", "Bearer " + key, true}};
    r.idle_timeout = std::chrono::seconds(timeout_s);
    return r;
}

// Runs a request of the account client: an error answer becomes its sentence, a failure
// without an answer "Can't reach Velmora Studio ...". `sink` gets a 2xx body.
http::Response open(const http::Request& r, const http::Sink& sink = {}) {
    http::Response reply;
    try {
        reply = http::perform(r, sink);
    } catch (const http::Error& e) {
        // These two kinds must keep their type: `create` retries on StudioError, so a stop turned
        // into one would be tried again, and `download` has its own sentence for a reply that is
        // too large.
        if (e.kind() == http::Fail::stopped || e.kind() == http::Fail::too_large) throw;
        throw StudioError(QStringLiteral(
            "Can't reach Velmora Studio. Check this computer's internet connection."));
    }
    if (reply.status < 200 || reply.status >= 300)
        throw StudioError(error_sentence(reply.status, reply.body));
    return reply;
}

}  // namespace

// `body` is read in place for a PUT, so it must stay alive and unchanged until the call returns.
// Null sends neither a body nor a Content-Type.
std::string Cloud::send(const std::string& method, const std::string& path, const std::string* body,
                        const char* content_type, int timeout_s) const {
    http::Request r = request_for(base_, key_, method, path, timeout_s, abort_);
    r.max_bytes = kJsonCap;
    if (body) {
        r.headers.push_back({"Content-Type", content_type});
        if (method == "PUT") {
            // Sent straight from the caller's bytes (a part of an upload is megabytes long).
            auto offset = std::make_shared<std::size_t>(0);
            // The offset is held by a shared pointer so that copies of this callable go on from
            // the same place. Each `send` makes a new one, so a retried part starts at its first
            // byte. At the end of the data it returns 0.
            r.source = [body, offset](char* buf, std::size_t n) {
                const std::size_t k = std::min(n, body->size() - *offset);
                std::memcpy(buf, body->data() + *offset, k);
                *offset += k;
                return k;
            };
            r.source_size = static_cast<std::int64_t>(body->size());
        } else {
            r.body = *body;
        }
    }
    return open(r).body;
}

// An absent `body` sends none, whereas a Json null is sent as the text "null". `text` outlives the
// call to `send`, which only gets a pointer to it.
Json Cloud::json(const std::string& method, const std::string& path,
                 const std::optional<Json>& body, int timeout_s) const {
    std::string text;
    if (body) text = config::json_line(*body).toStdString();
    return parse_strict(send(method, path, body ? &text : nullptr, "application/json", timeout_s));
}

Json Cloud::me() const { return json("GET", "/api/me", std::nullopt, 15); }

Json Cloud::project(const QString& pid) const {
    return json("GET", "/api/projects/" + pid_segment(pid), std::nullopt, 30);
}

// The reply's content is dropped, but it still has to be empty or valid JSON; anything else throws
// the parser's error.
void Cloud::render(const QString& pid) const {
    json("POST", "/api/projects/" + pid_segment(pid) + "/render",
         Json{{"mode", "karaoke"}, {"aspect", "16:9"}}, 30);
}

void Cloud::disconnect() const noexcept {
    // An exception leaving a `noexcept` function would end the program, so everything is swallowed
    // and the caller can't tell whether the service was reached.
    try {
        json("POST", "/worker/host/disconnect", Json::object(), 30);
    } catch (...) {
    }
}

// A download reads the cap as it begins, so a change counts from the next one. Zero or a negative
// value brings back `kMaxVideoBytes`.
void set_video_cap(std::int64_t bytes) { video_cap = bytes; }

namespace {

// Why a video could not be saved beside `dest`: a full drive said as such (`write_code`, the
// cause of the failed write), else a plain sentence.
fsops::Error cant_save(const QString& dest, int write_code) {
    const QString folder = QDir::toNativeSeparators(QFileInfo(dest).path());
    if (fsops::no_space_code(write_code))
        return fsops::Error(write_code, fsops::no_space_text(folder));
    return fsops::Error(0, QStringLiteral("The video can't be saved in %1.").arg(folder));
}

// Opens a working file of this download's own beside `dest` into `out`, and returns its name:
// created exclusively, so two downloads to one destination never write into each other, and on
// record (with `record.con`) before it exists.
QString open_working_file(const QString& dest, journal::WorkingRecord& record,
                          std::optional<fsops::OutFile>& out) {
    // For "X.mp4" the names tried are "X.mp4.1.download", "X.mp4.2.download" and so on. From 1000
    // on, a taken name is no longer skipped or retried, so the loop ends with an error.
    for (int n = 1;; ++n) {
        const QString working = dest + QStringLiteral(".%1.download").arg(n);
        // Merely saves a pointless attempt; another download may still take the name right after
        // this test, and then EEXIST below moves on to the next number.
        if (QFileInfo::exists(working) && n < 1000) continue;
        if (record.con) {
            journal::making(*record.con, working);
            record.path = working;
        }
        try {
            out.emplace(working);
            return working;
        } catch (const fsops::Error& e) {
            // The name went on record before the file existed, so a failed creation has to
            // withdraw it. Otherwise the record would name a file that belongs to another
            // download.
            record.forget();
            if (e.code() == EEXIST && n < 1000) continue;
            throw cant_save(dest, e.code());
        }
    }
}

// The most a finished video may be, in bytes.
std::int64_t video_cap_bytes() { return video_cap.load() > 0 ? video_cap.load() : kMaxVideoBytes; }

// Takes the video's body as it comes and writes it to the working file a MiB at a time,
// reporting progress as it goes. A write that fails stops the download and is kept.
class VideoReceiver {
public:
    // Keeps references to both arguments, so the file and the callback must outlive the receiver.
    VideoReceiver(fsops::OutFile& out, const std::function<void(double)>& progress)
        : out_(out), progress_(progress) {
        block_.reserve(kBlock);
    }

    // A length of zero or below is stored as 0, which stands for an unknown size: `take` then
    // checks the cap alone, and no progress is reported.
    void expect(std::int64_t length) { total_ = std::max<std::int64_t>(length, 0); }

    // Takes `n` more bytes; false stops the download. Never past the announced size, nor past
    // any video's: a reply that goes on is no video.
    bool take(const char* data, std::size_t n) {
        // Counted before anything is stored, so a chunk that crosses a limit is dropped whole:
        // with 100 bytes announced and 90 received, a chunk of 20 makes 110 and is refused.
        received_ += static_cast<std::int64_t>(n);
        if (received_ > cap_ || (total_ > 0 && received_ > total_)) {
            too_large_ = true;
            return false;
        }
        while (n > 0) {
            // A chunk may straddle two blocks: with 1,048,000 bytes gathered, a chunk of 1,000
            // gives 576 to fill the block and 424 to begin the next.
            const std::size_t k = std::min(n, kBlock - block_.size());
            block_.append(data, k);
            data += k;
            n -= k;
            if (block_.size() == kBlock) flush();
        }
        return write_code_ == 0;
    }

    // Writes what is gathered.
    void flush() {
        if (block_.empty() || write_code_ != 0) return;
        try {
            out_.write(block_.data(), block_.size());
        } catch (const fsops::Error& e) {
            // An error without a code is kept as EIO, because a `write_code_` of 0 means that no
            // write has failed.
            write_code_ = e.code() != 0 ? e.code() : EIO;
            return;
        }
        written_ += static_cast<std::int64_t>(block_.size());
        block_.clear();
        // The disk takes the video as it comes, so its final flush is short.
        if (written_ % (std::int64_t(8) << 20) == 0) out_.write_back();
        // Measured by bytes written, not received: 1 MiB of an announced 4 MiB reports 0.25.
        if (progress_ && total_ > 0) progress_(double(written_) / double(total_));
    }

    bool write_failed() const { return write_code_ != 0; }
    int write_code() const { return write_code_; }
    bool too_large() const { return too_large_; }
    std::int64_t written() const { return written_; }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    fsops::OutFile& out_;
    const std::function<void(double)>& progress_;
    // Fixed when the receiver is made, so a change of the cap can't affect a download under way.
    const std::int64_t cap_ = video_cap_bytes();
    std::string block_;
    // Runs ahead of `written_` by what is still gathered in `block_`.
    std::int64_t received_ = 0;
    std::int64_t written_ = 0;
    std::int64_t total_ = 0;
    int write_code_ = 0;
    bool too_large_ = false;
};

// Puts the finished working file at `dest`, never replacing a file: a name taken while it was
// made gives the next free one. Returns the name it took.
QString place_video(const QString& working, const QString& dest) {
    // With "X.mp4" taken it tries "X (2).mp4", then "X (3).mp4". Only EEXIST leads to another
    // name; other errors would meet the next name as well and end the search.
    for (int n = 1;; ++n) {
        const QString target = n == 1 ? dest : numbered(dest, n);
        try {
            fsops::put_in_place(working, target, false);
            return target;
        } catch (const fsops::Error& e) {
            if (e.code() == EEXIST && n < 10000) continue;
            // `download` has already let go of its OutFile by now, so the working file is removed
            // here.
            fsops::remove_file(working);
            throw cant_save(dest, 0);
        }
    }
}

}  // namespace

// The order of the steps carries the guarantees: open the working file, stream into it, write the
// rest, check the size, finish the file, close it, and only then give it its final name. A failure
// before the last step leaves `dest` untouched.
QString Cloud::download(const QString& pid, const QString& dest,
                        const std::function<void(double)>& progress,
                        db::Connection* journal) const {
    http::Request r = request_for(base_, key_, "GET",
                                  "/api/projects/" + pid_segment(pid) + "/video", 120, abort_);
    // The working file reaches the disk before it takes the name, and is removed on every
    // failure (`out` goes before `record`).
    journal::WorkingRecord record{journal, {}};
    std::optional<fsops::OutFile> out;
    const QString working = open_working_file(dest, record, out);
    // Declared after `out`, which it refers to, and so destroyed before it.
    VideoReceiver video(*out, progress);
    r.on_body = [&](std::int64_t length) { video.expect(length); };
    // An announced length past the cap is refused before the first byte.
    r.max_bytes = video_cap_bytes();
    try {
        open(r, [&](const char* data, std::size_t n) { return video.take(data, n); });
    } catch (const std::exception& e) {
        // When the receiver itself ends the transfer, the exception only tells how the request
        // failed, perhaps as "Can't reach Velmora Studio". The receiver knows the real cause, so
        // it is asked before the exception's type is looked at.
        if (video.write_failed()) throw cant_save(dest, video.write_code());
        const auto* failure = dynamic_cast<const http::Error*>(&e);
        if (video.too_large() || (failure && failure->kind() == http::Fail::too_large))
            throw StudioError(QStringLiteral(
                "The finished video came back far larger than it can be, so it wasn't saved. "
                "You can get it from Velmora Studio on the website."));
        // A hard stop and the service's own sentences pass through with their type unchanged.
        throw;
    }
    // Has to come before the size check: the whole of a 60,000-byte video is still gathered in
    // memory here, and `written()` would be 0.
    video.flush();
    if (video.write_failed()) throw cant_save(dest, video.write_code());
    if (video.written() < 50000)
        throw StudioError(QStringLiteral("The finished video came back empty."));
    try {
        out->finish();
    } catch (const fsops::Error& e) {
        throw cant_save(dest, e.code());
    }
    // Destroys the finished OutFile, so the file is no longer held open when it gets its final
    // name.
    out.reset();
    return place_video(working, dest);
}

// Starts a project, checks the plan that comes back, sends the parts in order and closes the
// upload with their receipts. The id is returned only after the service has accepted the finish
// request.
QString Cloud::create(const QString& song, const QString& title, const QString& lyrics,
                      bool transcribe, const std::function<void(double)>& progress) const {
    const QFileInfo info(song);
    // Tested before the first request, so a missing song doesn't leave an empty project at the
    // service.
    if (!info.isFile())
        throw fsops::Error(
            ENOENT,
            QStringLiteral("The song file %1 is not there.").arg(QDir::toNativeSeparators(song)));
    // Taken once: the announced size, the check of the plan and the amount read from the file all
    // rest on this value, even if the file grows meanwhile.
    const std::int64_t size = info.size();
    const Json start =
        json("POST", "/api/projects/start",
             Json{{"title", title.toStdString()},
                  {"lyrics", transcribe ? std::string() : lyrics.toStdString()},
                  {"transcribe", transcribe},
                  {"language", "en"},
                  {"split_backing", "0"},
                  {"song", {{"name", info.fileName().toStdString()}, {"size", size}}}},
             60);
    // The id may be a text or a number; 17 becomes "17". Null counts as primitive in this JSON
    // library, so it needs its own test.
    if (!start.is_object() || !start.contains("id") || !start["id"].is_primitive() ||
        start["id"].is_null())
        throw std::runtime_error("The Studio's answer has no project id.");
    const QString pid = start["id"].is_string()
                            ? QString::fromStdString(start["id"].get<std::string>())
                            : QString::fromStdString(start["id"].dump());
    const auto uploads = start.find("uploads");
    if (uploads == start.end() || !uploads->is_array() || uploads->empty() ||
        !(*uploads)[0].is_object())
        throw std::runtime_error("The Studio's answer has no upload plan.");
    // One file was announced, so only the first upload plan is used.
    const Json& plan = (*uploads)[0];
    if (!plan.contains("upload_id") || !plan["upload_id"].is_string() ||
        !plan.contains("part_size") || !plan.contains("parts"))
        throw std::runtime_error("The Studio's upload plan is incomplete.");
    const std::string upload_id = plan["upload_id"].get<std::string>();
    const std::int64_t part_size = whole_number(plan["part_size"], "part size");
    const std::int64_t parts = whole_number(plan["parts"], "part count");
    // A plan is checked before anything is sent: it must cover the file with sensible parts.
    const bool plan_ok = part_size > 0 && part_size <= kMaxPartSize && parts >= 0 &&
                         parts <= kMaxParts && (parts >= 1 || size == 0) &&
                         parts * part_size >= size;
    // For a song of 12,000,000 bytes, 3 parts of 5,242,880 cover 15,728,640 and pass, while 2
    // parts cover 10,485,760 and are refused. An empty song may come with no parts at all.
    if (!plan_ok)
        throw StudioError(
            QStringLiteral("Velmora Studio sent an upload plan that doesn't fit this song."));

    fsops::InFile in(song);
    // Filled in ascending part order, since a part is sent only after the one before it was
    // accepted.
    Json receipts = Json::array();
    std::string bytes;         // one buffer for every part: no fresh megabytes to map for each
    std::int64_t left = size;  // what the plan was made for; a part never holds more
    for (std::int64_t n = 1; n <= parts; ++n) {
        // Sized by what remains of the file, not by the plan: a small song with a generous
        // plan takes a small buffer.
        bytes.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(left, 0, part_size)));
        // A read may return less than was asked for, so it is repeated until the part is full or
        // the file ends. The 12,000,000-byte song above goes out as 5,242,880, 5,242,880 and
        // 1,514,240 bytes.
        std::size_t have = 0;
        while (have < bytes.size()) {
            const std::size_t k = in.read(bytes.data() + have, bytes.size() - have);
            if (k == 0) break;
            have += k;
        }
        bytes.resize(have);
        left -= static_cast<std::int64_t>(have);
        const std::string path = "/api/upload/" + pid_segment(pid) + "/" + std::to_string(n) +
                                 "?upload_id=" + http::encode_segment(upload_id);
        // Pauses of 2, 4 and 6 seconds follow the first three failures; the fourth is passed on.
        // Only StudioError is retried, so a reply that is no JSON or lacks its receipt ends the
        // upload at once.
        for (int attempt = 1;; ++attempt) {
            try {
                const Json reply =
                    config::parse_json(send("PUT", path, &bytes, "application/octet-stream", 300));
                if (!reply.is_object() || !reply.contains("partNumber") || !reply.contains("etag"))
                    throw std::runtime_error("The Studio's answer for a part has no receipt.");
                receipts.push_back(
                    Json{{"partNumber", reply["partNumber"]}, {"etag", reply["etag"]}});
                break;
            } catch (const StudioError&) {
                if (attempt >= 4) throw;
                // Throws `http::Error` when the hard stop is set, which leaves the retry loop too.
                wait(2.0 * attempt);
            }
        }
        if (progress) progress(double(n) / double(parts));
    }
    json("POST", "/api/projects/" + pid_segment(pid) + "/finish",
         Json{{"song", {{"upload_id", upload_id}, {"parts", receipts}}}}, 120);
    return pid;
}

// The record's own fields win over nested ones. {"credits": null, "balance": 7} gives 7, because a
// null or a text is passed over. No value at all is different from a balance of 0.
std::optional<Json> credits_of(const Json& me) {
    if (!me.is_object()) return std::nullopt;
    for (const char* key : CREDIT_KEYS()) {
        const auto it = me.find(key);
        if (it == me.end()) continue;
        if (it->is_number()) return *it;
        if (it->is_boolean()) return Json(it->get<bool>() ? 1 : 0);
    }
    // Goes as deep as these names nest: {"user": {"wallet": {"credits": 3}}} gives 3.
    for (const char* key : {"account", "user", "billing", "wallet"}) {
        const auto it = me.find(key);
        if (it != me.end() && it->is_object())
            if (auto found = credits_of(*it)) return found;
    }
    return std::nullopt;
}

// Looks at flags, then at plan names, then does the same in nested records. A flag that is false
// settles nothing; the search goes on.
bool unlimited(const Json& me) {
    if (!me.is_object()) return false;
    for (const char* key : {"lifetime", "unlimited", "is_lifetime", "is_unlimited"}) {
        const auto it = me.find(key);
        if (it != me.end() && it->is_boolean() && it->get<bool>()) return true;
    }
    for (const char* key : {"plan", "tier", "subscription"}) {
        const auto it = me.find(key);
        if (it == me.end() || !it->is_string()) continue;
        // Matched as part of the lowercased name, so "Studio Lifetime" counts.
        const QString plan = QString::fromStdString(it->get<std::string>()).toLower();
        for (const char* word : {"lifetime", "unlimited", "infinite"})
            if (plan.contains(QLatin1String(word))) return true;
    }
    for (const char* key : {"account", "user", "billing", "wallet"}) {
        const auto it = me.find(key);
        if (it != me.end() && it->is_object() && unlimited(*it)) return true;
    }
    return false;
}

namespace {

// A number, or a text holding one; anything else is a broken reply.
double number_of(const Json& v, const char* what) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return d;
    }
    throw std::runtime_error(std::string("The Studio's ") + what + " is not a number.");
}

}  // namespace

// Shares the bar out as upload up to 0.15, work at the service up to 0.92 and download up to 1.
// `say` is called without a test and must be set; `should_stop` may be empty.
QString make(const Cloud& cloud, const QString& song, const QString& title, const QString& lyrics,
             bool transcribe, const QString& dest,
             const std::function<void(double, const QString&)>& say,
             const std::function<bool()>& should_stop, double timeout_s, db::Connection* journal) {
    const Clock c = clock();
    // The time limit counts from here and so includes the upload; `t0` below starts after it and
    // serves only the estimate.
    const double started = c.now();
    const QString uploading = QStringLiteral("Uploading the song\u2026");
    say(0.0, uploading);
    const QString pid = cloud.create(song, title, lyrics, transcribe, [&](double f) {
        // Half the song sent is shown as 0.075 and "50%".
        say(0.15 * f, uploading + QStringLiteral(" %1%").arg(static_cast<long long>(f * 100.0)));
    });
    bool rendered = false;
    double frac = 0.15;
    const double t0 = c.now();
    for (;;) {
        // The stop request and the time limit are looked at once per round, not during the upload
        // or the download. Those are cut short by the hard stop of `cloud`.
        if (should_stop && should_stop())
            throw StudioError(QStringLiteral(
                "Stopped here. The song carries on in Velmora Studio; you can get it from the "
                "website."));
        if (c.now() - started > timeout_s)
            throw StudioError(
                QStringLiteral("Took too long. Check it in Velmora Studio on the website."));
        const Json p = cloud.project(pid);
        if (!p.is_object()) throw std::runtime_error("The Studio's project is not an object.");
        const QString status = text_of(p, "status");
        const QString error = text_of(p, "error");
        const QString message = text_of(p, "message");
        // The service's "error" text comes first, then its "message", then the given sentence.
        const auto failed = [&](const QString& fallback) {
            return StudioError(!error.isEmpty() ? error : !message.isEmpty() ? message : fallback);
        };
        if (status == QLatin1String("error"))
            throw failed(QStringLiteral("Studio couldn't make this song."));
        // "ready" once more after the render request means that no video came of it. This test
        // must stand before the next one, or the render would be requested again.
        if (status == QLatin1String("ready") && rendered)
            throw failed(QStringLiteral("The video didn't render. Open it in Velmora Studio."));
        if (status == QLatin1String("ready")) {
            cloud.render(pid);
            rendered = true;
            frac = std::max(frac, 0.7);
            say(frac, QStringLiteral("Lyrics synced. Making the video\u2026"));
        } else if (status == QLatin1String("done") && p.contains("has_video") &&
                   p["has_video"].is_boolean() && p["has_video"].get<bool>()) {
            break;
        } else {
            // Also reached by "done" without a true "has_video": polling goes on until the video
            // is there.
            const QString msg = !message.isEmpty()  ? message
                                : !status.isEmpty() ? status
                                                    : QStringLiteral("Working");
            const double el = c.now() - t0;
            double eta = 0;
            if (p.contains("eta") && !p["eta"].is_null()) eta = number_of(p["eta"], "time left");
            // After 60 s with 180 s left this gives 0.15 + 0.77 * 60 / 240 = 0.3425. Without a
            // time left the bar moves 2% of the way to 0.9 in each round, from 0.15 to 0.165, and
            // so never arrives.
            double est = (eta != 0 && el + eta > 0) ? 0.15 + 0.77 * el / (el + eta)
                                                    : frac + (0.9 - frac) * 0.02;
            // The estimate can drop when the service revises its time, so the larger value is
            // kept; 0.92 is where the download takes over.
            frac = std::max(frac, std::min(0.92, est));
            QString extra;
            // 200 s shows as 3 minutes and 20 s as 1, since less than a minute is rounded up to
            // one.
            if (eta != 0)
                extra = QStringLiteral("  \u00b7  about %1 min left")
                            .arg(std::max<long long>(1, std::llround(std::nearbyint(eta / 60.0))));
            if (p.contains("position") && !p["position"].is_null()) {
                if (!p["position"].is_number())
                    throw std::runtime_error("The Studio's place in line is not a number.");
                const double position = p["position"].get<double>();
                // First place gets no note, as nobody is ahead; third place shows "#3 in line".
                if (position > 1)
                    extra += QStringLiteral("  \u00b7  #%1 in line")
                                 .arg(static_cast<long long>(position));
            }
            say(frac, msg + extra);
        }
        // Goes through `cloud` so that the hard stop wakes it; the wait follows a render request
        // too, giving the status time to change.
        cloud.wait(4.0);
    }
    const QString downloading = QStringLiteral("Downloading the finished video\u2026");
    say(0.92, downloading);
    const QString landed = cloud.download(
        pid, dest, [&](double f) { say(0.92 + 0.08 * f, downloading); }, journal);
    say(1.0, QStringLiteral("Ready"));
    return landed;
}

// ---- The account key in the settings ---------------------------------------------------------

namespace {
// Load and store must use the same folder, or a reference kept in the settings would no longer
// lead to its key.
platform::SecretStore secret_store() {
    return platform::SecretStore(QDir(config::DATA_DIR()).filePath(QStringLiteral("secrets")));
}
}  // namespace

QString load_key(Json& settings) {
    if (!settings.is_object() || !settings.contains("studio") || !settings["studio"].is_object())
        return {};
    Json& studio = settings["studio"];
    if (!studio.contains("key") || !studio["key"].is_string()) return {};
    const QString stored = QString::fromStdString(studio["key"].get<std::string>());
    if (stored.isEmpty()) return {};
    if (platform::SecretStore::is_reference(stored)) {
        const auto key = secret_store().get(stored);
        // A reference whose secret can't be found reads as no key, the same as an account that was
        // never linked.
        return key ? QString::fromUtf8(*key) : QString();
    }
    // A plain key from an older settings file: still read, and kept protected from now on.
    try {
        // If protecting the key fails, the settings keep the plain one and it is still returned,
        // so the account stays usable; the next load tries again.
        store_key(settings, stored);
    } catch (const std::exception&) {
    }
    return stored;
}

void store_key(Json& settings, const QString& key) {
    // Values of the wrong type on the way to "key" are replaced by empty objects; other entries of
    // a proper object stay as they are.
    if (!settings.is_object()) settings = Json::object();
    if (!settings.contains("studio") || !settings["studio"].is_object())
        settings["studio"] = Json::object();
    Json& studio = settings["studio"];
    const platform::SecretStore store = secret_store();
    if (studio.contains("key") && studio["key"].is_string()) {
        const QString old = QString::fromStdString(studio["key"].get<std::string>());
        // Only a reference has something in the secret store to remove; an old plain key merely
        // gets overwritten below.
        if (key.isEmpty() && platform::SecretStore::is_reference(old)) store.remove(old);
    }
    if (key.isEmpty()) {
        // The entry stays as an empty text, which `load_key` reads as no key.
        studio["key"] = "";
        return;
    }
    // The reference is assigned only once `put` has returned, so a failure there leaves an earlier
    // "key" entry as it was.
    studio["key"] = store.put(QStringLiteral("studio-key"), key.toUtf8()).toStdString();
}

}  // namespace studio
