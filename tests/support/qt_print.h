#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace testsupport {

// Short spellings for UTF-8 test texts and lists of them.
inline QString S(const char* utf8) { return QString::fromUtf8(utf8); }

inline QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items) out << S(i);
    return out;
}

}  // namespace testsupport
