#pragma once

#include "panes/paneside.h"

class ComputerPaneModel;
class FolderAccessBanner;

// The computer's side of a pane: its header (the computer's name and "Open
// in File Manager"), the folder access banner in place of a folder that
// cannot be read, the question before a move to the Trash, and the alert for
// a file operation that failed.
class ComputerPaneSide : public PaneSide
{
    Q_OBJECT
public:
    explicit ComputerPaneSide(ComputerPaneModel *model, QObject *parent = nullptr);

    ComputerPaneModel *model() const { return m_model; }

    Look look() const override;
    QWidget *makeHeader(QWidget *parent) override;
    void attach(PaneView *view) override;
    QWidget *refreshStatePage() override;
    void confirmDelete(int count) override;

private:
    ComputerPaneModel *m_model;
    FolderAccessBanner *m_banner = nullptr;
};
