/*
 * Builds a problem report ZIP with backup::problem_report and reads its members back to check what
 * goes into it. The fixture points the program's data folder at one temporary folder and has the
 * report written to another. A test lays settings.json or log.txt in the data folder, or leaves it
 * empty, then makes the report and compares member names and bytes. With neither file there,
 * about.json is the sole member.
 */
#include "core/library/backup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <QtGlobal>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/zipfile.h"
#include "platform/platform.h"
#include "support/tempdir.h"
#include "support/zip_helpers.h"
#include "version.h"

namespace {

using config::Json;

using testsupport::member_bytes;
using testsupport::member_names;

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { config::override_data_dir(data_.path()); }
    // The last test leaves its injected fault in place, so it is cleared here before the next test
    // opens a log.
    void TearDown() override { fsops::clear_faults(); }
    QString target() const { return out_.file(QStringLiteral("report.zip")); }

    testsupport::TempDir data_;
    // Kept apart from data_, so the report and the old file it replaces do not lie among the files
    // being reported on.
    testsupport::TempDir out_;
};

TEST_F(ReportTest, AboutDescribesTheProgramAndComputer) {
    ASSERT_EQ(backup::problem_report(target()), target());
    EXPECT_EQ(member_names(target()), QStringList{QStringLiteral("about.json")});

    const QByteArray bytes = member_bytes(target(), QStringLiteral("about.json"));
    const Json about = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    std::vector<std::string> keys;
    for (const auto& item : about.items()) keys.push_back(item.key());
    // The vectors are compared by position, so this checks the order of the keys in the file as
    // well as their names.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"app", "version", "made", "windows", "cxx", "cpu", "qt"}));
    EXPECT_EQ(about["app"], "Velmora Library");
    EXPECT_EQ(about["version"], version::VERSION);
    EXPECT_EQ(about["qt"], qVersion());
    EXPECT_FALSE(about["cxx"].get<std::string>().empty());
    EXPECT_EQ(about["windows"], platform::os_description().toStdString());
    EXPECT_EQ(about["cpu"], platform::cpu_architecture().toStdString());
    EXPECT_EQ(about.dump(2, ' ', true), bytes.toStdString());
}

TEST_F(ReportTest, LogIsCutToItsLastTwoMillionBytes) {
    // The limit is 2,000,000 bytes and the start is what goes: at 2,000,001 bytes one byte is
    // dropped, at 2,500,000 the first 500,000.
    const struct {
        qsizetype size;
        qsizetype kept_from;
    } cases[] = {{10, 0}, {2000000, 0}, {2000001, 1}, {2500000, 500000}};
    for (const auto& c : cases) {
        QByteArray log(c.size, '\0');
        // Repeating the alphabet makes a cut at the wrong place show: a log kept from byte 500000
        // must start with 'u', as 500000 % 26 is 20.
        for (qsizetype i = 0; i < log.size(); ++i) log[i] = static_cast<char>('a' + i % 26);
        data_.write(QStringLiteral("log.txt"), log);

        backup::problem_report(target());
        const QByteArray got = member_bytes(target(), QStringLiteral("log.txt"));
        EXPECT_EQ(got.size(), c.size - c.kept_from) << c.size;
        EXPECT_TRUE(got == log.mid(c.kept_from)) << c.size;
    }
}

TEST_F(ReportTest, SettingsGoWithoutBusinessStudioDetailsOrPlacesOnTheDisk) {
    const QByteArray settings =
        R"({"theme": "Night", "business": {"name": "Caf\u00e9 Bar", "phone": "555"},)"
        R"( "library_folders": ["D:\\Karaoke", "E:/More"], "studio": {"key": "secret"},)"
        R"( "inbox": {"folder": "C:\\Users\\me\\Downloads", "sub": "New songs", "dest": "D:\\Karaoke"},)"
        R"( "sync": {"dest": "\\\\GIG\\Karaoke", "skip_roots": ["/home/me/Karaoke"], "keep": 1},)"
        R"( "songbook": {"business": "kept: only the top level goes", "brands": ["A", "B"]}})";
    data_.write(QStringLiteral("settings.json"), settings);
    // The second line writes the folder in lower case with a forward slash, so the replacement
    // must ignore both differences from "D:\Karaoke".
    data_.write(QStringLiteral("log.txt"),
                "Couldn't move D:\\Karaoke\\a.mp3\r\nd:/karaoke/b.mp3 is gone\r\nline\r\n");

    backup::problem_report(target());

    EXPECT_EQ(member_names(target()),
              (QStringList{QStringLiteral("about.json"), QStringLiteral("log.txt"),
                           QStringLiteral("settings.json")}));
    // "business" and "studio" go whole, while keys that hold places stay with an empty value of
    // the same kind, text or list. "sub" is a bare folder name and stays.
    const Json expected = Json::parse(
        R"({"theme": "Night", "library_folders": [],)"
        R"( "inbox": {"folder": "", "sub": "New songs", "dest": ""},)"
        R"( "sync": {"dest": "", "skip_roots": [], "keep": 1},)"
        R"( "songbook": {"business": "kept: only the top level goes", "brands": ["A", "B"]}})");
    EXPECT_EQ(member_bytes(target(), QStringLiteral("settings.json")).toStdString(),
              expected.dump(2, ' ', true));
    // The log keeps its lines, with the library's folders taken out.
    EXPECT_EQ(member_bytes(target(), QStringLiteral("log.txt")),
              QByteArray("Couldn't move <library folder>\\a.mp3\r\n<library folder>/b.mp3 is "
                         "gone\r\nline\r\n"));
    // The details are taken out of the copy in the report; the user's own file must keep its
    // bytes.
    EXPECT_EQ(data_.read(QStringLiteral("settings.json")), settings);
}

TEST_F(ReportTest, UnreadableSettingsAreLeftOut) {
    // Cut-off JSON, two values that are not maps, a byte that is not UTF-8, and 1,000 nested
    // arrays.
    const QByteArray cases[] = {"{\"theme\": ", "[1, 2]", "\"text\"", "{\"a\": \"\xff\"}",
                                QByteArray(1000, '[') + QByteArray(1000, ']')};
    for (const QByteArray& settings : cases) {
        data_.write(QStringLiteral("settings.json"), settings);
        backup::problem_report(target());
        EXPECT_EQ(member_names(target()), QStringList{QStringLiteral("about.json")})
            << settings.left(20).toStdString();
    }
}

TEST_F(ReportTest, ReplacesAnExistingFile) {
    out_.write(QStringLiteral("report.zip"), "an old report");
    backup::problem_report(target());
    EXPECT_EQ(member_names(target()), QStringList{QStringLiteral("about.json")});
}

TEST_F(ReportTest, ALogThatCannotBeReadFailsTheReport) {
    out_.write(QStringLiteral("report.zip"), "an old report");
    data_.write(QStringLiteral("log.txt"), "line");
    fsops::inject(fsops::Op::Open, QStringLiteral("log.txt"), EACCES);
    EXPECT_THROW(backup::problem_report(target()), fsops::Error);
    // The report is closed with what was written before the failure.
    EXPECT_EQ(member_names(target()), QStringList{QStringLiteral("about.json")});
}

}  // namespace
