/*
 * Answers what a window shows and allows from the arguments alone, with no state kept between
 * calls. Some rules build on others, so the computer pane's button title and the status panel
 * button follow any change to the phone name and the no-device rule.
 */
#include "window/windowrules.h"

#include "wire/transfermanifest.h"

namespace WindowRules {

QString phoneCopyLabel(const QString &computerName)
{
    return QStringLiteral("Copy to ") + computerName;
}

QString phoneName(const std::optional<QString> &connectedAlias)
{
    // Only an absent alias falls back to "Phone"; one that is present but empty is returned as it
    // is.
    return connectedAlias ? *connectedAlias : QStringLiteral("Phone");
}

QString computerCopyLabel(const std::optional<QString> &connectedAlias)
{
    return QStringLiteral("Copy to ") + phoneName(connectedAlias);
}

bool isConnected(bool hasConnectedDevice, bool hasClient)
{
    return hasConnectedDevice && hasClient;
}

bool showsNoDevicePanel(bool connected)
{
    return !connected;
}

bool showsShowStatusPanelButton(bool connected, bool statusPaneShown)
{
    // The button sits on the no-device panel, so it can't show while a phone is connected, even
    // with the status pane hidden.
    return showsNoDevicePanel(connected) && !statusPaneShown;
}

bool phoneCanCopy(bool phoneSelectionEmpty, bool transferring, bool preparing, bool reconnecting)
{
    return !phoneSelectionEmpty && !transferring && !preparing && !reconnecting;
}

bool computerCanCopy(bool computerSelectionEmpty, bool transferring, bool preparing, bool connected,
                     bool reconnecting)
{
    return !computerSelectionEmpty && !transferring && !preparing && connected && !reconnecting;
}

int minimumContentWidth(bool statusPaneShown)
{
    return statusPaneShown ? 880 : 680;
}

std::optional<QString> resumeMessage(const std::optional<TransferManifest> &pending,
                                     const QString &phoneName)
{
    if (!pending)
        return std::nullopt;
    QString text = pending->summary();
    // Starts a line of its own after the summary; an empty name leaves that line out.
    if (!phoneName.isEmpty())
        text += QStringLiteral("\nPhone: ") + phoneName;
    return text + QStringLiteral("\n\nWould you like to resume where it left off?");
}

QString aboutCopyText(const QString &buildTag, const std::optional<QString> &connectedAlias,
                      const QString &phoneAppVersion)
{
    QString text = QStringLiteral("Computer: ") + buildTag;
    // Without an alias the version is dropped too: "Computer: b7" alone, against "Computer: b7",
    // then "Tablet: v1.2".
    if (connectedAlias)
        text += u'\n' + *connectedAlias + QStringLiteral(": v") + phoneAppVersion;
    return text;
}

} // namespace WindowRules
