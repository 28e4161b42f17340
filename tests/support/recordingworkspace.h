#pragma once

#include "ui/seams.h"

#include <QStringList>
#include <QUrl>

// Records what a pane asks of the desktop, one line a call:
// "openFile <path>", "openUrl <url>", "reveal <path>".
class RecordingWorkspace final : public Workspace
{
public:
    bool openFile(const QString &path) override
    {
        calls.append(QStringLiteral("openFile ") + path);
        return true;
    }
    bool openUrl(const QUrl &url) override
    {
        calls.append(QStringLiteral("openUrl ") + url.toString());
        return true;
    }
    void reveal(const QString &path) override { calls.append(QStringLiteral("reveal ") + path); }

    QStringList calls;
};
