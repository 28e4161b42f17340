#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The window-modal alerts of the status panel: a title, a message and one
// "OK", opened with open() by the caller. Their texts carry phone names and
// versions, so no label of the box reads them as markup.
namespace PlainAlert {

QMessageBox *make(QWidget *parent, const QString &title, const QString &message);
// A newer text for an alert that is already open.
void setTexts(QMessageBox *box, const QString &title, const QString &message);

} // namespace PlainAlert
