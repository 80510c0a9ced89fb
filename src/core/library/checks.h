#pragma once

#include <QSet>
#include <QString>

#include <cstdint>

#include "core/base/progress.h"

// File checks: every media file is "ok", "broken" or "warn" with a fixed plain-English reason.
// Never fail: a failure while reading a file becomes a "warn" whose reason names it.
// The reasons are stored in the library and other parts of the program match their beginnings,
// so their wording never changes. The checks only read files, keep no state and touch no
// database; any number may run at once on any threads.
namespace checks {

// The verdict on a file. Stored in the library as the texts "ok", "broken" and "warn".
enum class Status { Ok, Broken, Warn };

// The stored text of a status.
QString status_text(Status status);
// The status a stored text names; anything but "broken" and "warn" reads as Ok.
Status status_from_text(QStringView text);

struct Result {
    Status status = Status::Ok;
    QString reason;  // empty exactly when status is Ok
    bool certain =
        false;  // follows from the size or the folder alone: a second look can't change it
};

struct CheapResult {
    Status status = Status::Ok;
    QString reason;
    bool needs_open = false;
    bool certain = false;
};

// Whether a "broken" verdict is worth a second look after a pause (a file still being written
// can look broken for a moment): false for verdicts that are not "broken" and for certain ones.
bool worth_second_look(const Result& result);

// A file under this size is "warn" (whatever its extension, once the other rules let it pass).
constexpr std::int64_t TINY = 153600;
// Size of one CD+G packet; a lyrics file that is not a whole number of packets looks cut short.
constexpr std::int64_t CDG_PACKET = 24;

// The full verdict. Opens the file only where the verdict needs its contents: zip archives
// (only their directory unless `deep`, when every member is unpacked) and music and video files
// of at least TINY bytes (their first 16 bytes, more only when the file starts with zeros).
// `ext` is the lower-case extension with its dot, compared exactly. `siblings`: the lower-case
// names of all files in the same folder. `attrs`: the file's attribute bits (0 where the
// platform has none). `should_stop` is polled inside long members of a deep zip test; a
// stopped deep test gives the verdict of the check without it.
Result check_file(const QString& path, std::int64_t size, const QString& ext,
                  const QSet<QString>& siblings, bool deep = false, std::uint32_t attrs = 0,
                  const core::ShouldStop& should_stop = {});

// The same verdict without opening the file, or needs_open (with a provisional "ok") when it
// cannot tell: exactly for a non-empty zip and a music or video file of at least TINY bytes
// that is no cloud placeholder. `deep` changes none of its results.
CheapResult check_cheap(const QString& path, std::int64_t size, const QString& ext,
                        const QSet<QString>& siblings, bool deep = false, std::uint32_t attrs = 0);

}  // namespace checks
