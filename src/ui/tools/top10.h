#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include "core/share/showstats.h"

// The Top 10 picture: a 1080 × 1350 portrait of a period's ten most-sung songs, drawn for
// pasting into a social-media post. Pure drawing: no clipboard, no files. UI thread (or any
// thread with a Gui application).
namespace top10 {

inline constexpr int W = 1080;
inline constexpr int H = 1350;

// The footer: "Made with Velmora Library  •  " and the program's web address.
QString footer();

// The period line for a period label: every "Last" becomes "The last" ("All time" stays).
QString period_text(const QString& label);

// The top of row `rank` (1 to 10).
inline constexpr int row_y(int rank) { return 260 + 100 * (rank - 1); }

// Draws the picture of the first ten of `songs` for the period labelled `period_label`, with
// the heading, ranks and counts in `gold`. Texts too wide for their box end in an ellipsis.
QImage picture(const showstats::Top<showstats::SongLabel>& songs, const QString& period_label,
               const QColor& gold);

}  // namespace top10
