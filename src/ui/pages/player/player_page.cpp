/*
 * Builds the player page from the stored settings, starts the sound engine and turns what the user
 * does into calls on `ops_`, which holds the behaviour. wire() carries those calls one way; the
 * engine's reports come back as queued signals, and a 100 ms timer drives the regular updates. The
 * analyser and the lyrics view hold callbacks into the page and ask it for levels, samples and
 * position. Construction depends on its order: `ops_` and `engine_` first, then the widgets, then
 * wire(), and last the stored sound settings pushed into the engine.
 */
#include "ui/pages/player/player_page.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "ui/look/nav.h"
#include "ui/look/style.h"
#include "ui/pages/player/cdg_view.h"
#include "ui/pages/player/icons.h"
#include "ui/pages/player/mini_player.h"
#include "ui/pages/player/note_badge.h"
#include "ui/pages/player/spectrum.h"
#include "ui/pages/player/waveform.h"
#include "ui/shell/services.h"
#include "ui/widgets/flow.h"
#include "ui/widgets/preview.h"

namespace player_page {
namespace {

// The value `mode_` must hold for levels() and scope() to read the engine; in another mode both
// come back empty.
const QString kEngine = QStringLiteral("engine");

// The page whose hooks the preview panel holds: the last one built, until it goes.
PlayerPage* g_hooked = nullptr;

// A band's name: hertz below 1000, whole thousands and "k" from there up.
QString band_name(double hz) {
    // Fractions are cut, not rounded: 500 gives "500", 16000 gives "16k", and 1500 would give
    // "1k".
    return hz < 1000 ? QString::number(static_cast<int>(hz))
                     : QString::number(static_cast<int>(hz / 1000)) + QLatin1Char('k');
}

QLabel* label(const QString& text, const char* name = nullptr) {
    auto* l = new QLabel(text);
    if (name != nullptr) l->setObjectName(QLatin1String(name));
    return l;
}

// A label that will show song names, paths or failures: always plain text.
QLabel* plain_label(const char* name, bool wrap) {
    auto* l = label(QString(), name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    return l;
}

// The song playing: room for two lines always, so a title that wraps moves nothing below it.
class NowPlaying : public QLabel {
public:
    NowPlaying() {
        setObjectName(QStringLiteral("nowplaying"));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }
    QSize minimumSizeHint() const override {
        const QSize least = QLabel::minimumSizeHint();
        return {least.width(), std::max(least.height(), two_lines())};
    }
    QSize sizeHint() const override {
        const QSize hint = QLabel::sizeHint();
        return {hint.width(), std::max(hint.height(), two_lines())};
    }
    // A word-wrapping label is laid out by its height for a given width, so the two-line floor is
    // needed here as well as in the two size hints.
    int heightForWidth(int width) const override {
        return std::max(QLabel::heightForWidth(width), two_lines());
    }

private:
    int two_lines() const {
        // The second term is what the frame and margins take around the text. With a line spacing
        // of 18 px and 4 px of surround, the floor is 2 * 18 + 4 = 40 px.
        return 2 * fontMetrics().lineSpacing() + (height() - contentsRect().height());
    }
};

// The finder and Up next: never narrower than 340 px, nor than its controls need.
class RightColumn : public QSplitter {
public:
    RightColumn() : QSplitter(Qt::Vertical) {}
    QSize minimumSizeHint() const override {
        const QSize least = QSplitter::minimumSizeHint();
        // The larger of the two wins: controls needing 300 px still get 340, and controls needing
        // 380 get 380. The height is left to the splitter.
        return {std::max(340, least.width()), least.height()};
    }
};

using flow::add_row;
using flow::group;

QPushButton* button(const QString& text, const QString& tip = {}) {
    auto* b = new QPushButton(text);
    if (!tip.isEmpty()) b->setToolTip(tip);
    return b;
}

}  // namespace

PlayerPage::PlayerPage(services::Services& services, app::Shell& shell, Options options,
                       QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    setObjectName(QStringLiteral("playerpage"));
    // The factory is handed a page that has neither engine nor widgets yet, so it can keep the
    // reference but must not use those parts of the page while it runs.
    ops_ = options.operations ? options.operations(*this) : make_operations(*this);
    // A factory that returns nothing gets the plain base object. `ops_` is therefore set from here
    // on, and the rest of the page uses it without a null check.
    if (!ops_) ops_ = std::make_unique<Operations>();
    engine_ = std::make_unique<engine::Engine>(std::move(options.engine));

    // The engine reports from threads of its own; each report becomes a signal of the page,
    // delivered on the UI thread while the page lives and dropped once it is gone.
    connect(
        this, &PlayerPage::ended, this, [this] { ops_->song_ended(); }, Qt::QueuedConnection);
    connect(
        this, &PlayerPage::switched, this, [this] { ops_->switched(); }, Qt::QueuedConnection);
    connect(
        this, &PlayerPage::faded, this, [this] { ops_->faded(); }, Qt::QueuedConnection);
    engine_->set_on_end([this] { Q_EMIT ended(); });
    engine_->set_on_switched([this] { Q_EMIT switched(); });
    engine_->set_on_faded([this] { Q_EMIT faded(); });

    preview::set_play_handler([this](const QString& path) { return ops_->play_from_app(path); });
    preview::set_pause_main([this] { ops_->pause_for_test(); });
    g_hooked = this;
    connect(&services_, &services::Services::index_changed, this, [this] { ops_->warm_catalog(); });
    // The three callbacks are in place before the device opens, so a report has somewhere to go
    // from the first one on.
    engine_->start_device();
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { quitting(); });
    }

