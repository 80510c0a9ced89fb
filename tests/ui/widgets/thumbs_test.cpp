/*
 * Checks where in a video a preview frame is taken, how its cached picture is named and sized, and
 * how grabs run one at a time for the panels that show them. The fixture tests put fake media
 * behind each grab and drive it by hand: a status, a position and a frame go in, and the done
 * signal, the cache folder and the panel's text show what came of it. The data folder, the media
 * factory and the running and waiting grabs are shared by the whole process, so a test has to end
 * its grabs before the next one starts. The last test makes a real clip and uses no fake.
 */
#include "ui/widgets/preview.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimeZone>

#include <memory>

#include "core/base/config.h"
#include "support/tempdir.h"
#include "ui/widgets/preview_fakes.h"

namespace {

using preview::GrabMedia;
using testsupport::FakeGrabMedia;
using testsupport::TempDir;

// A valid frame of the given size, filled with one colour.
QImage frame_of(int w, int h) {
    // A QImage made from a size alone holds uninitialised pixels, so it is filled before use.
    QImage frame(w, h, QImage::Format_ARGB32);
    frame.fill(QColor(220, 160, 40));
    return frame;
}

// Gives each test its own cache folder and keeps hold of the fake media made for it, in the order
// the grabs started, so that back() is the latest grab.
class ThumbTest : public ::testing::Test {
protected:
    ThumbTest() {
        config::override_data_dir(data_.path());
        // The factory captures this fixture, so it must not outlive it: the destructor puts an
        // empty one in its place.
        preview::set_grab_media_factory([this](QObject* parent) {
            auto* m = new FakeGrabMedia(parent);
            grabs_.push_back(m);
            return m;
        });
    }
    // The body runs before the members are destroyed, so grabs end while both temporary folders
    // still exist. Deferred deletes are sent explicitly because processEvents() alone does not
    // deliver them. The factory goes last, so a call made while events are handled still finds the
    // fixture alive.
    ~ThumbTest() override {
        for (const QPointer<FakeGrabMedia>& g : grabs_) {
            if (g) g->send(GrabMedia::Status::Invalid);
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        preview::set_grab_media_factory({});
    }
    TempDir data_;
    TempDir dir_;
    // A fake belongs to the parent it was given and may be gone before the fixture is; QPointer
    // then reads as null and the destructor skips it.
    std::vector<QPointer<FakeGrabMedia>> grabs_;
};

TEST(GrabTarget, TwentySecondsInOrAThirdOfAShortClip) {
    // The "third" is 33 percent in whole milliseconds, capped at 20000: 45000 gives 14850, not
    // 15000. The cap sets in between 60606 (19999.98, cut to 19999) and 60607 (20000.31). A
    // duration of 0 gives the full 20000.
    const std::vector<std::pair<qint64, qint64>> cases = {
        {0, 20000},   {45000, 14850}, {60606, 19999},  {60607, 20000},
        {9000, 2970}, {1, 0},         {3600000, 20000}};
    for (const auto& [duration, target] : cases) {
        EXPECT_EQ(preview::grab_target(duration), target) << duration;
    }
}

TEST_F(ThumbTest, TheCacheNameFollowsPathSizeAndTime) {
    const QString video = dir_.write(QStringLiteral("Videos/Song.MP4"), QByteArray(512, 'v'));
    QFile f(video);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // 900700 ms must appear in the key as 900: the time is cut to whole seconds, not rounded to
    // 901.
    ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(900700, QTimeZone::utc()),
                              QFileDevice::FileModificationTime));
    f.close();
    QString expected_key = video.toLower();
    expected_key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    EXPECT_EQ(preview::thumb_key(video), expected_key + QStringLiteral("|512|900"));
    // A file whose status cannot be read keys on its path as given.
    EXPECT_EQ(preview::thumb_key(QStringLiteral("D:/Gone/Song.MP4")),
              QStringLiteral("D:/Gone/Song.MP4"));

    const QString cached = preview::thumb_path(video);
    EXPECT_EQ(QFileInfo(cached).absolutePath(),
              QDir(data_.file(QStringLiteral("thumbs"))).absolutePath());
    EXPECT_TRUE(QFileInfo(cached).fileName().contains(
        QRegularExpression(QStringLiteral("^[0-9a-f]{24}\\.jpg$"))));
    EXPECT_EQ(preview::thumb_path(video), cached);
    // Neither file exists, so each key is the path as given, and a different case or slash is
    // enough to give another name.
    EXPECT_NE(preview::thumb_path(QStringLiteral("D:/gone/song.mp4")),
              preview::thumb_path(QStringLiteral("D:\\Gone\\Song.MP4")));
    // A changed video gets a new name.
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Four more bytes take the size in the key from 512 to 516. The close that follows flushes
    // them, so the new size is on disk when the name is worked out again.
    f.write("more");
    f.close();
    EXPECT_NE(preview::thumb_path(video), cached);
}

