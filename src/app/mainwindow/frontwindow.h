#pragma once

class QWidget;

// Whether the user has a window in front: the window itself is the active
// one, or a sheet or question of its own is (a dialog whose parent chain
// leads to it). What is told in the window then needs no word from the
// desktop.
namespace FrontWindow {

bool isInFront(const QWidget *window);

} // namespace FrontWindow
