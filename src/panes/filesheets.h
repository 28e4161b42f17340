#pragma once

#include "transfer/directtransferservice.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The panes' small window-modal sheets, opened with open(): a name for a new
// folder, a new name for an item, and the conflict question of a batch.
//
// Keys: Escape cancels (on the conflict sheet it is Skip), and Return presses
// the confirming button, whichever control has the focus: that button is the
// only default and auto-default one, so no other button takes Return.

// "New Folder" / "Rename": a name field whose confirming button stays
// disabled while the name is not a valid item name (NameRules). Escape
// cancels, Return confirms (the confirming button is the only default).
class NameSheet : public QDialog
{
    Q_OBJECT
public:
    enum class Kind { newFolder, rename };

    NameSheet(Kind kind, const QString &name, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString name() const;
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLineEdit *field() const { return m_field; }
    // A rename shows the name selected without its extension, as file
    // managers do; a folder's name has none and shows selected whole.
    void setRenamesFolder(bool folder) { m_renamesFolder = folder; }
    // How much of `name` a rename selects: up to its last extension (or
    // ".tar." compound one); all of a folder's name or of a name without one.
    static int stemLength(const QString &name, bool isFolder);

    void setVisible(bool visible) override;

Q_SIGNALS:
    // The name exactly as typed; the sheet closes after it.
    void confirmed(const QString &name);

protected:
    void changeEvent(QEvent *event) override;

private:
    void submit();

    Kind m_kind;
    bool m_renamesFolder = false;
    QLineEdit *m_field = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
};

// "File Already Exists": Skip (Escape), Keep Both, Replace (Return), and
// "Apply to all remaining conflicts". Answers at most once and then closes;
// a sheet whose question was closed meanwhile answers nothing. Closed any
// other way (the window's close button), it answers Skip for this file only.
class ConflictSheet : public QDialog
{
    Q_OBJECT
public:
    ConflictSheet(const QString &fileName, bool isFolder, QWidget *parent = nullptr);

    // The sentence below the title; the name appears unchanged between
    // straight double quotes.
    static QString message(const QString &fileName, bool isFolder);

    // The question went away without this sheet (a cancel, a new batch):
    // the sheet closes and will answer nothing.
    void withdraw();

    QPushButton *skipButton() const { return m_skip; }
    QPushButton *keepBothButton() const { return m_keepBoth; }
    QPushButton *replaceButton() const { return m_replace; }
    QCheckBox *applyToAllBox() const { return m_applyToAll; }

public Q_SLOTS:
    // Closing without a choice: Skip, for this file only.
    void reject() override;

Q_SIGNALS:
    void resolved(DirectTransferService::ConflictChoice choice, bool applyToAll);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void answer(DirectTransferService::ConflictChoice choice, bool applyToAll);

    bool m_open = true;
    QCheckBox *m_applyToAll = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_keepBoth = nullptr;
    QPushButton *m_replace = nullptr;
};
