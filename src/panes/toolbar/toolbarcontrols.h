#pragma once

#include "panes/toolbar/toolbarlook.h"

#include <QAbstractButton>
#include <QWidget>

class QHBoxLayout;

// The panes' toolbar controls: bevelled icon buttons, two-segment groups,
// thin separators and the prominent copy and cancel buttons. Each control
// paints itself from the pure look functions of ToolbarLook, so what a state
// looks like is tested without pixels. The toolbars choose the symbols, the
// texts and the enabled states and connect `clicked`.
//
// Keyboard: the buttons take no focus, neither from Tab nor from a click, so
// Tab goes from a pane's path bar straight to its files and a click leaves
// the keys with the file list; the toolbar gives each command a key of its
// own and names it in the tooltip. The cancel button alone is reached with
// Tab, as stopping a batch has no key. A focused button is activated with
// Space or Return. An icon-only button's accessible name is its tooltip
// unless one is set explicitly.

// Shared by every button of the family: Return activates like Space, and the
// tooltip names an icon-only button for assistive tools.
class ToolbarButtonBase : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToolbarButtonBase(QWidget *parent = nullptr);

    // The control's state as it is painted now.
    ToolbarLook::State state() const;
    // The look painted now.
    virtual ToolbarLook::Look look() const = 0;
    // The pointer is over the button.
    bool isHovering() const { return m_hovering; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_toolTipName;
    bool m_hovering = false;
};

// The bevel shared by ToolbarButton and ToolbarRenameButton: a gradient
// rounded rectangle with a hairline border and a faint shadow, darker and at
// 97 % while pressed. Subclasses paint their label into the 36 × 30 frame.
class ToolbarBevelButton : public ToolbarButtonBase
{
    Q_OBJECT
public:
    explicit ToolbarBevelButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    virtual void paintLabel(QPainter *painter, const QRectF &frame,
                            const ToolbarLook::Look &look) = 0;
};

// A bevelled square with a 14 px symbol (new folder, Trash). A destructive
// button's symbol turns red while the pointer is over it and it is enabled.
class ToolbarButton final : public ToolbarBevelButton
{
    Q_OBJECT
public:
    explicit ToolbarButton(const QString &symbol, bool destructive = false,
                          QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    bool isDestructive() const { return m_destructive; }

    ToolbarLook::Look look() const override;

protected:
    void paintLabel(QPainter *painter, const QRectF &frame, const ToolbarLook::Look &look) override;

private:
    QString m_symbol;
    bool m_destructive;
};

// A bevelled square with a hand-drawn text-field glyph (rename).
class ToolbarRenameButton final : public ToolbarBevelButton
{
    Q_OBJECT
public:
    explicit ToolbarRenameButton(QWidget *parent = nullptr);

    ToolbarLook::Look look() const override;

protected:
    void paintLabel(QPainter *painter, const QRectF &frame, const ToolbarLook::Look &look) override;
};

// One flat half of a ToolbarButtonGroup. `selected` marks the current mode
// (list or grid); it is set by the toolbar and never toggled by a click, and
// is exposed to assistive tools as the checked state.
class ToolbarSegmentButton final : public ToolbarButtonBase
{
    Q_OBJECT
public:
    explicit ToolbarSegmentButton(const QString &symbol, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }

    ToolbarLook::Look look() const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};

// One bevelled capsule around its segments (back/forward, list/grid).
class ToolbarButtonGroup final : public QWidget
{
    Q_OBJECT
public:
    explicit ToolbarButtonGroup(QWidget *parent = nullptr);

    // Appends a segment; the group takes it as a child.
    void addSegment(ToolbarSegmentButton *segment);
    // The capsule's outline inside the group, where segments clip their fill.
    QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_layout;
};

// A thin vertical line between clusters: 1 × 20 with 4 px on each side.
class ToolbarSeparator final : public QWidget
{
    Q_OBJECT
public:
    explicit ToolbarSeparator(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The filled, prominent button: a symbol and a text on the accent colour
// (copy to the other pane, or the disabled "Transferring…" placeholder). The
// label may carry a device's name, so it is kept apart from QAbstractButton's
// text, where an "&" would make a keyboard shortcut; it is the accessible
// name, and squeezed, it is shortened in the middle: after its kept start
// ("Copy to "), which always shows whole.
class ToolbarTransferButton : public ToolbarButtonBase
{
    Q_OBJECT
public:
    ToolbarTransferButton(const QString &label, const QString &symbol, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    // `keptStart`: how many characters at the start are never shortened.
    void setLabel(const QString &label, qsizetype keptStart = 0);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // The label as painted at the current width.
    QString shownText() const;

    ToolbarLook::Look look() const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    ToolbarTransferButton(const QString &label, const QString &symbol, int symbolSize,
                         ToolbarLook::Prominence prominence, QWidget *parent);
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF textRect(const QString &shown) const;

    QString m_label;
    qsizetype m_keptStart = 0;
    QString m_symbol;
    int m_symbolSize;
    ToolbarLook::Prominence m_prominence;
};

// The red prominent button with an "xmark" ("Cancel Transfer"). It has no
// enabled flag of its own; only an ancestor can disable it. Tab reaches it.
class ToolbarCancelButton final : public ToolbarTransferButton
{
    Q_OBJECT
public:
    explicit ToolbarCancelButton(const QString &label, QWidget *parent = nullptr);
};