    // One reading of the settings feeds the whole build. The builders take their starting values
    // from this copy, not from the live map.
    const Settings s = read_settings(section(settings().values()));
    // The two columns need more room than a small window has: below their least size the page
    // scrolls instead of squeezing (and cutting) its controls.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the size of the view, but not below its own minimum; from there on the
    // scroll bars appear.
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("playerbody"));
    auto* page = new QHBoxLayout(body);
    page->setContentsMargins(9, 9, 9, 9);  // the same on every platform: the columns need the room
    // Stretch 3 to 2: of 1000 px to share, the left column gets 600 and the right 400, unless a
    // column's minimum size asks for more.
    page->addLayout(build_left(s), 3);
    page->addWidget(build_right(s), 2);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    wire();
    ops_->set_preset_label();
    // The sliders took their stored values before wire() connected them, so the engine has not
    // heard of them yet. This call passes them on; the second false keeps building the page from
    // writing the settings.
    ops_->eq_changed(false, false);

    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // Space works while the focus is on this page or something inside it, so it does not start
    // playback from the program's other pages.
    space->setContext(Qt::WidgetWithChildrenShortcut);
    connect(space, &QShortcut::activated, this, [this] { ops_->toggle(); });
    clock_ = new QTimer(this);
    connect(clock_, &QTimer::timeout, this, [this] { ops_->tick(); });
    clock_->start(100);
    // As with the equaliser, the slider's stored value was set before its signal was connected and
    // has to be sent once by hand. Without it the stored volume would not apply until the slider
    // was moved.
    ops_->volume(vol_->value());
}

PlayerPage::~PlayerPage() {
    // The mini player goes first: it reads this page. Then the engine, whose end joins its
    // report thread, so no report can reach the page while it is torn down.
    delete mini_.data();
    engine_.reset();
    // If a second page was built after this one, the hooks are that page's by now and must stay.
    // Clearing them here regardless would cut the preview panel off from a page that still lives.
    if (g_hooked == this) {
        preview::set_play_handler({});
        preview::set_pause_main({});
        g_hooked = nullptr;
    }
}

services::Settings& PlayerPage::settings() const { return services_.settings(); }

void PlayerPage::apply_level() { ops_->apply_level(); }

QString PlayerPage::media_path() const { return ops_->qt_path(); }

void PlayerPage::stop_now() { ops_->stop(); }

MiniPlayer* PlayerPage::mini() const { return mini_.data(); }

QLayout* PlayerPage::build_left(const Settings& s) {
    auto* left = new QVBoxLayout;
    left->addWidget(label(QStringLiteral("Player"), "h1"));
    build_now_playing(*left);
    // The one item here with a stretch factor, so spare height goes to the screen while the rows
    // around it keep their own size.
    left->addWidget(build_screen(s), 2);
    build_seek(*left);
    build_transport(s, *left);
    build_play_options(s, *left);
    left->addWidget(build_eq(s));
    return left;
}

