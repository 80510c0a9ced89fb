#include "ui/tools/tag/tag_page.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/search.h"
#include "core/songs/tags.h"
#include "support/contrast.h"
#include "support/fake_shell.h"
#include "support/fit_faults.h"
#include "support/layout_faults.h"
#include "support/look_groups.h"
#include "support/tempdir.h"
#include "support/test_library.h"
#include "ui/look/style.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/tag/tag_table.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/preview.h"

namespace {

using tag_page::Session;
using tag_page::TagPage;
using testsupport::TempDir;

// Runs a program to its end with `input` on its standard input; its standard output.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

tags::Row row(const QString& path, const QString& ta = {}, const QString& tt = {},
              const QString& na = {}, const QString& nt = {}) {
    return {path, ta, tt, na, nt};
}

// A short MP3 tagged "Old Artist" / "Old Title", made once for the whole run.
const QString& master_mp3() {
    static TempDir dir;
    static const QString path = [] {
        const QString out = dir.file(QStringLiteral("master.mp3"));
        run(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3",
             "-id3v2_version", "3", "-metadata", "artist=Old Artist", "-metadata",
             "title=Old Title", out});
        return out;
    }();
    return path;
}

QByteArray audio_md5(const QString& file) {
    return run(QStringLiteral("ffmpeg"),
               {"-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"});
}

const tags::Pair kOld{QStringLiteral("Old Artist"), QStringLiteral("Old Title")};

// ---- The state file ----------------------------------------------------------------------------

Session odd_session() {
    Session s;
    s.rows = {row(QStringLiteral("/m/Beyonc\u00e9 - Halo.mp3"), QStringLiteral("Beyonc\u00e9"),
                  QStringLiteral("say \"hi\"\\ \t\n\x01\x7f"), QStringLiteral("Beyonc\u00e9"),
                  QStringLiteral("Halo")),
              row(QStringLiteral("/m/\U0001F3A4 mic.mp3"))};
    s.edits.set(QStringLiteral("/m/z.mp3"), {QStringLiteral("Z"), QString()});
    s.edits.set(QStringLiteral("/m/a.mp3"), {QStringLiteral("A \u00e9"), QStringLiteral("T")});
    s.pending = tag_page::Pending{{{QStringLiteral("/m/z.mp3"), QStringLiteral("Z"), QString()}},
                                  QStringLiteral("Tags typed by hand"),
                                  QStringLiteral("tags-1734512345.125")};
    s.checked_at = 1734512345.125;
    s.partial = true;
    s.at = QStringLiteral("/m/\U0001F3A4 mic.mp3");
    return s;
}

// The file is one ASCII line that Python writes back byte for byte and jq reads with the typed
// paths in their order; it reads back as it was.
TEST(TagSession, OneAsciiLineThatPythonAndJqReadAsWritten) {
    const QByteArray text = tag_page::session_text(odd_session());
    for (const char c : text) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
    EXPECT_TRUE(text.startsWith(R"({"rows": [{"path": "/m/Beyonc\u00e9 - Halo.mp3", )"));
    EXPECT_TRUE(text.contains(R"(\ud83c\udfa4 mic)"));
    EXPECT_TRUE(text.endsWith(
        R"("checked_at": 1734512345.125, "partial": true, "at": "/m/\ud83c\udfa4 mic.mp3"})"));
    TempDir dir;
    const QString file = dir.write(QStringLiteral("s.json"), text);
    EXPECT_EQ(
        run(QStringLiteral("python3"),
            {"-c", "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1]))))",
             file}),
        text);
    EXPECT_EQ(run(QStringLiteral("jq"), {"-c", ".edits | keys_unsorted", file}).trimmed(),
              QByteArray(R"(["/m/z.mp3","/m/a.mp3"])"));
    EXPECT_EQ(run(QStringLiteral("jq"), {"-r", ".rows[0].tag_artist", file}).trimmed(),
              QStringLiteral("Beyonc\u00e9").toUtf8());

    const auto back = tag_page::parse_session(text);
    ASSERT_TRUE(back);
    const Session want = odd_session();
    ASSERT_EQ(back->rows.size(), 2u);
    EXPECT_EQ(back->rows[0].tag_title, want.rows[0].tag_title);
    EXPECT_EQ(back->rows[1].path, want.rows[1].path);
    ASSERT_EQ(back->edits.size(), 2);
    EXPECT_EQ(back->edits.entries()[0].first, QStringLiteral("/m/z.mp3"));
    EXPECT_EQ(back->edits.entries()[1].second.artist, QStringLiteral("A \u00e9"));
    ASSERT_TRUE(back->pending);
    EXPECT_EQ(back->pending->batch, want.pending->batch);
    EXPECT_EQ(back->pending->changes.size(), 1u);
    EXPECT_EQ(back->checked_at, want.checked_at);
    EXPECT_TRUE(back->partial);
    EXPECT_EQ(back->at, want.at);

    // An empty page: every member is there, "pending" null and "checked_at" 0.
    EXPECT_EQ(tag_page::session_text(Session{}),
              QByteArray(R"({"rows": [], "edits": {}, "pending": null, "checked_at": 0, )"
                         R"("partial": false, "at": ""})"));
}

// A damaged file gives nothing; members of the wrong shape are passed over one by one.
TEST(TagSession, DamagedFilesGiveNothingAndOddMembersArePassedOver) {
    const QByteArray whole = tag_page::session_text(odd_session());
    for (const QByteArray& bad :
         {whole.left(whole.size() / 2), QByteArray("\xff\xfe{}"), QByteArray("[1, 2]"),
          QByteArray(), QByteArray("null"), QByteArray(2000, '[')}) {
        EXPECT_FALSE(tag_page::parse_session(bad)) << bad.left(40).toStdString();
    }
    const auto s = tag_page::parse_session(
        R"({"rows": [1, {"path": 2}, {"path": "/a", "tag_artist": 5}], )"
        R"("edits": {"/x": ["a"], "/y": ["b", "c"], "/z": "q"}, "pending": {}, )"
        R"("checked_at": "soon", "partial": 1})");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->rows.size(), 1u);
    EXPECT_EQ(s->rows[0].path, QStringLiteral("/a"));
    EXPECT_EQ(s->rows[0].tag_artist, QString());
    ASSERT_EQ(s->edits.size(), 1);
    EXPECT_EQ(s->edits.entries()[0].first, QStringLiteral("/y"));
    EXPECT_FALSE(s->pending);
    EXPECT_EQ(s->checked_at, 0);
    EXPECT_FALSE(s->partial);
}

