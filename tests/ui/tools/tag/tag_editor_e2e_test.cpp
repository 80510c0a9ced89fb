// A user's whole road through the Tag editor on the real main window: songs Quick-scanned from
// Home, their tags filled from their names, the program killed in the middle of the write,
// started again, the write resumed and then undone. The files' tags and sound are compared with
// what they held before, not with the code.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "core/base/config.h"
#include "core/library/db.h"
#include "core/songs/tags.h"
#include "support/child_main.h"
#include "support/panel_actions.h"
#include "support/tempdir.h"
#include "ui/pages/home/home.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/tag/tag_page.h"

namespace {

using testsupport::action;
using testsupport::action_texts;

using testsupport::TempDir;

// More songs than one write group holds, so that the kill after the first file's new tags comes
// while a later group is still to be written.
constexpr int kSongs = 150;

QString song_path(const QString& root, int i) {
    return root + QStringLiteral("/Pop/Singer %1 - Song %1.mp3").arg(i);
}

QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

QByteArray audio_md5(const QString& file) {
    return run(QStringLiteral("ffmpeg"),
               {"-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"});
}

// The first run, in a child process: Quick scan from Home, the tag check, "Use the file names",
// and a hard end of the process as soon as the first file holds its new tags.
int fill_then_die() {
    config::override_data_dir(QString::fromLocal8Bit(qgetenv("VELMORA_TAGS_DATA")));
    const QString root = QString::fromLocal8Bit(qgetenv("VELMORA_TAGS_ROOT"));
    services::Services services;
    app::MainWindow window(services);
    window.show();
    if (!QTest::qWaitFor([&] { return window.ready(); }, 30000)) return 2;
    auto* home = qobject_cast<pages::HomePage*>(window.page(QStringLiteral("home")));
    home->findChild<QPushButton*>(QStringLiteral("primary"))->click();
    if (!QTest::qWaitFor(
            [&] {
                return home->status()->text().startsWith(QStringLiteral("Done: ")) &&
                       worker::live_threads() == 0 && !window.rebuilding();
            },
            60000))
        return 3;
    auto* page = qobject_cast<tag_page::TagPage*>(window.open_tool(QStringLiteral("tags")));
    if (page == nullptr || !QTest::qWaitFor([&] { return page->restored(); }, 30000)) return 4;
    page->check_button()->click();
    if (!QTest::qWaitFor([&] { return !page->activity_panel()->running(); }, 60000)) return 5;
    if (page->model()->rowCount() != kSongs) {
        db::Statement st = db::connect(services.db_path())
                               .prepare(QStringLiteral("SELECT status, COUNT(*), min(artist), "
                                                       "min(ext) FROM files GROUP BY status"));
        while (st.step())
            std::cerr << st.text(0).toStdString() << " " << st.int64(1) << " "
                      << st.text(2).toStdString() << st.text(3).toStdString() << std::endl;
        std::cerr << home->status()->text().toStdString() << std::endl;
        std::cerr << "listed " << page->model()->rowCount() << ": "
                  << page->activity_panel()->title()->text().toStdString() << std::endl;
        return 6;
    }
    page->go_button()->click();
    // No events from here on: the write's end never reaches the page.
    const QString first = page->model()->path(0);
    for (int i = 0; i < 60000; ++i) {
        const auto now = tags::read(first);
        if (now && now->artist != QStringLiteral("Old Artist")) std::_Exit(77);
        QThread::msleep(1);
    }
    return 7;
}
const testsupport::ChildMainRegistrar fill_child("tag-editor-fill-then-die", &fill_then_die);

TEST(TagEditorEndToEnd, AWriteKilledMidwayIsResumedAfterARestartAndUndone) {
    TempDir data;
    TempDir songs;
    const QString root = songs.path() + QStringLiteral("/Karaoke");
    QDir().mkpath(root + QStringLiteral("/Pop"));
    run(QStringLiteral("ffmpeg"),
        {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
         "-id3v2_version", "3", "-metadata", "artist=Old Artist", "-metadata", "title=Old Title",
         song_path(root, 0)});
    for (int i = 1; i < kSongs; ++i)
        ASSERT_TRUE(QFile::copy(song_path(root, 0), song_path(root, i)));
    const QByteArray sound = audio_md5(song_path(root, 0));
    data.write(QStringLiteral("settings.json"),
               QStringLiteral(R"({"library_folders": ["%1"]})").arg(root).toUtf8());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_TAGS_DATA"), data.path());
    env.insert(QStringLiteral("VELMORA_TAGS_ROOT"), root);
    env.insert(QString::fromLatin1(testsupport::kChildVariable),
               QStringLiteral("tag-editor-fill-then-die"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(180000));
    ASSERT_EQ(child.exitCode(), 77) << child.readAllStandardError().right(3000).toStdString();
    int written = 0;
    std::vector<bool> holds_new(kSongs, false);
    for (int i = 0; i < kSongs; ++i) {
        holds_new[static_cast<std::size_t>(i)] =
            tags::read(song_path(root, i))->artist == QStringLiteral("Singer %1").arg(i);
        written += holds_new[static_cast<std::size_t>(i)] ? 1 : 0;
    }
    ASSERT_GE(written, 1);
    const int left = kSongs - written;

    // The restart: the page offers the unfinished write.
    config::override_data_dir(data.path());
    auto services = std::make_unique<services::Services>();
    auto window = std::make_unique<app::MainWindow>(*services);
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->ready(); }, 30000));
    auto* page = qobject_cast<tag_page::TagPage*>(window->open_tool(QStringLiteral("tags")));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->restored() && !page->reading(); }, 30000));
    activity::Activity* panel = page->activity_panel();
    // It counts only what the first run did not write, and lists the tags now in the files.
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Writing tags was stopped with %1 file%2 left")
                                          .arg(left)
                                          .arg(left == 1 ? QString() : QStringLiteral("s")));
    ASSERT_EQ(page->model()->rowCount(), kSongs);
    for (const tags::Row& r : page->model()->rows()) {
        const int i = QFileInfo(r.path).completeBaseName().section(QLatin1Char(' '), 1, 1).toInt();
        EXPECT_EQ(r.tag_artist, holds_new[static_cast<std::size_t>(i)]
                                    ? QStringLiteral("Singer %1").arg(i)
                                    : QStringLiteral("Old Artist"))
            << r.path.toStdString();
    }
    QPushButton* resume = action(panel, QStringLiteral("Resume (%1 left)").arg(left));
    ASSERT_NE(resume, nullptr);
    resume->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->running(); }, 120000));
    // Only the files the first run left are written now.
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: tags updated in %1 file%2")
                                          .arg(left)
                                          .arg(left == 1 ? QString() : QStringLiteral("s")));
    for (int i = 0; i < kSongs; ++i) {
        EXPECT_EQ(tags::read(song_path(root, i)), (tags::Pair{QStringLiteral("Singer %1").arg(i),
                                                              QStringLiteral("Song %1").arg(i)}));
    }
    EXPECT_FALSE(page->pending());

    QPushButton* undo = action(panel, QStringLiteral("Undo"));
    ASSERT_NE(undo, nullptr);
    undo->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->running(); }, 120000));
    // Files, not undo records: the files written before the kill are counted once.
    EXPECT_EQ(panel->title()->text(),
              QStringLiteral("Put back the old tags in %1 files").arg(kSongs));
    EXPECT_TRUE(panel->detail()->text().isEmpty());
    for (int i = 0; i < kSongs; ++i) {
        EXPECT_EQ(tags::read(song_path(root, i)),
                  (tags::Pair{QStringLiteral("Old Artist"), QStringLiteral("Old Title")}));
    }
    EXPECT_EQ(audio_md5(song_path(root, 0)), sound);
    EXPECT_EQ(audio_md5(song_path(root, kSongs - 1)), sound);
    EXPECT_EQ(page->model()->rows().front().tag_artist, QStringLiteral("Old Artist"));

    worker::stop_all(services->jobs(), 20000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return services->jobs().count() == 0; }, 20000));
    window.reset();
    services.reset();
}

}  // namespace
