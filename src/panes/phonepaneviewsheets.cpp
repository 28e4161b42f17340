#include "panes/filesheets.h"
#include "panes/phonelink.h"
#include "panes/phonepanemodel.h"
#include "panes/phonepaneview.h"
#include "window/windowstate.h"
#include "ui/outsidetext.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

// The phone pane's questions to the user: the storage roots menu, the name
// sheets, the delete confirmation and the transfer engine's conflict
// question. All of them open with open() and answer through signals.

// --- the toolbar's actions ---

void PhonePaneView::showStorageRootsMenu()
{
    auto menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const PhonePaths::StorageRoot &root : PhonePaths::storageRoots()) {
        if (root.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(root.title);
        const QString path = root.path;
        connect(action, &QAction::triggered, this, [this, path] { m_model->navigate(path); });
    }
    menu->popup(m_storageRoots->mapToGlobal(QPoint(0, m_storageRoots->height())));
}

void PhonePaneView::requestNewFolder()
{
    if (m_transferring)
        return;
    auto sheet = new NameSheet(NameSheet::Kind::newFolder, QStringLiteral("New Folder"), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &NameSheet::confirmed, m_model, &PhonePaneModel::createFolder);
    sheet->open();
}

void PhonePaneView::requestRename()
{
    const QString name = m_model->renameSuggestion();
    if (m_transferring || name.isEmpty())
        return;
    auto sheet = new NameSheet(NameSheet::Kind::rename, name, this);
    const QSet<QString> &selected = m_window->phoneSelectedPaths();
    for (const PhonePaneModel::FileEntry &entry : m_model->files()) {
        if (selected.contains(entry.path))
            sheet->setRenamesFolder(entry.isDirectory);
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &NameSheet::confirmed, m_model, &PhonePaneModel::renameSelectedItem);
    sheet->open();
}

void PhonePaneView::requestDelete()
{
    if (m_transferring)
        return;
    m_model->requestDelete();
}

QString PhonePaneView::deleteTitle(int count)
{
    return QStringLiteral("Delete ") + QString::number(count) + QStringLiteral(" item") +
           (count == 1 ? QString() : QStringLiteral("s")) + u'?';
}

QString PhonePaneView::deletingLabel(int count)
{
    return QStringLiteral("Deleting ") + QString::number(count) + QStringLiteral(" item") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral("…");
}

void PhonePaneView::confirmDelete(int count)
{
    if (count <= 0)
        return;
    auto box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(deleteTitle(count));
    box->setInformativeText(
        QStringLiteral("This will permanently delete the selected items from the phone."));
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Nothing of this comes back: Return keeps the items.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        if (clicked == remove)
            m_model->deleteSelectedItems();
    });
    box->open();
}

// --- the conflict question ---

void PhonePaneView::refreshConflict()
{
    DirectTransferService *transfers = m_model->transfers();
    const std::optional<QString> name =
        transfers ? transfers->conflictFileName() : std::optional<QString>();
    // A question answered or closed elsewhere: the sheet goes, answering nothing.
    if (m_conflictSheet && (!name || m_conflictSheet->property("fileName").toString() != *name)) {
        m_conflictSheet->withdraw();
        m_conflictSheet = nullptr;
    }
    // Opened once the pane is on screen, over it.
    if (!name || m_conflictSheet || !m_shownOnce)
        return;
    auto sheet =
        new ConflictSheet(OutsideText::shown(*name), transfers->conflictTargetIsFolder(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setProperty("fileName", *name);
    const QPointer<DirectTransferService> engine(transfers);
    // The sheet answers at most once; the engine then closes the question,
    // and the next one, if any, comes as a new question.
    connect(sheet, &ConflictSheet::resolved, this,
            [engine](DirectTransferService::ConflictChoice choice, bool applyToAll) {
                if (engine)
                    engine->resolveConflict(choice, applyToAll);
            });
    m_conflictSheet = sheet;
    sheet->open();
}
