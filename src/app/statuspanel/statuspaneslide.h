#pragma once

#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;

// The status panel's place beside the panes, shown and hidden by sliding:
// its width eases in and out over 0.2 s, and the divider beside it goes
// when the panel has gone. A window not on screen, and a change of width
// alone (a drag of the divider), take effect at once.
class StatusPaneSlide final : public QObject
{
    Q_OBJECT
public:
    static constexpr int durationMs = 200;

    // `slot` holds the panel; `divider` is the handle beside it.
    StatusPaneSlide(QWidget *slot, QWidget *divider, QObject *parent = nullptr);

    // Shows or hides the panel at `width` (its width while shown).
    void show(bool shown, int width);
    bool isSliding() const;

Q_SIGNALS:
    // Every step of the slide, and its end.
    void widthChanged();

private:
    void finish();

    QPointer<QWidget> m_slot;
    QPointer<QWidget> m_divider;
    QVariantAnimation *m_animation;
    bool m_shown = true;
    int m_width = 0;
};
