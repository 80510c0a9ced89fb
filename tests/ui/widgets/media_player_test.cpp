#include "ui/widgets/media_player.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <cstdio>

#include "platform/library.h"
#include "support/child_main.h"
#include "support/tempdir.h"
#include "ui/widgets/preview.h"

namespace {

#ifdef VELMORA_MEDIA_MODULE
// How `label`'s text runs out of its box, or empty when all of it shows.
QString cut_text(const QLabel* label) {
    const QRect room = label->contentsRect();
    const QFontMetrics fm = label->fontMetrics();
    const int high = label->wordWrap() ? label->heightForWidth(label->width())
                                       : fm.boundingRect(room, 0, label->text()).height();
    if (high > label->height())
        return QStringLiteral("%1 of %2 px high").arg(high).arg(label->height());
    for (const QString& line : label->text().split(QLatin1Char('\n'))) {
        for (const QString& word :
             label->wordWrap() ? line.split(QLatin1Char(' ')) : QStringList{line}) {
            if (fm.horizontalAdvance(word) > room.width())
                return QStringLiteral("\"%1\" is wider than %2 px").arg(word).arg(room.width());
        }
    }
    return {};
}

// In a child process, where the media players are not loaded yet: with their module missing, a
// player plays nothing and says why in the program's own words (printed on standard output), a
// grab ends in an error once the event loop runs, and a video widget is an empty one; once the
// module is back the next player is the real one. Exits 0 when all went so.
int media_without_module() {
    platform::set_library_file(VELMORA_MEDIA_MODULE, "/nonexistent/velmora-media.so");
    QObject owner;
    media_player::Player* player = media_player::make_player(&owner);
    QSignalSpy errors(player, &media_player::Player::error);
    player->set_source(QStringLiteral("/songs/a.mp4"));
    player->play();
    if (errors.count() != 1 || player->state() != media_player::Player::State::Stopped) return 2;
    std::printf("%s\n", qPrintable(errors.at(0).at(0).toString()));
    if (media_player::sound_missing().isEmpty()) return 3;

    preview::GrabMedia* grab = media_player::make_grab(&owner);
    QSignalSpy failed(grab, &preview::GrabMedia::error);
    grab->set_source(QStringLiteral("/songs/a.mp4"));
    if (failed.count() != 0 || !failed.wait(2000)) return 4;

    QWidget screen;
    const QWidget* video = media_player::make_video_widget(&screen, &owner, nullptr);
    if (video == nullptr || video->parentWidget() != &screen ||
        video->metaObject() != &QWidget::staticMetaObject)
        return 5;
    if (media_player::module_missing() !=
        "the program's media part (velmora-media.so) is missing or can't be loaded")
        return 7;

    // The preview panel of a good video: its thumbnail and its test play say the media part is
    // missing, never that the video may be damaged, and each sentence fits the screen.
    testsupport::TempDir dir;
    const QString good = dir.write(QStringLiteral("Good song.mp4"), "a good video");
    preview::Preview panel;
    panel.resize(300, 400);
    panel.show();
    panel.show_file(good);
    auto* thumb = panel.findChild<QLabel*>(QStringLiteral("thumb"));
    const QString picture_missing = QStringLiteral(
        "This video's picture can't be shown here: the program's media part (velmora-media.so) "
        "is missing or can't be loaded.");
    if (!QTest::qWaitFor([&] { return thumb->text() == picture_missing; }, 5000)) {
        std::fprintf(stderr, "thumbnail: %s\n", qPrintable(thumb->text()));
        return 8;
    }
    QCoreApplication::sendPostedEvents();  // the panel's layout settles
    if (const QString cut = cut_text(thumb); !cut.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(cut));
        return 9;
    }
    panel.test_play();
    if (thumb->text() !=
        "This file can't be played here: the program's media part "
        "(velmora-media.so) is missing or can't be loaded.") {
        std::fprintf(stderr, "test play: %s\n", qPrintable(thumb->text()));
        return 10;
    }
    if (const QString cut = cut_text(thumb); !cut.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(cut));
        return 11;
    }

    platform::set_library_file(VELMORA_MEDIA_MODULE, "");
    const QWidget* real = media_player::make_video_widget(&screen, &owner, nullptr);
    if (qstrcmp(real->metaObject()->className(), "QVideoWidget") != 0) return 6;
    std::fflush(stdout);
    return 0;
}
const testsupport::ChildMainRegistrar no_module_child("media-without-module",
                                                      &media_without_module);

TEST(MediaPlayer, AMissingModuleFailsInOurWordsAndIsLoadedOnceItIsBack) {
    EXPECT_EQ(testsupport::child_output(QStringLiteral("media-without-module"), {}),
              "the media player could not be loaded (/nonexistent/velmora-media.so: cannot open "
              "shared object file: No such file or directory)\n");
}
#endif

// The real grab player, frame to picture: a thumbnail grab of a short clip gives a picture of
// the clip's size.
TEST(MediaPlayer, ARealGrabTakesAPictureOfTheVideo) {
    const QString ff = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ff.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    testsupport::TempDir dir;
    const QString mp4 = dir.file(QStringLiteral("clip [SC].mp4"));
    ASSERT_EQ(QProcess::execute(ff, {"-v", "error", "-f", "lavfi", "-i",
                                     "testsrc=d=1.5:s=160x120:r=10", "-c:v", "mpeg4", mp4}),
              0);
    preview::Grabber grabber(mp4);
    QSignalSpy done(&grabber, &preview::Grabber::done);
    ASSERT_TRUE(done.wait(preview::GRAB_LIMIT_MS + 2000));
    EXPECT_EQ(done.at(0).at(1).value<QImage>().size(), QSize(160, 120));
}

}  // namespace