// A write the program did not see to its end: a file counts as written when the batch holds its
// old tags and the file holds the new ones. A file recorded but still holding its old tags (the
// end came between the record and the write), one not recorded, and one that cannot be read now
// are still to write; the written ones show their new tags and lose their typed values.
TEST(TagSession, AnUnfinishedWriteKeepsOnlyWhatItDidNotWrite) {
    const QString a = QStringLiteral("/m/a.mp3");
    const QString b = QStringLiteral("/m/b.mp3");
    const QString c = QStringLiteral("/m/c.mp3");
    const QString d = QStringLiteral("/m/d.mp3");
    Session s;
    for (const QString& p : {a, b, c, d}) s.rows.push_back(row(p, kOld.artist, kOld.title));
    s.edits.set(a, {QStringLiteral("A"), QStringLiteral("Song A")});
    s.edits.set(b, {QStringLiteral("B"), QStringLiteral("Song B")});
    s.pending = tag_page::Pending{{{a, QStringLiteral("A"), QStringLiteral("Song A")},
                                   {b, QStringLiteral("B"), QStringLiteral("Song B")},
                                   {c, QStringLiteral("C"), QStringLiteral("Song C")},
                                   {d, QStringLiteral("D"), QStringLiteral("Song D")}},
                                  QStringLiteral("Tags typed by hand"),
                                  QStringLiteral("tags-1")};
    const QHash<QString, tags::Pair> disk{{a, {QStringLiteral("A"), QStringLiteral("Song A")}},
                                          {b, kOld},
                                          {c, {QStringLiteral("C"), QStringLiteral("Song C")}}};
    const auto read = [&disk](const QString& p) -> std::optional<tags::Pair> {
        if (const auto it = disk.constFind(p); it != disk.constEnd()) return *it;
        return std::nullopt;
    };
    tag_page::settle_pending(s, {a, b, d}, read);
    ASSERT_TRUE(s.pending);
    std::vector<QString> left;
    for (const tags::Change& ch : s.pending->changes) left.push_back(ch.path);
    EXPECT_EQ(left, (std::vector<QString>{b, c, d}));
    EXPECT_EQ(s.pending->batch, QStringLiteral("tags-1"));
    EXPECT_EQ(s.rows[0].tag_artist, QStringLiteral("A"));
    EXPECT_EQ(s.rows[0].tag_title, QStringLiteral("Song A"));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(s.rows[i].tag_artist, kOld.artist) << i;
    EXPECT_FALSE(s.edits.contains(a));
    EXPECT_TRUE(s.edits.contains(b));

    // Every file written: nothing is left to offer.
    Session all;
    all.pending = tag_page::Pending{{{a, QStringLiteral("A"), QStringLiteral("Song A")}},
                                    QStringLiteral("Tags"),
                                    QStringLiteral("tags-2")};
    tag_page::settle_pending(all, {a}, read);
    EXPECT_FALSE(all.pending);
}

// State file writes land in the order they were asked for: one asked for earlier that comes
// late (a job's) leaves the newer file in place, and a later one still replaces it.
TEST(TagSession, AnOlderWriteNeverLandsOverANewerOne) {
    testsupport::TempDir dir;
    const QString file = dir.path() + QStringLiteral("/state.json");
    const auto with = [](const QString& title) {
        Session s;
        s.rows = {row(QStringLiteral("/m/a.mp3"), {}, title)};
        return s;
    };
    const auto title = [&] {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        const auto s = tag_page::parse_session(f.readAll());
        return s && !s->rows.empty() ? s->rows[0].tag_title : QString();
    };
    tag_page::StateWrites writes;
    tag_page::put_state(writes, 2, file, with(QStringLiteral("second")));
    tag_page::put_state(writes, 1, file, with(QStringLiteral("first")));
    EXPECT_EQ(title(), QStringLiteral("second"));
    tag_page::put_state(writes, 3, file, with(QStringLiteral("third")));
    EXPECT_EQ(title(), QStringLiteral("third"));
}

// Names and tags from outside are shown as written, also where Qt would render markup.
TEST(TagModel, OutsideTextIsShownAsWritten) {
    tag_table::TagModel m;
    m.fill({row(QStringLiteral("/m/<b>Bold.mp3"), QStringLiteral("<i>A</i>"), {},
                QStringLiteral("<u>N</u>"), QStringLiteral("T"))});
    EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("<b>Bold.mp3"));
    for (int column : {0, 1, 3}) {
        const QString tip = m.data(m.index(0, column), Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.startsWith(QStringLiteral("<p style='white-space:pre'>"))) << column;
        EXPECT_TRUE(tip.contains(QStringLiteral("&lt;"))) << column;
    }
    EXPECT_EQ(m.data(m.index(0, 2), Qt::ToolTipRole).toString(),
              QStringLiteral("(empty)\n\nDouble-click to type a new one"));
}

// A replaced list is let go of over later turns, not in the turn the new one lands in; lists
// replaced one after another all go, and the list on show is the newest throughout. A list put
// back from its own rows (as the end of a write does) is not let go of.
TEST(TagModel, ReplacedListsGoOverLaterTurns) {
    const auto list = [](int n, const QString& title) {
        std::vector<tags::Row> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(row(QStringLiteral("/m/%1.mp3").arg(i), {}, title, {}, title));
        return rows;
    };
    tag_table::TagModel m;
    m.fill(list(4500, QStringLiteral("first")));
    m.fill(list(2500, QStringLiteral("second")));
    m.fill(list(3, QStringLiteral("third")));
    EXPECT_EQ(m.dropping(), 7000u);
    const auto shows_third = [&] {
        return m.rowCount() == 3 &&
               m.data(m.index(2, 2), Qt::DisplayRole).toString() == QStringLiteral("third");
    };
    EXPECT_TRUE(shows_third());
    QApplication::processEvents();
    EXPECT_TRUE(shows_third());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.dropping() == 0; }, 5000)) << m.dropping();
    EXPECT_TRUE(shows_third());
    std::vector<tags::Row> own = std::move(m.rows());
    m.fill(std::move(own));
    EXPECT_EQ(m.dropping(), 0u);
    EXPECT_TRUE(shows_third());
}

TEST(TagTexts, ButtonsAndTheRestoredLine) {
    EXPECT_EQ(tag_page::go_text(0), QStringLiteral("Use the file names"));
    EXPECT_EQ(tag_page::go_text(1), QStringLiteral("Use the file names for 1 file"));
    EXPECT_EQ(tag_page::go_text(1500), QStringLiteral("Use the file names for 1,500 files"));
    EXPECT_EQ(tag_page::save_text(0), QStringLiteral("Save my edits"));
    EXPECT_EQ(tag_page::save_text(1234), QStringLiteral("Save my edits (1234)"));
    EXPECT_EQ(tag_page::check_text(true, 5), QStringLiteral("Continue checking"));
    EXPECT_EQ(tag_page::check_text(false, 5), QStringLiteral("Check again"));
    EXPECT_EQ(tag_page::check_text(false, 0), QStringLiteral("Find empty or wrong tags"));

    // 5 March, 14:17 local time.
    const double at =
        static_cast<double>(QDateTime(QDate(2026, 3, 5), QTime(14, 17)).toMSecsSinceEpoch()) /
        1000.0;
    EXPECT_EQ(tag_page::check_time(at), QStringLiteral("Mar 05, 02:17 PM"));
    EXPECT_EQ(tag_page::restored_text(1234, at, 3, true),
              QStringLiteral("Picked up where you left off: 1,234 files from the check on Mar 05, "
                             "02:17 PM, 3 unsaved edits. The check was stopped partway: "
                             "\u201cContinue checking\u201d carries on."));
    EXPECT_EQ(tag_page::restored_text(1, 0, 0, false),
              QStringLiteral("Picked up where you left off: 1 files."));
    EXPECT_EQ(tag_page::restored_text(2, 0, 1, false),
              QStringLiteral("Picked up where you left off: 2 files, 1 unsaved edit."));
}

