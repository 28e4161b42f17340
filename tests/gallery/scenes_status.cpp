// Scenes of the status panel, its rows and alerts, and the pairing sheet.
// Discovery is never started: phones are put into the list directly, on
// 127.0.0.1 ports where nothing answers, and the rows' states that need a
// live connection are painted from values.

#include "gallery.h"

#include "../app/statuspanelrig.h"

#include "app/pairing/pairingsheet.h"
#include "app/statuspanel/devicerow.h"
#include "app/statuspanel/statuspanel.h"
#include "app/statuspanel/trustedrow.h"
#include "platform/async/manualclock.h"
#include "ui/plainalert.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace {

using Health = ConnectionState::ConnectionHealth;

// A panel with the rig it reads, which lives as long as the scene.
class PanelScene final : public QWidget
{
public:
    // The layout starts out empty: the panel comes later through makePanel(), once the scene has
    // filled the rig's lists.
    PanelScene()
        : m_rig(std::make_unique<StatusPanelRig>(false))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        settle();
    }
    // The fingerprint (from a worker) and the lists' changes arrive as
    // queued changes of the state; let them land before any row's look is
    // set by hand.
    void settle()
    {
        QElapsedTimer waited;
        waited.start();
        // Runs for at least 100 milliseconds, and longer while the fingerprint is missing, up to
        // five seconds. A fingerprint there after 30 ends the wait at 100, one after 700 at about
        // 700; if none comes, the scene goes on without it.
        while ((m_rig->appState->fingerprint().isEmpty() || waited.elapsed() < 100) &&
               waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The panel points into the rig. Members are destroyed before the base class deletes child
    // widgets, so without this line the panel would outlive the state it reads. Deleting null is
    // harmless if no panel was made.
    ~PanelScene() override { delete m_panel; }

    StatusPanelRig &rig() { return *m_rig; }
    // Meant to be called once per scene: only the last panel is remembered, and an earlier one
    // would be left to the base class, which deletes it after the rig has gone.
    StatusPanel *makePanel()
    {
        m_panel = new StatusPanel(m_rig->appState.get(), m_rig->connection.get(), this);
        layout()->addWidget(m_panel);
        return m_panel;
    }

private:
    std::unique_ptr<StatusPanelRig> m_rig;
    StatusPanel *m_panel = nullptr;
};

// What the rig is told and what the row then paints: `alias` goes into the discovered list,
// `state` onto the row at the same position.
struct ShownPhone
{
    QString alias;
    DeviceRowState state;
};

// A row with a name and everything else at its default; the scenes set on top of it just the
// fields they are about.
DeviceRowState rowState(const QString &alias)
{
    DeviceRowState state;
    state.alias = alias;
    return state;
}

// Fills the lists, builds the panel, then paints the wanted state over each row. The order is
// needed: the rows exist only once the panel has seen the phones, and a change still queued could
// undo a look set too early.
std::unique_ptr<QWidget> panelWith(const QList<ShownPhone> &phones, const QStringList &trusted,
                                   bool running)
{
    auto scene = std::make_unique<PanelScene>();
    QList<MulticastService::DiscoveredDevice> devices;
    // Counts up per phone and is also part of its identifier, "AA:40001", then "AA:40002", so two
    // phones with the same alias stay distinct.
    int port = 40001;
    for (const ShownPhone &phone : phones) {
        devices.append(scene->rig().device(phone.alias, port, QStringLiteral("AA:%1").arg(port)));
        ++port;
    }
    scene->rig().discover(devices);
    // These identifiers start with "FP:" and the phones' with "AA:", so the two lists share none.
    // Whether a phone's row looks trusted is decided by the state painted on it below.
    for (const QString &alias : trusted)
        scene->rig().trust(QStringLiteral("FP:") + alias, alias);
    scene->settle();
    StatusPanel *panel = scene->makePanel();
    // A second wait, now with the panel in place, so that changes it has queued land before the
    // rows are painted.
    scene->settle();
    panel->showRunning(running);
    const QList<DeviceRow *> rows = panel->deviceRows();
    // Rows and phones are paired by position, which relies on the panel listing phones in the
    // order they were discovered. The double limit keeps both lists in range if their lengths
    // differ.
    for (int i = 0; i < rows.size() && i < phones.size(); ++i)
        rows[i]->showState(phones[i].state);
    return scene;
}

// A reconnecting row keeps isConnected set: the flag is added to the connected state and doesn't
// replace it.
DeviceRowState connected(const QString &alias, Health health, bool reconnecting = false)
{
    DeviceRowState state = rowState(alias);
    state.isTrusted = true;
    state.isConnected = true;
    state.health = health;
    state.isReconnecting = reconnecting;
    return state;
}

// The pairing sheet over a connection with no phone, painted from values,
// its countdown on a clock of its own moved by `elapsed`.
std::unique_ptr<QWidget> sheet(const PairingSheetState &state,
                               std::chrono::milliseconds elapsed = {})
{
    // The sheet is given pointers to its clock and connection and is returned to the caller, so
    // both must outlive this call. They stay until the program ends. A deque is used because
    // adding at its end never moves the elements already there, as a vector might.
    static std::deque<ManualClock> clocks;
    static std::deque<ConnectionState> connections;
    ManualClock &clock = clocks.emplace_back();
    ConnectionState &connection = connections.emplace_back();
    PinConfirmSheet::Options options;
    options.clock = &clock;
    auto widget = std::make_unique<PinConfirmSheet>(&connection, options);
    widget->showState(state);
    // Moved only after the state is shown, so the time counts as passed since the sheet appeared.
    // The tick() below makes the sheet take in the new time at once.
    clock.advance(elapsed);
    widget->tick();
    return widget;
}

} // namespace

