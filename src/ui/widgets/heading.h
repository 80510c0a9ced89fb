#pragma once

#include <QString>

class QBoxLayout;
class QLabel;

// The heading every page and tool window opens with: its title in the look's large type and,
// under it, a muted sentence or two that says what the window is for. UI thread only.
namespace heading {

// The title label ("h1" in the application sheet).
QLabel* title(const QString& text);

// The muted explanation under a title; it wraps to the window's width.
QLabel* intro(const QString& text);

// Adds the title, and the explanation when `intro_text` is not empty, to the top of `layout`.
// Returns the explanation (or null), for a window that changes it later.
QLabel* add(QBoxLayout* layout, const QString& title_text, const QString& intro_text = {});

}  // namespace heading