void PlayerPage::build_now_playing(QVBoxLayout& left) {
    now_ = new NowPlaying;
    now_->setText(QStringLiteral("Nothing playing. Pick a song or playlist on the right."));
    mini_btn_ = button(QStringLiteral("\U0001F3A7 Mini player"),
                       QStringLiteral("Shrink to a small always-on-top player with the analyzer; "
                                      "Full view brings the whole program back"));
    ext_btn_ = button(QStringLiteral("Open in my video player \u2197"),
                      QStringLiteral("Play this file in your usual video player (VLC, Windows "
                                     "Media Player...)"));
    ext_btn_->hide();
    conv_btn_ = button(QStringLiteral("Convert to MP4"),
                       QStringLiteral("Make an MP4 copy that plays everywhere (the old file goes "
                                      "to Quarantine)"));
    conv_btn_->setObjectName(QStringLiteral("primary"));
    conv_btn_->hide();
    left.addWidget(now_);
    flow::FlowLayout* now_row = add_row(&left);
    for (QWidget* b : {mini_btn_, ext_btn_, conv_btn_}) now_row->addWidget(b);

    vid_note_ = plain_label("warnnote", true);
    // A hidden widget takes no room in a box layout, so the column has no gap here until the note
    // is shown.
    vid_note_->hide();
    left.addWidget(vid_note_);
}

QWidget* PlayerPage::build_screen(const Settings& s) {
    screen_ = new QStackedWidget;
    // The analyser gets functions, not data: it asks the page for levels and samples when it wants
    // them, so a change of song or mode needs no message to it. Files dropped on it go to `ops_`.
    spec_ = new Spectrum([this] { return levels(); },
                         [this](const QMimeData& mime) { ops_->drop_play(mime); });
    spec_->set_style_key(s.visual);
    spec_->set_scope_fn([this] { return scope(); });
    // Lets eventFilter() see the mouse releases on the analyser, which swap it with the lyrics.
    spec_->installEventFilter(this);
    screen_->addWidget(spec_);
    cdgview_ = new CdgView([this] { return position(); }, [this] { ops_->toggle_lyrics(); });
    screen_->addWidget(cdgview_);
    screen_->setCurrentWidget(spec_);
    return screen_;
}

void PlayerPage::build_seek(QVBoxLayout& left) {
    auto* seek_row = new QHBoxLayout;
    t_now_ = label(QStringLiteral("0:00"));
    seek_ = new QSlider(Qt::Horizontal);
    seek_->setRange(0, 1000);
    t_len_ = label(QStringLiteral("0:00"));
    seek_row->addWidget(t_now_);
    seek_row->addWidget(seek_, 1);
    seek_row->addWidget(t_len_);
    left.addLayout(seek_row);

    // The waveform reports a click as a fraction of the song, and the length is asked for at that
    // moment: 0.25 of a 200 s song seeks to 50 s.
    wave_ = new Waveform([this](double f) { ops_->seek_seconds(f * ops_->duration()); });
    left.addWidget(wave_);
}

void PlayerPage::build_transport(const Settings& s, QVBoxLayout& left) {
    const auto make = [](const QString& tip) {
        auto* b = new QPushButton;
        b->setObjectName(QStringLiteral("transport"));
        b->setFixedSize(48, 40);
        b->setToolTip(tip);
        return b;
    };
    b_prev_ = make(QStringLiteral("Previous (or back to the start)"));
    b_play_ = make(QStringLiteral("Play / pause  (Space)"));
    b_next_ = make(QStringLiteral("Next"));
    b_stop_ = make(QStringLiteral("Stop (fades out over 2 seconds)"));
    // Replaces the name and size that make() gave it. The style sheet tells the main button from
    // the other three by this name.
    b_play_->setObjectName(QStringLiteral("transportmain"));
    b_play_->setFixedSize(64, 44);
    // The play button is left out of this loop: its glyph changes with the playing state and is
    // drawn by set_play_icon(), which needs `b_play_` to exist.
    for (auto [b, kind] :
         {std::pair{b_prev_, "prev"}, std::pair{b_next_, "next"}, std::pair{b_stop_, "stop"}}) {
        b->setIcon(icon(QLatin1String(kind)));
        b->setIconSize(QSize(22, 22));
    }
    b_play_->setIconSize(QSize(26, 26));
    set_play_icon(false);

    vol_ = new QSlider(Qt::Horizontal);
    // The range comes before the value: a new slider ends at 99, so a stored volume of 100 would
    // otherwise be cut to 99.
    vol_->setRange(0, 100);
    vol_->setFixedWidth(140);
    vol_->setValue(s.volume);
    flow::FlowLayout* transport = add_row(&left);
    transport->addWidget(group({b_prev_, b_play_, b_next_, b_stop_}));
    transport->addWidget(build_key_box());
    transport->addWidget(group({label(QStringLiteral("\U0001F50A")), vol_}));
}

