#pragma once

#include <QString>
#include <QWidget>

#include <utility>

class QLabel;

// The pairing code as the sheet shows it: two groups of three characters in
// a large fixed-width font on the controls' background, selectable with the
// mouse. The sheet hides the block while there is no code.
class PinCodeBlock final : public QWidget
{
public:
    explicit PinCodeBlock(QWidget *parent);

    void setGroups(const std::pair<QString, QString> &groups);
    // The groups on screen; none while the block is hidden.
    std::pair<QString, QString> shownGroups() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_first = nullptr;
    QLabel *m_last = nullptr;
};
