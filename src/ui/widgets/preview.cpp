/*
 * Shows a chosen media file in a side panel, with a picture for videos, and plays it there as a
 * test. show_file looks for a cached thumbnail and otherwise queues a grab; the grab saves its
 * picture to the cache and the panel loads it from there. test_play finds or unpacks something
 * playable, stops the other panels and the main player, then starts the panel's own player. Panels
 * share a list of live testers, replaceable hooks and one grab queue, kept in plain globals
 * without locks, so all of it must run on the UI thread.
 */
#include "ui/widgets/preview.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <blake2.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/base/config.h"
#include "core/base/error.h"
#include "core/base/fsops.h"
#include "core/base/zipfile.h"
#include "platform/launch.h"
#include "ui/widgets/media_player.h"

namespace preview {

namespace {

const QString kPlay = QStringLiteral("\u25b6  Test play");
const QString kPause = QStringLiteral("\u23f8  Pause");
const QString kResume = QStringLiteral("\u25b6  Resume");
const QString kPick = QStringLiteral("Pick a file to see it here");
const QString kBadVideo =
    QStringLiteral("Couldn't read a picture from this video\n(it may be damaged)");
const QString kVideo = QStringLiteral("Video\nDouble-click or \u25b6 Test play");

// What the screen says when the media part is missing: the file is not at fault.
QString without_media_part(const char* what) {
    return QLatin1String(what) + media_player::module_missing() + QLatin1Char('.');
}

// The picture screen: 290 x 163 (16:9) where the window has the room, down to half that height
// where it has not, so the buttons below it stay in view. It stands inside the panel's left
// margin.
constexpr int kPanelMargin = 10;
constexpr int kScreenWidth = Preview::WIDTH - kPanelMargin;
constexpr int kScreenHeight = 163;

class Screen : public QStackedWidget {
public:
    // The preferred size is the full screen; the minimum gives up only height, to 163 / 2 = 81 in
    // whole numbers.
    QSize sizeHint() const override { return {kScreenWidth, kScreenHeight}; }
    QSize minimumSizeHint() const override { return {kScreenWidth, kScreenHeight / 2}; }
    // Its height never follows the length of a wrapped sentence on it.
    bool hasHeightForWidth() const override { return false; }
};

// A picture label that keeps its picture fitted to its size as the screen grows and shrinks.
class Picture : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the unscaled picture, so each resize scales from the original and not from an already
    // shrunken copy.
    void show_picture(const QPixmap& picture) {
        full_ = picture;
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // A text shown since (setText drops the picture) keeps its place.
        if (!full_.isNull() && !pixmap().isNull()) fit();
    }

private:
    void fit() {
        setPixmap(
            full_.scaled(contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    QPixmap full_;
};

// ---- hooks and seams (UI thread only) ----

PlayHandler g_play_handler;
std::function<void()> g_pause_main;
// Live panels, not owned: each adds itself in its constructor and takes itself out in its
// destructor.
std::vector<Preview*> g_testers;
std::function<TestMedia*(QObject*)> g_test_media_factory;
std::function<GrabMedia*(QObject*)> g_grab_media_factory;

// The system's programs, whose refusals are thrown on as the program's errors.
class SystemLauncher : public Launcher {
public:
    void open(const QString& path) override { raise(platform::open_with_default(path)); }
    void show_in_folder(const QString& path, bool select) override {
        raise(platform::show_in_folder(path, select));
    }

private:
    static void raise(const platform::Refusal& refusal) {
        if (refusal) throw core::Error(refusal.code, refusal.message);
    }
};

SystemLauncher g_system_launcher;
// Never null: set_launcher turns null into the system launcher, so callers use it unchecked.
Launcher* g_launcher = &g_system_launcher;

// The extension of the last component, lower case with its dot ("" when none).
QString lower_ext(const QString& p) {
    return paths::extension(paths::name(p, paths::Style::Windows)).toLower();
}

bool exists(const QString& p) { return !p.isEmpty() && QFileInfo::exists(p); }

// Normal-case form: every "/" a backslash, every letter lower case.
QString normal_case(const QString& p) {
    // Serves comparison and cache keys, not opening files. Qt hands local paths back with forward
    // slashes, so "D:/A.mp4" and "d:\a.mp4" must come out alike.
    QString s = p.toLower();
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return s;
}

bool is_video(const QString& p) { return config::VIDEO_EXTS.contains(lower_ext(p)); }

// ---- the real media players ----

// The shared player: it refuses to start without a sound output, so a test play never runs
// silent.
class QtTestMedia : public media_player::Adapter<TestMedia> {
public:
    explicit QtTestMedia(QObject* parent) : Adapter(parent) { player().set_volume(0.8f); }
    QString source() const override { return player().source(); }
    void set_video_output(QWidget* video) override { player().set_video_output(video); }
    QString cannot_play() const override { return sound_output_missing(); }
    void play() override {
        // The shared Player would go on without sound; this one reports an error instead.
        // test_play asks the same question earlier, but a resume from toggle_test comes straight
        // here, and the device may have gone during the pause.
        if (const QString why = cannot_play(); !why.isEmpty()) {
            Q_EMIT error(why);
            return;
        }
        Adapter::play();
    }
};

// The key's UTF-8 bytes, an unpaired surrogate written as "?".
QByteArray key_bytes(const QString& key) {
    QString clean;
    clean.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        // A proper pair is copied whole and ++i steps over its second half. A high surrogate
        // followed by "a" comes out as "?a", so such a name still gives a definite key.
        if (c.isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += key.at(++i);
        } else if (c.isSurrogate()) {
            clean += QLatin1Char('?');
        } else {
            clean += c;
        }
    }
    return clean.toUtf8();
}

}  // namespace

QString sound_output_missing() { return media_player::sound_missing(); }

void choose_media_backend() { media_player::choose_backend(); }

// ---- Shared file actions ---------------------------------------------------------------------

QString folder_part(const QString& p, paths::Style style) {
    // Cuts at the last separator: "D:\a\b.mp3" is cut at index 4 and gives "D:\a". A name without
    // a separator gives "". For "D:\b.mp3" the part before the cut is "D:", which is the drive
    // itself, so the separator is kept.
    qsizetype cut = -1;
    for (qsizetype i = p.size() - 1; i >= 0; --i) {
        if (paths::is_separator(p.at(i), style)) {
            cut = i;
            break;
        }
    }
    if (cut < 0) return {};
    const QString folder = p.left(cut);
    // At a root the separator is part of the folder: "D:\", "\", "\\server\share\".
    if (folder.isEmpty() || folder == paths::drive(p, style)) return p.left(cut + 1);
    return folder;
}

bool is_media(const QString& p) {
    // Besides the audio and video lists, the two karaoke forms count as media: an archive holding
    // the music, and a graphics file with its music beside it.
    const QString ext = lower_ext(p);
    return config::AUDIO_EXTS.contains(ext) || config::VIDEO_EXTS.contains(ext) ||
           ext == QLatin1String(".zip") || ext == QLatin1String(".cdg");
}

void play(const QString& p) {
    if (!exists(p)) return;
    if (const PlayHandler handler = g_play_handler) {  // read afresh: the page may swap it
        try {
            // True means the handler has taken the file. False or an exception goes on to the
            // launcher below. The local copy keeps the running handler alive even if it replaces
            // g_play_handler.
            if (handler(p)) return;
        } catch (...) {
            // A failing player counts as one that declined.
        }
    }
    // Only media goes to the default program: anything else (a script, a program, a
    // shortcut, a folder) is shown in its folder instead of being run.
    if (is_media(p) && QFileInfo(p).isFile()) {
        g_launcher->open(paths::tidy(p));
    } else {
        reveal(p);
    }
}

void reveal(const QString& p) {
    if (p.isEmpty()) return;
    // An existing item is shown selected in its folder. For one that is gone, its folder is opened
    // with nothing selected, and if that is gone too, nothing happens.
    if (QFileInfo::exists(p)) {
        g_launcher->show_in_folder(paths::tidy(p), true);
        return;
    }
    const QString folder = folder_part(p);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        g_launcher->show_in_folder(paths::tidy(folder), false);
}

void set_play_handler(PlayHandler handler) { g_play_handler = std::move(handler); }
PlayHandler play_handler() { return g_play_handler; }
void set_pause_main(std::function<void()> pause) { g_pause_main = std::move(pause); }
// Only the pointer is kept, so a launcher set here must outlive its use or be replaced with null
// first.
void set_launcher(Launcher* launcher) { g_launcher = launcher ? launcher : &g_system_launcher; }
Launcher& launcher() { return *g_launcher; }

void stop_tests(Preview* except) {
    // A copy is walked because stopping a panel can run code that creates or destroys panels, and
    // a change to g_testers would invalidate a loop over the list itself.
    const std::vector<Preview*> snapshot = g_testers;
    for (Preview* panel : snapshot) {
        if (panel == except) continue;
        // A panel gone meanwhile is no longer listed.
        if (std::find(g_testers.begin(), g_testers.end(), panel) == g_testers.end()) continue;
        try {
            // A runtime_error from one panel is swallowed so the remaining ones are still stopped.
            panel->stop_test();
        } catch (const std::runtime_error&) {
        }
    }
}

const std::vector<Preview*>& testers() { return g_testers; }

void set_test_media_factory(std::function<TestMedia*(QObject*)> factory) {
    g_test_media_factory = std::move(factory);
}
void set_grab_media_factory(std::function<GrabMedia*(QObject*)> factory) {
    g_grab_media_factory = std::move(factory);
}

// ---- Video thumbnails ------------------------------------------------------------------------

QString thumb_key(const QString& p) {
    // The key joins path, size and modification time in seconds, as in "d:\a.mp4|1000|1700000000".
    // A file replaced under the same name thus gets a new key and does not show the old picture. A
    // missing file has no size or time, so its bare path serves.
    const QFileInfo info(p);
    if (!info.exists()) return p;
    const qint64 mtime_ms = info.lastModified().toMSecsSinceEpoch();
    return normal_case(p) + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
           QString::number(mtime_ms / 1000);  // truncated toward zero
}

QString thumb_path(const QString& p) {
    const QString folder = paths::join(config::DATA_DIR(), QStringLiteral("thumbs"));
    // Throws when the cache folder cannot be made, so callers have to be ready for core::Error.
    if (!QDir().mkpath(folder)) {
        throw core::Error(0, QStringLiteral("Couldn't make the folder %1.").arg(folder));
    }
    const QByteArray bytes = key_bytes(thumb_key(p));
    unsigned char digest[12];
    // An unkeyed 12-byte digest becomes 24 hex digits, so the cache name has a fixed length and
    // only plain characters, however long or odd the video's path is.
    blake2b(digest, bytes.constData(), nullptr, sizeof digest, static_cast<size_t>(bytes.size()),
            0);
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
    return paths::join(folder, QString::fromLatin1(hex) + QStringLiteral(".jpg"));
}

// A third of the way in, but no later than THUMB_AT_MS, so a short clip is not sought past its
// end: 1000 ms gives 330 unless the constant is smaller. An unknown length (0) falls back to the
// constant.
qint64 grab_target(qint64 duration_ms) {
    if (duration_ms <= 0) return THUMB_AT_MS;
    return std::min<qint64>(THUMB_AT_MS,
                            static_cast<qint64>(static_cast<double>(duration_ms) * 0.33));
}

// Takes one picture from one video and reports it once through done, with a null image for
// failure. Loading leads to a seek and a play, and the first usable frame near the target ends it;
// an error, an invalid file or the time limit ends it too. The media object is a child, so it goes
// with the grabber.
Grabber::Grabber(const QString& path)
    : QObject(nullptr),
      path_(path),
      media_(g_grab_media_factory ? g_grab_media_factory(this) : media_player::make_grab(this)) {
    connect(media_, &GrabMedia::status, this, &Grabber::on_status);
    connect(media_, &GrabMedia::error, this, [this] { finish({}); });
    connect(media_, &GrabMedia::frame, this, &Grabber::on_frame);
    // Without this limit, a video that neither fails nor delivers a frame would hold up the queue
    // for good.
    QTimer::singleShot(GRAB_LIMIT_MS, this, [this] { finish({}); });
    // Set last, so that a status or error raised by loading finds its handler connected.
    media_->set_source(path_);
}

void Grabber::on_status(GrabMedia::Status status) {
    // A negative target_ means no seek has been made yet. Loaded and Buffered can both arrive, and
    // only the first of them seeks and starts playing.
    if (!finished_ &&
        (status == GrabMedia::Status::Loaded || status == GrabMedia::Status::Buffered) &&
        target_ < 0) {
        target_ = grab_target(media_->duration());
        media_->set_position(target_);
        media_->play();
    } else if (status == GrabMedia::Status::Invalid) {
        finish({});
    }
}

void Grabber::on_frame(bool valid) {
    if (finished_ || target_ < 0 || !valid) return;
    // The 400 ms of slack accept a seek that lands a little early: with a target of 990, a frame
    // at position 590 is taken and one at 589 is skipped.
    if (media_->position() + 400 < target_) return;  // from before the seek point
    const QImage image = media_->picture();
    if (image.isNull()) return;
    // copy() makes a deep copy, so the picture handed on shares no memory with the player's frame.
    finish(image.copy());
}

void Grabber::finish(const QImage& image) {
    if (finished_) return;
    // Set before stop(), so a signal that stopping sets off finds the grab finished and done is
    // not sent twice.
    finished_ = true;
    media_->stop();
    Q_EMIT done(path_, image);
}

bool save_thumb(const QString& video, const QImage& image) {
    try {
        const QString file = thumb_path(video);
        // Fits the picture inside 640 x 360 and keeps its shape: 1440 x 1080 becomes 480 x 360.
        // Smaller pictures are enlarged the same way.
        const QImage fitted = image.scaled(640, 360, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // A save cut short never leaves a half picture under the cache name.
        QByteArray jpg;
        // Encoded in memory first, so a failed encoding returns before anything is written to
        // disk.
        QBuffer buffer(&jpg);
        if (!buffer.open(QIODevice::WriteOnly) || !fitted.save(&buffer, "JPG", 85)) return false;
        fsops::write_atomic(file, jpg);
        return true;
    } catch (const core::Error&) {
        return false;
    }
}

namespace grabs {

namespace {

// A grab wanted by a panel. The QPointer turns null when the panel is destroyed, so a request can
// outlive it.
struct Request {
    QPointer<Preview> panel;
    QString path;
};

// One grab runs at a time and at most one waits. A newer request replaces the waiting one, so
// clicking quickly through a list of videos does not build up a queue.
QPointer<Grabber> g_running;
std::optional<Request> g_waiting;

void start_next();

void start(const Request& request) {
    Grabber* grabber = nullptr;
    try {
        // When the grabber cannot be made, the panel is told so that its loading text goes away,
        // and the queue moves on.
        grabber = new Grabber(request.path);
    } catch (const std::exception&) {
        if (request.panel && request.panel->path() == request.path) {
            request.panel->grab_dropped(request.path);
        }
        start_next();
        return;
    }
    g_running = grabber;
    QObject::connect(grabber, &Grabber::done, grabber,
                     [grabber, panel = request.panel](const QString& p, const QImage& image) {
                         // Saved before the panel is told, because grabbed() loads the picture
                         // from the cache file.
                         if (!image.isNull()) save_thumb(p, image);
                         if (panel) panel->grabbed(p, !image.isNull());
                         // Cleared before start_next, which does nothing while a grab is running.
                         if (g_running == grabber) g_running = nullptr;
                         // This runs inside the grabber's own signal, so deleting it at once would
                         // pull the object from under the call.
                         grabber->deleteLater();
                         start_next();
                     });
}

void start_next() {
    if (g_running || !g_waiting) return;
    // The slot is emptied before the start, because a failing start calls start_next again and
    // would otherwise meet the same request.
    const Request next = *std::exchange(g_waiting, std::nullopt);
    // A panel that is gone or has moved on no longer wants this picture.
    if (!next.panel || next.panel->path() != next.path) return;
    start(next);
}

}  // namespace

void request(Preview* panel, const QString& path) {
    if (!g_running) {
        start({panel, path});
        return;
    }
    // With A running and B waiting, a request for C pushes B out. B's panel hears of it only if it
    // still shows B; when the same panel has moved on to C, its path differs and its new text is
    // left alone.
    if (g_waiting && g_waiting->panel && g_waiting->panel->path() == g_waiting->path) {
        g_waiting->panel->grab_dropped(g_waiting->path);
    }
    g_waiting = Request{panel, path};
}

bool busy() { return static_cast<bool>(g_running); }

QString waiting() { return g_waiting ? g_waiting->path : QString(); }

}  // namespace grabs

// ---- The preview side panel ------------------------------------------------------------------

Preview::Preview(QWidget* parent)
    : QWidget(parent),
      screen_(new Screen),
      pic_(new Picture(kPick)),
      name_(new QLabel),
      folder_(new QLabel),
      play_b_(new QPushButton(kPlay)),
      seek_(new QSlider(Qt::Horizontal)),
      time_(new QLabel),
      show_b_(new QPushButton(QStringLiteral("Show in folder"))),
      clock_(new QTimer(this)) {
    setObjectName(QStringLiteral("preview"));
    setFixedWidth(WIDTH);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPanelMargin, 0, 0, 0);

    screen_->setFixedWidth(kScreenWidth);
    // The upper limit together with the Preferred policy lets the layout shrink the screen towards
    // its minimum hint but not stretch it.
    screen_->setMaximumHeight(kScreenHeight);
    screen_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    pic_->setObjectName(QStringLiteral("thumb"));
    pic_->setAlignment(Qt::AlignCenter);
    // Messages and file names are shown literally: a name holding "<b>" must not be taken for
    // markup.
    pic_->setTextFormat(Qt::PlainText);
    pic_->setWordWrap(true);  // a sentence wraps inside the screen instead of running off it
    pic_->setMargin(6);
    screen_->addWidget(pic_);
    layout->addWidget(screen_);

    name_->setWordWrap(true);
    name_->setObjectName(QStringLiteral("prevname"));
    name_->setTextFormat(Qt::PlainText);
    layout->addWidget(name_);
    folder_->setWordWrap(true);
    folder_->setObjectName(QStringLiteral("muted"));
    folder_->setTextFormat(Qt::PlainText);
    layout->addWidget(folder_);

    play_b_->setObjectName(QStringLiteral("testplay"));
    play_b_->setToolTip(QStringLiteral(
        "Listen to (or watch) this file right here. Double-clicking a row does the same."));
    connect(play_b_, &QPushButton::clicked, this, [this] { toggle_test(); });
    layout->addWidget(play_b_);

    seek_->setObjectName(QStringLiteral("testseek"));
    // The slider counts thousandths of the length, whatever the file; tick() and seek_to_slider()
    // both rely on this scale.
    seek_->setRange(0, 1000);
    // Seeks on release and not on each change of value, because tick() moves the slider itself and
    // would otherwise cause a seek every time.
    connect(seek_, &QSlider::sliderReleased, this, [this] { seek_to_slider(); });
    time_->setObjectName(QStringLiteral("muted"));
    auto* row = new QHBoxLayout;
    row->addWidget(seek_, 1);
    row->addWidget(time_);
    layout->addLayout(row);

    show_b_->setObjectName(QStringLiteral("showinfolder"));
    connect(show_b_, &QPushButton::clicked, this, [this] { reveal(path_); });
    layout->addWidget(show_b_);
    layout->addStretch(1);

    connect(clock_, &QTimer::timeout, this, [this] { tick(); });
    g_testers.push_back(this);
    // Nothing is chosen yet; show_file switches the controls on for a file that exists.
    enable(false);
}

Preview::~Preview() {
    g_testers.erase(std::remove(g_testers.begin(), g_testers.end(), this), g_testers.end());
    // The player lets go of the file before the copy is removed, since Windows does not delete a
    // file that is open.
    if (mp_) mp_->set_source({});
    drop_copy();
}

void Preview::set_panel_width(int width) {
    // Brings the request into LEAST_WIDTH to WIDTH. The screen follows, less the left margin, so
    // at full WIDTH it is back at kScreenWidth.
    width = std::clamp(width, LEAST_WIDTH, WIDTH);
    // A fixed width shows as equal minimum and maximum, so an unchanged width causes no new
    // layout.
    if (width == minimumWidth() && width == maximumWidth()) return;
    setFixedWidth(width);
    screen_->setFixedWidth(width - kPanelMargin);
}

void Preview::show_file(const QString& p) {
    // Showing the same file again refreshes the panel without interrupting a test that is running.
    if (p != path_) stop_test();
    path_ = p;
    if (p.isEmpty()) {
        pic_->clear();
        pic_->setText(kPick);
        name_->clear();
        folder_->clear();
        enable(false);
        return;
    }
    const bool there = QFileInfo::exists(p);
    name_->setText(paths::name(p, paths::Style::Windows));
    QString folder = paths::tidy(folder_part(p));
    if (!there) folder += QStringLiteral("\n(this file isn't there any more)");
    folder_->setText(folder);
    enable(there);
    pic_->clear();
    const QString ext = lower_ext(p);
    if (!there) {
        pic_->setText(QStringLiteral("Missing"));
        return;
    }
    if (config::VIDEO_EXTS.contains(ext)) {
        QString cached;
        try {
            // Without a cache folder a grabbed picture would have nowhere to go, so the plain
            // video text is shown and no grab is asked for.
            cached = thumb_path(p);
        } catch (const core::Error&) {
            pic_->setText(kVideo);
            return;
        }
        if (QFileInfo::exists(cached)) {
            if (set_pic(cached)) return;
            // A picture that does not load (a save cut short long ago) is made again.
            QFile::remove(cached);
        }
        // The text is set before the request: if the grabber cannot be made, grab_dropped is
        // called from inside request, and its text has to be the one that stays.
        pic_->setText(QStringLiteral("Loading a look at the video\u2026"));
        grabs::request(this, p);
        return;
    }
    if (ext == QLatin1String(".zip")) {
        pic_->setText(QStringLiteral("MP3+G karaoke (zip)\nDouble-click or \u25b6 Test play"));
        return;
    }
    // The path without its extension: "song.mp3" counts as karaoke when "song.cdg" lies beside it.
    const QString stem = p.left(p.size() - ext.size());
    if (ext == QLatin1String(".cdg") ||
        (ext == QLatin1String(".mp3") && QFileInfo(stem + QStringLiteral(".cdg")).isFile())) {
        pic_->setText(QStringLiteral("MP3+G karaoke\nDouble-click or \u25b6 Test play"));
        return;
    }
    pic_->setText(QStringLiteral("Audio\nDouble-click or \u25b6 Test play"));
}

bool Preview::set_pic(const QString& file) {
    const QPixmap pixmap(file);
    if (pixmap.isNull()) {
        pic_->setText(QStringLiteral("No picture in this video"));
        return false;
    }
    // The cast holds because the constructor makes pic_ as a Picture.
    static_cast<Picture*>(pic_)->show_picture(pixmap);
    return true;
}

void Preview::enable(bool on) {
    play_b_->setEnabled(on);
    show_b_->setEnabled(on);
    seek_->setEnabled(on);
}

void Preview::error(const QString& message) {
    // Comes first because stop_test brings the picture page back to the front; the message would
    // otherwise stay hidden behind a video.
    stop_test();
    if (!media_player::module_missing().isEmpty()) {
        pic_->setText(without_media_part("This file can't be played here: "));
        return;
    }
    // The player's reason is cut to 80 characters so that it fits the small screen.
    const QString why = message.isEmpty() ? QStringLiteral("unknown format") : message.left(80);
    pic_->setText(QStringLiteral("Couldn't play this file\n(") + why + QLatin1Char(')'));
}

void Preview::hideEvent(QHideEvent* event) {
    // A panel out of sight must not go on playing, and stopping also releases the file and any
    // temporary copy.
    stop_test();
    QWidget::hideEvent(event);
}

void Preview::grabbed(const QString& p, bool ok) {
    if (p != path_) return;  // cached, not shown: the panel has moved on
    if (!ok) {
        // Only a grab that had the media part to try with says anything of the video itself.
        pic_->setText(media_player::module_missing().isEmpty()
                          ? kBadVideo
                          : without_media_part("This video's picture can't be shown here: "));
        return;
    }
    try {  // a save that failed shows as "No picture in this video"
        set_pic(thumb_path(p));
    } catch (const core::Error&) {
    }
}

void Preview::grab_dropped(const QString& p) {
    if (p == path_) pic_->setText(kVideo);
}

// ---- the test player ----

QString Preview::source_for(const QString& p) {
    // Gives the file the player should open. An ordinary file is its own source, a .cdg stands for
    // the music beside it, and a .zip for a temporary copy of the music inside. An empty result
    // means no music was found; failures are thrown. For a .zip the caller takes over the returned
    // copy and must remove it.
    const QString ext = lower_ext(p);
    if (ext == QLatin1String(".cdg")) {
        const QString stem = p.left(p.size() - ext.size());
        // The first match wins. Upper-case .MP3 is tried as well because some file systems tell
        // the two apart.
        for (const char* suffix : {".mp3", ".MP3", ".wav", ".ogg"}) {
            const QString music = stem + QLatin1String(suffix);
            if (QFileInfo::exists(music)) return music;
        }
        return {};
    }
    if (ext != QLatin1String(".zip")) return p;

    const zipfile::Reader zip(p);
    const zipfile::Member* music = nullptr;
    QString music_ext;
    for (const zipfile::Member& m : zip.members()) {
        if (m.is_dir) continue;
        const QString lower = m.name.toLower();
        // The first member in archive order with one of these endings is taken. The ending is kept
        // for the copy's name, so the copy has the same type of name as the music.
        for (const char* e : {".mp3", ".wav", ".ogg", ".flac", ".m4a"}) {
            if (lower.endsWith(QLatin1String(e))) {
                music = &m;
                music_ext = QLatin1String(e);
                break;
            }
        }
        if (music) break;
    }
    if (!music) return {};
    // A quick refusal from the size the archive lists. The bytes are counted again while
    // unpacking, so the limit holds even where the listed size is too small.
    if (music->size > static_cast<std::uint64_t>(MAX_COPY)) {
        throw core::Error(0, QStringLiteral("the music inside is too large to test-play"));
    }
    // A private file of its own name, so no other panel or program shares or swaps it.
    QTemporaryFile copy(QDir::temp().filePath(QStringLiteral("velmora_test-XXXXXX") + music_ext));
    // The QTemporaryFile object ends with this function but its file has to stay, so automatic
    // removal is off and deletion falls to the code below or to drop_copy.
    copy.setAutoRemove(false);
    if (!copy.open()) {
        throw core::Error(0,
                          QStringLiteral("couldn't make a temporary copy: ") + copy.errorString());
    }
    const QString copy_path = copy.fileName();
    try {
        qint64 written = 0;
        zip.stream(*music, [&](const char* data, std::int64_t n) {
            written += n;
            if (written > MAX_COPY) {
                throw core::Error(0, QStringLiteral("the music inside is too large to test-play"));
            }
            if (copy.write(data, n) != n) {
                throw core::Error(
                    0, QStringLiteral("couldn't write the temporary copy: ") + copy.errorString());
            }
            return true;
        });
        copy.close();
    } catch (...) {
        // Closed before removal, as Windows requires; the half-written copy goes and the error
        // travels on to test_play.
        copy.close();
        QFile::remove(copy_path);
        throw;
    }
    return copy_path;
}

TestMedia* Preview::media_player() {
    // Made at the first test, so a panel that only shows files needs no player. As a child of the
    // panel it is reused and goes with it.
    if (mp_) return mp_;
    mp_ = g_test_media_factory ? g_test_media_factory(this) : new QtTestMedia(this);
    // The natural end goes through stop_test too, which releases the file and resets the controls.
    connect(mp_, &TestMedia::ended, this, [this] { stop_test(); });
    connect(mp_, &TestMedia::error, this, [this](const QString& message) { error(message); });
    return mp_;
}

void Preview::test_play(const QString& p) {
    if (!p.isEmpty() && p != path_) show_file(p);
    if (!exists(path_)) return;
    TestMedia* player = media_player();
    // Without a sound output nothing is started (no copy made), and what plays elsewhere plays on.
    if (const QString why = player->cannot_play(); !why.isEmpty()) {
        error(why);
        return;
    }
    QString source;
    try {
        // Resolved before anything else is stopped, so a broken archive or a missing song leaves
        // the other players running.
        source = source_for(path_);
    } catch (const std::exception& e) {
        error(QString::fromUtf8(e.what()));
        return;
    }
    if (source.isEmpty()) {
        error(QStringLiteral("no music inside this file"));
        return;
    }
    stop_tests(this);
    if (g_pause_main) {
        try {
            // A main player that fails to pause must not prevent the test.
            g_pause_main();
        } catch (...) {
        }
    }
    if (is_video(path_)) {
        // The video widget is made at the first video and then kept. It is created without a
        // parent, and addWidget hands it to the screen.
        if (!video_) {
            video_ = media_player::make_video_widget(nullptr, this, nullptr);
            screen_->addWidget(video_);
        }
        player->set_video_output(video_);
        screen_->setCurrentWidget(video_);
    } else {
        // Audio gets no picture output, so the label with its text stays in front.
        player->set_video_output(nullptr);
        screen_->setCurrentWidget(pic_);
    }
    // tmp_ notes any source that differs from the shown file, while owned_tmp_ below holds only
    // copies unpacked from a .zip. The difference matters: a .cdg plays the user's own .mp3, which
    // drop_copy must never delete.
    tmp_ = source != path_ ? source : QString();
    player->set_source(source);
    drop_copy(source);  // an earlier copy the player has just let go of
    if (source != path_ && lower_ext(path_) == QLatin1String(".zip")) owned_tmp_ = source;
    player->play();
    play_b_->setText(kPause);
    // The time and the slider are refreshed four times a second.
    clock_->start(250);
}

void Preview::toggle_test() {
    bool loaded = false;
    if (mp_) {
        // The player counts as loaded when it holds the shown file or its substitute in tmp_.
        // Comparing in normal case keeps a difference in slashes or letter case from restarting a
        // paused test.
        const QString source = normal_case(mp_->source());
        loaded = !mp_->source().isEmpty() &&
                 (source == normal_case(path_) || (!tmp_.isEmpty() && source == normal_case(tmp_)));
    }
    if (loaded && mp_->state() == TestMedia::State::Playing) {
        mp_->pause();
        play_b_->setText(kResume);
        return;
    }
    if (loaded && mp_->state() == TestMedia::State::Paused) {
        // Another panel or the main player may have started during the pause, so a resume quiets
        // them just as a new test does.
        stop_tests(this);
        if (g_pause_main) {
            try {
                g_pause_main();
            } catch (...) {
            }
        }
        mp_->play();
        play_b_->setText(kPause);
        return;
    }
    // Stopped, or holding something else: start from the beginning.
    test_play();
}

void Preview::stop_test() {
    if (mp_) {
        mp_->stop();
        // The source is emptied before drop_copy, because the player may still have the copy open.
        mp_->set_source({});
    }
    drop_copy();
    clock_->stop();
    seek_->setValue(0);
    time_->clear();
    play_b_->setText(kPlay);
    screen_->setCurrentWidget(pic_);
}

// Removes this panel's temporary copy unless it is `keep`.
void Preview::drop_copy(const QString& keep) {
    // Clears the name after removal, so calling this again does nothing. `keep` protects the
    // source just given to the player.
    if (owned_tmp_.isEmpty() || owned_tmp_ == keep) return;
    QFile::remove(owned_tmp_);
    owned_tmp_.clear();
}

void Preview::seek_to_slider() {
    // A length of 0 means it is not known yet, and a thousandth of it would only send playback to
    // the start.
    if (!mp_ || mp_->duration() == 0) return;
    // Slider 250 in a file of 200000 ms gives 0.25 x 200000 = 50000 ms.
    mp_->set_position(
        static_cast<qint64>(seek_->value() / 1000.0 * static_cast<double>(mp_->duration())));
}

QString Preview::time_text(double seconds) {
    // The fraction is dropped and minutes are not turned into hours: 125.9 gives "2:05" and 3725
    // gives "62:05".
    const qint64 s = static_cast<qint64>(seconds);
    return QString::number(s / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

void Preview::tick() {
    if (!mp_) return;
    const double d = static_cast<double>(mp_->duration()) / 1000.0;
    const double p = static_cast<double>(mp_->position()) / 1000.0;
    // While the length is unknown only the position is shown, which also avoids a division by zero
    // in the next step.
    time_->setText(d != 0 ? time_text(p) + QStringLiteral(" / ") + time_text(d) : time_text(p));
    // The slider is left alone while the user holds it, so it does not jump back from under the
    // mouse. At 50 of 200 seconds it stands at 250.
    if (d != 0 && !seek_->isSliderDown()) seek_->setValue(static_cast<int>(p / d * 1000));
}

}  // namespace preview
