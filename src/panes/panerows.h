#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

// The building blocks both panes lay their rows out with: a row with a
// background of its own, and labels of a symbol or of plain text.
namespace PaneRows {

// A row of the pane with a background of its own (the toolbar's grey, the
// path bar's text background).
class PaneRow : public QWidget
{
public:
    enum class Fill { none, toolbar, base };

    explicit PaneRow(Fill fill, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Fill m_fill;
};

QLabel *symbolLabel(const QString &symbol, int size, const QColor &colour, QWidget *parent);
// Plain text only: what it shows may come from outside.
QLabel *textLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent,
                  QFont::Weight weight = QFont::Normal);

} // namespace PaneRows