QWidget* PlayerPage::build_key_box() {
    key_box_ = new QWidget;
    auto* key_row = new QHBoxLayout(key_box_);
    key_row->setContentsMargins(0, 0, 0, 0);
    key_row->setSpacing(4);
    const QString same = QStringLiteral(" (same speed). Double-click the key to reset.");
    key_down_ = button(QStringLiteral("\u2212"), QStringLiteral("Key down a half step") + same);
    key_up_ = button(QStringLiteral("+"), QStringLiteral("Key up a half step") + same);
    for (QPushButton* b : {key_down_, key_up_}) {
        b->setObjectName(QStringLiteral("keybtn"));
        b->setFixedSize(34, 32);
    }
    key_lbl_ = label(QStringLiteral("Key 0"), "keylbl");
    key_lbl_->setMinimumWidth(56);
    key_lbl_->setAlignment(Qt::AlignCenter);
    // A label has no double-click signal, so the reset to the song's own key is caught in
    // eventFilter().
    key_lbl_->installEventFilter(this);
    key_row->addWidget(key_down_);
    key_row->addWidget(key_lbl_);
    key_row->addWidget(key_up_);
    key_box_->setVisible(engine_->key_available());
    return key_box_;
}

void PlayerPage::build_play_options(const Settings& s, QVBoxLayout& left) {
    shuffle_ = new QCheckBox(QStringLiteral("Shuffle"));
    shuffle_->setChecked(s.shuffle);
    repeat_ = new QCheckBox(QStringLiteral("Repeat"));
    repeat_->setChecked(s.repeat);
    autoplay_ = new QCheckBox(QStringLiteral("Autoplay"));
    autoplay_->setToolTip(
        QStringLiteral("Go on to the next song in Up next by itself. Off: stop after each song."));
    autoplay_->setChecked(s.autoplay);
    xfade_ = new QCheckBox(QStringLiteral("Crossfade"));
    xfade_->setToolTip(QStringLiteral(
        "Blend the end of each song into the start of the next, like a DJ mix (needs Autoplay; "
        "music and karaoke audio, not videos)."));
    xfade_->setChecked(s.crossfade);
    xfade_s_ = new QSpinBox;
    // The range is set before the value, which is then held inside it: a stored 20 becomes 12.
    xfade_s_->setRange(1, 12);
    xfade_s_->setSuffix(QStringLiteral(" s"));
    xfade_s_->setToolTip(QStringLiteral("How long the blend lasts"));
    xfade_s_->setValue(s.crossfade_s);
    // Crossfade depends on autoplay, and its length on both. With autoplay on and crossfade off,
    // the tick box can be used and the seconds are greyed. It is done by hand here because the
    // handlers are not connected yet.
    xfade_->setEnabled(s.autoplay);
    xfade_s_->setEnabled(s.autoplay && s.crossfade);
    flow::FlowLayout* options = add_row(&left, 14);
    for (QWidget* w : {shuffle_, repeat_, autoplay_}) options->addWidget(w);
    options->addWidget(group({xfade_, xfade_s_}));
}

