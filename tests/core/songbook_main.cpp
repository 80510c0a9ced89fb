#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

// The songbook's tests: the PDF's fonts need a Gui application (without a screen).
int main(int argc, char** argv) {
    QTemporaryDir data_base;
    qputenv("ORVALE_DATA", data_base.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