// ---- The page ----------------------------------------------------------------------------------

// The page in a temporary data folder, with a fake shell around it and a library folder of real
// MP3s.
class TagPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::override_data_dir(dir_.path());
        lib_ = dir_.file(QStringLiteral("lib"));
        QDir().mkpath(lib_);
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
    }
    void TearDown() override {
        worker::stop_all(services_->jobs(), 20000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        page_.reset();
        shell_.reset();
        services_.reset();
    }
    // A tagged MP3 in the library folder, indexed with the artist and title its name gives.
    QString song(const QString& name, const QString& artist, const QString& title) {
        const QString path = lib_ + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(master_mp3(), path));
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        testsupport::FileRow r;
        r.path = path;
        r.artist = artist;
        r.title = title;
        r.size = QFileInfo(path).size();
        r.mtime = static_cast<double>(QFileInfo(path).lastModified().toSecsSinceEpoch());
        add_row(r);
        return path;
    }
    void add_row(const testsupport::FileRow& r) {
        db::Connection& c = db::connect(services_->db_path());
        c.prepare(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, "
                                 "artist, title) VALUES (?,?,?,?,?,?,?,?,?)"))
            .bind(1, r.path)
            .bind(2, lib_)
            .bind(3, QFileInfo(r.path).path())
            .bind(4, QFileInfo(r.path).fileName())
            .bind(5, QLatin1Char('.') + QFileInfo(r.path).suffix().toLower())
            .bind(6, r.size)
            .bind(7, r.mtime)
            .bind(8, r.artist)
            .bind(9, r.title)
            .run();
        c.commit();
    }
    TagPage& open(QSize size = QSize(1180, 760)) {
        page_ = std::make_unique<TagPage>(*services_, *shell_);
        page_->resize(size);
        page_->show();
        // A restore of a long list reads for seconds under the sanitizers, and a loaded machine
        // may give it a fraction of a core.
        EXPECT_TRUE(
            QTest::qWaitFor([this] { return page_->restored() && !page_->reading(); }, 60000));
        return *page_;
    }
    void settle_panel() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->reading(); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->saving(); }, 20000));
    }
    void write_session(const QByteArray& text) {
        QFile f(tag_page::SESSION());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    std::optional<Session> saved() const {
        QFile f(tag_page::SESSION());
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return tag_page::parse_session(f.readAll());
    }
    QString title() const { return page_->activity_panel()->title()->text(); }
    QString detail() const { return page_->activity_panel()->detail()->text(); }
    // The panel's action buttons, without its OK.
    QList<QPushButton*> actions() const {
        QList<QPushButton*> out;
        auto* lay = page_->activity_panel()->actions();
        for (int i = 0; i < lay->count(); ++i) {
            auto* b = qobject_cast<QPushButton*>(lay->itemAt(i)->widget());
            if (b != nullptr && b != page_->activity_panel()->ok_button()) out << b;
        }
        return out;
    }
    int count(const QString& sql) const {
        db::Statement st = db::connect(services_->db_path()).prepare(sql);
        return st.step() ? static_cast<int>(st.int64(0)) : -1;
    }

    TempDir dir_;
    QString lib_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    std::unique_ptr<TagPage> page_;
};

TEST_F(TagPageTest, StartsEmptyAndWritesNothingBeforeItsStateIsBack) {
    TagPage& p = open(QSize(1000, 700));  // the tool window's size
    EXPECT_EQ(p.check_button()->text(), QStringLiteral("Find empty or wrong tags"));
    EXPECT_TRUE(p.check_button()->isEnabled());
    EXPECT_EQ(p.go_button()->text(), QStringLiteral("Use the file names"));
    EXPECT_FALSE(p.go_button()->isEnabled());
    EXPECT_EQ(p.save_button()->text(), QStringLiteral("Save my edits"));
    EXPECT_FALSE(p.save_button()->isEnabled());
    EXPECT_EQ(p.go_button()->objectName(), QStringLiteral("primary"));
    EXPECT_EQ(p.info()->text(),
              QStringLiteral("Press \u201cFind empty or wrong tags\u201d, or search for songs."));
    EXPECT_EQ(p.info()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(p.activity_panel()->isVisible());
    EXPECT_EQ(p.query()->placeholderText(),
              QStringLiteral("\u2026or search for songs to edit (shorthand works)"));
    EXPECT_EQ(p.model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("From the file name"));
    // The default widths give way so the last heading can be read.
    QHeaderView* header = p.table()->horizontalHeader();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return header->sectionSize(3) >=
               header->fontMetrics().horizontalAdvance(QStringLiteral("From the file name"));
    }));
    EXPECT_LT(header->sectionSize(0), 210);
    // Hiding the window saves at once.
    EXPECT_FALSE(QFile::exists(tag_page::SESSION()));
    p.hide();
    EXPECT_TRUE(QFile::exists(tag_page::SESSION()));
}

// At the tool window's size what will be written from a file name of 60 characters shows whole,
// the file giving way with its whole name in the tooltip; a column the user drags keeps the
// width the user gave it.
TEST_F(TagPageTest, ALongFileNameGivesWayToWhatWillBeWritten) {
    const QString name = QStringLiteral("Kit Arbor - Walking Home Through the Long Night Rain.mp3");
    ASSERT_LE(name.size(), 60);
    const QString a = song(name, QStringLiteral("Kit Arbor"), QString());
    write_session(tag_page::session_text(
        Session{{row(a, QStringLiteral("Kit Arbor"), {}, QStringLiteral("Kit Arbor"),
                     QStringLiteral("Walking Home Through the Long Night Rain"))},
                {},
                {},
                0,
                false,
                {}}));
    TagPage& p = open(QSize(1000, 700));  // the tool window's size
    ASSERT_EQ(p.model()->rowCount(), 1);
    QTableView* t = p.table();
    QHeaderView* header = t->horizontalHeader();
    const int needed = t->fontMetrics().horizontalAdvance(
        QStringLiteral("Kit Arbor - Walking Home Through the Long Night Rain"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->sectionSize(3) > needed; }, 5000))
        << header->sectionSize(3) << " for " << needed;
    int total = 0;
    for (int c = 0; c < header->count(); ++c) total += header->sectionSize(c);
    EXPECT_LE(total, t->viewport()->width());  // no sideways scrolling
    EXPECT_EQ(p.model()->data(p.model()->index(0, 0), Qt::ToolTipRole).toString().contains(name),
              true);

    header->resizeSection(0, 120);  // as a drag of the edge does
    p.model()->fill(p.model()->rows());
    QTest::qWait(50);  // time for a fit put off to a later turn to have run, were one asked
    EXPECT_EQ(header->sectionSize(0), 120);
}

// The page with no style sheet, and in a dark and a light look.
class TagPageLooks : public testsupport::InLook<TagPageTest> {};

