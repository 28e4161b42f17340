/*
 * Holds a window's shared values and tells listeners when they change. The setters compare first,
 * so a pane that writes back a value it was just told about ends the exchange there. They store
 * before they signal, so a slot that reads the getter sees the new value.
 */
#include "window/windowstate.h"

WindowState::WindowState(QObject *parent)
    : QObject(parent)
{
}

void WindowState::setComputerSelectedPaths(const QSet<QString> &paths)
{
    if (paths == m_computerSelectedPaths)
        return;
    m_computerSelectedPaths = paths;
    Q_EMIT computerSelectedPathsChanged();
}

void WindowState::setDestination(const QString &folder)
{
    if (folder == m_destination)
        return;
    m_destination = folder;
    Q_EMIT destinationChanged();
}

void WindowState::requestComputerRefresh()
{
    // A counter makes each request a change: two in a row go from 0 to 1 to 2 and signal twice.
    ++m_computerRefreshTrigger;
    Q_EMIT computerRefreshTriggerChanged();
}

void WindowState::setComputerDeleteRequested(bool requested)
{
    // The request stays set until someone passes false; a second true before that signals nothing.
    if (requested == m_computerDeleteRequested)
        return;
    m_computerDeleteRequested = requested;
    Q_EMIT computerDeleteRequestedChanged(requested);
}

void WindowState::setPhoneSelectedPaths(const QSet<QString> &paths)
{
    if (paths == m_phoneSelectedPaths)
        return;
    m_phoneSelectedPaths = paths;
    Q_EMIT phoneSelectedPathsChanged();
}

void WindowState::setPhoneCurrentPath(const std::optional<QString> &path)
{
    // No path and an empty path count as different here, so going from one to the other signals.
    if (path == m_phoneCurrentPath)
        return;
    m_phoneCurrentPath = path;
    Q_EMIT phoneCurrentPathChanged();
}

void WindowState::setPhoneFiles(const QList<PhoneApi::FileEntry> &files)
{
    if (files == m_phoneFiles)
        return;
    m_phoneFiles = files;
    Q_EMIT phoneFilesChanged();
}

void WindowState::requestPhoneRefresh()
{
    ++m_phoneRefreshTrigger;
    Q_EMIT phoneRefreshTriggerChanged();
}

void WindowState::setPhoneDeleteRequested(bool requested)
{
    if (requested == m_phoneDeleteRequested)
        return;
    m_phoneDeleteRequested = requested;
    Q_EMIT phoneDeleteRequestedChanged(requested);
}
