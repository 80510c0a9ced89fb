#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/base/zipfile.h"

namespace testsupport {

// The member names of an archive, in directory order.
inline QStringList member_names(const QString& zip) {
    zipfile::Reader reader(zip);
    QStringList names;
    for (const auto& m : reader.members()) names.append(m.name);
    return names;
}

// The unpacked content of one member; a missing member fails the test and gives nothing.
inline QByteArray member_bytes(const QString& zip, const QString& name) {
    zipfile::Reader reader(zip);
    const auto m = reader.find(name);
    EXPECT_TRUE(m.has_value()) << name.toStdString();
    return m ? reader.read(*m) : QByteArray();
}

}  // namespace testsupport