// At the tool window's size, with file names of up to 60 characters in several scripts (one of
// wide Latin letters), long present tags and more rows than fit, every column keeps its header's
// width and what will be written reads whole; the file and its present tags give way.
TEST_P(TagPageLooks, WhatWillBeWrittenReadsWholeAndNoHeaderIsCut) {
    const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("Dessa Morrow"), QStringLiteral("When The Long Road Turns To Gold Again")},
        {QStringLiteral("Вера Ланская"), QStringLiteral("Миллион огней над тихой рекой [караоке]")},
        {QStringLiteral("星野 みなと"), QStringLiteral("夜明けの海に歌う長い長い物語のうた")},
        {QStringLiteral("Δέσποινα Μόρου"), QStringLiteral("Όταν ο δρόμος γίνεται χρυσός ξανά")},
        {QStringLiteral("Oren Blake"),
         QStringLiteral("Paper Moons Over the Harbour Lights at Midnight")},
    };
    std::vector<tags::Row> rows;
    for (int copy = 0; copy < 4; ++copy) {
        for (const auto& [artist, title] : names) {
            const QString file = artist + QStringLiteral(" - ") + title + QStringLiteral(".mp3");
            ASSERT_LE(file.size() - 4, 60);
            rows.push_back(row(song(QStringLiteral("Karaoke Hits [SC] Collection 2019-2024/Disc ") +
                                        QString::number(copy + 1) + QLatin1Char('/') + file,
                                    QStringLiteral("Unknown Artist From An Old Rip"), QString()),
                               QStringLiteral("Unknown Artist From An Old Rip"),
                               QStringLiteral("Track 07 (Original Mix, Remastered)"), artist,
                               title));
        }
    }
    write_session(tag_page::session_text(Session{rows, {}, {}, 0, false, {}}));
    TagPage& p = open(QSize(1000, 700));  // the tool window's size
    ASSERT_EQ(p.model()->rowCount(), int(rows.size()));
    QTableView* t = p.table();
    QHeaderView* header = t->horizontalHeader();
    const QAbstractItemView& view = *t;
    const auto columns_width = [&] {
        int total = 0;
        for (int c = 0; c < header->count(); ++c) total += header->sectionSize(c);
        return total;
    };
    // Once fitted, after the window has been laid out and the scroll bar came (more rows than
    // fit): a new list's cells are measured over a few turns first, and until then the columns
    // keep the widths they had, also when the scroll bar narrows the table meanwhile.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return t->verticalScrollBar()->isVisible() &&
                   header->sectionSize(3) >= view.sizeHintForColumn(3) &&
                   columns_width() <= t->viewport()->width();
        },
        5000))
        << header->sectionSize(3) << " of " << view.sizeHintForColumn(3) << ", " << columns_width()
        << " px in " << t->viewport()->width() << ", scroll bar "
        << t->verticalScrollBar()->isVisible();
    QApplication::processEvents();  // the buttons' new captions are laid out
    for (int c = 0; c < header->count(); ++c)
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c))
            << p.model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
    EXPECT_LE(columns_width(), t->viewport()->width());  // no sideways scrolling
    if (qEnvironmentVariableIsSet("VELMORA_RENDER_DIR"))
        p.grab().save(qEnvironmentVariable("VELMORA_RENDER_DIR") + QStringLiteral("/tags.png"));
    const QStringList faults = testsupport::fit_faults(&p);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The sizes the columns are fitted by are remembered per cell text: after a value is typed and
// after the table's font grows, every cell still measures what Qt's own delegate says, so the
// fitted widths follow what the table shows.
TEST_F(TagPageTest, RememberedCellSizesFollowTypedValuesAndTheFont) {
    std::vector<tags::Row> rows;
    for (int i = 0; i < 3; ++i) {
        const QString file = QStringLiteral("Ana Reyes - Song Number %1.mp3").arg(i);
        rows.push_back(row(song(file, QStringLiteral("Ana Reyes"), QString()),
                           QStringLiteral("Ana Reyes"), QString(), QStringLiteral("Ana Reyes"),
                           QStringLiteral("Song Number %1").arg(i)));
    }
    write_session(tag_page::session_text(Session{rows, {}, {}, 0, false, {}}));
    TagPage& p = open(QSize(1000, 700));
    ASSERT_EQ(p.model()->rowCount(), 3);
    auto* t = static_cast<tag_table::TagView*>(p.table());
    const QAbstractItemView& view = *t;
    QHeaderView* header = t->horizontalHeader();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return header->sectionSize(3) >= view.sizeHintForColumn(3); }, 5000));
    QStyledItemDelegate plain;
    const auto mismatches = [&] {
        QStringList out;
        const QStyleOptionViewItem option = t->item_option();
        for (int r = 0; r < p.model()->rowCount(); ++r) {
            for (int c = 0; c < p.model()->columnCount(); ++c) {
                const QModelIndex index = p.model()->index(r, c);
                const QSize got = t->itemDelegate()->sizeHint(option, index);
                const QSize want = plain.sizeHint(option, index);
                if (got != want)
                    out << QStringLiteral("%1,%2: %3 not %4")
                               .arg(r)
                               .arg(c)
                               .arg(got.width())
                               .arg(want.width());
            }
        }
        return out.join(QLatin1Char('\n')).toStdString();
    };
    EXPECT_EQ(mismatches(), "");
    // A long typed title in one row: its own size, not the one its old text had.
    ASSERT_TRUE(p.model()->setData(
        p.model()->index(1, 2),
        QStringLiteral("A Much Longer Title Than Any Other In This Short List"), Qt::EditRole));
    EXPECT_EQ(mismatches(), "");
    QFont big = t->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    t->setFont(big);
    EXPECT_EQ(mismatches(), "");
}

// No sheet, the default dark look and a light one.
INSTANTIATE_TEST_SUITE_P(Looks, TagPageLooks, ::testing::Values("", "Velmora Orange", "Silver"),
                         testsupport::look_name);

// Typed values are trimmed, take both cells of the row, stay when the list changes, and come
// back into their cells; the file and file-name columns cannot be typed into.
TEST_F(TagPageTest, TypedValuesOutliveTheListTheyWereTypedIn) {
    const QString a = song(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("Song A"));
    const QString b = song(QStringLiteral("b.mp3"), QString(), QStringLiteral("Song B"));
    write_session(tag_page::session_text(
        Session{{row(a, QStringLiteral("Old Artist"), QStringLiteral("Old Title"),
                     QStringLiteral("A"), QStringLiteral("Song A")),
                 row(b, {}, {}, {}, QStringLiteral("Song B"))},
                {},
                {},
                0,
                false,
                {}}));
    TagPage& p = open();
    tag_table::TagModel* m = p.model();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->data(m->index(1, 3), Qt::DisplayRole).toString(), QStringLiteral("Song B"));
    EXPECT_EQ(m->data(m->index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("A - Song A"));
    EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m->flags(m->index(0, 3)) & Qt::ItemIsEditable);
    EXPECT_EQ(m->data(m->index(1, 1), Qt::ToolTipRole).toString(),
              QStringLiteral("(empty)\n\nDouble-click to type a new one"));

    // A double-click types into a tag cell, never into the file-name one.
    QTableView* t = p.table();
    const auto editing = [t] {
        for (QLineEdit* e : t->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return static_cast<QLineEdit*>(nullptr);
    };
    const QPoint name = t->visualRect(m->index(0, 3)).center();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, name);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, name);
    QTest::qWait(100);  // time for an editor to have opened, were one opened
    EXPECT_EQ(editing(), nullptr);
    const QPoint artist = t->visualRect(m->index(0, 1)).center();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, artist);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, artist);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editing() != nullptr; }, 2000));
    QTest::keyClick(editing(), Qt::Key_Escape);
    EXPECT_TRUE(m->edits().empty());

    EXPECT_TRUE(m->setData(m->index(0, 2), QStringLiteral("  New Title  "), Qt::EditRole));
    ASSERT_EQ(m->edits().size(), 1);
    EXPECT_EQ(*m->edits().find(a),
              (tags::Pair{QStringLiteral("Old Artist"), QStringLiteral("New Title")}));
    EXPECT_EQ(p.save_button()->text(), QStringLiteral("Save my edits (1)"));
    EXPECT_TRUE(p.save_button()->isEnabled());
    EXPECT_TRUE(p.saver()->isActive());
    // Emptying a cell is a typed value too.
    EXPECT_TRUE(m->setData(m->index(0, 1), QString(), Qt::EditRole));
    EXPECT_EQ(*m->edits().find(a), (tags::Pair{QString(), QStringLiteral("New Title")}));

    // A search that lists another file keeps the value; when the file is listed again its
    // cells show it.
    auto index = std::make_shared<search::Index>();
    index->build(std::vector<search::Row>{
        {b, QStringLiteral(".mp3"), QString(), QStringLiteral("Song B"), {}, {}},
        {a, QStringLiteral(".mp3"), QStringLiteral("A"), QStringLiteral("Song A"), {}, {}}});
    services_->set_index(index);
    p.query()->setText(QStringLiteral("song b"));
    QTest::keyClick(p.query(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.reading(); }, 20000));
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->edits().size(), 1);
    p.query()->setText(QStringLiteral("song a"));
    QTest::keyClick(p.query(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.reading() && m->path(0) == a; }, 20000));
    EXPECT_EQ(m->data(m->index(0, 1), Qt::DisplayRole).toString(), QString());
    EXPECT_EQ(m->data(m->index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("New Title"));
}

