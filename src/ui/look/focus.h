#pragma once

class QApplication;

// The keyboard focus mark: a ring in the look's focus colour, with a thin line of the page's
// colour inside it (so it shows on an accent face too), drawn over the control that has the
// keyboard focus. It shows when focus comes by the keyboard or the program, not by a click, and
// follows the control's size. UI thread only.
namespace focus {

// Starts marking focus in the whole application; later calls do nothing.
void install(QApplication& application);

}  // namespace focus
