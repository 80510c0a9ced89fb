#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "core/base/paths.h"

class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;

// Looking at a library file without leaving the page: the shared file actions every page uses
// (`play`, `reveal`, `stop_tests`), the preview side panel with its test player, and
// the cached video thumbnails. UI thread only.
namespace preview {

// ---- Shared file actions ---------------------------------------------------------------------

// Everything before the last separator, the separator kept at a root ("D:\"); empty for a bare
// name.
QString folder_part(const QString& p, paths::Style style = paths::host_style());
// Whether `play` may hand the file to the system: music, video, karaoke zips and CD+G files.
bool is_media(const QString& p);

// Plays an existing file: the player page's hook first (given the path as passed), and when it
// declines (or fails), media files go to the system's default program and anything else is
// shown in its folder instead. An empty or missing path does nothing. Returns at once; a refusal
// of the system throws core::Error.
void play(const QString& p);
// Shows the file selected in its folder, or the folder of a missing file when that folder is
// still there; otherwise nothing. Returns at once; a failure to start the file manager throws.
void reveal(const QString& p);

// The hooks the player page fills: `play` asks the play hook first (true: the player took the
// file); a test play calls the pause hook so the main player falls silent.
using PlayHandler = std::function<bool(const QString& path)>;
void set_play_handler(PlayHandler handler);
PlayHandler play_handler();
void set_pause_main(std::function<void()> pause);

// The system's programs as the file actions start them; tests put a double in its place.
class Launcher {
public:
    virtual ~Launcher() = default;
    virtual void open(const QString& path) = 0;                         // default program
    virtual void show_in_folder(const QString& path, bool select) = 0;  // file manager
};
// Null puts the system's launcher back.
void set_launcher(Launcher* launcher);
// The launcher in force: the system's unless a test installed a double.
Launcher& launcher();

class Preview;
// Stops the test play of every live panel but `except`.
void stop_tests(Preview* except = nullptr);
// The live panels, in the order they were built.
const std::vector<Preview*>& testers();

// ---- Media seams -----------------------------------------------------------------------------

// The shared media player's back end choice and sound check (ui/widgets/media_player.h),
// under the names the other pages call.
void choose_media_backend();
// Why sound cannot be played now ("no sound device was found"), or empty when it can. UI thread.
QString sound_output_missing();

// The test player's media player. The real one plays through the system's audio output at 0.8
// volume; tests put a double in its place with `set_test_media_factory`.
class TestMedia : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Playing, Paused };
    using QObject::QObject;
    virtual void set_source(const QString& file) = 0;  // empty: lets go of the file
    virtual QString source() const = 0;                // the local file, or empty
    // A widget made by media_player::make_video_widget; null: sound only.
    virtual void set_video_output(QWidget* video) = 0;
    // Why this player cannot play now (no sound output), or empty; asked before a test starts.
    virtual QString cannot_play() const { return {}; }
    virtual void play() = 0;  // reports `error` instead of playing when it cannot play
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual State state() const = 0;
    virtual qint64 duration() const = 0;  // milliseconds, 0 while unknown
    virtual qint64 position() const = 0;
    virtual void set_position(qint64 ms) = 0;

Q_SIGNALS:
    void ended();
    void error(const QString& message);
};
void set_test_media_factory(std::function<TestMedia*(QObject* parent)> factory);  // null: real

// The silent player a thumbnail grab reads frames from.
class GrabMedia : public QObject {
    Q_OBJECT
public:
    enum class Status { Loading, Loaded, Buffered, Invalid, Other };
    using QObject::QObject;
    virtual void set_source(const QString& file) = 0;
    virtual qint64 duration() const = 0;  // milliseconds, 0 while unknown
    virtual qint64 position() const = 0;
    virtual void set_position(qint64 ms) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    // The last frame that arrived as a picture (null when it has none).
    virtual QImage picture() const = 0;

Q_SIGNALS:
    void status(preview::GrabMedia::Status status);
    // A frame arrived; `valid` tells a real frame from an empty one.
    void frame(bool valid);
    void error();
};
void set_grab_media_factory(std::function<GrabMedia*(QObject* parent)> factory);  // null: real

// ---- Video thumbnails ------------------------------------------------------------------------

inline constexpr int THUMB_AT_MS = 20000;
// How long a grab may take before it ends without a picture.
inline constexpr int GRAB_LIMIT_MS = 8000;

// The cache key of a video: its normal-case path, size and whole seconds of modification time
// ("d:\videos\song.mp4|512|900"), or the path as given when its status cannot be read.
QString thumb_key(const QString& p);
// The cache file "<data folder>/thumbs/<24 hex digits>.jpg" for the video `p`; creates the
// folder. Throws core::Error when the folder cannot be made.
QString thumb_path(const QString& p);
// Where a grab takes its picture: 20 s in, or a third of the way into a shorter clip.
qint64 grab_target(qint64 duration_ms);