// Search rows take each file's own names from its row (versions of one song may be named
// differently), list upper-case extensions, skip zips and say so when nothing is left.
TEST_F(TagPageTest, SearchListsEachFileWithItsOwnNames) {
    const QString one = song(QStringLiteral("Queen - Bohemian Rhapsody.mp3"),
                             QStringLiteral("Queen"), QStringLiteral("Bohemian Rhapsody"));
    const QString two = song(QStringLiteral("QUEEN - BOHEMIAN RHAPSODY.MP3"),
                             QStringLiteral("QUEEN"), QStringLiteral("BOHEMIAN RHAPSODY"));
    const QString zip = dir_.write(QStringLiteral("lib/Abba - Waterloo.zip"), "zip");
    auto index = std::make_shared<search::Index>();
    index->build(std::vector<search::Row>{
        {one,
         QStringLiteral(".mp3"),
         QStringLiteral("Queen"),
         QStringLiteral("Bohemian Rhapsody"),
         {},
         {}},
        {two,
         QStringLiteral(".mp3"),
         QStringLiteral("QUEEN"),
         QStringLiteral("BOHEMIAN RHAPSODY"),
         {},
         {}},
        {zip, QStringLiteral(".zip"), QStringLiteral("Abba"), QStringLiteral("Waterloo"), {}, {}}});
    services_->set_index(index);
    TagPage& p = open();
    p.query()->setText(QStringLiteral("bohemian"));
    p.search();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.reading(); }, 20000));
    const auto& rows = p.model()->rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const tags::Row& r : rows) {
        EXPECT_EQ(r.tag_artist, kOld.artist);
        EXPECT_EQ(r.name_title, r.path == two ? QStringLiteral("BOHEMIAN RHAPSODY")
                                              : QStringLiteral("Bohemian Rhapsody"));
    }
    EXPECT_EQ(p.info()->text(), QStringLiteral("2 files."));
    p.query()->setText(QStringLiteral("waterloo"));
    p.search();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.reading(); }, 20000));
    EXPECT_EQ(p.model()->rowCount(), 0);
    EXPECT_EQ(p.info()->text(),
              QStringLiteral("No songs with editable tags found (zips and CDGs don't have tags)."));
    // Searches asked for in a burst: one reads, the newest waits, the ones between are dropped;
    // the list ends as the last one asked.
    for (const char* q : {"bohemian", "waterloo", "rhapsody"}) {
        p.query()->setText(QString::fromLatin1(q));
        p.search();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.reading(); }, 20000));
    EXPECT_EQ(p.model()->rows().size(), 2u);
    EXPECT_EQ(p.info()->text(), QStringLiteral("2 files."));
    p.query()->setText(QStringLiteral("waterloo"));
    p.search();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.reading(); }, 20000));
    // An empty query changes nothing.
    p.query()->setText(QStringLiteral("   "));
    p.search();
    EXPECT_FALSE(p.reading());
    EXPECT_EQ(p.info()->text(),
              QStringLiteral("No songs with editable tags found (zips and CDGs don't have tags)."));
}

// The saved state comes back: rows and typed values of files that are there are shown, those of
// files that are away (a drive not plugged in) are kept unshown and saved again, the row the
// user was on is current, and an unfinished write is offered.
TEST_F(TagPageTest, RestoreShowsWhatIsThereAndKeepsWhatIsAway) {
    const QString a = song(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    const QString b = song(QStringLiteral("b.mp3"), QStringLiteral("B"), QStringLiteral("Two"));
    const QString gone = lib_ + QStringLiteral("/gone.mp3");
    Session s;
    s.rows = {row(a, {}, {}, QStringLiteral("A"), QStringLiteral("One")),
              row(gone, {}, {}, QStringLiteral("G"), QStringLiteral("Gone")),
              row(b, {}, {}, QStringLiteral("B"), QStringLiteral("Two"))};
    s.edits.set(gone, {QStringLiteral("G"), QStringLiteral("Typed")});
    s.edits.set(b, {QStringLiteral("B"), QStringLiteral("Typed")});
    s.pending = tag_page::Pending{
        {{a, QStringLiteral("A"), QStringLiteral("One")}}, QStringLiteral("Tags"), {}};
    s.at = b;
    write_session(tag_page::session_text(s));
    TagPage& p = open();
    ASSERT_EQ(p.model()->rowCount(), 2);
    EXPECT_EQ(p.model()->edits().size(), 1);
    EXPECT_EQ(p.info()->text(),
              QStringLiteral("Picked up where you left off: 2 files, 1 unsaved edit."));
    EXPECT_EQ(p.table()->currentIndex().row(), 1);
    EXPECT_EQ(p.table()->currentIndex().column(), 1);
    EXPECT_EQ(p.preview_panel()->path(), b);
    EXPECT_EQ(title(), QStringLiteral("Writing tags was stopped with 1 file left"));
    EXPECT_EQ(detail(), QStringLiteral("Pick it up where it stopped, or leave it."));
    const auto buttons = actions();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Resume (1 left)"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Forget it"));
    // Nothing is cut or drawn over in the tool window's size or the smallest main window.
    for (const QSize size : {QSize(1000, 700), QSize(1180, 760)}) {
        p.resize(size);
        QApplication::processEvents();
        EXPECT_EQ(testsupport::layout_faults(&p), QStringList());
    }

    // A burst of moves in the list saves once, after the last.
    ASSERT_TRUE(QFile::remove(tag_page::SESSION()));
    for (int i = 0; i < 5; ++i) p.table()->setCurrentIndex(p.model()->index((i + 1) % 2, 1));
    EXPECT_TRUE(p.saver()->isActive());
    EXPECT_FALSE(QFile::exists(tag_page::SESSION()));
    EXPECT_TRUE(QTest::qWaitFor([] { return QFile::exists(tag_page::SESSION()); }, 3000));

    // A full disk or a locked data folder: the save is dropped and the last file stays whole.
    const QByteArray before = dir_.read(QStringLiteral("tag_editor_session.json"));
    fsops::inject(fsops::Op::Write, QStringLiteral("tag_editor_session"), ENOSPC);
    p.model()->edits().set(a, {QStringLiteral("Lost"), QString()});
    p.save_session();
    fsops::clear_faults();
    EXPECT_EQ(dir_.read(QStringLiteral("tag_editor_session.json")), before);
    EXPECT_EQ(QDir(dir_.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), dir_.path()}) == 0) {
        p.save_session();
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), dir_.path()});
        EXPECT_EQ(dir_.read(QStringLiteral("tag_editor_session.json")), before);
    }

    // Saving keeps the gone file's row and typed value.
    p.save_session();
    auto back = saved();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->rows.size(), 3u);
    EXPECT_EQ(back->rows[2].path, gone);
    EXPECT_TRUE(back->edits.find(gone));
    EXPECT_EQ(back->at, b);

    buttons[1]->click();
    EXPECT_EQ(title(), QStringLiteral("Okay, the unfinished write was dropped"));
    EXPECT_EQ(detail(), QStringLiteral("Nothing else changed."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.saving(); }, 20000));
    back = saved();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->pending);
    EXPECT_EQ(tags::read(a), kOld);  // nothing was written
}

