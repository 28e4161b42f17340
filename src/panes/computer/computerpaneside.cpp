/*
 * Supplies what is particular to the computer's pane: texts and symbols, a header row, a page for
 * a folder that cannot be shown and the question before a move to the Trash. File work is left to
 * the ComputerPaneModel, which the base class receives too. attach() has to run before
 * refreshStatePage() meets an inaccessible folder, since it creates the banner that method fills.
 * A change of folder access then travels from the model's signal to the view's refreshContent.
 */
#include "panes/computer/computerpaneside.h"

#include "panes/computer/computerpanemodel.h"
#include "panes/computer/folderaccessbanner.h"
#include "panes/paneview.h"
#include "platform/system/hostinfo.h"
#include "ui/elidedlabel.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A flat button with a link-coloured text (the header's "Open in File Manager").
QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Style::font(13));
    button->setAutoDefault(false);
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, Style::linkText(p));
    button->setPalette(p);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px 4px; }"));
    return button;
}

} // namespace

ComputerPaneSide::ComputerPaneSide(ComputerPaneModel *model, QObject *parent)
    : PaneSide(model, parent)
    , m_model(model)
{
}

PaneSide::Look ComputerPaneSide::look() const
{
    // Designated initializers have to keep the order in which Look declares its members.
    return {.toolbar = {QStringLiteral("Move to Trash"), QStringLiteral("arrow.left")},
            .filesName = QStringLiteral("Computer Files"),
            .locationsTip = QStringLiteral("Locations"),
            .pointingButtons = false,
            .statusNote = QStringLiteral("Target folder"),
            .emptySymbol = QStringLiteral("arrow.down.to.line"),
            .emptyText = QStringLiteral("Downloaded files appear here"),
            .acceptsPane = QStringLiteral("phone"),
            .sends = DirectTransferService::TransferDirection::toPhone};
}

QWidget *ComputerPaneSide::makeHeader(QWidget *parent)
{
    QHBoxLayout *layout = nullptr;
    QWidget *row = makeHeaderRow(QStringLiteral("laptopcomputer"), parent, &layout);
    auto name = new ElidedLabel(HostInfo::shownComputerName(), row);
    name->setFont(Style::font(15, QFont::DemiBold));
    // The stretch of 1 gives the name the spare width, which pushes the link to the row's far end.
    layout->addWidget(name, 1);
    auto open = linkButton(QStringLiteral("Open in File Manager"), row);
    connect(open, &QPushButton::clicked, m_model, &ComputerPaneModel::openInFileManager);
    layout->addWidget(open);
    return row;
}

void ComputerPaneSide::attach(PaneView *view)
{
    m_banner = new FolderAccessBanner(view->contentArea());
    view->addPage(m_banner, PaneView::Content::banner);
    connect(m_banner, &FolderAccessBanner::retryRequested, m_model,
            &ComputerPaneModel::loadLocalFiles);
    // The folder cannot be opened: the file manager shows it in its parent,
    // where its permissions can be mended.
    connect(m_banner, &FolderAccessBanner::showInFileManagerRequested, m_model,
            [this] { m_model->revealItem(m_model->shownFolder()); });
    connect(m_model, &ComputerPaneModel::folderAccessChanged, view, &PaneView::refreshContent);
}

QWidget *ComputerPaneSide::refreshStatePage()
{
    // A folder that is not there says so, rather than looking like an empty
    // one that downloads would fill.
    if (m_model->folderAccess().kind == FolderAccessState::Kind::accessible)
        return nullptr;
    // The banner rebuilds only when the state differs from its last one, so repeated refreshes
    // cost little.
    m_banner->setState(m_model->folderAccess(), m_model->folderDisplayName());
    return m_banner;
}

// Returns before the user answers; the count only feeds the text, and deleteSelectedItems() works
// on the selection as it is when the button is clicked.
void ComputerPaneSide::confirmDelete(int count)
{
    if (count <= 0)
        return;
    auto box = new QMessageBox(view());
    // open() does not block, so the box has to outlive this call and deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    // A count of 1 gives "Move 1 item to Trash?", 3 gives "Move 3 items to Trash?".
    box->setText(QStringLiteral("Move ") + QString::number(count) + QStringLiteral(" item") +
                 (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to Trash?"));
    QPushButton *move =
        box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(move);
    box->setEscapeButton(cancel);
    // Compares the button itself, because a DestructiveRole button makes QMessageBox emit neither
    // accepted() nor rejected().
    connect(box, &QMessageBox::buttonClicked, this, [this, move](QAbstractButton *clicked) {
        if (clicked == move)
            m_model->deleteSelectedItems();
    });
    box->open();
}
