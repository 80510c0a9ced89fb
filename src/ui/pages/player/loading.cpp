#include "ui/pages/player/loading.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "player/loudness_source.h"

namespace player {

namespace {

bool is_cdg(const QString& path) { return path.toLower().endsWith(QStringLiteral(".cdg")); }

// The whole song as it plays, in stereo at the engine's rate, each channel weighted on its own.
// The peak is taken over both channels of every frame.
std::optional<loudness::Measurement> measure(const engine::Pcm& pcm) {
    loudness::Meter meter(engine::RATE);
    const std::vector<float>& s = pcm.samples;
    float peak = 0.0f;
    for (const float x : s) peak = std::max(peak, std::fabs(x));
    meter.feed(s.data(), s.size() / 2, 2);
    meter.peak(peak);
    return meter.result();
}

// The file's own channels, each with the loudness standard's weight.
std::optional<loudness::Measurement> measure_channels(const QString& path) {
    loudness::Meter meter;
    if (!loudness_source::Source().stream(path, meter, {})) return std::nullopt;
    return meter.result();
}

}  // namespace

std::optional<loudness::Measurement> loudness_for(const QString& path, const engine::Pcm* pcm,
                                                  const QString& db_path) {
    try {
        // A ".cdg" has no sound of its own: its music file is what was measured and stored.
        QString measured = path;
        if (is_cdg(path)) {
            if (const auto audio = cdg::audio_for_cdg(path)) measured = *audio;
        }
        db::Connection& con = db::connect(db_path);
        loudness::ensure_table(con);
        if (auto stored = loudness::lookup(con, measured)) return stored;
        if (!pcm || pcm->frames() == 0) return std::nullopt;
        const auto before = loudness::stamp(measured);
        // A song of more than two channels plays folded to stereo; the meter reads its own
        // channels from the file.
        auto m = pcm->folded ? measure_channels(measured) : measure(*pcm);
        if (m) loudness::save(con, measured, m->lufs, m->peak, before);
        return m;
    } catch (const std::exception&) {
        // A busy database or an unreadable file: the song plays unlevelled.
        return std::nullopt;
    }
}

LoadedPtr load_song(const QString& path, const QString& db_path) {
    QString audio = path;
    if (is_cdg(path)) {
        const auto beside = cdg::audio_for_cdg(path);
        if (!beside) throw std::runtime_error("no MP3 beside this CDG");
        audio = *beside;
    }
    auto out = std::make_shared<Loaded>();
    out->path = path;
    out->pcm = engine::decode(audio);
    out->peaks = engine::peaks(*out->pcm);
    if (const auto raw = cdg::find_cdg(path); raw && !raw->isEmpty()) {
        out->cdg = std::make_shared<cdg::CDG>(*raw);
    }
    out->loud = loudness_for(path, out->pcm.get(), db_path);
    return out;
}

QString title(db::Connection* con, const QString& path) {
    if (con) {
        try {
            if (const auto credit = library_files::credit(*con, path); credit) {
                const QString& t = credit->title;
                if (!t.isEmpty())
                    return credit->artist.isEmpty() ? t
                                                    : credit->artist + QStringLiteral(" - ") + t;
            }
        } catch (const std::exception&) {
            // A busy database: the file name serves.
        }
    }
    const QString name = paths::name(path, paths::Style::Windows);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString fmt(double seconds) {
    const auto s = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(seconds)));
    return QString::number(s / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

double level_gain(const std::optional<loudness::Measurement>& loud, bool on, double target) {
    if (!loud || !on) return 0.0;
    return loudness::gain_db(loud->lufs, loud->peak, target);
}

QString level_label(const std::optional<loudness::Measurement>& loud, bool on, double gain_db) {
    if (!on || !loud) return {};
    if (std::fabs(gain_db) < 0.5) return QStringLiteral("(as recorded)");
    const double r = numbers::round_half_even(gain_db);
    const QString n = r >= 0 ? QStringLiteral("+") + QString::number(static_cast<int>(r))
                             : QString::number(static_cast<int>(r));
    return QStringLiteral("(") + n + QStringLiteral(" dB)");
}

}  // namespace player