// Typed values come back even when no saved row's file is there; a damaged file restores
// nothing; a long list comes back whole, shows 20,000 rows and counts them all.
TEST_F(TagPageTest, RestoreOfEditsAloneDamageAndLongLists) {
    const QString a = song(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    Session s;
    s.rows = {row(lib_ + QStringLiteral("/gone.mp3"))};
    s.edits.set(a, {QStringLiteral("A"), QStringLiteral("Typed")});
    s.partial = true;
    s.checked_at = 1000;
    write_session(tag_page::session_text(s));
    {
        TagPage& p = open();
        EXPECT_EQ(p.model()->rowCount(), 0);
        EXPECT_EQ(p.model()->edits().size(), 1);
        EXPECT_EQ(p.save_button()->text(), QStringLiteral("Save my edits (1)"));
        EXPECT_EQ(p.check_button()->text(), QStringLiteral("Continue checking"));
        EXPECT_EQ(p.info()->text(), QStringLiteral("Press \u201cFind empty or wrong tags\u201d, or "
                                                   "search for songs."));
        page_.reset();
    }
    const QByteArray cut = tag_page::session_text(s).left(30);
    write_session(cut);
    {
        TagPage& p = open();
        EXPECT_EQ(p.model()->rowCount(), 0);
        EXPECT_EQ(p.model()->edits().size(), 0);
        EXPECT_EQ(p.check_button()->text(), QStringLiteral("Find empty or wrong tags"));
        EXPECT_FALSE(p.activity_panel()->isVisible());
        page_.reset();
    }
    Session big;
    for (int i = 0; i < 25000; ++i)
        big.rows.push_back(row(a, {}, {}, QStringLiteral("A"), QStringLiteral("One")));
    // The writer keeps the 20,000 rows the table shows.
    EXPECT_EQ(tag_page::parse_session(tag_page::session_text(big))->rows.size(), 20000u);
    // An older file may hold more than that: it still reads whole.
    QByteArray one = tag_page::session_text(Session{
        {row(a, {}, {}, QStringLiteral("A"), QStringLiteral("One"))}, {}, {}, 0, false, {}});
    one = one.mid(one.indexOf('[') + 1);
    one = one.left(one.indexOf(']'));
    QByteArrayList many(25000, one);
    const QByteArray text = "{\"rows\": [" + many.join(", ") + "]}";
    write_session(text);
    TagPage& p = open();
    EXPECT_EQ(p.model()->rows().size(), 25000u);
    EXPECT_EQ(p.model()->rowCount(), 20000);
    EXPECT_EQ(p.info()->text(), QStringLiteral("Picked up where you left off: 25,000 files."));
    EXPECT_EQ(p.go_button()->text(), QStringLiteral("Use the file names for 25,000 files"));
    p.table()->selectRow(7);
    p.table()->selectionModel()->select(p.model()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(p.go_button()->text(), QStringLiteral("Use the file names for 2 files"));
    p.table()->clearSelection();
    // Every row goes into the write, also those beyond the table.
    p.fill_from_names();
    ASSERT_TRUE(p.pending());
    EXPECT_EQ(p.pending()->changes.size(), 25000u);
    EXPECT_EQ(p.pending()->label, QStringLiteral("Tags filled from file names"));
    EXPECT_FALSE(p.go_button()->isEnabled());
    p.activity_panel()->stop_button()->click();
    settle_panel();
    EXPECT_TRUE(title().startsWith(QStringLiteral("Stopped: tags updated in ")));
}

// The check lists the files whose tags differ from their names; "Use the file names" writes
// them as one batch; Undo from the result puts every old tag back, sound untouched.
TEST_F(TagPageTest, CheckFillFromNamesAndUndo) {
    song(QStringLiteral("Old Artist - Old Title.mp3"), kOld.artist, kOld.title);
    const QString b = song(QStringLiteral("Abba - Waterloo.mp3"), QStringLiteral("Abba"),
                           QStringLiteral("Waterloo"));
    const QString c = song(QStringLiteral("Waterloo.mp3"), QString(), QStringLiteral("Waterloo"));
    const QByteArray sound = audio_md5(b);
    TagPage& p = open();
    p.check_button()->click();
    EXPECT_FALSE(p.check_button()->isEnabled());
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Found 2 files with empty or different tags"));
    EXPECT_EQ(p.check_button()->text(), QStringLiteral("Check again"));
    EXPECT_FALSE(p.partial());
    EXPECT_NE(p.checked_at(), 0);
    ASSERT_EQ(p.model()->rowCount(), 2);
    auto back = saved();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rows.size(), 2u);

    // A typed value for a file outside the write stays.
    p.model()->edits().set(lib_ + QStringLiteral("/elsewhere.mp3"), {});
    p.go_button()->click();
    ASSERT_TRUE(p.pending());
    const QString batch = p.pending()->batch;
    EXPECT_TRUE(batch.startsWith(QStringLiteral("tags-")));
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Done: tags updated in 2 files"));
    EXPECT_EQ(detail(), QStringLiteral("You can undo this."));
    EXPECT_FALSE(p.pending());
    EXPECT_EQ(tags::read(b), (tags::Pair{QStringLiteral("Abba"), QStringLiteral("Waterloo")}));
    // A name of a title alone leaves the artist as tagged.
    EXPECT_EQ(tags::read(c), (tags::Pair{kOld.artist, QStringLiteral("Waterloo")}));
    EXPECT_EQ(p.model()->rows()[0].tag_title, QStringLiteral("Waterloo"));
    EXPECT_EQ(p.model()->edits().size(), 1);
    // The write is listed among the earlier ones.
    ASSERT_EQ(p.earlier_menu()->actions().size(), 1);
    EXPECT_EQ(p.earlier_menu()->actions()[0]->data().toString(), batch);
    EXPECT_TRUE(p.earlier_button()->isEnabled());

    const auto buttons = actions();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Undo"));
    buttons[0]->click();
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Put back the old tags in 2 files"));
    EXPECT_EQ(tags::read(b), kOld);
    EXPECT_EQ(tags::read(c), kOld);
    EXPECT_EQ(audio_md5(b), sound);
    EXPECT_EQ(p.model()->rows()[0].tag_artist, kOld.artist);
    EXPECT_EQ(p.model()->edits().size(), 1);
    EXPECT_TRUE(p.earlier_menu()->actions().isEmpty());
    EXPECT_FALSE(p.earlier_button()->isEnabled());
}

// An unfinished write saved without its batch or label is resumed under a new batch, as "Tags".
TEST_F(TagPageTest, AResumeWithoutBatchOrLabel) {
    const QString a = song(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    Session s;
    s.pending = tag_page::Pending{{{a, QStringLiteral("A"), QStringLiteral("One")}}, {}, {}};
    write_session(tag_page::session_text(s));
    TagPage& p = open();
    ASSERT_EQ(actions().size(), 2);
    actions()[0]->click();
    ASSERT_TRUE(p.pending());
    EXPECT_EQ(p.pending()->label, QStringLiteral("Tags"));
    const QString batch = p.pending()->batch;
    EXPECT_TRUE(batch.startsWith(QStringLiteral("tags-")));
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Done: tags updated in 1 file"));
    EXPECT_EQ(tags::read(a), (tags::Pair{QStringLiteral("A"), QStringLiteral("One")}));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM tag_undo WHERE batch='") + batch +
                    QLatin1Char('\'')),
              1);
}

