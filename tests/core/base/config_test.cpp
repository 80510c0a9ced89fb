#include "core/base/config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/base/fsops.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

namespace {

using config::Json;
using paths::Style;
using testsupport::TempDir;

QString q(const char* text) { return QString::fromUtf8(text); }

// Sets (or with nullopt unsets) an environment variable for the life of the object.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<QByteArray> value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~EnvGuard() {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// A data folder of its own for each test.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { config::override_data_dir(dir_.path()); }
    QByteArray settings_file() const { return dir_.read(QStringLiteral("settings.json")); }
    void write_settings(const QByteArray& data) const {
        dir_.write(QStringLiteral("settings.json"), data);
    }
    QStringList files() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    TempDir dir_;
};

// The whole default file, byte for byte: the keys in their fixed order.
const char* const kDefaultsText = R"({
  "library_folders": [],
  "inbox_folders": [],
  "quarantine_name": "{root} - Quarantine",
  "filing": {
    "pattern": "{artist} - {title}",
    "case": "keep",
    "the_suffix": false,
    "feat": "feat.",
    "rename_inside_zip": true,
    "layout": "keep"
  },
  "dupes": {
    "prefer": "best_quality",
    "brand_order": [
      "Sound Choice",
      "Sunfly"
    ],
    "across_folders": true,
    "history_dbs": []
  },
  "start_with_windows": false,
  "header_look": "eq",
  "trends": {
    "enabled": true,
    "region": "us"
  }
})";

TEST(DataFolder, ComesFromTheEnvironmentAndIsCreated) {
    TempDir base;
    const QString portable = base.file(QStringLiteral("Portable/deep"));
    const QString local = base.file(QStringLiteral("Local"));
    const QString home = base.file(QStringLiteral("home"));
    QDir().mkpath(home);
    const struct {
        std::optional<QByteArray> orvale;
        std::optional<QByteArray> localappdata;
        QString expected;
    } rows[] = {
        {portable.toUtf8(), local.toUtf8(), portable + q("/VelmoraLibrary")},
        {QByteArray(), local.toUtf8(), local + q("/VelmoraLibrary")},  // empty counts as unset
        {std::nullopt, local.toUtf8(), local + q("/VelmoraLibrary")},
        {QByteArray(), QByteArray(), home + q("/.velmora-library")},
        {std::nullopt, std::nullopt, home + q("/.velmora-library")},
    };
    const EnvGuard home_guard("HOME", home.toUtf8());
    for (const auto& r : rows) {
        const EnvGuard orvale("ORVALE_DATA", r.orvale);
        const EnvGuard localappdata("LOCALAPPDATA", r.localappdata);
        EXPECT_EQ(config::data_dir(), r.expected);
        EXPECT_TRUE(QFileInfo(r.expected).isDir()) << r.expected.toStdString();
    }
}

TEST(DataFolder, RelativeBaseStaysRelativeAndBlockedFolderThrows) {
    TempDir base;
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base.path()));
    {
        const EnvGuard orvale("ORVALE_DATA", QByteArray("rel/base"));
        EXPECT_EQ(config::data_dir(), q("rel/base/VelmoraLibrary"));
        EXPECT_TRUE(base.exists(QStringLiteral("rel/base/VelmoraLibrary")));
    }
    QDir::setCurrent(old_cwd);

    // A file where the base folder should be: the folder cannot be made.
    const QString blocked = base.write(QStringLiteral("a file"), "x");
    const EnvGuard orvale("ORVALE_DATA", blocked.toUtf8());
    EXPECT_THROW(config::data_dir(), std::exception);
}

