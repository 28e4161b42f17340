#pragma once

#include "app/updates/updatestatus.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>

class QVariantAnimation;
class UpdaterController;

// The small capsule at the end of the window's bottom bar that shows the
// update status: a symbol and a short label in the status's tint, the
// details as its tooltip (with the time of the last check), and a click that
// starts the user's check; hidden while no update source is set. What it
// shows is UpdateBadgeLook's; the widget only paints it and follows the
// controller's changes; a new label fades in over 0.2 s. Hovering brightens
// the capsule's fill and border, nothing else.
class UpdateStatusBadge final : public QAbstractButton
{
    Q_OBJECT
public:
    // `now` gives the time the check-time suffix counts from (tests fix it).
    explicit UpdateStatusBadge(UpdaterController *updater, QWidget *parent = nullptr,
                               std::function<QDateTime()> now = &QDateTime::currentDateTime);

    QString label() const;
    QString symbolName() const;
    // The tooltip as of now.
    QString helpText() const;
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    UpdateStatus status() const;

    QPointer<UpdaterController> m_updater;
    std::function<QDateTime()> m_now;
    bool m_hovering = false;
    bool m_hiddenForStatus = false;
    QVariantAnimation *m_fade = nullptr;
};
