#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkMessageDialog GtkMessageDialog;
typedef struct _GtkWindow GtkWindow;

namespace kalvento::platform {

// Whether a dialog's informative text goes in the dialog's own label, as GTK
// shows it: short enough for the label to lay it out at once, few enough lines
// to fit the screen, and no run without a space so long that the label (which
// breaks only between words) would be wider than the screen.
bool fitsTheDialogsLabel(std::string_view text);

// The paragraphs of text (0 for the first; lines end in "\n") that hold a run
// of characters without a space too long for one line. A text breaks those
// anywhere: breaking them only between words makes the layout take seconds.
std::vector<std::size_t> paragraphsWithLongRuns(std::string_view text);

// Puts text in the dialog: in its own label when it fits, else in a read-only
// text below the headline that breaks anywhere and scrolls, at most a
// screenful high (of the monitor of near, when it has one). Returns whether it
// took the scrolled text, which can take the keyboard's focus.
bool setInformativeText(GtkMessageDialog* dialog, GtkWindow* near, const std::string& text);

}  // namespace kalvento::platform
