#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "core/base/config.h"
#include "core/net/http.h"
#include "support/https_server.h"

namespace testsupport {

// A throwaway CA installed as the program's shipped certificate bundle, a data folder of its
// own, and the client held to loopback hosts. `start` makes servers signed by that CA.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ca_ = std::make_unique<TestCa>(dir_.path());
        ASSERT_TRUE(QFile::copy(ca_->ca_pem, dir_.filePath(QStringLiteral("cacert.pem"))));
        config::override_app_dir(dir_.path());
        QDir(dir_.path()).mkpath(QStringLiteral("data"));
        config::override_data_dir(dir_.filePath(QStringLiteral("data")));
        http::set_loopback_only(true);
    }
    void TearDown() override { config::override_app_dir(QString()); }

    std::unique_ptr<HttpsServer> start(Handler handler, bool keep_bodies = true) {
        return std::make_unique<HttpsServer>(ca_->server_cert, ca_->server_key, std::move(handler),
                                             keep_bodies);
    }
    QString data_file(const QString& name) const {
        return dir_.filePath(QStringLiteral("data/") + name);
    }

    QTemporaryDir dir_;
    std::unique_ptr<TestCa> ca_;
};

}  // namespace testsupport