GALLERY_SCENE("status-empty-searching", 220, 360)
{
    return panelWith({}, {}, false);
}

GALLERY_SCENE("status-phones", 220, 500)
{
    DeviceRowState connecting = rowState(QStringLiteral("Galaxy S23"));
    connecting.isConnecting = true;
    DeviceRowState trusted = rowState(QStringLiteral("Anna's Pixel 7 Pro with the cracked screen"));
    trusted.isTrusted = true;
    DeviceRowState note = rowState(QStringLiteral("Old Tablet"));
    note.versionError = QStringLiteral("The Android app (v0.1.4) is outdated.");
    DeviceRowState cooldown = rowState(QStringLiteral("Moto G"));
    cooldown.cooldownSeconds = 12;
    cooldown.isTrusted = true;
    DeviceRowState pairing = rowState(QStringLiteral("Nokia X20"));
    pairing.isPairing = true;
    // One row for each look: connected, connecting, trusted, plain, outdated app, cooling down and
    // pairing. The alias is given twice per phone, once for the list and once inside the state.
    return panelWith(
        {{QStringLiteral("Pixel 8"), connected(QStringLiteral("Pixel 8"), Health::good)},
         {QStringLiteral("Galaxy S23"), connecting},
         {trusted.alias, trusted},
         {QStringLiteral("Work Phone"), rowState(QStringLiteral("Work Phone"))},
         {note.alias, note},
         {cooldown.alias, cooldown},
         {pairing.alias, pairing}},
        {QStringLiteral("Pixel 8"), QStringLiteral("Anna's Pixel 7 Pro with the cracked screen"),
         QStringLiteral("Moto G")},
        true);
}

GALLERY_SCENE("status-connection-health", 220, 300)
{
    return panelWith({{QStringLiteral("Pixel 8 (warning)"),
                       connected(QStringLiteral("Pixel 8 (warning)"), Health::warning)},
                      {QStringLiteral("Pixel 8 (critical)"),
                       connected(QStringLiteral("Pixel 8 (critical)"), Health::critical)},
                      {QStringLiteral("Pixel 8 (reconnecting)"),
                       connected(QStringLiteral("Pixel 8 (reconnecting)"), Health::warning, true)}},
                     {QStringLiteral("Pixel 8")}, true);
}

GALLERY_SCENE("status-narrow-hostile-names", 120, 360)
{
    // Tags and an ampersand, which Qt can take for a shortcut mark in some texts, in a panel only
    // 120 wide.
    DeviceRowState trusted = rowState(QStringLiteral("<b>Bold</b> & <img src=x>"));
    trusted.isTrusted = true;
    return panelWith({{trusted.alias, trusted},
                      {QStringLiteral("A phone with a very long name indeed"),
                       rowState(QStringLiteral("A phone with a very long name indeed"))}},
                     {QStringLiteral("<b>Bold</b> & <img src=x>")}, true);
}