TEST_F(ThumbTest, SavedPicturesFitSixFortyByThreeSixtyWithNothingLeftBehind) {
    const QString video = dir_.write(QStringLiteral("a.mp4"), "x");
    // The smaller of the two scale factors wins, and small pictures are enlarged: 320x240 grows by
    // 1.5 (360/240), not 2 (640/320). For 1080x1920 the factor is 0.1875, and the width of 202.5
    // becomes 202.
    const std::vector<std::pair<QSize, QSize>> cases = {
        {{320, 240}, {480, 360}}, {{1920, 1080}, {640, 360}}, {{1080, 1920}, {202, 360}}};
    for (const auto& [in, out] : cases) {
        QImage image(in, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(preview::save_thumb(video, image));
        EXPECT_EQ(QImage(preview::thumb_path(video)).size(), out);
    }
    // The video never changes, so all three saves write to one name; a second file here would be a
    // leftover.
    EXPECT_EQ(QDir(data_.file(QStringLiteral("thumbs"))).entryList(QDir::Files).size(), 1);
}

TEST_F(ThumbTest, AGrabSeeksOnceAndTakesTheFirstFrameNearItsTarget) {
    preview::Grabber grabber(QStringLiteral("/videos/song.mp4"));
    QSignalSpy done(&grabber, &preview::Grabber::done);
    // The cast holds because the fixture's factory makes nothing but FakeGrabMedia.
    auto& media = static_cast<FakeGrabMedia&>(grabber.media());
    EXPECT_EQ(media.source, QStringLiteral("/videos/song.mp4"));

    media.send(frame_of(64, 36));  // before the media has loaded: ignored
    media.duration_ms = 120000;
    media.send(GrabMedia::Status::Loaded);
    media.send(GrabMedia::Status::Buffered);
    // 33 percent of 120000 is 39600, so the cap decides. Buffered after Loaded must not seek or
    // play a second time.
    EXPECT_EQ(media.sought, std::vector<qint64>{20000});
    EXPECT_EQ(media.plays, 1);

    // Frames count from 400 ms before the target: 20000 - 400 = 19600, so 19599 is one millisecond
    // too early.
    media.position_ms = 19599;
    media.send(frame_of(64, 36));  // still before the seek window
    media.position_ms = 19600;
    // A null frame inside the window does not end the grab; it goes on waiting for a usable one.
    media.send(QImage());  // not valid
    EXPECT_EQ(done.count(), 0);
    media.send(frame_of(64, 36));
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toString(), QStringLiteral("/videos/song.mp4"));
    const QImage image = done.at(0).at(1).value<QImage>();
    EXPECT_EQ(image.size(), QSize(64, 36));
    EXPECT_EQ(media.stops, 1);
    EXPECT_TRUE(grabber.finished());

    // Nothing after the end changes anything.
    media.send_error();
    media.send(frame_of(64, 36));
    media.send(GrabMedia::Status::Invalid);
    EXPECT_EQ(done.count(), 1);
}

// Failure uses the same done signal as success, with a null image, so a receiver has to check
// isNull().
TEST_F(ThumbTest, AnUnreadableVideoOrAPlayerErrorEndsWithoutAPicture) {
    preview::Grabber invalid(QStringLiteral("a.mp4"));
    QSignalSpy first(&invalid, &preview::Grabber::done);
    static_cast<FakeGrabMedia&>(invalid.media()).send(GrabMedia::Status::Invalid);
    ASSERT_EQ(first.count(), 1);
    EXPECT_TRUE(first.at(0).at(1).value<QImage>().isNull());

    preview::Grabber failing(QStringLiteral("b.mp4"));
    QSignalSpy second(&failing, &preview::Grabber::done);
    static_cast<FakeGrabMedia&>(failing.media()).send_error();
    ASSERT_EQ(second.count(), 1);
    EXPECT_TRUE(second.at(0).at(1).value<QImage>().isNull());
}

TEST_F(ThumbTest, TheTimeLimitEndsAGrabStillLoading) {
    preview::Grabber grabber(QStringLiteral("slow.mp4"));
    QSignalSpy done(&grabber, &preview::Grabber::done);
    auto& media = static_cast<FakeGrabMedia&>(grabber.media());
    // No status is ever sent, so only the grab's own limit can end it; the extra 2000 ms allow for
    // a late timer.
    ASSERT_TRUE(done.wait(preview::GRAB_LIMIT_MS + 2000));
    EXPECT_TRUE(done.at(0).at(1).value<QImage>().isNull());
    // Loading that completes afterwards sends the player nowhere.
    media.send(GrabMedia::Status::Loaded);
    EXPECT_TRUE(media.sought.empty());
    EXPECT_EQ(media.plays, 0);
    EXPECT_EQ(done.count(), 1);
}