// A stopped check says so and offers to carry on; carrying on finds every mismatch, also those
// read before the stop.
TEST_F(TagPageTest, AStoppedCheckCarriesOn) {
    for (int i = 0; i < 200; ++i)
        song(QStringLiteral("s%1.mp3").arg(i), QStringLiteral("A"), QStringLiteral("T%1").arg(i));
    TagPage& p = open();
    p.check_button()->click();
    p.activity_panel()->stop_button()->click();
    settle_panel();
    EXPECT_TRUE(title().startsWith(QStringLiteral("Stopped partway: ")));
    EXPECT_TRUE(title().endsWith(QStringLiteral(" files with empty or different tags so far")));
    EXPECT_EQ(detail(), QStringLiteral("Press \u201cContinue checking\u201d any time. Files "
                                       "already read aren't read again."));
    EXPECT_TRUE(p.partial());
    EXPECT_EQ(p.check_button()->text(), QStringLiteral("Continue checking"));
    EXPECT_TRUE(p.check_button()->isEnabled());
    auto back = saved();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->partial);
    const auto buttons = actions();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Continue checking"));
    buttons[0]->click();
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Found 200 files with empty or different tags"));
    EXPECT_FALSE(p.partial());
    EXPECT_EQ(p.check_button()->text(), QStringLiteral("Check again"));
    EXPECT_EQ(p.model()->rowCount(), 200);
}

// A stopped write keeps what is left as the pending write under its batch; Resume writes only
// that, and one Undo from the earlier writes puts back both runs.
TEST_F(TagPageTest, StopResumeAndUndoAnEarlierWrite) {
    // More songs than one write group holds: the stop is seen before a later group is written.
    constexpr int kSongs = 150;
    std::vector<tags::Row> rows;
    for (int i = 0; i < kSongs; ++i) {
        const QString name = QStringLiteral("Artist %1 - Title %1.mp3").arg(i);
        const QString path =
            song(name, QStringLiteral("Artist %1").arg(i), QStringLiteral("Title %1").arg(i));
        rows.push_back(row(path, kOld.artist, kOld.title, QStringLiteral("Artist %1").arg(i),
                           QStringLiteral("Title %1").arg(i)));
    }
    write_session(tag_page::session_text(Session{rows, {}, {}, 0, false, {}}));
    TagPage& p = open();
    p.fill_from_names();
    p.activity_panel()->stop_button()->click();
    settle_panel();
    ASSERT_TRUE(p.pending());
    const QString batch = p.pending()->batch;
    const int left = static_cast<int>(p.pending()->changes.size());
    ASSERT_GT(left, 0) << "the write ended before the stop";
    EXPECT_EQ(title(), QStringLiteral("Stopped: tags updated in ") +
                           (kSongs - left == 1 ? QStringLiteral("1 file")
                                               : QStringLiteral("%1 files").arg(kSongs - left)) +
                           QStringLiteral(", %1 left").arg(left));
    EXPECT_EQ(detail(),
              QStringLiteral("Resume whenever you're ready, even after closing the app."));
    auto back = saved();
    ASSERT_TRUE(back && back->pending);
    EXPECT_EQ(static_cast<int>(back->pending->changes.size()), left);
    EXPECT_EQ(back->pending->batch, batch);
    EXPECT_EQ(back->pending->label, QStringLiteral("Tags filled from file names"));
    const auto buttons = actions();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Resume (%1 left)").arg(left));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Undo"));
    buttons[0]->click();
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Done: tags updated in %1 files").arg(left));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT path) FROM tag_undo WHERE batch='") +
                    batch + QLatin1Char('\'')),
              kSongs);
    for (const tags::Row& r : rows) EXPECT_EQ(tags::read(r.path)->title, r.name_title);

    ASSERT_EQ(p.earlier_menu()->actions().size(), 1);
    p.earlier_menu()->actions()[0]->trigger();
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Put back the old tags in %1 files").arg(kSongs));
    for (const tags::Row& r : rows) EXPECT_EQ(tags::read(r.path), kOld);
}