// One silent frame grab: opens the video, seeks to `grab_target`, takes the first frame from
// 400 ms before it on, and emits `done` exactly once (a null image when no picture could be had:
// the video is unreadable, the player failed, or GRAB_LIMIT_MS passed).
class Grabber : public QObject {
    Q_OBJECT
public:
    explicit Grabber(const QString& path);
    const QString& path() const { return path_; }
    bool finished() const { return finished_; }
    GrabMedia& media() { return *media_; }

Q_SIGNALS:
    void done(const QString& path, const QImage& image);

private:
    void on_status(GrabMedia::Status status);
    void on_frame(bool valid);
    void finish(const QImage& image);

    QString path_;
    qint64 target_ = -1;  // -1 until the media has loaded
    bool finished_ = false;
    GrabMedia* media_;
};

// Saves a grabbed picture to the video's cache file: scaled to fit 640 × 360 with its aspect
// kept, JPEG quality 85, through a temporary name renamed over the target. False when it could
// not be written.
bool save_thumb(const QString& video, const QImage& image);

// Runs thumbnail grabs one at a time: one running, plus the latest request waiting (an older
// waiting request is dropped and its panel told). A module-wide queue.
namespace grabs {
void request(Preview* panel, const QString& path);
bool busy();
QString waiting();  // the path waiting, or empty
}  // namespace grabs

// ---- The preview side panel ------------------------------------------------------------------

class Preview : public QWidget {
    Q_OBJECT
public:
    // The panel's width, and the least it narrows to for a page whose list needs the room.
    static constexpr int WIDTH = 300;
    static constexpr int LEAST_WIDTH = 240;

    explicit Preview(QWidget* parent = nullptr);
    ~Preview() override;

    // Sets the panel's width, held between LEAST_WIDTH and WIDTH; the picture screen follows.
    void set_panel_width(int width);

    // Shows the file at `p` (empty: nothing). A different path stops the running test play.
    void show_file(const QString& p);
    // Test-plays `p` (shown first when it is another file), or the shown file.
    void test_play(const QString& p = {});
    // The Test play button: pause, resume or start.
    void toggle_test();
    // Ends the test play and lets go of its file (a zip's temporary copy is removed). Safe in
    // every state.
    void stop_test();

    const QString& path() const { return path_; }
    QLabel* picture() const { return pic_; }
    QLabel* name_label() const { return name_; }
    QLabel* folder_label() const { return folder_; }
    QLabel* time_label() const { return time_; }
    QPushButton* play_button() const { return play_b_; }
    QPushButton* show_button() const { return show_b_; }
    QSlider* seek_slider() const { return seek_; }
    QStackedWidget* screen() const { return screen_; }
    QWidget* video() const { return video_; }
    TestMedia* media() const { return mp_; }
    QTimer* clock() const { return clock_; }
    // The temporary copy of a zip's music the test plays from (empty when none).
    const QString& temporary_copy() const { return owned_tmp_; }

    // The file the player gets for `p`: the music beside a CD+G file, a private temporary copy
    // of a karaoke zip's first music member (read in bounded pieces, at most MAX_COPY bytes), or
    // `p` itself; empty when there is no music. Throws on a zip that cannot be read.
    QString source_for(const QString& p);
    static constexpr qint64 MAX_COPY = 256ll << 20;

    // For the grab queue: a grab for `p` ended, with a picture (already saved to the cache)
    // or without one.
    void grabbed(const QString& p, bool had_picture);
    // For the grab queue: the grab for `p` was dropped for a newer one.
    void grab_dropped(const QString& p);

    // Time text "m:ss" of seconds (fraction cut off, no hours).
    static QString time_text(double seconds);

    // The panel's width is fixed, so its height never depends on it: a layout beside it may
    // shrink the panel to its least height (the picture gives way) instead of holding it at the
    // height it would like, which squeezes the text and buttons around it.
    bool hasHeightForWidth() const override { return false; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    bool set_pic(const QString& file);
    void enable(bool on);
    void error(const QString& message);
    TestMedia* media_player();
    void seek_to_slider();
    void tick();
    void drop_copy(const QString& keep = {});

    QStackedWidget* screen_;
    QLabel* pic_;
    QWidget* video_ = nullptr;
    QLabel* name_;
    QLabel* folder_;
    QPushButton* play_b_;
    QSlider* seek_;
    QLabel* time_;
    QPushButton* show_b_;
    QString path_;
    TestMedia* mp_ = nullptr;
    QString tmp_;        // the file the test plays when it is not the shown file
    QString owned_tmp_;  // a temporary copy this panel made and removes
    QTimer* clock_;
};

}  // namespace preview
