#pragma once

#include "wire/phonerecords.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// The state of one window that both panes bind to: what is selected on each
// side, the folder each side shows, the phone's listing, and the window's
// requests to the panes (list again, delete the selection). The window owns
// it and lends it to the panes, so no pane keeps a private copy; every setter
// signals only a real change.
class WindowState : public QObject
{
    Q_OBJECT
public:
    explicit WindowState(QObject *parent = nullptr);

    // Computer side.
    const QSet<QString> &computerSelectedPaths() const { return m_computerSelectedPaths; }
    void setComputerSelectedPaths(const QSet<QString> &paths);
    // The folder the computer pane shows, and where downloads go (native
    // path as text).
    const QString &destination() const { return m_destination; }
    void setDestination(const QString &folder);
    int computerRefreshTrigger() const { return m_computerRefreshTrigger; }
    void requestComputerRefresh();
    bool computerDeleteRequested() const { return m_computerDeleteRequested; }
    void setComputerDeleteRequested(bool requested);

    // Phone side.
    const QSet<QString> &phoneSelectedPaths() const { return m_phoneSelectedPaths; }
    void setPhoneSelectedPaths(const QSet<QString> &paths);
    // The phone folder shown; none before the first listing.
    const std::optional<QString> &phoneCurrentPath() const { return m_phoneCurrentPath; }
    void setPhoneCurrentPath(const std::optional<QString> &path);
    const QList<PhoneApi::FileEntry> &phoneFiles() const { return m_phoneFiles; }
    void setPhoneFiles(const QList<PhoneApi::FileEntry> &files);
    int phoneRefreshTrigger() const { return m_phoneRefreshTrigger; }
    void requestPhoneRefresh();
    bool phoneDeleteRequested() const { return m_phoneDeleteRequested; }
    void setPhoneDeleteRequested(bool requested);
    // The phone the phone pane last served (PhoneLink::identity): a pane
    // built for another phone clears the phone fields above first.
    const QString &servedPhoneIdentity() const { return m_servedPhoneIdentity; }
    void setServedPhoneIdentity(const QString &identity) { m_servedPhoneIdentity = identity; }

Q_SIGNALS:
    void computerSelectedPathsChanged();
    void destinationChanged();
    void computerRefreshTriggerChanged();
    void computerDeleteRequestedChanged(bool requested);
    void phoneSelectedPathsChanged();
    void phoneCurrentPathChanged();
    void phoneFilesChanged();
    void phoneRefreshTriggerChanged();
    void phoneDeleteRequestedChanged(bool requested);

private:
    QSet<QString> m_computerSelectedPaths;
    QString m_destination;
    int m_computerRefreshTrigger = 0;
    bool m_computerDeleteRequested = false;
    QSet<QString> m_phoneSelectedPaths;
    std::optional<QString> m_phoneCurrentPath;
    QList<PhoneApi::FileEntry> m_phoneFiles;
    int m_phoneRefreshTrigger = 0;
    bool m_phoneDeleteRequested = false;
    QString m_servedPhoneIdentity;
};
