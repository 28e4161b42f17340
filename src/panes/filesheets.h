#pragma once

#include "transfer/directtransferservice.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The panes' small window-modal sheets, opened with open(): a name for a new
// folder, a new name for an item, and the conflict question of a batch.

// "New Folder" / "Rename": a name field whose confirming button stays
// disabled while the name is not a valid item name (NameRules). Escape
// cancels, Return confirms (the confirming button is the only default).
class NameSheet : public QDialog
{
    Q_OBJECT
public:
    enum class Kind { newFolder, rename };

    NameSheet(Kind kind, const QString &name, QWidget *parent = nullptr);

    QString name() const;
    QPushButton *confirmButton() const { return m_confirm; }
    QLineEdit *field() const { return m_field; }

Q_SIGNALS:
    // The name exactly as typed; the sheet closes after it.
    void confirmed(const QString &name);

private:
    QLineEdit *m_field = nullptr;
    QPushButton *m_confirm = nullptr;
};

// "File Already Exists": Skip (Escape), Keep Both, Replace (Return), and
// "Apply to all remaining conflicts". Answers at most once; a sheet whose
// question was closed meanwhile answers nothing.
class ConflictSheet : public QDialog
{
    Q_OBJECT
public:
    ConflictSheet(const QString &fileName, bool isFolder, QWidget *parent = nullptr);

    // The question went away without this sheet (a cancel, a new batch):
    // the sheet closes and will answer nothing.
    void withdraw();

Q_SIGNALS:
    void resolved(DirectTransferService::ConflictChoice choice, bool applyToAll);
};
