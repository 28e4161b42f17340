#pragma once

class QObject;

// A test seam, off unless PELICANDROP_UI_PROBE names a file: the end-to-end
// run drives the program with real input events and needs to know where
// things are on screen. When "<file>.request" appears, the probe writes the
// visible widgets of every visible top-level window to <file> as JSON lines
// (class, objectName, accessibleName, text, global rectangle, enabled,
// focus) and the visible rows of item views (display text, global
// rectangle), then removes the request. Nothing else reads or writes it.
namespace UiProbe {

// Starts watching for requests when the variable is set; does nothing otherwise.
void installFromEnvironment(QObject *parent);

// The same run pictures the window in a dark palette: with
// PELICANDROP_UI_PALETTE=dark the application takes a dark palette of its
// own, whatever the desktop's theme (a bare X server has none).
void applyPaletteFromEnvironment();

} // namespace UiProbe
