#pragma once

#include "ui/look/style.h"

// Pages are measured in the look the program wears at its first start. Its style sheet decides
// much of what a repaint costs: which scroll bars, frames and cards are drawn opaque, how text
// is laid out and how often widgets are polished again. Without it every widget is drawn in
// Qt's plain style, which a host never sees.
inline void wear_first_look() { style::apply_saved_theme(style::DEFAULT_THEME); }
