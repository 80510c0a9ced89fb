#pragma once

#include <QListWidget>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/base/progress.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace player_link {
class Player;
}

// The Convert media tool: a list of files waiting to become MP4, MP3 or FLAC, kept in
// "convert_session.json" so it survives a restart, converted one by one in a job. Each new file
// is written beside its source and indexed when the source lies in a library folder; the source
// then goes to Quarantine through the journal (one batch per run, undone from History) when the
// box says so and the new file keeps everything the old one held. UI thread only, except the
// batch's work.
namespace convert_page {

// The resumable list in the data folder.
QString SESSION();

// Endings the list takes, lower case with the dot: videos, old-format videos, sounds.
const QStringList& ACCEPTED();

// What the list file holds.
struct Session {
    QStringList files;
    std::optional<QString> fmt;
    std::optional<QString> quality;
    bool retire = true;
    std::optional<QStringList> stash;
};
// The one-line ASCII form of the list file.
QByteArray session_text(const Session& s);
// Reads the list file's text; none when it is not JSON or not an object. Members of the wrong
// type read as missing; entries of `files` and `stash` that are not text are skipped.
std::optional<Session> parse_session(const QByteArray& bytes);

// The first of `folders`, in order, that holds `p` (letter case and separators aside in the
// Windows style); a whole drive holds nothing. Exactly as the settings spell it, or none.
std::optional<QString> root_of(const QString& p, const QStringList& folders,
                               paths::Style style = paths::host_style());

// The bar's text at step `n` of `t` (1000 steps a file): "File 3 of 4   ·   62% overall".
QString bar_label(qint64 n, qint64 t);

// One source that converted but stays where it is, and why.
struct Kept {
    QString name;
    QString why;
};

// What a batch did.
struct Result {
    int done = 0;
    int total = 0;
    std::vector<std::pair<QString, QString>> failed;  // file name, reason
    QStringList made;                                 // the new files
    QStringList converted;                            // their sources, as listed
    std::vector<Kept> kept;  // sources not retired although the box said so
    int moved = 0;           // sources moved to Quarantine
    QString batch;           // the journal batch, "" when the box was clear
    bool stopped = false;
};

// The result's heading, detail and whether it went well.
struct Told {
    QString head;
    QString detail;
    bool ok = true;
};
Told told(const Result& r);

// What a batch works on: taken whole on the UI thread when it starts and never changed after.
struct Snapshot {
    QStringList jobs;
    QString fmt;
    QString quality;
    bool retire = true;
    config::Json settings;
    std::vector<std::optional<QString>> roots;  // per job
    QString db_path;
};
// Converts the snapshot's files one by one (convert::convert, retiring each source in the
// snapshot's batch when the box was ticked and it lies in a library folder); runs on a job's
// thread.
Result work(const Snapshot& s, const std::function<void(int n, int total, const QString&)>& tick,
            const core::ShouldStop& should_stop);

class ConvertPage;

// The page's list: takes drops of local files and shows a hint while empty.
class DropFiles : public QListWidget {
    Q_OBJECT
public:
    explicit DropFiles(ConvertPage* page);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ConvertPage* page_;
};

class ConvertPage : public QWidget, public app::FileConvert, public app::VideoConvert {
    Q_OBJECT
public:
    explicit ConvertPage(services::Services& services, app::Shell& shell,
                         QWidget* parent = nullptr);
    ~ConvertPage() override;

    // Appends the files it takes (existing files with a known ending, not listed yet), each in
    // its tidy native spelling, then recounts and saves. Returns how many it added.
    int add_paths(const QStringList& paths) override;
    QComboBox* format_box() override { return fmt_; }
    // Empties the list, then lists the videos it takes.
    void list_videos(const QStringList& videos) override;
    // Converts `path` to MP4 at once; whatever waited is set aside and comes back afterwards.
    // During a batch the file is added to the list instead.
    void convert_now(const QString& path) override;

    // Converts the whole list in a job; nothing while the list is empty or a batch runs.
    void start();
    // Adds every old-format video of the library (looked up in a job; while one look runs, one
    // more waits).
    void find_old();
    void pick();

    QStringList listed() const;

    // Test seam: a stand-in for the Player page (null: the main window's own).
    void set_player_for_tests(player_link::Player* player) { player_ = player; }

    DropFiles* files() const { return files_; }
    QLabel* count_label() const { return count_; }
    QComboBox* fmt() const { return fmt_; }
    QComboBox* quality() const { return quality_; }
    QCheckBox* retire() const { return retire_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* go() const { return go_; }
    const std::optional<QStringList>& stash() const { return stash_; }
    bool running() const { return job_ != nullptr; }
    bool finding() const { return find_job_ != nullptr; }

private:
    void count();
    void save();
    void restore();
    void remove_selected();
    void clear_list();
    void done(const Result& r);
    void failed(const QString& message);
    void put_back_stash();
    void show_tool();
    void found(const QStringList& found);
    std::optional<QString> root(const QString& p) const;

    services::Services& services_;
    app::Shell& shell_;
    DropFiles* files_;
    QLabel* count_;
    QComboBox* fmt_;
    QComboBox* quality_;
    QCheckBox* retire_;
    activity::Activity* activity_;
    QPushButton* go_;
    std::optional<QStringList> stash_;
    bool restoring_ = false;

    QPointer<worker::Job> job_;       // the batch under way
    QPointer<worker::Job> find_job_;  // the look for old-format videos
    bool find_again_ = false;
    QPointer<worker::Job> undo_job_;
    player_link::Player* player_ = nullptr;
};

}  // namespace convert_page

Q_DECLARE_METATYPE(convert_page::Result)
