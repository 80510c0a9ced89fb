/*
 * Checks QR encoding and painting at three levels: the module grid from qr::encode, the pixels
 * qr::paint leaves in a QImage, and a full round trip through the external zbarimg reader. The
 * first two need no outside tool, while the round trip is skipped if the reader is not found.
 */
#include "core/share/qr.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace {

TEST(Qr, TheGridCarriesATwoModuleLightBorderAndGrowsWithTheText) {
    const qr::Matrix small = qr::encode(QStringLiteral("hello"));
    EXPECT_EQ(small.side, 21 + 4);  // version 1
    for (int i = 0; i < small.side; ++i) {
        // For side 25 these are indices 0, 1, 23 and 24, checked as both rows and columns so that
        // all four edges are covered.
        for (int b : {0, 1, small.side - 2, small.side - 1}) {
            EXPECT_FALSE(small.at(i, b));
            EXPECT_FALSE(small.at(b, i));
        }
    }
    EXPECT_TRUE(small.at(2, 2));  // the finder pattern's corner
    const qr::Matrix large = qr::encode(QString(300, QLatin1Char('x')));
    EXPECT_GT(large.side, small.side);
    // Even the largest QR version holds at most 2953 bytes, so 3000 characters cannot fit.
    EXPECT_THROW(qr::encode(QString(3000, QLatin1Char('x'))), qr::Error);
}

TEST(Qr, PaintsOnlyInsideItsRectFromTheTopLeftCorner) {
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::gray);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&image);
        qr::paint(p, QStringLiteral("hello"), QRectF(10, 10, 250, 150));
    }
    // Black only inside the square of side 150 at the corner; the rest of the rect white.
    int outside_touched = 0;
    int beside_not_white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const bool in_rect = x >= 10 && x < 260 && y >= 10 && y < 160;
            // The square takes the shorter side of the rect, min(250, 150) = 150, so x from 160 to
            // 259 must be plain white.
            const bool in_square = x >= 10 && x < 160 && y >= 10 && y < 160;
            if (!in_rect && c != QColor(Qt::gray).rgb()) ++outside_touched;
            if (in_rect && !in_square && c != qRgb(255, 255, 255)) ++beside_not_white;
        }
    }
    EXPECT_EQ(outside_touched, 0);
    EXPECT_EQ(beside_not_white, 0);
    // Cells of 150 / 25 = 6 units: the finder pattern starts at the third cell, whole.
    EXPECT_EQ(image.pixel(10 + 12, 10 + 12), qRgb(0, 0, 0));
    // The two border cells cover x = 10 to 21, so 21 is the last light pixel and 22 the first dark
    // one.
    EXPECT_EQ(image.pixel(10 + 11, 10 + 12), qRgb(255, 255, 255));

    // A text too long for any code paints nothing at all.
    const QImage before = image;
    QPainter p(&image);
    EXPECT_THROW(qr::paint(p, QString(3000, QLatin1Char('x')), QRectF(0, 0, 200, 200)), qr::Error);
    p.end();
    EXPECT_EQ(image, before);
}

TEST(Qr, AReaderDecodesExactlyTheLink) {
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty()) GTEST_SKIP() << "zbarimg is not installed";
    // The accented letters make the reader's result depend on the text encoding as well as on the
    // modules.
    const QString link = QStringLiteral("https://songs.example.com/böök/Ünïcode-ñame?list=") +
                         QString(150, QLatin1Char('k')) + QStringLiteral("&artist=Beyoncé");
    QImage image(800, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        // The half-pixel offset puts the code's origin off the pixel grid.
        qr::paint(p, link, QRectF(37.5, 37.5, 700, 700));
    }
    testsupport::TempDir tmp;
    const QString file = tmp.file(QStringLiteral("qr.png"));
    ASSERT_TRUE(image.save(file));
    QProcess proc;
    proc.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    ASSERT_TRUE(proc.waitForFinished(30000));
    // trimmed() drops the newline that zbarimg prints after the decoded text.
    EXPECT_EQ(QString::fromUtf8(proc.readAllStandardOutput()).trimmed(), link);
}

}  // namespace
