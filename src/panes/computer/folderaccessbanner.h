#pragma once

#include "panes/computer/folderaccess.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class SymbolView;

// Explains a folder the computer pane cannot read, in place of the listing:
// what is wrong, the steps to fix it, and the buttons "Show in File Manager"
// (reveals the folder) and "Try Again". Texts per PLATFORM.md.
//
// What the banner shows for a state is computed by content(), which tests
// read; the widget only lays it out. The step texts are ours and the only
// rich text: their "**" pairs mark bold words. Nothing from outside (the
// folder's name) is put into rich text.
class FolderAccessBanner : public QWidget
{
    Q_OBJECT
public:
    struct Content
    {
        QString symbol;
        bool warningTint = false; // orange; else the secondary text colour
        QString title;
        QString message;
        QStringList steps; // "**" around bold words
        bool offersFileManager = false;

        friend bool operator==(const Content &, const Content &) = default;
    };

    static Content content(const FolderAccessState &state);

    explicit FolderAccessBanner(QWidget *parent = nullptr);

    void setState(const FolderAccessState &state, const QString &folderDisplayName);
    FolderAccessState state() const { return m_state; }

Q_SIGNALS:
    void showInFileManagerRequested();
    void retryRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void applyColours();

    FolderAccessState m_state = FolderAccessState::denied();
    SymbolView *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_steps = nullptr;
    QVBoxLayout *m_stepsLayout = nullptr;
    QPushButton *m_showButton = nullptr;
    QPushButton *m_retryButton = nullptr;
};
