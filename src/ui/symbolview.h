#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// One symbol (ui/symbols.h) painted in a colour at a fixed pixel size.
class SymbolView final : public QWidget
{
    Q_OBJECT
public:
    SymbolView(const QString &symbol, int size, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QColor color() const { return m_color; }
    // An invalid colour paints in the palette's text colour.
    void setColor(const QColor &color);
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_color;
    qreal m_opacity = 1.0;
};
