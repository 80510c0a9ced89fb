#include "ui/pages/player/loading.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"

namespace player {

namespace {

bool is_cdg(const QString& path) { return path.toLower().endsWith(QStringLiteral(".cdg")); }

// The whole song at the analysis rate, in stereo as it plays: every second frame, each channel
// weighted on its own. The peak is taken over both channels of every frame.
std::optional<loudness::Measurement> measure(const engine::Pcm& pcm) {
    loudness::Meter meter(loudness::SR);
    const std::vector<float>& s = pcm.samples;
    const std::int64_t frames = pcm.frames();
    constexpr std::size_t kPiece = 8192;
    std::vector<float> kept;
    kept.reserve(2 * kPiece);
    double peak = 0.0;
    for (std::int64_t f = 0; f < frames; ++f) {
        const float l = s[static_cast<size_t>(2 * f)];
        const float r = s[static_cast<size_t>(2 * f + 1)];
        peak =
            std::max({peak, static_cast<double>(std::fabs(l)), static_cast<double>(std::fabs(r))});
        if (f % 2 == 0) {
            kept.push_back(l);
            kept.push_back(r);
        }
        if (kept.size() == 2 * kPiece) {
            meter.feed(kept.data(), kPiece, 2);
            kept.clear();
        }
    }
    if (!kept.empty()) meter.feed(kept.data(), kept.size() / 2, 2);
    meter.peak(peak);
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
        auto m = measure(*pcm);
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