// A write whose run fails keeps as pending only the changes it never wrote; files it could not
// change are counted, and their typed values stay; an undo says what it could not put back.
TEST_F(TagPageTest, FailuresKeepWhatWasNotWritten) {
    const QString a = song(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    const QString b = song(QStringLiteral("boom.mp3"), QStringLiteral("B"), QStringLiteral("Two"));
    const QString c = song(QStringLiteral("c.mp3"), QStringLiteral("C"), QStringLiteral("Three"));
    TagPage& p = open();
    {
        db::Connection& con = db::connect(services_->db_path());
        con.exec(QStringLiteral(
            "CREATE TRIGGER boom BEFORE INSERT ON tag_undo WHEN NEW.path LIKE "
            "'%boom.mp3' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    for (const QString& path : {a, b, c})
        p.model()->edits().set(path, {QStringLiteral("X"), QStringLiteral("Y")});
    p.save_edits();
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Stopped because of a problem"));
    EXPECT_TRUE(detail().contains(QStringLiteral("database or disk is full")));
    ASSERT_TRUE(p.pending());
    ASSERT_EQ(p.pending()->changes.size(), 2u);
    EXPECT_EQ(p.pending()->changes[0].path, b);
    EXPECT_EQ(p.pending()->changes[1].path, c);
    auto back = saved();
    ASSERT_TRUE(back && back->pending);
    EXPECT_EQ(back->pending->changes.size(), 2u);
    EXPECT_EQ(tags::read(a), (tags::Pair{QStringLiteral("X"), QStringLiteral("Y")}));
    EXPECT_EQ(tags::read(c), kOld);

    // A file that is no music file cannot be changed: counted, its typed value kept.
    db::connect(services_->db_path()).exec(QStringLiteral("DROP TRIGGER boom"));
    // A file that is no music file, and one gone since it was listed, cannot be changed:
    // counted, their typed values kept.
    const QString junk = dir_.write(QStringLiteral("lib/junk.mp3"), "not audio");
    const QString gone = song(QStringLiteral("gone.mp3"), QStringLiteral("G"), QStringLiteral("G"));
    p.model()->edits().set(junk, {QStringLiteral("J"), QStringLiteral("K")});
    p.model()->edits().set(gone, {QStringLiteral("G"), QStringLiteral("G")});
    ASSERT_TRUE(QFile::remove(gone));
    p.save_edits();
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Done: tags updated in 3 files"));
    EXPECT_EQ(detail(), QStringLiteral("2 couldn't be changed (open in another program, or "
                                       "read-only?). You can undo this."));
    EXPECT_EQ(p.activity_panel()->property("state").toString(), QStringLiteral("bad"));
    EXPECT_EQ(p.model()->edits().size(), 2);
    EXPECT_TRUE(p.model()->edits().find(junk));

    // An old tag whose file cannot take it back is counted by the undo.
    const QString batch = tags::batches(db::connect(services_->db_path())).front().batch;
    {
        db::Connection& con = db::connect(services_->db_path());
        con.prepare(QStringLiteral("INSERT INTO tag_undo VALUES(?, ?, 'A', 'T', 1.0)"))
            .bind(1, batch)
            .bind(2, junk)
            .run();
        con.commit();
    }
    p.undo(batch);
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Put back the old tags in 3 files"));
    EXPECT_EQ(detail(), QStringLiteral("1 couldn't be put back (open in another program, or "
                                       "read-only?). Undo this write again later to try them "
                                       "once more."));
}

// A file locked against every change (even for the administrator) is counted as not changed.
TEST_F(TagPageTest, LockedFilesAreCountedNotWritten) {
    const QString a = song(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), a}) != 0)
        GTEST_SKIP() << "chattr +i needs the administrator and a file system that has it";
    struct Unlock {
        QString path;
        ~Unlock() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path}); }
    } unlock{a};
    TagPage& p = open();
    p.model()->edits().set(a, {QStringLiteral("X"), QStringLiteral("Y")});
    p.save_edits();
    settle_panel();
    EXPECT_EQ(title(), QStringLiteral("Done: tags updated in 0 files"));
    EXPECT_TRUE(detail().startsWith(QStringLiteral("1 couldn't be changed")));
    EXPECT_EQ(tags::read(a), kOld);
    EXPECT_EQ(p.model()->edits().size(), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM tag_undo")), 0);
}

// The page's own texts stand out from what they are drawn on in its tool window, in each of the
// 16 colour themes and 10 skins: its heading, introduction and a table row. (The status line is
// the introduction's kind; the buttons and the result panel are the shared kinds every look is
// checked with elsewhere.)
TEST_F(TagPageTest, ItsTextsAreReadableInEveryLook) {
    const QString a =
        song(QStringLiteral("Singer - Song.mp3"), QStringLiteral("Singer"), QStringLiteral("Song"));
    write_session(tag_page::session_text(
        Session{{row(a, kOld.artist, kOld.title, QStringLiteral("Singer"), QStringLiteral("Song"))},
                {},
                {},
                0,
                false,
                {}}));
    // The page as the program shows it: in its tool window, opened through the shell.
    shell_->tools().use_tools(tools_page::TOOLS());
    auto* page = qobject_cast<TagPage*>(shell_->open_tool(QStringLiteral("tags")));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->restored() && !page->reading(); }, 20000));
    QWidget* win = page->window();
    // A result shown under the table, as after a write.
    page->activity_panel()->finish(QStringLiteral("Done: tags updated in 1 file"),
                                   QStringLiteral("You can undo this."));
    QLabel* h1 = page->findChild<QLabel*>(QStringLiteral("h1"));
    QLabel* intro = nullptr;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("Music files carry"))) intro = l;
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(intro, nullptr);
    const auto at = [win](QWidget* w, QRect r) {
        return QRect(w->mapTo(win, r.topLeft()), r.size());
    };
    struct Sample {
        const char* what;
        QWidget* widget;
        QRect area;
    };
    QTableView* t = page->table();
    // Where each text is now (the layout settles with the first paint of a look).
    const auto samples = [&] {
        return std::vector<Sample>{
            {"heading", h1, at(h1, h1->rect())},
            {"introduction", intro, at(intro, intro->rect())},
            {"table row", t, at(t->viewport(), t->visualRect(page->model()->index(0, 0)))},
        };
    };
    const auto see_through = [&](bool on) {
        for (const Sample& s : samples()) {
            const QString rule = s.widget == t
                                     ? QStringLiteral("QTableView { color: transparent; }")
                                     : QStringLiteral("color: transparent;");
            s.widget->setStyleSheet(on ? rule : QString());
        }
        QCoreApplication::processEvents();
    };
    const QString before = style::CURRENT();
    std::vector<const style::Theme*> looks;
    for (const style::Theme& look : style::THEMES()) looks.push_back(&look);
    for (const style::Theme& look : style::SKINS()) looks.push_back(&look);
    ASSERT_EQ(looks.size(), 26u);
    for (const style::Theme* look : looks) {
        SCOPED_TRACE(look->name.toStdString());
        app::apply_saved_theme(look->name);
        see_through(false);
        win->grab();  // the look's first paint settles the layout
        const QImage with = win->grab().toImage();
        see_through(true);
        const QImage without = win->grab().toImage();
        see_through(false);
        for (const Sample& s : samples())
            EXPECT_GE(testsupport::text_contrast(with, without, s.area), 4.5) << s.what;
    }
    app::apply_saved_theme(before);
    qApp->setStyleSheet(QString());
}

// One job at a time on the panel: a check or a write asked for while another runs does nothing.
TEST_F(TagPageTest, OneJobAtATime) {
    std::vector<tags::Row> rows;
    for (int i = 0; i < 30; ++i) {
        const QString path = song(QStringLiteral("s%1.mp3").arg(i), QStringLiteral("A"),
                                  QStringLiteral("T%1").arg(i));
        rows.push_back(row(path, {}, {}, QStringLiteral("A"), QStringLiteral("T%1").arg(i)));
    }
    write_session(tag_page::session_text(Session{rows, {}, {}, 0, false, {}}));
    TagPage& p = open();
    p.fill_from_names();
    const QString batch = p.pending()->batch;
    EXPECT_FALSE(p.go_button()->isEnabled());
    p.check();
    p.model()->edits().set(rows[0].path, {});
    p.save_edits();
    p.resume();
    EXPECT_EQ(p.pending()->batch, batch);
    EXPECT_EQ(p.pending()->changes.size(), 30u);
    EXPECT_EQ(p.activity_panel()->title()->text(), QStringLiteral("Writing tags into 30 files"));
    settle_panel();
    EXPECT_EQ(p.checked_at(), 0);
    EXPECT_TRUE(p.go_button()->isEnabled());
}

}  // namespace