TEST(DataFolder, PathsInsideItAndSingerHistory) {
    TempDir dir;
    config::override_data_dir(dir.path() + q("/data"));
    EXPECT_EQ(config::DATA_DIR(), dir.path() + q("/data"));
    EXPECT_TRUE(QFileInfo(config::DATA_DIR()).isDir());
    EXPECT_EQ(config::DB_PATH(), dir.path() + q("/data/library.db"));
    EXPECT_EQ(config::SETTINGS_PATH(), dir.path() + q("/data/settings.json"));

    // The tests run from the build folder: a development build, whose program folder is the
    // source folder.
    EXPECT_FALSE(config::FROZEN());
    EXPECT_TRUE(QFileInfo::exists(config::app_dir() + q("/src/core/base/config.cpp")))
        << config::app_dir().toStdString();
    const QStringList singer = config::singer_history_dirs();
    ASSERT_EQ(singer.size(), 2);
    EXPECT_EQ(singer[0], dir.path() + q("/data/Singer history"));
    EXPECT_EQ(singer[1], config::app_dir() + q("/Singer history"));
    EXPECT_FALSE(QFileInfo::exists(singer[0]));  // never created here
}

TEST(Extensions, FixedOrderedSets) {
    EXPECT_EQ(config::AUDIO_EXTS.join(QLatin1Char(' ')), q(".mp3 .ogg .wav .flac .m4a .aac .wma"));
    EXPECT_EQ(config::VIDEO_EXTS.join(QLatin1Char(' ')),
              q(".mp4 .mkv .avi .wmv .mov .m4v .mpg .mpeg .webm .flv .divx .vob .3gp"));
    EXPECT_EQ(config::OTHER_EXTS.join(QLatin1Char(' ')), q(".cdg .zip .kfn .kar .mid .midi"));
    EXPECT_EQ(config::ALL_EXTS, config::AUDIO_EXTS + config::VIDEO_EXTS + config::OTHER_EXTS);
    EXPECT_EQ(config::ALL_EXTS.size(), 26);
}

TEST(Forbidden, ListComesFromTheEnvironmentInOrder) {
    const EnvGuard root("SystemRoot", QByteArray("C:\\Windows"));
    const EnvGuard files("ProgramFiles", QByteArray());  // empty: left out
    const EnvGuard files86("ProgramFiles(x86)", QByteArray("C:\\Program Files (x86)"));
    EXPECT_EQ(config::forbidden_from_environment(),
              QStringList({q("C:\\Windows"), q("C:\\Program Files (x86)"), q("/"), q("/usr"),
                           q("/etc"), q("/bin")}));
}

