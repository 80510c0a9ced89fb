#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "core/base/config.h"
#include "core/base/progress.h"
#include "core/share/songbook.h"

class QCheckBox;
class QLabel;
class QLineEdit;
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
namespace worker {
class Job;
}

// The Songbook tool: a remembered form, and one press that makes the printable PDF and the
// one-file web page of the library's songs in a job with a percentage and Stop. UI thread only;
// the job works from copies taken at the press.
namespace songbook_page {

// "Velmora Songbook" in the home folder's "Documents" when that folder exists, else in the home
// folder itself. Creates nothing.
QString default_folder();

// The file name (without extension) for a songbook title: the title made safe for a file name,
// or "Songbook" when nothing is left.
QString file_stem(const QString& title);

// What one run hands back: the songs listed, the PDF's pages (0 without a PDF), the documents
// put in place (web page first, then the PDF), and whether it was stopped (then nothing new was
// put in place).
struct Made {
    qint64 songs = 0;
    int pages = 0;
    QStringList made;
    bool stopped = false;
};

// The result line of a finished run: "12,345 songs, a 1,204-page PDF, a web page you can put on
// your site or share."
QString detail(const Made& r);

// What the job needs, taken on the UI thread at the press.
struct Order {
    config::Json st;  // the saved sub-map, an empty title given its default
    QHash<QString, QString> overrides;
    QString folder;
    QString pdf_path;
    QString web_path;
    QString db_path;
};

class SongbookPage : public QWidget {
    Q_OBJECT
public:
    explicit SongbookPage(services::Services& services, app::Shell& shell,
                          QWidget* parent = nullptr);
    ~SongbookPage() override;

    // The primary button: checks the form, saves it and starts the job.
    void start();

    QLineEdit* title() const { return title_; }
    QLineEdit* sub() const { return sub_; }
    QLineEdit* link() const { return link_; }
    QCheckBox* kar() const { return kar_; }
    QCheckBox* ba() const { return ba_; }
    QCheckBox* bt() const { return bt_; }
    QCheckBox* pdf() const { return pdf_; }
    QCheckBox* web() const { return web_; }
    QLineEdit* folder() const { return folder_; }
    QLabel* info() const { return info_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* go() const { return go_; }
    worker::Job* job() const;

private:
    void browse();
    void save();
    void done(const Made& r, const QString& folder);
    void failed(const QString& e);

    services::Services& services_;
    QLineEdit* title_;
    QLineEdit* sub_;
    QLineEdit* link_;
    QCheckBox* kar_;
    QCheckBox* ba_;
    QCheckBox* bt_;
    QCheckBox* pdf_;
    QCheckBox* web_;
    QLineEdit* folder_;
    QLabel* info_;
    activity::Activity* activity_;
    QPushButton* go_;
    QPointer<worker::Job> job_;
};

// The document writers a run uses: the library's own unless a test stands in.
struct Writers {
    std::function<songbook::Songs(const QString& db_path, const QHash<QString, QString>& overrides,
                                  bool karaoke_only)>
        collect;
    std::function<void(const QString& path, const songbook::Songs& songs, const QString& title,
                       const QString& subtitle)>
        write_html;
    std::function<int(const QString& path, const songbook::Songs& songs, const QString& title,
                      const QString& subtitle, const QString& link, bool by_artist, bool by_title,
                      const core::Progress& progress, const core::ShouldStop& should_stop)>
        write_pdf;
};
Writers real_writers();
// Installs stand-in writers for the page's runs (an empty member keeps the real one); `{}`
// puts the real ones back.
void set_writers_for_tests(const Writers& writers);

// Reports progress as (n of 100, current item).
using Tick = std::function<void(int n, int total, const QString& current)>;

// A run's work over `order`: creates the folder, gathers the songs, then writes the web page
// and the PDF. The web page is written under a temporary name and put in place only once the
// PDF is complete (at once when no PDF is asked for); a stop or failure removes it, so such a
// run leaves the earlier documents as they were. A stop during the PDF comes back as `stopped`;
// every other failure is thrown. Runs on the job's thread.
Made work(const Order& order, const Writers& writers, const Tick& tick,
          const core::ShouldStop& should_stop);

}  // namespace songbook_page
