#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The window-modal alerts of the window and its status panel: a title, a
// message and one "OK", opened with open() by the caller. Their texts carry phone names and
// versions, so no label of the box reads them as markup. An alert warns
// unless it only informs, which shows the information icon instead.
namespace PlainAlert {

enum class Kind { warning, information };

QMessageBox *make(QWidget *parent, const QString &title, const QString &message,
                  Kind kind = Kind::warning);
// A newer text for an alert that is already open.
void setTexts(QMessageBox *box, const QString &title, const QString &message);

} // namespace PlainAlert
