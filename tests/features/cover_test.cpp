#include "features/trends.h"

// The tag library may bring in the system headers, whose macros must come after ours.
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A short MPEG audio file (silent frames), with an attached picture of `picture` bytes when
// that is not 0.
QString make_mp3(const QString& path, int picture) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray header("\xFF\xFB\x90\x64", 4);  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
    for (int i = 0; i < 20; ++i) f.write(header + QByteArray(413, '\0'));
    f.close();
    if (picture > 0) {
        TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType("image/jpeg");
        frame->setPicture(TagLib::ByteVector(picture, 'p'));
        mp3.ID3v2Tag(true)->addFrame(frame);
        EXPECT_TRUE(mp3.save());
    }
    return path;
}

TEST(EmbeddedCover, TheUsersOwnPictureIsTakenOutOnceAndRemembered) {
    QTemporaryDir dir;
    config::override_data_dir(dir.path());
    const QString with = make_mp3(dir.filePath("with.mp3"), 900);
    const QString cover = trends::embedded_cover(with);
    ASSERT_FALSE(cover.isEmpty());
    EXPECT_TRUE(QFileInfo(cover).fileName().startsWith("own-"));
    EXPECT_EQ(QFileInfo(cover).size(), 900);
    // The file is not opened again: a later change of the song is not seen.
    make_mp3(with, 0);
    EXPECT_EQ(trends::embedded_cover(with), cover);

    // No picture, or a tiny one: recorded as none, and the row goes on to its own address.
    const QString tiny = make_mp3(dir.filePath("tiny.mp3"), 300);
    EXPECT_EQ(trends::embedded_cover(tiny), "");
    EXPECT_EQ(trends::embedded_cover(make_mp3(dir.filePath("none.mp3"), 0)), "");
    EXPECT_EQ(QDir(trends::ART_DIR()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(trends::embedded_cover(dir.filePath("gone.mp3")), "");
    EXPECT_EQ(trends::embedded_cover(""), "");
    const auto [picture, link] = trends::cover_for({with, "", "https://music.example/x", "A", "B"});
    EXPECT_EQ(picture, cover);
    EXPECT_EQ(link, "https://music.example/x");
}

}  // namespace
