#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/progress.h"

namespace db {
class Connection;
}

// Converting media that other programs play badly into MP4, MP3 or FLAC by running the outside
// FFmpeg program: where FFmpeg is, what the converted file is called, the command line, and one
// conversion with progress, stop and a safe final rename. The source is never changed; it is
// only set aside in Quarantine, through the journal, when the caller asks.
namespace convert {

struct Format {
    const char* key;
    const char* label;
    const char* ext;
};
extern const std::array<Format, 3> FORMATS;

struct Quality {
    const char* key;
    const char* label;
    std::array<const char*, 4> video;  // encoder options, MP4 only
    const char* bitrate;               // MP4 and MP3
};
extern const std::array<Quality, 2> QUALITY;

// Video endings worth converting, lower case with the dot.
extern const std::array<const char*, 12> OLD_VIDEO;

// The run was stopped by the user; the text is "stopped".
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};
// FFmpeg did not make a good file; the text is the reason, at most 200 characters.
class Failed : public std::runtime_error {
public:
    explicit Failed(const QString& reason) : std::runtime_error(reason.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};
// A bad format or quality key, or FFmpeg could not be started.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// The FFmpeg to use: "ffmpeg.exe", then "ffmpeg" in the "bin" folder beside the program, then
// "ffmpeg" on the search path; none when there is none. Searches anew each call; any thread.
std::optional<QString> ffmpeg_path();
// Makes sure a converter is there. The program never fetches one: this answers ffmpeg_path().
std::optional<QString> install();

// The free path the converted copy of `src` in format `fmt` gets: same folder and name with the
// format's ending, else "<name> (converted)<ext>", then "(converted 2)" and so on; never an
// existing file or folder, never `src` itself. Throws Error for an unknown format.
QString out_path(const QString& src, const QString& fmt);

// How long `src` plays according to FFmpeg, in seconds; 0 when it reports no duration. Gives up
// after `timeout_ms` (then 0) or when `should_stop` answers true. Throws Error when FFmpeg cannot
// be started.
double duration(const QString& ff, const QString& src, int timeout_ms = 30000,
                const core::ShouldStop& should_stop = {});
// The seconds of the first "Duration: h:mm:ss.ff" in FFmpeg's description of an input; 0 when
// there is none.
double parse_duration(const QString& text);

// How many streams of each kind a media file holds, as FFmpeg describes its input. A cover
// picture inside a sound file counts as a picture, not as video.
struct Streams {
    int video = 0;
    int audio = 0;
    int subtitle = 0;
    int picture = 0;
    int total() const { return video + audio + subtitle + picture; }
    bool operator==(const Streams&) const = default;
};
// Counts the "Stream #i:n...: Video:/Audio:/Subtitle:" lines of input `input` in FFmpeg's
// description; other kinds (data, attachments) are not counted.
Streams parse_streams(const QString& text, int input = 0);
// What `path` holds according to FFmpeg; none when FFmpeg gave no answer in `timeout_ms` or was
// stopped. Throws Error when FFmpeg cannot be started.
std::optional<Streams> streams(const QString& ff, const QString& path, int timeout_ms = 30000,
                               const core::ShouldStop& should_stop = {});
// What each of `paths` holds, in order, from one FFmpeg run that opens them all.
std::optional<std::vector<Streams>> streams(const QString& ff, const QStringList& paths,
                                            int timeout_ms = 30000,
                                            const core::ShouldStop& should_stop = {});
// Why a source must stay beside its converted copy: "" when the copy holds at least as many
// streams of every kind as the source, else a plain sentence naming what the copy lacks.
QString lacks(const Streams& source, const Streams& copy);

// The full argument list, `ff` first. Throws Error for an unknown quality key; any format key
// other than "mp3" and "flac" gives the MP4 list.
QStringList command(const QString& ff, const QString& src, const QString& dst, const QString& fmt,
                    const QString& quality);

// The temporary FFmpeg writes a conversion into: "<dst>.part<ext>", ending as `dst` ends so that
// FFmpeg picks the container from it (scanner::is_own_temporary keeps it out of the index).
QString part_path(const QString& dst);

// Where a converted source goes once its copy stands beside it: the Quarantine folder of the
// library folder `root` (the settings name it), as a move of the journal batch `batch`.
struct Retire {
    QString batch;
    config::Json settings;
    QString root;
};

// What one conversion did.
struct Made {
    QString path;                  // the new file
    std::optional<QString> aside;  // where the source went; none when it stays
    QString kept;  // retiring was asked but the source stays: why (see `keep_reason`)
};

// Converts `src` into `dst` with one FFmpeg run, writing `part_path(dst)` (recorded with
// journal::making before FFmpeg starts, so a kill leaves nothing that `journal::recover` does
// not remove) and putting it at `dst` only when FFmpeg finished cleanly; a file that appeared
// at `dst` meanwhile is never replaced: the result then takes the next free `out_path` name.
// With `retire`, the source then goes to Quarantine unless `keep_reason` gives a reason to keep
// it; the new file's place and the source's move are planned together (journal::place_beside),
// so a kill at any point leaves the source in its place without a new file, or the new file in
// place and the source in Quarantine. `progress` gets the share done (0 to 1); `should_stop`
// is polled at every progress line and every 20 ms, and a stop ends FFmpeg at once. Throws
// Stopped, Failed (`fsops::no_space_text` of the folder when its drive ran out of room, else
// FFmpeg's last meaningful error line, or why the new file could not take its place), Error (FFmpeg
// would not start, a bad key), fsops::Error (the final rename), quarantine::Error (no Quarantine
// folder for `retire.root`, before FFmpeg starts) or a database error. With `root` (or
// `retire`), the new file is indexed under that library folder in the step that places it, so a
// kill never leaves it standing without its row. Blocks; runs on a background job's thread with
// its own connection.
Made convert(db::Connection& con, const QString& ff, const QString& src, const QString& dst,
             const QString& fmt = QStringLiteral("mp4"),
             const QString& quality = QStringLiteral("good"),
             const std::function<void(double)>& progress = {},
             const core::ShouldStop& should_stop = {}, const std::optional<Retire>& retire = {},
             const QString& root = {});

// Why a converted source must stay beside its copy `made`: "" when it may go to Quarantine. The
// sound half of an MP3+G pair stays (its graphics need it; halves::other_half finds the other
// half), and so does a source whose new file lacks a stream kind it had (FFmpeg `ff` looks into
// both), or that changed since `before` (its size and time when the conversion began).
QString keep_reason(const QString& src, const QString& ff, const QString& made,
                    const std::optional<std::pair<std::int64_t, double>>& before);

// The reason a failed run gives from the last lines of FFmpeg's error output, oldest first: the
// newest line that is not blank and does not begin with "[", trimmed; else the newest line,
// trimmed; "unknown problem" when there are none; at most 200 characters.
QString reason(const QStringList& tail);

}  // namespace convert
