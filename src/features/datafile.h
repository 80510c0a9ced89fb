#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "core/base/config.h"

// The small JSON data files of the trends and wishlist features. A file that is missing or
// cannot be read or parsed reads as nothing; a file that exists but cannot be parsed is copied
// to "<name>.unreadable" before anything is written over it, so a write never loses what the
// user had. Writes go through a temporary file and an atomic replace.
namespace datafile {

// The parsed file, or nothing when it is missing, unreadable or not strict UTF-8 JSON.
std::optional<config::Json> read(const QString& path);

// Copies a file that exists but does not parse to "<path>.unreadable" (replacing an older
// copy). Returns quietly otherwise.
void set_aside_if_unreadable(const QString& path);

// Sets an unparsable file aside, then writes `bytes` through a temporary file in the same
// folder and an atomic replace. Throws fsops::Error on failure (the old file stays whole).
void write(const QString& path, const QByteArray& bytes, const QString& temp_suffix = ".tmp");

}  // namespace datafile