TEST(Forbidden, DriveRootsAndSystemFoldersOnly) {
    const QStringList windows_list = {
        q("C:\\Windows"), q("C:\\Program Files"), q("/"), q("/usr"), q("/etc"), q("/bin")};
    const struct {
        Style style;
        const char* folder;
        bool forbidden;
    } rows[] = {
        {Style::Windows, "D:\\", true},
        {Style::Windows, "D:", true},
        {Style::Windows, "d:/", true},
        {Style::Windows, "/", true},
        {Style::Windows, "c:\\windows\\", true},
        {Style::Windows, "C:/WINDOWS", true},
        {Style::Windows, "C:\\Windows\\Fonts\\..", true},
        {Style::Windows, "C:\\Program Files\\", true},
        {Style::Windows, "/usr", true},
        {Style::Windows, "C:\\Windows\\Fonts", false},  // inside a forbidden folder is fine
        {Style::Windows, "C:\\Program Files\\Karaoke", false},
        {Style::Windows, "D:\\a", false},  // four characters
        {Style::Windows, "\\\\nas\\songs\\Karaoke", false},
        {Style::Posix, "/", true},
        {Style::Posix, "//", true},
        {Style::Posix, "/usr/", true},
        {Style::Posix, "/etc/../bin", true},
        {Style::Posix, "/usr/local", false},
        {Style::Posix, "/USR", false},
        {Style::Posix, "/a", false},
        {Style::Posix, "/home/dj/Karaoke", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(config::is_forbidden(q(r.folder), r.style, windows_list), r.forbidden)
            << r.folder;
    }
    // The host's own list and rules.
    EXPECT_TRUE(config::is_forbidden(q("/usr")));
    EXPECT_FALSE(config::is_forbidden(QDir::tempPath()));
}

TEST(TidyFolders, OneFormEachFolderOnceInFirstOrder) {
    const Json folders = {"G:/DJ Music",      "g:\\dj music\\", "",    "H:\\Karaoke\\Pop\\..",
                          "\\\\NAS\\Songs\\", "//nas/songs",    "D:\\"};
    EXPECT_EQ(config::tidy_folders(folders, Style::Windows),
              QStringList({q("G:\\DJ Music"), q("H:\\Karaoke"), q("\\\\NAS\\Songs\\"), q("D:\\")}));

    // Nothing, or something that is not a list, gives an empty list; entries that are not text
    // are skipped.
    EXPECT_TRUE(config::tidy_folders(Json(), Style::Windows).isEmpty());
    EXPECT_TRUE(config::tidy_folders(Json("D:\\Music"), Style::Windows).isEmpty());
    const Json mixed = Json::parse(R"([5, null, "D:\\A", {"x": 1}, ["D:\\B"], true, "d:/a/"])");
    EXPECT_EQ(config::tidy_folders(mixed, Style::Windows), QStringList({q("D:\\A")}));

    // POSIX names differ by case.
    EXPECT_EQ(
        config::tidy_folders(QStringList({q("/Music"), q("/music/"), q("/Music//")}), Style::Posix),
        QStringList({q("/Music"), q("/music")}));
}

TEST_F(Settings, NoFileGivesTheDefaultsAndWritesNothing) {
    const Json s = config::load_settings();
    EXPECT_EQ(s, config::DEFAULTS());
    EXPECT_EQ(s.dump(), config::DEFAULTS().dump());  // same order too
    EXPECT_FALSE(s.contains("scan_skip"));
    EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
}

TEST_F(Settings, DeepMergeKeepsDefaultsAndReplacesOtherValuesWhole) {
    write_settings(R"({"theme": "Neon", "filing": {"case": "upper", "fix_backwards": false},
                      "dupes": {"brand_order": ["Sunfly"], "across_folders": "no"},
                      "trends": 7, "player": {"visual": "bars"}})");
    const Json s = config::load_settings();
    Json expected = config::DEFAULTS();
    expected["filing"]["case"] = "upper";
    expected["filing"]["fix_backwards"] = false;
    expected["dupes"]["brand_order"] = {"Sunfly"};
    expected["dupes"]["across_folders"] = "no";
    expected["trends"] = 7;
    expected["theme"] = "Neon";
    expected["player"] = {{"visual", "bars"}};
    EXPECT_EQ(s, expected);
    // Unknown keys come after the defaults, in the file's order.
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"library_folders", "inbox_folders", "quarantine_name",
                                              "filing", "dupes", "start_with_windows",
                                              "header_look", "trends", "theme", "player"}));
    EXPECT_EQ(s["filing"].size(), 7u);
}

TEST_F(Settings, FolderListsAreTidiedAtLoad) {
    write_settings(R"({"library_folders": ["/music//pop/", "/music/pop", "", 5, null, "/x/y/.."],
                      "scan_skip": ["/a/", "/a"], "inbox_folders": "not a list"})");
    const Json s = config::load_settings();
    EXPECT_EQ(s["library_folders"], Json({"/music/pop", "/x"}));
    EXPECT_EQ(s["scan_skip"], Json({"/a"}));
    EXPECT_EQ(s["inbox_folders"], "not a list");  // left alone
}

TEST_F(Settings, BrokenFileGivesDefaultsAndIsKeptAside) {
    const QByteArray cases[] = {
        "[1, 2]",                        // not an object
        "{\"filing\": {\"case\": \"up",  // cut off mid-way
        "{\"theme\": \"caf\xe9\"}",      // not UTF-8
        "null",
        "{\"a\": 1} trailing",
    };
    for (const QByteArray& data : cases) {
        write_settings(data);
        EXPECT_EQ(config::load_settings(), config::DEFAULTS()) << data.constData();
        EXPECT_EQ(settings_file(), data);  // loading never writes settings.json
        EXPECT_EQ(dir_.read(QStringLiteral("settings.json.unreadable")), data);
    }
    // An empty file holds nothing worth keeping: an older copy is not replaced by it.
    write_settings("");
    EXPECT_EQ(config::load_settings(), config::DEFAULTS());
    EXPECT_EQ(dir_.read(QStringLiteral("settings.json.unreadable")), cases[4]);
    EXPECT_EQ(files(), QStringList({q("settings.json"), q("settings.json.unreadable")}));
}

