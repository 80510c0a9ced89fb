#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "core/base/config.h"

// The small JSON data files of the trends and wishlist features. A file that is missing or
// cannot be read or parsed reads as nothing. A write never loses what the user had: a file that
// exists but cannot be read is never written over, and a damaged one is kept under a name of its
// own first. Writes go through fsops::write_atomic.
namespace datafile {

// The parsed file, or nothing when it is missing, cannot be read, or is not strict UTF-8 JSON
// within the limits of config::parse_json.
std::optional<config::Json> read(const QString& path);

// Writes `bytes` as the whole file through a temporary file in the same folder, flushed and
// renamed over it. A file there that cannot be read (a failing drive, no permission) refuses the
// write: fsops::Error with a sentence naming the file and the cause. A damaged one (not JSON as
// `read` takes it) is first copied to "<path>.unreadable-<yyyy-MM-dd HHmmss>" (" (2)", " (3)" ...
// added when that name is taken), never over an earlier copy. Throws fsops::Error on failure; the
// old file then stays whole.
void write(const QString& path, const QByteArray& bytes, const QString& temp_suffix = ".tmp");

}  // namespace datafile
