#include "ui/shell/instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <future>
#include <memory>
#include <vector>

#include "core/base/config.h"
#include "core/library/backup.h"
#include "core/library/db.h"
#include "core/library/schema.h"
#include "core/library/startup.h"
#include "support/db_bytes.h"
#include "support/raw_zip.h"
#include "support/tempdir.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace {

using testsupport::TempDir;

// The real program, started on the data folder below `base` without a screen.
std::unique_ptr<QProcess> start_program(const QString& base) {
    auto program = std::make_unique<QProcess>();
    program->setProgram(QStringLiteral(VELMORA_EXE));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVALE_DATA"), base);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program->setProcessEnvironment(env);
    program->start();
    EXPECT_TRUE(program->waitForStarted(20000));
    return program;
}

// Keeps this process's event loop turning (so that a window here can answer) until `done`.
template <typename Done>
bool turn_until(Done done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// A library database with `rows` songs in `files`, as its bytes.
QByteArray library_bytes(const QString& folder, int rows) {
    return testsupport::database_bytes_made_by(folder, [rows](db::Connection& con) {
        schema::migrate(con);
        auto insert = con.prepare(
            QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                           "VALUES (?1, 'D:\\K', 'D:\\K', ?2, '.mp3', 1, 0)"));
        for (int i = 0; i < rows; ++i) {
            const QString name = QStringLiteral("Song %1.mp3").arg(i);
            insert.bind(1, QStringLiteral("D:\\K\\") + name).bind(2, name).run();
        }
    });
}

std::int64_t songs_in(const QString& db_file) {
    db::Connection con(db_file);  // may finish what the killed program left in its log
    auto st = con.prepare(QStringLiteral("SELECT count(*) FROM files"));
    EXPECT_TRUE(st.step());
    return st.int64(0);
}

// A later start's ask is answered from the listener's own thread, and the window hears of it on
// the UI thread; a start on another data folder reaches nobody.
TEST(Listener, AnAskIsAnsweredAndComesForwardOnTheUiThread) {
    TempDir base;
    const QString data = base.file(QStringLiteral("VelmoraLibrary"));
    QDir().mkpath(data);
    instance::Listener listener(data);
    ASSERT_TRUE(listener.listening());
    QThread* const ui = QThread::currentThread();
    int arrived = 0;
    bool on_ui = true;
    QObject window;
    QObject::connect(
        &listener, &instance::Listener::come_forward, &window,
        [&] {
            ++arrived;
            on_ui = on_ui && QThread::currentThread() == ui;
        },
        Qt::DirectConnection);

    auto asked = std::async(std::launch::async, [&] { return instance::ask_first(data, 10000); });
    ASSERT_TRUE(turn_until([&] { return arrived == 1; }, 20000));
    EXPECT_TRUE(asked.get());
    EXPECT_TRUE(on_ui);

    EXPECT_FALSE(instance::ask_first(base.file(QStringLiteral("Elsewhere")), 300));
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, 1);
}

// The answer does not wait for the UI thread; what the window was to hear goes with the
// listener when it goes first.
TEST(Listener, AnAskAnsweredWhileTheUiIsBusyIsDroppedWithItsListener) {
    TempDir base;
    const QString data = base.file(QStringLiteral("VelmoraLibrary"));
    QDir().mkpath(data);
    auto listener = std::make_unique<instance::Listener>(data);
    ASSERT_TRUE(listener->listening());
    int arrived = 0;
    QObject window;
    QObject::connect(listener.get(), &instance::Listener::come_forward, &window,
                     [&] { ++arrived; });
    EXPECT_TRUE(instance::ask_first(data, 10000));  // this thread turns no events meanwhile
    listener.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived, 0);
    EXPECT_FALSE(instance::ask_first(data, 300));
}

