#pragma once

#include "app/updates/updateframework.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpacerItem;

// The window of a found release: which version, the release notes and a
// button that opens the release's page (accept). Everything it shows comes
// from the feed, so every text is plain text. Window-modal, opened with
// open(); Escape is "Remind Me Later", Return opens the page.
class UpdateDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget *parent = nullptr);

    void setUpdate(const UpdateItem &item, const QString &currentVersion);
    const UpdateItem &update() const { return m_item; }

    QPushButton *openButton() const { return m_open; }
    QPushButton *laterButton() const { return m_later; }
    QString messageText() const;
    QString notesText() const;

private:
    UpdateItem m_item;
    QLabel *m_message = nullptr;
    QLabel *m_notesHeading = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QSpacerItem *m_filler = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_open = nullptr;
};