QWidget* PlayerPage::build_eq(const Settings& s) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("eqbox"));
    auto* column = new QVBoxLayout(box);
    flow::FlowLayout* top = add_row(column);
    eq_on_ = new QCheckBox(QStringLiteral("Equalizer"));
    eq_on_->setChecked(s.eq_on);
    preset_ = new QComboBox;
    for (const engine::Preset& p : engine::PRESETS) preset_->addItem(QString::fromUtf8(p.name));
    // The entry for slider positions that match no preset. It has to be in the list, because a
    // combo box that can't be edited ignores a text it does not hold.
    preset_->addItem(QStringLiteral("Custom"));
    // The note wraps to two lines in a narrow column; that room is kept while it is empty, so
    // the page does not move when a song brings or takes it.
    eq_note_ = plain_label("muted", true);
    // (Measured as the label lays out two lines in the look's font.)
    eq_note_->ensurePolished();
    eq_note_->setText(QStringLiteral("M\nM"));
    eq_note_->setMinimumHeight(eq_note_->sizeHint().height());
    eq_note_->clear();
    level_on_ = new QCheckBox(QStringLiteral("Even out volume"));
    level_on_->setToolTip(QStringLiteral(
        "Turns loud songs down and quiet songs up, so every song plays at about the same "
        "volume. Your files aren't changed. (Tools \u2192 Volume levelling checks the whole "
        "library ahead of time.)"));
    level_on_->setChecked(s.level);
    // As wide as its widest text from the start, so a song's level never moves the row.
    level_lbl_ = plain_label("muted", false);
    level_lbl_->setText(QStringLiteral("(as recorded)"));
    // The minimum outlives the clear() below: the label is empty again but keeps the width
    // measured here, plus 4 px to spare.
    level_lbl_->setMinimumSize(level_lbl_->sizeHint() + QSize(4, 0));
    level_lbl_->clear();
    top->addWidget(eq_on_);
    top->addWidget(preset_);
    top->addWidget(group({level_on_, level_lbl_}));
    column->addWidget(eq_note_);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(2);  // the ten bands fit the narrow window's column
    // One slider per band, in the order of `engine::BANDS`. `sliders_` keeps that order, and both
    // the gain list sent to the engine and the stored one go by position, so the sliders must not
    // be put in another order.
    for (std::size_t i = 0; i < engine::BANDS.size(); ++i) {
        const int col = static_cast<int>(i);
        auto* slider = new QSlider(Qt::Vertical);
        slider->setRange(-12, 12);
        slider->setFixedHeight(110);
        // Bands beyond the stored list start at 0: with eight stored gains, the ninth and tenth
        // sliders stand in the middle. A stored value outside -12..12 is held to the range set
        // above.
        slider->setValue(i < s.eq.size() ? s.eq[i] : 0);
        slider->setToolTip(band_name(engine::BANDS[i]) + QStringLiteral(" Hz"));
        grid->addWidget(slider, 0, col, Qt::AlignHCenter);
        auto* name = label(band_name(engine::BANDS[i]), "muted");
        name->setAlignment(Qt::AlignCenter);
        grid->addWidget(name, 1, col);
        sliders_.push_back(slider);
    }
    column->addLayout(grid);
    return box;
}

