#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The Convert tool's list file: the files waiting, the choices and what a quick convert set
// aside, in the data folder.
namespace convert_page {

// The resumable list in the data folder.
QString SESSION();

// Endings the list takes, lower case with the dot: videos, old-format videos, sounds.
const QStringList& ACCEPTED();

// What the list file holds.
struct Session {
    QStringList files;
    std::optional<QString> fmt;
    std::optional<QString> quality;
    bool retire = true;
    std::optional<QStringList> stash;
};
// The one-line ASCII form of the list file.
QByteArray session_text(const Session& s);
// Reads the list file's text; none when it is not JSON or not an object. Members of the wrong
// type read as missing; entries of `files` and `stash` that are not text are skipped.
std::optional<Session> parse_session(const QByteArray& bytes);

}  // namespace convert_page