TEST_F(Settings, AFileBeyondTheLimitsIsUnreadableAndKeptAside) {
    const auto nested = [](int depth) {
        return "{\"theme\": " + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    };
    // Within the limits: read as usual.
    write_settings(nested(60));
    EXPECT_EQ(config::load_settings()["theme"].size(), 1u);
    EXPECT_FALSE(dir_.exists(QStringLiteral("settings.json.unreadable")));

    const QByteArray cases[] = {
        // Nested too deeply, then too large.
        nested(100000),
        "{\"theme\": \"" + QByteArray(config::kMaxSettingsBytes, 'x') + "\"}",
    };
    for (const QByteArray& data : cases) {
        write_settings(data);
        EXPECT_EQ(config::load_settings(), config::DEFAULTS());
        EXPECT_EQ(settings_file(), data);
        EXPECT_EQ(dir_.read(QStringLiteral("settings.json.unreadable")), data);
    }
    EXPECT_EQ(config::parse_settings(nested(65)), std::nullopt);
    EXPECT_NE(config::parse_settings(nested(63)), std::nullopt);
}

// The depth limit costs one pass: a long list of objects (a saved tag list, a backup's
// manifest) reads in time proportional to its length, and brackets inside texts don't count.
TEST(ParseJson, LongListsOfObjectsAndBracketsInTexts) {
    std::string text = "[";
    for (int i = 0; i < 200000; ++i) {
        if (i != 0) text += ", ";
        text += R"({"path": "[[{\"x\\", "n": )" + std::to_string(i) + "}";
    }
    text += "]";
    const config::Json j = config::parse_json(text);
    ASSERT_EQ(j.size(), 200000u);
    EXPECT_EQ(j[199999]["n"], 199999);
    EXPECT_EQ(j[0]["path"], "[[{\"x\\");
    const std::string deep = std::string(65, '[') + "1" + std::string(65, ']');
    EXPECT_THROW(config::parse_json(deep), config::JsonTooDeep);
    EXPECT_EQ(config::parse_json(deep.substr(1, deep.size() - 2)).size(), 1u);
    EXPECT_THROW(config::parse_json(std::string_view("[1, 2")), config::Json::exception);
}

TEST_F(Settings, SaveWritesTheExactFormat) {
    config::save_settings(config::DEFAULTS());
    EXPECT_EQ(settings_file(), QByteArray(kDefaultsText));

    Json s = Json::object();
    s["name"] = "Beyoncé – Déjà Vu 😀";
    s["empty_list"] = Json::array();
    s["empty_map"] = Json::object();
    s["nested"] = {{"n", 3}, {"x", 2.5}, {"ok", true}, {"none", nullptr}};
    s["quote"] = "a\"b\\c\nd\x7f";
    config::save_settings(s);
    EXPECT_EQ(settings_file(), QByteArray(R"({
  "name": "Beyonc\u00e9 \u2013 D\u00e9j\u00e0 Vu \ud83d\ude00",
  "empty_list": [],
  "empty_map": {},
  "nested": {
    "n": 3,
    "x": 2.5,
    "ok": true,
    "none": null
  },
  "quote": "a\"b\\c\nd\u007f"
})"));
    EXPECT_EQ(files(), QStringList({q("settings.json")}));  // no temporary left behind
}

TEST_F(Settings, SaveThenLoadGivesTheSameMap) {
    Json s = config::load_settings();
    s["library_folders"] = {"/Música/Ünïcode", "/songs"};
    s["filing"]["case"] = "title";
    s["theme"] = "Blåbær";
    s["player"] = {{"visual", "bars"}, {"volume", 0.75}};
    config::save_settings(s);
    const QByteArray text = settings_file();
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }));
    EXPECT_EQ(config::load_settings(), s);
}