QWidget* PlayerPage::build_right(const Settings& s) {
    right_ = new RightColumn;

    tabs_ = new QTabWidget;
    auto* lib = new QWidget;
    auto* lib_col = new QVBoxLayout(lib);
    lib_col->setContentsMargins(6, 6, 6, 6);
    auto* kinds_box = new QWidget;
    auto* kinds = new flow::FlowLayout(kinds_box, 4);
    // Kept exactly as stored, even when it names none of the four buttons.
    kind_ = s.kind;
    for (const auto& [key, text] :
         {std::pair{"all", "All"}, std::pair{"audio", "\u266a Music"},
          std::pair{"video", "\U0001F3AC Videos"}, std::pair{"karaoke", "\U0001F3A4 Karaoke"}}) {
        auto* b = button(QString::fromUtf8(text));
        b->setObjectName(QStringLiteral("seg"));
        b->setCheckable(true);
        kind_btns_.insert(QLatin1String(key), b);
        kinds->addWidget(b);
    }
    // Chooses the button to tick without touching `kind_`. A stored "radio" would tick All, while
    // kind() still answers "radio".
    const QString checked = kind_btns_.contains(kind_) ? kind_ : QStringLiteral("all");
    kind_btns_.value(checked)->setChecked(true);
    lib_col->addWidget(kinds_box);
    q_ = new QLineEdit;
    q_->setPlaceholderText(QStringLiteral("Search (shorthand works)"));
    q_->setToolTip(
        QStringLiteral("Search (shorthand works: qvtm, zlr\u2026  \u00b7  *.mp4 = videos only)"));
    lib_col->addWidget(q_);
    count_note_ = plain_label("muted", true);
    lib_col->addWidget(count_note_);
    // `ops_` makes the song and queue lists, so it decides their class and how they behave; the
    // page handles them as plain list widgets.
    results_ = ops_->make_song_list();
    results_->setContextMenuPolicy(Qt::CustomContextMenu);
    lib_col->addWidget(results_, 1);
    play_btn_ = button(QStringLiteral("\u25b6 Play"),
                       QStringLiteral("Play the songs you picked (replaces Up next)"));
    queue_btn_ = button(
        QStringLiteral("+ Up next"),
        QStringLiteral("Add the songs you picked to the end of Up next (or drag them down)"));
    flow::FlowLayout* result_row = add_row(lib_col);
    result_row->addWidget(play_btn_);
    result_row->addWidget(queue_btn_);
    tabs_->addTab(lib, QStringLiteral("Library"));

    auto* lists = new QWidget;
    auto* lists_col = new QVBoxLayout(lists);
    lists_col->setContentsMargins(6, 6, 6, 6);
    pl_list_ = ops_->make_song_list();
    // One playlist at a time, because the Play playlist button acts on the current item alone.
    pl_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    lists_col->addWidget(pl_list_, 1);
    play_pl_btn_ = button(QStringLiteral("\u25b6 Play playlist"));
    open_pl_btn_ = button(QStringLiteral("Open a playlist\u2026"));
    flow::FlowLayout* lists_row = add_row(lists_col);
    lists_row->addWidget(play_pl_btn_);
    lists_row->addWidget(open_pl_btn_);
    tabs_->addTab(lists, QStringLiteral("Playlists"));
    right_->addWidget(tabs_);

    auto* upbox = new QFrame;
    upbox->setObjectName(QStringLiteral("upbox"));
    auto* up_col = new QVBoxLayout(upbox);
    up_col->setContentsMargins(6, 6, 6, 6);
    up_title_ = plain_label("uptitle", false);
    up_title_->setText(QStringLiteral("Up next"));
    up_col->addWidget(up_title_);
    up_ = ops_->make_queue_list();
    up_->setContextMenuPolicy(Qt::CustomContextMenu);
    up_col->addWidget(up_, 1);
    save_btn_ = button(QStringLiteral("\U0001F4BE Save as playlist\u2026"));
    save_btn_->setObjectName(QStringLiteral("primary"));
    remove_btn_ = button(QStringLiteral("Remove"));
    clear_btn_ = button(QStringLiteral("Clear"));
    flow::FlowLayout* up_row = add_row(up_col);
    up_row->addWidget(save_btn_);
    up_row->addWidget(group({remove_btn_, clear_btn_}, 4));
    up_note_ = plain_label("muted", true);
    up_col->addWidget(up_note_);
    right_->addWidget(upbox);
    // The splitter scales these to the height it has, so they act as shares: about 525 and 475 of
    // 1000 px.
    right_->setSizes({420, 380});
    return right_;
}

