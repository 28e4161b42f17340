#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

// The building blocks both panes lay their rows out with: a row with a
// background of its own, labels of a symbol or of plain text, and borderless
// icon buttons.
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

// A borderless button showing `symbol`; `tip` is its tooltip and accessible
// name.
QToolButton *iconToolButton(const QString &symbol, int size, const QColor &colour,
                            const QString &tip, QWidget *parent);

} // namespace PaneRows
