#pragma once

#include <QIcon>
#include <QString>

// The transport glyphs of the player (play, pause, stop, next, previous), drawn in code so they
// look the same on every computer. UI thread only.
namespace player_page {

// The glyphs' colour in the look in force: the theme's colour for "#e8e8ee", or the button text
// colour of a skin that has one.
QString glyph_colour();

// A new icon of `kind` ("play", "pause", "stop", "next" or "prev") drawn on a transparent square
// of twice `size` pixels, filled with `color` (anything QColor reads), or with `glyph_colour()`
// when `color` is empty. Any other kind gives a blank icon of that
// size. Nothing is cached: the theme in force at the call decides the default colour.
QIcon icon(const QString& kind, const QString& color = {}, int size = 22);

}  // namespace player_page