TEST_F(ThumbTest, OneGrabRunsAtATimeAndOnlyTheLatestWaits) {
    const QString a = dir_.write(QStringLiteral("a.mp4"), "a");
    const QString b = dir_.write(QStringLiteral("b.mp4"), "b");
    const QString c = dir_.write(QStringLiteral("c.mp4"), "c");
    preview::Preview first;
    preview::Preview second;
    first.show_file(a);
    EXPECT_TRUE(preview::grabs::busy());
    second.show_file(b);
    EXPECT_EQ(preview::grabs::waiting(), b);
    first.show_file(c);  // replaces b, whose panel is told
    EXPECT_EQ(preview::grabs::waiting(), c);
    // A panel whose request is pushed out of the single waiting place goes back to its plain text
    // instead of showing "Loading" for good.
    EXPECT_EQ(second.picture()->text(), QStringLiteral("Video\nDouble-click or \u25b6 Test play"));
    ASSERT_EQ(grabs_.size(), 1u);

    // The first grab ends with a picture for a file the panel no longer shows: cached, not shown;
    // then the waiting one starts.
    FakeGrabMedia* running = grabs_.front();
    running->duration_ms = 3000;
    running->send(GrabMedia::Status::Loaded);
    // 33 percent of 3000 is 990, so this frame lies exactly on the target.
    running->position_ms = 990;
    running->send(frame_of(160, 90));
    // Lets work queued at the end of the grab run before the results are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(preview::thumb_path(a)));
    EXPECT_EQ(first.picture()->text(), QStringLiteral("Loading a look at the video\u2026"));
    ASSERT_EQ(grabs_.size(), 2u);
    EXPECT_EQ(grabs_.back()->source, c);
    EXPECT_TRUE(preview::grabs::waiting().isEmpty());

    // The second ends without a picture: the panel says so and nothing is cached.
    grabs_.back()->send(GrabMedia::Status::Invalid);
    EXPECT_EQ(first.picture()->text(),
              QStringLiteral("Couldn't read a picture from this video\n(it may be damaged)"));
    EXPECT_FALSE(QFileInfo::exists(preview::thumb_path(c)));
    EXPECT_FALSE(preview::grabs::busy());

    // Showing the first video again uses its cached picture without a new grab.
    first.show_file(a);
    EXPECT_FALSE(first.picture()->pixmap().isNull());
    EXPECT_EQ(grabs_.size(), 2u);

    // A waiting grab whose panel has moved on by its turn is not started.
    const QString d = dir_.write(QStringLiteral("d.mp4"), "d");
    const QString e = dir_.write(QStringLiteral("e.mp4"), "e");
    first.show_file(d);
    second.show_file(e);
    EXPECT_EQ(preview::grabs::waiting(), e);
    // The panel now shows no file, so nobody wants e any more when d ends, and the count of grabs
    // stays at three.
    second.show_file(QString());
    ASSERT_EQ(grabs_.size(), 3u);
    grabs_.back()->send(GrabMedia::Status::Invalid);
    EXPECT_EQ(grabs_.size(), 3u);
    EXPECT_FALSE(preview::grabs::busy());
}

TEST_F(ThumbTest, ACachedPictureThatDoesNotLoadIsGrabbedAgain) {
    const QString video = dir_.write(QStringLiteral("damaged.mkv"), "x");
    const QString cached = preview::thumb_path(video);
    QFile broken(cached);
    // QFile::open() creates no folders, so this relies on the thumbs folder being there once
    // thumb_path() has returned.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The space after \xd8 is needed: a hex escape runs on over every hex digit, and the "c" of
    // "cut" would be taken into it.
    broken.write("\xff\xd8 cut short");
    broken.close();
    preview::Preview panel;
    panel.show_file(video);
    // show_file() removes the unusable picture itself, before the new grab has produced anything.
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_EQ(panel.picture()->text(), QStringLiteral("Loading a look at the video\u2026"));
    ASSERT_EQ(grabs_.size(), 1u);
    EXPECT_EQ(grabs_.front()->source, video);
}

// A real grab from a short clip made by ffmpeg here and now.
TEST(ThumbSmoke, ARealClipGivesAPicture) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed: no clip to grab from";
    // This test is outside the fixture, so it sets its own data folder and runs with the default
    // media, not a fake.
    TempDir data;
    config::override_data_dir(data.path());
    TempDir dir;
    const QString clip = dir.file(QStringLiteral("clip.mp4"));
    QProcess make;
    make.start(ffmpeg, {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=duration=3:size=320x240:rate=25"),
                        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                        QStringLiteral("-c:v"), QStringLiteral("mpeg4"), clip});
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    preview::Preview panel;
    panel.show_file(clip);
    const QString cached = preview::thumb_path(clip);
    // qWait() keeps the event loop running, which the grab needs to make progress; the loop gives
    // up after 200 x 50 ms, ten seconds.
    for (int i = 0; i < 200 && !QFileInfo::exists(cached); ++i) QTest::qWait(50);
    ASSERT_TRUE(QFileInfo::exists(cached)) << panel.picture()->text().toStdString();
    EXPECT_EQ(QImage(cached).size(), QSize(480, 360));
    EXPECT_FALSE(panel.picture()->pixmap().isNull());
    // The cached file can appear before the grab has let go, so up to two seconds are allowed for
    // that before the panel and the folders are destroyed.
    for (int i = 0; i < 100 && preview::grabs::busy(); ++i) QTest::qWait(20);
}

}  // namespace