// Every control to what it does. Made once all of them hold their stored values, so building
// the page runs none of the handlers.
void PlayerPage::wire() {
    // The handlers below keep this reference. It stays good because `ops_` is set in the
    // constructor and not replaced afterwards.
    Operations& o = *ops_;
    // Drops the checked flag that clicked() carries, so a handler takes no arguments and the flag
    // can't end up as one of an operation's parameters.
    const auto click = [this](QPushButton* b, auto fn) {
        connect(b, &QPushButton::clicked, this, [fn] { fn(); });
    };
    click(mini_btn_, [this] { show_mini(); });
    click(ext_btn_, [&o] { o.open_external(); });
    click(conv_btn_, [&o] { o.convert_one(o.qt_path()); });
    connect(seek_, &QSlider::sliderReleased, this, [&o] { o.seek_to(); });
    // A click in the groove and the keyboard's steps seek too, once the slider has taken the
    // new value (a drag seeks on release).
    connect(seek_, &QSlider::actionTriggered, this, [this, &o](int action) {
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) {
            return;
        }
        QTimer::singleShot(0, this, [&o] { o.seek_to(); });
    });
    click(b_prev_, [&o] { o.prev(); });
    click(b_next_, [&o] { o.next(true); });
    click(b_play_, [&o] { o.toggle(); });
    click(b_stop_, [&o] { o.fade_stop(); });
    connect(autoplay_, &QCheckBox::toggled, this, [&o] { o.mix_opts(); });
    connect(xfade_, &QCheckBox::toggled, this, [&o] { o.mix_opts(); });
    connect(xfade_s_, &QSpinBox::valueChanged, this, [&o] { o.mix_opts(); });
    click(key_down_, [&o] { o.key(-1); });
    click(key_up_, [&o] { o.key(+1); });
    connect(vol_, &QSlider::valueChanged, this, [&o](int v) { o.volume(v); });
    // The tick leaves the sliders where they are, so the preset name still fits and is not worked
    // out again; the change is saved.
    connect(eq_on_, &QCheckBox::toggled, this, [&o] { o.eq_changed(false, true); });
    connect(preset_, &QComboBox::currentTextChanged, this,
            [&o](const QString& name) { o.preset(name); });
    connect(level_on_, &QCheckBox::toggled, this, [this, &o](bool on) {
        section(settings().values())["level"] = on;  // kept in the map, saved with the next save
        o.apply_level();
    });
    // A slider moved by the user may leave a preset or land on one, so the name is matched again
    // and the result saved. preset() blocks these signals while it sets the sliders.
    for (QSlider* slider : sliders_) {
        connect(slider, &QSlider::valueChanged, this, [&o] { o.eq_changed(true, true); });
    }
    connect(q_, &QLineEdit::textChanged, this, [&o](const QString& text) { o.search(text); });
    connect(q_, &QLineEdit::returnPressed, this, [&o] { o.play_results(0); });
    // What gets played is the string stored under the item's user role, not the text on show.
    connect(results_, &QListWidget::itemDoubleClicked, this,
            [&o](QListWidgetItem* item) { o.play_now(item->data(Qt::UserRole).toString()); });
    connect(results_, &QListWidget::customContextMenuRequested, this,
            [this, &o](const QPoint& pos) { o.menu(results_, pos); });
    click(play_btn_, [&o] { o.play_results(std::nullopt); });
    click(queue_btn_, [&o] { o.queue_results(); });
    for (auto it = kind_btns_.cbegin(); it != kind_btns_.cend(); ++it) {
        // The handler holds its own copy of the key, since the loop's iterator is gone by the time
        // a button is clicked.
        click(it.value(), [&o, key = it.key()] { o.set_kind(key); });
    }
    connect(pl_list_, &QListWidget::itemDoubleClicked, this,
            [&o](QListWidgetItem* item) { o.play_playlist_item(item); });
    // With no current playlist this passes null, so play_playlist_item() has to accept that.
    click(play_pl_btn_, [this, &o] { o.play_playlist_item(pl_list_->currentItem()); });
    click(open_pl_btn_, [&o] { o.open_playlist(); });
    connect(up_, &QListWidget::itemDoubleClicked, this,
            [this, &o](QListWidgetItem* item) { o.jump(up_->row(item)); });
    connect(up_, &QListWidget::customContextMenuRequested, this,
            [this, &o](const QPoint& pos) { o.menu(up_, pos); });
    click(save_btn_, [&o] { o.save_queue(); });
    click(remove_btn_, [&o] { o.remove_up(); });
    click(clear_btn_, [&o] { o.clear_up(); });
}

