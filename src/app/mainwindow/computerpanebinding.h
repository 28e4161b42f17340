#pragma once

#include "app/mainwindow/windowparts.h"

#include <QObject>

class PaneView;

// Keeps the window's computer pane in step with the window: the copy button
// names the connected phone and is enabled only while a copy can start, the
// transfer control follows the engine and the focus ring the focused pane.
// It carries the pane's requests on: its copy button copies to the phone, a
// drop on it copies to the computer, its cancel stops the batch and a click
// in it focuses it. A child of the pane, it goes with it.
class ComputerPaneBinding final : public QObject
{
    Q_OBJECT
public:
    ComputerPaneBinding(PaneView *pane, const WindowParts &parts);

private:
    void refresh();

    PaneView *m_pane;
    const WindowParts m_parts;
};
