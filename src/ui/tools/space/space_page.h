#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/moves/trim.h"
#include "ui/shell/shell.h"
#include "ui/tools/space/file_table.h"
#include "ui/tools/space/records.h"
#include "ui/tools/space/review_dialog.h"

class QLabel;
class QTimer;
class QPushButton;
class QVBoxLayout;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace bars {
struct Row;
}
namespace worker {
class Job;
}

// The Disk space tool: where the room on the library's drives goes (four bar charts), the
// "Trim the fat" cards with their finders, a folder drill-down with the biggest files, a review
// dialog, and moves to Quarantine or an archive folder through the undo journal. Every look at
// the index or the disk runs in a job; the page only draws what the jobs hand back. Nothing here
// deletes a file. UI thread only.
namespace space_page {

// What a player tells about the file it holds, so a move can stop it first. The Player page does
// not offer this, so only a double set with `set_player_for_tests` is asked.
class PlayerFiles {
public:
    virtual ~PlayerFiles() = default;
    virtual QString open_path() const = 0;     // the file open in its media player, "" for none
    virtual QString loading_path() const = 0;  // the file being decoded, "" for none
    virtual void stop() = 0;
};

// What the Convert tool offers the trim cards, through the shell: its format box and a way to
// add files to its list. A Convert page that offers this is filled; else nothing.
using ConvertTarget = app::FileConvert;

// What the panel shows when a move lands: title, detail, whether it went well, and whether
// there is anything to undo.
struct MoveText {
    QString head;
    QString detail;
    bool ok = true;
    bool undo = false;
};
MoveText move_text(const trim::MoveResult& res, const QString& dest);

// The Disk space page.
class SpacePage : public QWidget {
    Q_OBJECT
public:
    explicit SpacePage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~SpacePage() override;

    services::Services& services() { return services_; }

    // Adds the library up again in a job; the newest adding-up alone is drawn.
    void load();
    // Opens `folder` inside the page; `push` records the current place for Back.
    void open_folder(const QString& folder, bool push = true);
    void go_back();
    void crumb(const QString& key);
    // Moves `items` to Quarantine (`dest` empty) or into the archive folder `dest`, through the
    // journal in a job. Returns "" when the move started, else the sentence why it did not (one
    // move at a time).
    QString run_move(const Records& items, const QString& dest, const QString& label);
    // The sentence why a move cannot start now, "" when it can.
    QString move_refusal() const;
    void set_years(int years);

    // The finders and hand-offs of the trim cards.
    void find_junk();
    void find_zips();
    void review_stale();
    void convert(const QStringList& paths, const QString& fmt);
    void open_fix(int kind);
    void empty_quarantine();

    // Test seams: `hook` runs on the adding-up's thread before its work, with the years it
    // works for; `player` stands in for the Player page.
    void set_load_hook_for_tests(std::function<void(double years)> hook) {
        load_hook_ = std::move(hook);
    }
    void set_player_for_tests(PlayerFiles* player) { player_ = player; }

    // State tests look at.
    const QString& folder() const { return folder_; }
    const std::vector<QString>& trail() const { return trail_; }
    const std::map<QString, QString>& links() const { return links_; }
    const std::shared_ptr<const Loaded>& report() const { return r_; }
    int years() const { return years_; }
    bool load_pending() const { return pending_gen_ != shown_gen_; }
    QLabel* head() const { return head_; }
    QLabel* where() const { return where_; }
    QPushButton* back_button() const { return back_; }
    QPushButton* explore_button() const { return explore_; }
    activity::Activity* activity_panel() const { return activity_; }
    QVBoxLayout* body() const { return body_; }
    Card* junk_card() const { return junk_card_; }
    Card* zip_card() const { return zip_card_; }
    FileTable* folder_table() const { return folder_table_; }
    const QList<QPointer<worker::Job>>& jobs() const { return jobs_; }

private:
    // Starts `job`, whose result its own `on_done` receiver takes; a failure shows in the head
    // line, then goes to `failed` when given.
    void run(worker::Job* job, std::function<void()> failed = {});
    void loaded(std::uint64_t gen, const std::shared_ptr<const Loaded>& r);
    void clear();
    // Deletes a folder's table that has left the page, over a few turns.
    void let_go_of(const QPointer<FileTable>& table);
    void title(const QString& text);
    void section(const QString& title, std::vector<bars::Row> rows,
                 const QString& colour = QStringLiteral("#f2a33a"),
                 std::optional<double> top = std::nullopt, std::function<void(int)> on_click = {});
    QPushButton* btn(const QString& text, std::function<void()> fn);
    void overview();
    void trim_cards(const Loaded& r);
    // The parts of the trim cards, in the order they show.
    void fix_cards(const space::Report& rep);
    void stale_card(const Loaded& r);
    void finder_cards();
    void shrink_cards(const trim::Shrinkable& shrink);
    void crumbs();
    // Shows a folder's view, with `table` (made for `files`, none when there are none) under it.
    void show_folder(const trim::FolderView& v, const Records& files, FileTable* table);
    // Builds the table of `files`, the biggest files of `folder`, a slice of the event loop's
    // time at a time, then hands it to `then`; dropped when the page has left the folder by then,
    // or a newer table is started.
    void build_table(const Records& files, const QString& folder,
                     std::function<void(FileTable*)> then);
    void build_step();
    void swap_btns(Card* card, const QList<QWidget*>& btns);
    void found(bool junk, const trim::List& list, const Records& records);
    void open_review(const QString& title, const QString& intro, const Records& items, bool checked,
                     const QString& extra, const QString& label);
    void moved(const trim::MoveResult& res, const QString& dest);
    void undo(const QString& batch);
    // Indexes again the files an undone batch put back, then adds everything up again.
    void reindex(const QString& batch);
    QStringList library_folders() const;

    services::Services& services_;
    app::Shell& shell_;
    QPushButton* back_;
    QLabel* where_;
    QPushButton* explore_;
    QLabel* head_;
    activity::Activity* activity_;
    QVBoxLayout* body_;

    QString folder_;              // "" while the overview is on show
    std::vector<QString> trail_;  // places left, oldest first; "" for the overview
    std::map<QString, QString> links_;
    std::shared_ptr<const Loaded> r_;
    int years_ = 2;
    std::uint64_t pending_gen_ = 0;  // the newest adding-up started
    std::uint64_t shown_gen_ = 0;    // the adding-up on show
    QList<QPointer<worker::Job>> jobs_;
    QPointer<Card> junk_card_;
    QPointer<Card> zip_card_;
    QPointer<QPushButton> stale_btn_;
    QPointer<FileTable> folder_table_;
    std::unique_ptr<FileTable> staged_;  // a folder's table being built, not yet on show
    Records staged_files_;               // its files, until the table is made
    QString staged_folder_;
    std::function<void(FileTable*)> staged_then_;
    QTimer* building_ = nullptr;
    QPointer<worker::Job> move_job_;
    QPointer<worker::Job> undo_job_;
    std::function<void(double years)> load_hook_;
    PlayerFiles* player_ = nullptr;
};

}  // namespace space_page
