#pragma once

#include "panes/computer/computerpanemodel.h"
#include "panes/computer/computerpaneside.h"
#include "panes/paneview.h"
#include "panes/phone/phonepaneside.h"
#include "panes/views/thumbnailcache.h"
#include "window/windowstate.h"

#include "phonepanerig.h"
#include "recordedlog.h"

#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

// The two panes as the window builds them, for the pane tests.

inline constexpr int paneWaitMs = 10000;

// The computer pane as the window builds it, over a folder of its own.
struct Pane
{
    explicit Pane(std::function<FolderAccessState(const QString &)> probe = {})
    {
        ComputerPaneModel::Options options;
        options.log = log.function();
        options.thumbnails = &thumbnails;
        options.volumes = [] { return QStringList(); };
        options.probe = std::move(probe);
        model = std::make_unique<ComputerPaneModel>(&state, std::move(options));
        view = std::make_unique<PaneView>(new ComputerPaneSide(model.get()));
        view->resize(520, 420);
    }

    bool show(const QString &folder)
    {
        state.setDestination(folder);
        return QTest::qWaitFor([this] { return !model->isLoading(); }, paneWaitMs);
    }

    RecordedLog log;
    ThumbnailCache thumbnails;
    WindowState state;
    std::unique_ptr<ComputerPaneModel> model;
    std::unique_ptr<PaneView> view;
};

// The pane as the window shows it, over the rig's model.
struct Shown
{
    explicit Shown(PhonePaneRig &rig)
        : view(new PhonePaneSide(&rig.makeModel()))
    {
        view.resize(520, 480);
        view.show();
    }
    PhonePaneSide &side() { return *static_cast<PhonePaneSide *>(view.side()); }
    PaneView view;
};
