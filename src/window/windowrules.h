#pragma once

#include <QString>

#include <optional>

struct TransferManifest;

// What the main window shows and allows, as pure functions of its state, so
// that a test reads them without a window.
namespace WindowRules {

// The copy button's title of the phone pane: "Copy to " and this computer's name.
QString phoneCopyLabel(const QString &computerName);
// The copy button's title of the computer pane: "Copy to " and the phone's
// alias, or "Phone" while none is connected.
QString computerCopyLabel(const std::optional<QString> &connectedAlias);
// The connected phone's alias, or "Phone".
QString phoneName(const std::optional<QString> &connectedAlias);

// A phone counts as connected only with both its record and its client.
bool isConnected(bool hasConnectedDevice, bool hasClient);

// Whether the phone side shows the "No device connected" panel instead of
// the phone pane, and whether that panel offers "Show Status Panel".
bool showsNoDevicePanel(bool connected);
bool showsShowStatusPanelButton(bool connected, bool statusPaneShown);

// The copy buttons. The phone pane's needs a phone selection, no batch or
// preparation, and a phone that answers (not reconnecting); the computer
// pane's also a connected phone.
bool phoneCanCopy(bool phoneSelectionEmpty, bool transferring, bool preparing, bool reconnecting);
bool computerCanCopy(bool computerSelectionEmpty, bool transferring, bool preparing, bool connected,
                     bool reconnecting);

// The window's minimum content width: wider while the status panel shows.
int minimumContentWidth(bool statusPaneShown);
inline constexpr int minimumContentHeight = 480;
inline constexpr int minimumWindowWidth = 700;
inline constexpr int minimumWindowHeight = 500;

// The resume question's text for a pending manifest; nothing without one.
// With a phone name, the question says which phone "Resume" goes to.
std::optional<QString> resumeMessage(const std::optional<TransferManifest> &pending,
                                     const QString &phoneName = {});

// What the About window's "Copy & Close" copies for a window: "Computer: "
// and the build tag, then the connected phone's alias, ": v" and its app
// version on a second line.
QString aboutCopyText(const QString &buildTag, const std::optional<QString> &connectedAlias,
                      const QString &phoneAppVersion);

} // namespace WindowRules
