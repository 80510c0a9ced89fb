#pragma once

#include <QString>

#include <stdexcept>

namespace core {

// The base of every named error of ours (db::Error, fsops::Error, zipfile::Error,
// backup::Error ...): a code that says what kind of trouble it was, in the terms of the area
// that raised it (an SQLite result code, an errno value ...; 0 when the area has none), and a
// sentence for the user, which is also `what()`. Background work reports these as
// "TypeName: sentence", so each area keeps its own class name.
class Error : public std::runtime_error {
public:
    Error(int code, const QString& message)
        : std::runtime_error(message.toStdString()), code_(code) {}

    int code() const { return code_; }
    // The sentence as text.
    QString text() const { return QString::fromUtf8(what()); }

private:
    int code_;
};

}  // namespace core
