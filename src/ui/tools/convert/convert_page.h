#pragma once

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
#include "ui/tools/convert/batch.h"
#include "ui/tools/convert/drop_files.h"
#include "ui/tools/convert/session.h"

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