// A later start of the real program on a data folder this process holds brings this window
// forward and ends at once, without reading or changing anything in the folder: the restore
// staged there stays staged.
TEST(SecondStart, BringsTheFirstWindowForwardAndLeavesTheDataFolderAlone) {
    TempDir base;
    const QString data = base.file(QStringLiteral("VelmoraLibrary"));
    QDir().mkpath(data);
    config::override_data_dir(data);
    const std::unique_ptr<startup::DataLock> lock = startup::lock_data_folder(data);
    ASSERT_NE(lock, nullptr);
    instance::Listener listener(data);
    ASSERT_TRUE(listener.listening());
    services::Services services;
    app::MainWindow window(services);
    QObject::connect(&listener, &instance::Listener::come_forward, &window,
                     [&window] { window.come_forward(); });
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    base.write(QStringLiteral("VelmoraLibrary/") + backup::PENDING, "staged for later");

    const std::unique_ptr<QProcess> second = start_program(base.path());
    ASSERT_TRUE(turn_until([&] { return second->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    const QByteArray said = second->readAllStandardError();
    EXPECT_EQ(second->exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains("didn't answer")) << said.toStdString();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    // The staged restore was neither applied nor taken for a failed one.
    EXPECT_EQ(base.read(QStringLiteral("VelmoraLibrary/") + backup::PENDING), "staged for later");
    EXPECT_FALSE(base.exists(QStringLiteral("VelmoraLibrary/") + backup::PENDING + ".failed"));
    EXPECT_TRUE(QDir(data).entryList({QStringLiteral("Before restore *")}, QDir::Dirs).isEmpty());
}

// Two starts at the same moment with a restore staged: one start applies it, the other ends,
// and every row is in one place or the other: the backup's in the library, the user's in the
// folder kept from before the restore.
TEST(SecondStart, TwoStartsAtOnceApplyAStagedRestoreOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A restore rightly refuses to leave its drive with less than a margin free, and the
        // temporary folder may sit on a drive that builds all but fill: the data folder goes on
        // a memory drive where there is one.
        TempDir base{TempDir::InMemory{}};
        const QString data = base.file(QStringLiteral("VelmoraLibrary"));
        base.write(QStringLiteral("VelmoraLibrary/library.db"), library_bytes(base.path(), 40));
        base.write(QStringLiteral("VelmoraLibrary/") + backup::PENDING,
                   testsupport::raw_zip({{"library.db", library_bytes(base.path(), 7)},
                                         {"backup.json", "{\"made\": \"2024-05-01 10:00\"}"}}));

        std::vector<std::unique_ptr<QProcess>> starts;
        starts.push_back(start_program(base.path()));
        starts.push_back(start_program(base.path()));
        // The later start ends on its own; the first runs until it is stopped.
        QProcess* ended = nullptr;
        ASSERT_TRUE(turn_until(
            [&] {
                for (const auto& s : starts)
                    if (s->state() == QProcess::NotRunning) ended = s.get();
                return ended != nullptr;
            },
            60000));
        EXPECT_EQ(ended->exitCode(), 0) << ended->readAllStandardError().toStdString();
        QProcess* first = starts[0].get() == ended ? starts[1].get() : starts[0].get();
        ASSERT_TRUE(turn_until(
            [&] {
                return !QFileInfo::exists(paths::join(data, backup::PENDING)) &&
                       !QFileInfo::exists(paths::join(data, backup::PROGRESS));
            },
            60000))
            << first->readAllStandardError().toStdString();
        EXPECT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().toStdString();
        first->kill();
        ASSERT_TRUE(first->waitForFinished(20000));
        // What the start that applied the restore said, for when what it left is not right.
        const std::string said = first->readAllStandardError().toStdString();

        ASSERT_FALSE(QFileInfo::exists(paths::join(data, backup::PENDING + ".failed")))
            << "the restore failed and was undone; the start that ran said:\n"
            << said;
        const QStringList kept =
            QDir(data).entryList({QStringLiteral("Before restore *")}, QDir::Dirs);
        ASSERT_EQ(kept.size(), 1) << kept.join(QStringLiteral(", ")).toStdString() << "\n" << said;
        const QString kept_db =
            paths::join(paths::join(data, kept[0]), QStringLiteral("library.db"));
        ASSERT_TRUE(QFileInfo::exists(kept_db)) << said;
        EXPECT_EQ(songs_in(paths::join(data, QStringLiteral("library.db"))), 7) << said;
        EXPECT_EQ(songs_in(kept_db), 40) << said;
    }
}

}  // namespace
