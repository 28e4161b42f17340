/*
 * Puts the title in the box's window title and main text and the message in its informative text,
 * for a new box or one already open. Both functions then set the labels to plain text.
 */
#include "ui/plainalert.h"

#include <QLabel>
#include <QMessageBox>

namespace PlainAlert {

QMessageBox *make(QWidget *parent, const QString &title, const QString &message, Kind kind)
{
    const QMessageBox::Icon icon =
        kind == Kind::information ? QMessageBox::Information : QMessageBox::Warning;
    auto *box = new QMessageBox(icon, title, title, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    // The search follows setInformativeText because that call creates the informative label;
    // searching earlier would miss it.
    const auto labels = box->findChildren<QLabel *>();
    for (QLabel *label : labels)
        label->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

void setTexts(QMessageBox *box, const QString &title, const QString &message)
{
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    // An alert first made with an empty message gains its informative label only now, so the
    // labels are searched again.
    const auto labels = box->findChildren<QLabel *>();
    for (QLabel *label : labels)
        label->setTextFormat(Qt::PlainText);
}

} // namespace PlainAlert
