#pragma once

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>

// Small songs for the player's tests, made on the fly.
namespace playerfixtures {

// A 16-bit stereo WAV at 44,100 Hz of `seconds`, a sine of `hz` at `amplitude` on both channels.
inline QByteArray wav(double seconds, double hz = 440.0, double amplitude = 0.5) {
    // The cast drops any part frame. For 0.5 seconds this gives 22050 frames, and at 4 bytes a
    // frame (two channels of 2 bytes) 88200 data bytes.
    const auto frames = static_cast<std::uint32_t>(seconds * 44100);
    const std::uint32_t data = frames * 4;
    QByteArray out;
    // Writes the low byte first, as RIFF requires whatever the host's byte order: 44100 (0xAC44)
    // goes out as 44 AC 00 00.
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&out](std::uint16_t v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    // The RIFF size leaves out its own 8-byte prefix, so the 44-byte header adds 36 to the sample
    // data.
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out += "data";
    u32(data);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double v = amplitude * std::sin(2 * M_PI * hz * f / 44100.0);
        // An amplitude up to 1.0 keeps the sample within 32767 either way; a larger one could
        // leave the 16-bit range.
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        u16(static_cast<std::uint16_t>(s));
        u16(static_cast<std::uint16_t>(s));
    }
    return out;
}

}  // namespace playerfixtures

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/search.h"
#include "support/tempdir.h"
#include "ui/pages/player/context.h"
#include "ui/shell/services.h"
#include "ui/widgets/dialogs.h"

namespace playerfixtures {

// Answers the player's questions and records them.
class Dialogs : public dialogs::Dialogs {
public:
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString save_file_typed(QWidget*, const QString& title, const QString& start,
                            const QString& filter, QString* selected) override {
        // The parts are joined with bars, so a test can compare a whole question as one string.
        asked << title + QLatin1Char('|') + start + QLatin1Char('|') + filter;
        if (selected) *selected = filter_to_pick;
        return save_to;
    }
    QString open_file(QWidget*, const QString& title, const QString&,
                      const QString& filter) override {
        asked << title + QLatin1Char('|') + filter;
        return open_to;
    }
    bool ask(QWidget*, const QString& title, const QString& text) override {
        asked << title + QLatin1Char('|') + text;
        return answer;
    }
    // Declines without recording, so a destructive action stops here and leaves no trace in
    // `asked`.
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}

    QString save_to;
    QString filter_to_pick;
    QString open_to;
    bool answer = true;
    QStringList asked;
};

// A playlist being built with given entries that records what it is handed.
struct Building : player::Building {
    std::vector<player::BuildingItem> entries;
    std::vector<player::PickedSong> added;
    std::vector<player::BuildingItem> items() const override { return entries; }
    void add_songs(const std::vector<player::PickedSong>& songs) override {
        added.insert(added.end(), songs.begin(), songs.end());
    }
    void add_songs(const std::vector<search::Song>&) override {}  // the Player hands files
};

// Services on a fresh data folder, the player's context on them, the notes it flashed and the
// recording dialogs installed for the test.
struct Env {
    // The data folder is redirected before Services is built, so that its files land in the
    // temporary folder. The lambdas capture `this`, which stays valid because an Env can't be
    // copied or moved.
    Env() {
        config::override_data_dir(data.path());
        services = std::make_unique<services::Services>();
        ctx = std::make_unique<player::Context>(*services);
        ctx->flash = [this](const QString& text, int ms) { notes.push_back({text, ms}); };
        ctx->building = [this]() -> player::Building* {
            // Read on each call, so a test can turn the playlist on or off after construction.
            return with_building ? &building : nullptr;
        };
        dialogs::install(&dialogs);
    }
    // Uninstalls the dialogs while the object still exists, then drops the context before the
    // services it was built on. The notes and building its callbacks use are still alive at that
    // point.
    ~Env() {
        dialogs::install(nullptr);
        ctx.reset();
        services.reset();
    }
    QString last_note() const { return notes.empty() ? QString() : notes.back().first; }

    // Lays down `files` rows (path, artist, title, brand; the rest defaults) and installs an
    // index built from the database.
    struct Row {
        Row(const char* p, const char* a = "", const char* t = "", const char* b = "",
            const char* s = "ok")
            : path(QString::fromUtf8(p)),
              artist(QString::fromUtf8(a)),
              title(QString::fromUtf8(t)),
              brand(QString::fromUtf8(b)),
              status(QString::fromUtf8(s)) {}
        QString path;
        QString artist;
        QString title;
        QString brand;
        QString status;
    };
    // Rows are added to those already stored, and the new index replaces the previous one only
    // once it is fully built.
    void library(const std::vector<Row>& rows) {
        db::Connection& con = db::connect(services->db_path());
        db::Transaction tx(con);
        db::Statement& st = con.cached(QStringLiteral(
            "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, brand, "
            "status) VALUES (?,?,?,?,?,1,0,?,?,?,?)"));
        for (const Row& r : rows) {
            const qsizetype slash = r.path.lastIndexOf(QLatin1Char('/'));
            const QString name = r.path.mid(slash + 1);
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            // Root and folder get the same value: "/m/A.MP3" is stored with "/m" for both, name
            // "A.MP3" and extension ".mp3".
            st.bind(1, r.path).bind(2, r.path.left(slash)).bind(3, r.path.left(slash));
            // A leading dot doesn't count as an extension, so ".hidden" gets an empty one.
            st.bind(4, name).bind(5, dot > 0 ? name.mid(dot).toLower() : QString());
            st.bind(6, r.artist).bind(7, r.title).bind(8, r.brand).bind(9, r.status).run();
        }
        tx.commit();
        auto index = std::make_shared<search::Index>();
        index->build(con);
        services->set_index(index);
    }

    testsupport::TempDir data;
    testsupport::TempDir files;
    std::unique_ptr<services::Services> services;
    std::unique_ptr<player::Context> ctx;
    std::vector<std::pair<QString, int>> notes;
    Dialogs dialogs;
    Building building;
    bool with_building = false;
};

}  // namespace playerfixtures
