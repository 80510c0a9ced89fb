#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

// Every test binary keeps its data folder in a fresh temporary folder, never the user's own.
int main(int argc, char** argv) {
    QTemporaryDir data_base;
    qputenv("ORVALE_DATA", data_base.path().toUtf8());
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