// The panel is a card on the text background, its body as much as its
// header: a strip down its left edge, inside the frame and clear of the rows'
// own fills, shows the palette's base colour from the header's line to the
// rounded bottom corner. Every picture that shows a panel is checked.
GALLERY_CHECK(shown, picture)
{
    // findChildren leaves out the widget it is called on, so a shown widget that is itself a panel
    // is added below.
    QList<StatusPanel *> panels = shown->findChildren<StatusPanel *>();
    if (auto *panel = qobject_cast<StatusPanel *>(shown))
        panels.append(panel);
    QStringList problems;
    for (StatusPanel *panel : std::as_const(panels)) {
        const auto *scroll = panel->findChild<QScrollArea *>();
        if (!panel->isVisible() || !scroll)
            continue;
        const QColor base = panel->palette().color(QPalette::Base);
        const QPoint origin = panel->mapTo(shown, QPoint(0, 0));
        // The scroll area starts where the header ends, so its top is the first line of the body.
        // The 10 taken off the bottom keeps the strip clear of the rounded corner.
        const int top = scroll->mapTo(panel, QPoint(0, 0)).y();
        const int bottom = panel->height() - 10;
        const qreal ratio = picture.devicePixelRatio();
        // Steps over every second line, which still meets any wrong band at least two units high.
        for (int y = top; y < bottom; y += 2) {
            // Widgets are measured in logical units, the picture in device pixels: at a ratio of
            // 2, a point at (2, 60) is read at (4, 120).
            const QPoint at = (origin + QPoint(2, y)) * ratio;
            if (!picture.rect().contains(at))
                continue;
            const QColor seen = picture.pixelColor(at);
            // The largest difference of the three channels, so a shift in a single colour isn't
            // averaged away. Up to 3 is accepted: against a base of 255, 252 passes and 251 is
            // reported.
            const int off = std::max({std::abs(seen.red() - base.red()),
                                      std::abs(seen.green() - base.green()),
                                      std::abs(seen.blue() - base.blue())});
            if (off > 3) {
                problems.append(QStringLiteral("status panel body is %1 at y %2, not the base %3")
                                    .arg(seen.name())
                                    .arg(y)
                                    .arg(base.name()));
                // One line per panel is enough, as a wrong background would repeat down the whole
                // strip. The remaining panels are still checked.
                break;
            }
        }
    }
    return problems;
}

GALLERY_SCENE("status-alert-security", 460, 220)
{
    const ConnectionState::ConnectionAlert alert{ConnectionState::ConnectionAlert::Kind::security,
                                                 QStringLiteral("<b>Pixel</b> 8")};
    // Title and message come from the alert value itself, so the picture follows the wording the
    // program uses. The phone's name carries tags to show how the box treats markup.
    return std::unique_ptr<QWidget>(PlainAlert::make(nullptr, alert.title(), alert.message()));
}

GALLERY_SCENE("status-alert-unreachable", 420, 160)
{
    const ConnectionState::ConnectionAlert alert{
        ConnectionState::ConnectionAlert::Kind::unreachable, QStringLiteral("Galaxy S23")};
    return std::unique_ptr<QWidget>(PlainAlert::make(nullptr, alert.title(), alert.message()));
}

GALLERY_SCENE("status-alert-update-required", 420, 160)
{
    return std::unique_ptr<QWidget>(PlainAlert::make(
        nullptr, QStringLiteral("Update Required"),
        QStringLiteral("The Android app (v0.1.4) is outdated. Please update to v0.2.0 or later.")));
}

GALLERY_SCENE("status-question-remove-trusted", 420, 160)
{
    return std::unique_ptr<QWidget>(
        TrustedRow::makeRemoveQuestion(QStringLiteral("Pixel 8 of <b>Anna</b>"), nullptr));
}

GALLERY_SCENE("pairing-sheet-full-time", 360, 560)
{
    return sheet({QStringLiteral("Pixel 8"), QStringLiteral("482913"), std::nullopt, false});
}

GALLERY_SCENE("pairing-sheet-near-expiry-with-error", 360, 590)
{
    // The clock has moved on by 16.5 seconds, so the countdown is drawn at a time between two
    // whole seconds, together with the error line.
    return sheet({QStringLiteral("Pixel 8"), QStringLiteral("482913"),
                  QStringLiteral("Invalid PIN. 2 attempts remaining."), false},
                 std::chrono::milliseconds(16500));
}

GALLERY_SCENE("pairing-sheet-long-hostile-name", 360, 560)
{
    // The PIN is text, not a number: as a number, "007300" would lose its leading zeros.
    return sheet({QStringLiteral("<b>Anna</b>'s Samsung Galaxy S23 Ultra 5G (work) — do not use"),
                  QStringLiteral("007300"), std::nullopt, false});
}

GALLERY_SCENE("pairing-sheet-no-device", 360, 560)
{
    return sheet({std::nullopt, QStringLiteral("120934"), std::nullopt, false});
}

GALLERY_SCENE("pairing-sheet-waiting", 360, 320)
{
    // The last field is what sets this sheet apart from the full-time one; the scene is also 240
    // lower.
    return sheet({QStringLiteral("Pixel 8"), QStringLiteral("482913"), std::nullopt, true});
}