TEST_F(Settings, FailedSaveLeavesTheOldFileWhole) {
    write_settings("{\"theme\": \"Old\"}");
    const struct {
        fsops::Op op;
        int code;
    } faults[] = {{fsops::Op::Write, ENOSPC}, {fsops::Op::Rename, EACCES}};
    for (const auto& f : faults) {
        fsops::inject(f.op, QStringLiteral("settings.json"), f.code);
        try {
            config::save_settings(config::DEFAULTS());
            ADD_FAILURE() << "the save did not fail";
        } catch (const fsops::Error& e) {
            EXPECT_EQ(e.code(), f.code);
        }
        fsops::clear_faults();
        EXPECT_EQ(settings_file(), QByteArray("{\"theme\": \"Old\"}"));
        EXPECT_EQ(files(), QStringList({q("settings.json")}));  // no temporary left behind
    }
    EXPECT_EQ(config::get_text(config::load_settings(), "theme"), q("Old"));
}

TEST_F(Settings, FileThatCannotBeReadGivesDefaultsWithoutCopy) {
    write_settings("{\"theme\": \"Old\"}");
    fsops::inject(fsops::Op::Open, QStringLiteral("settings.json"), EACCES);
    EXPECT_EQ(config::load_settings(), config::DEFAULTS());
    fsops::clear_faults();
    EXPECT_EQ(files(), QStringList({q("settings.json")}));
}

TEST(TypedReads, WrongTypesFallBack) {
    const Json s = Json::parse(R"({
        "filing": {"case": 5, "the_suffix": "yes", "pattern": "{title}"},
        "dupes": [1, 2],
        "theme": null,
        "count": 3, "ratio": 2.5, "flag": true,
        "list": ["a", 1, "b", null, {"c": 1}],
        "player": {"visual": {"on": true}}
    })");
    EXPECT_EQ(config::get_text(s, "filing.pattern"), q("{title}"));
    EXPECT_EQ(config::get_text(s, "filing.case", q("keep")), q("keep"));
    EXPECT_EQ(config::get_text(s, "theme", q("Dark")), q("Dark"));
    EXPECT_EQ(config::get_text(s, "dupes.prefer", q("best")), q("best"));  // dupes is no map
    EXPECT_EQ(config::get_text(s, "missing.deeper.still", q("x")), q("x"));
    EXPECT_EQ(config::get_text(s, "", q("x")), q("x"));
    EXPECT_EQ(config::get_text(s, "filing..case", q("x")), q("x"));
    EXPECT_TRUE(config::get_bool(s, "filing.the_suffix", true));
    EXPECT_FALSE(config::get_bool(s, "filing.the_suffix", false));
    EXPECT_TRUE(config::get_bool(s, "player.visual.on", false));
    EXPECT_TRUE(config::get_bool(s, "flag", false));
    EXPECT_EQ(config::get_number(s, "count", 0), 3.0);
    EXPECT_EQ(config::get_number(s, "ratio", 0), 2.5);
    EXPECT_EQ(config::get_number(s, "flag", -1), -1.0);  // true is not a number
    EXPECT_EQ(config::get_number(s, "list", -1), -1.0);
    EXPECT_EQ(config::get_text_list(s, "list"), QStringList({q("a"), q("b")}));
    EXPECT_TRUE(config::get_text_list(s, "filing").isEmpty());
    EXPECT_TRUE(config::get_map(s, "dupes").is_object());
    EXPECT_TRUE(config::get_map(s, "dupes").empty());
    EXPECT_EQ(config::get_map(s, "player.visual"), Json({{"on", true}}));
    // A map that is not an object at all.
    const Json list = Json::array({1, 2});
    EXPECT_EQ(config::get_text(list, "x", q("f")), q("f"));
    EXPECT_TRUE(config::get_map(list, "x").empty());
}

}  // namespace
