// What the Linux window layers (the GTK setup dialog, the SDL demo window and its
// display-mode query) share about the X display the program runs on.
#pragma once

#include <vector>

#include "window/setup_dialog.h"

namespace velk::platform {

// From now on a broken X connection (the server ends, or it kills this client)
// ends the process through process::EndWithError with
// "IOException: The connection to the display ':N' was lost (...)", whichever
// connection found it: Xlib's fatal I/O error handler is process-wide and must not
// be returned into. Found on a thread other than the main one, the loss is left to
// the main thread's next EndIfDisplayLost and that thread waits. Main thread only;
// called again, it takes the handler back from a toolkit that set its own.
void EndProcessOnLostDisplay();
// On the main thread, between events: ends the process if another thread found the
// connection broken.
void EndIfDisplayLost();

// Before SDL's video starts: an X display with more than one screen (":0.1") is
// shown to SDL as the one screen that DISPLAY names, since SDL otherwise lists every
// screen's outputs and places windows on the first screen. Changes nothing when the
// caller set SDL's own choice, or for a display of one screen.
void KeepSdlToTheDefaultScreen();
// The display mode sizes of the screen DISPLAY names, read from the X server when
// that display has more than one screen: of its primary output, or else of its
// first connected one. False when this does not apply or cannot be read (then SDL's
// list of its display 0 is the answer).
bool QueryDefaultScreenModes(std::vector<ModeSize>& sizes);

}  // namespace velk::platform
