#pragma once

#include <QLabel>
#include <QWidget>

// Shows text that came from outside (phone names, paths, the LAN alias, error
// texts) as plain text, never rich text: a phone named "<img src=...>" shows
// those characters. One line, shortened with "…" (in the middle by default)
// when it does not fit; the whole text is the tooltip while shortened.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    Qt::TextElideMode elideMode() const { return m_elideMode; }
    void setElideMode(Qt::TextElideMode mode);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    // A palette role for the text colour (default: WindowText), or an
    // explicit colour that wins over it.
    void setColor(const QColor &color);
    // The text as painted now (shortened or whole).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect textRect() const;
    void textChanged();
    void updateToolTip();

    QString m_text;
    Qt::TextElideMode m_elideMode = Qt::ElideMiddle;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QColor m_color;
};

// A label for outside text that may wrap (error messages): plain text only.
QLabel *makePlainLabel(const QString &text, QWidget *parent = nullptr);
