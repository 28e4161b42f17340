#pragma once

#include "panes/folderaccess.h"

#include <QWidget>

#include <functional>

// Explains a folder the computer pane cannot read, in place of the listing:
// what is wrong, the steps to fix it, and the buttons "Show in File Manager"
// (reveals the folder) and "Try Again". Texts per PLATFORM.md.
class FolderAccessBanner : public QWidget
{
    Q_OBJECT
public:
    explicit FolderAccessBanner(QWidget *parent = nullptr);

    void setState(const FolderAccessState &state, const QString &folderDisplayName);

Q_SIGNALS:
    void showInFileManagerRequested();
    void retryRequested();
};