// A mouse release on the analyser swaps lyrics and analyser; a double-click on the key label
// goes back to the song's own key. Their own handling of those events does not run.
bool PlayerPage::eventFilter(QObject* watched, QEvent* e) {
    if (watched == spec_ && e->type() == QEvent::MouseButtonRelease) {
        ops_->toggle_lyrics();
        return true;
    }
    if (watched == key_lbl_ && e->type() == QEvent::MouseButtonDblClick) {
        ops_->key(std::nullopt);
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void PlayerPage::quitting() {
    // Set before the mini player is closed: mini_closed() looks at it and then leaves the main
    // window alone instead of bringing it back while the program ends.
    quitting_ = true;
    if (mini_) mini_->close();
    engine_->close();
}

void PlayerPage::refresh() {
    ops_->fill_playlists();
    ops_->search(q_->text());
    ops_->warm_catalog();
}

void PlayerPage::showEvent(QShowEvent* e) {
    ops_->fill_playlists();
    // Coming back to the page renews the full list, but a search still in the box keeps the
    // results it has.
    if (q_->text().isEmpty()) ops_->search(QString());
    QWidget::showEvent(e);
}

QLineEdit* PlayerPage::search_box() { return q_; }

bool PlayerPage::music_playing() const { return engine_->playing() || ops_->qt_playing(); }

std::optional<std::vector<double>> PlayerPage::levels() const {
    if (mode_ != kEngine || !engine_->playing()) return std::nullopt;
    return engine_->spectrum(Spectrum::kBands);
}

visuals::Scope PlayerPage::scope() const {
    if (mode_ != kEngine || !engine_->playing()) return {};
    return visuals::Scope(engine_->scope());
}

void PlayerPage::set_play_icon(bool playing) {
    // The property does two jobs: the style sheet can match on it, and retheme() reads it back to
    // learn which glyph to draw.
    b_play_->setProperty("on", playing);
    b_play_->setIcon(icon(playing ? QStringLiteral("pause") : QStringLiteral("play"),
                          style::col(QStringLiteral("#1a1208")), 26));
    // Polishing again makes the style sheet look at the changed property; setting it alone would
    // leave the button in its old look.
    b_play_->style()->unpolish(b_play_);
    b_play_->style()->polish(b_play_);
}

void PlayerPage::set_visual(const QString& key) {
    spec_->set_style_key(key);
    // Asks for a repaint, so the new style shows even when nothing is playing.
    spec_->update();
}

void PlayerPage::retheme() {
    for (auto [b, kind] :
         {std::pair{b_prev_, "prev"}, std::pair{b_next_, "next"}, std::pair{b_stop_, "stop"}}) {
        b->setIcon(icon(QLatin1String(kind)));
    }
    // Draws the glyph the button already shows, so a theme change does not alter the playing state
    // on display.
    set_play_icon(b_play_->property("on").toBool());
    ops_->fill_up();
}

void PlayerPage::playing_badge(bool on) {
    QWidget* button = shell_.page_button(QStringLiteral("player"));
    if (button == nullptr) return;
    // Made on the first call, even one that turns the badge off, and then used again.
    if (note_ == nullptr) note_ = new NoteBadge(button);
    note_->set_on(on);
}

void PlayerPage::show_mini() {
    // The pointer goes null by itself when the mini player is deleted, so a stale one is not
    // raised here; a new one is made instead.
    if (mini_) {
        mini_->raise();
        mini_->activateWindow();
        return;
    }
    mini_ = new MiniPlayer(*this);
    mini_->show();
    mini_->raise();
    mini_->activateWindow();
    // Hidden last, once the mini player is on screen, so the user is not left without a window in
    // between.
    window()->hide();
}

void PlayerPage::mini_closed() {
    // Forgets the mini player without deleting it, so that the next show_mini() builds a new one.
    mini_ = nullptr;
    if (quitting_) return;  // the program is ending: the main window stays as it is
    QWidget* w = window();
    // show() would leave a minimised window minimised. showNormal() is kept to that case because
    // it would also take a maximised window out of its maximised state.
    if (w->isMinimized()) {
        w->showNormal();
    } else {
        w->show();
    }
    w->raise();
    w->activateWindow();
}

void PlayerPage::flash(const QString& text, int ms) {
    up_note_->setText(text);
    up_note_->setStyleSheet(QStringLiteral("color: ") + style::col(QStringLiteral("#ffd08a")) +
                            QLatin1Char(';'));
    // The page is the timer's context, so a note still waiting when the page goes is dropped and
    // not run on a dead label. Emptying the label's own style sheet gives it back the look it had
    // before the amber.
    QTimer::singleShot(ms, this, [this] {
        up_note_->setText(QString());
        up_note_->setStyleSheet(QString());
    });
}

}  // namespace player_page
