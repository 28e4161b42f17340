/*
 * Builds and refreshes the phone-specific widgets that a PaneView shows around its listing, taking
 * their content from PhonePaneModel and, where there is one, the model's PhoneLink. Widgets are
 * made first and filled later: makeHeader has to run before attach, which ends by refreshing the
 * header labels, and addPathBarStart before refreshPathBar. From then on, signals of the model and
 * the link lead to refresh methods that read the current state again instead of relying on signal
 * arguments. User actions go back to the model: the root button navigates, Retry reloads, and a
 * confirmed delete removes the selection.
 */
#include "panes/phone/phonepaneside.h"

#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepanewidgets.h"
#include "panes/toolbar/panerows.h"
#include "ui/busyspinner.h"
#include "ui/elidedlabel.h"
#include "ui/outsidetext.h"
#include "ui/style.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

using namespace PaneRows;
using namespace PhonePaneWidgets;

PhonePaneSide::PhonePaneSide(PhonePaneModel *model, QObject *parent)
    : PaneSide(model, parent)
    , m_model(model)
{
}

PaneSide::Look PhonePaneSide::look() const
{
    // The designators must stay in the order in which Look declares its members, or this does not
    // compile.
    return {.toolbar = {QStringLiteral("Delete"), QStringLiteral("arrow.right")},
            .filesName = QStringLiteral("Phone Files"),
            .locationsTip = QStringLiteral("Storage Locations"),
            .pointingButtons = true,
            .statusNote = QString(),
            .emptySymbol = QStringLiteral("folder"),
            .emptyText = QStringLiteral("Empty folder"),
            .acceptsPane = QStringLiteral("mac"),
            .sends = DirectTransferService::TransferDirection::toComputer};
}

QWidget *PhonePaneSide::makeHeader(QWidget *parent)
{
    // makeHeaderRow hands its layout back through this pointer, and the two labels are appended to
    // it. The name gets the stretch and so takes the spare width. Both texts stay empty until
    // refreshHeader fills them.
    QHBoxLayout *layout = nullptr;
    QWidget *row = makeHeaderRow(QStringLiteral("iphone"), parent, &layout);
    m_headerName = new ElidedLabel(row);
    m_headerName->setFont(Style::font(15, QFont::DemiBold));
    m_headerName->setElideMode(Qt::ElideRight);
    layout->addWidget(m_headerName, 1);
    m_headerModel = new ElidedLabel(row);
    m_headerModel->setFont(Style::font(13));
    m_headerModel->setColor(Style::tertiaryText(parent->palette()));
    m_headerModel->setElideMode(Qt::ElideRight);
    m_headerModel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_headerModel);
    return row;
}

// The three widgets are alternatives, not a sequence: refreshPathBar shows either the root button
// with its separator or the "Device" label.
void PhonePaneSide::addPathBarStart(QHBoxLayout *layout, QWidget *row)
{
    const QPalette palette = row->palette();
    m_rootButton = iconToolButton(QStringLiteral("iphone"), 13, palette.color(QPalette::Link),
                                  QStringLiteral("Internal Storage"), row);
    // The root path is read at the click rather than captured here, since it belongs to the
    // model's state and may differ by then.
    connect(m_rootButton, &QToolButton::clicked, this,
            [this] { m_model->navigate(m_model->pathBar().rootPath); });
    layout->addWidget(m_rootButton);
    m_rootSeparator = textLabel(QStringLiteral("›"), 12, Style::tertiaryText(palette), row);
    layout->addWidget(m_rootSeparator);
    m_deviceLabel = textLabel(QStringLiteral("Device"), 13, palette.color(QPalette::WindowText),
                              row, QFont::Medium);
    layout->addWidget(m_deviceLabel);
}

// Needs view() to be usable already, because the make methods parent their widgets to its areas.
// The pages and covers must exist before the refresh calls at the end, which use their labels
// without a null check.
void PhonePaneSide::attach(PaneView *view)
{
    m_loading = makeLoading();
    view->addPage(m_loading, PaneView::Content::loading);
    m_error = makeError();
    view->addPage(m_error, PaneView::Content::error);
    view->addListingCover(makeDeleting());
    // Over the whole pane, toolbar included.
    view->addCover(makeReconnecting());

    // refreshStatePage decides by both the loading flag and the error, so a change of either makes
    // the view refresh its content.
    connect(m_model, &PhonePaneModel::isLoadingChanged, view, &PaneView::refreshContent);
    connect(m_model, &PhonePaneModel::errorMessageChanged, view, &PaneView::refreshContent);
    connect(m_model, &PhonePaneModel::isDeletingChanged, this, &PhonePaneSide::refreshDeleting);
    connect(view, &PaneView::cancelRequested, m_model, &PhonePaneModel::cancelTransfer);
    if (PhoneLink *link = m_model->link()) {
        // The alias appears in the header and in the reconnecting text, and that cover needs a
        // device to show at all, so a device change refreshes both.
        connect(link, &PhoneLink::deviceChanged, this, [this] {
            refreshHeader();
            refreshReconnecting();
        });
        connect(link, &PhoneLink::isReconnectingChanged, this,
                &PhonePaneSide::refreshReconnecting);
    }
    followTransfers();

    // Signals report only changes; these calls bring in the state that already held before the
    // connections were made.
    refreshHeader();
    refreshDeleting();
    refreshReconnecting();
}

void PhonePaneSide::firstShown()
{
    // attach loads nothing; this is where the side asks for its first listing.
    m_model->loadFiles();
}

void PhonePaneSide::followTransfers()
{
    DirectTransferService *transfers = m_model->transfers();
    if (!transfers)
        return;
    // setTransferState takes the running flag and the direction together, so one lambda serves
    // both signals and reads the pair afresh. The direct call after the connections covers a
    // transfer that was already running.
    const auto follow = [this, transfers] {
        view()->setTransferState(transfers->isTransferring(), transfers->direction());
    };
    connect(transfers, &DirectTransferService::isTransferringChanged, this, follow);
    connect(transfers, &DirectTransferService::directionChanged, this, follow);
    follow();
}

QWidget *PhonePaneSide::makeLoading()
{
    auto box = new QWidget(view()->contentArea());
    auto layout = new QVBoxLayout(box);
    // Equal stretches above and below keep the spinner and its text centred in height.
    layout->addStretch(1);
    layout->addWidget(new BusySpinner(22, box), 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(
        textLabel(QStringLiteral("Loading…"), 12, Style::secondaryText(view()->palette()), box),
        0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

// The label starts empty and gets its message from refreshStatePage. Retry goes straight to the
// model's loadFiles, so the page leaves through the same state changes as with a load started
// elsewhere.
QWidget *PhonePaneSide::makeError()
{
    auto box = new QWidget(view()->contentArea());
    auto layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle"), 24, Style::warning(), box), 0,
        Qt::AlignHCenter);
    // The phone's or the network's words: plain text, wrapped.
    m_errorText = makePlainLabel(QString(), box);
    m_errorText->setFont(Style::font(11));
    m_errorText->setAlignment(Qt::AlignHCenter);
    m_errorText->setWordWrap(true);
    // palette() gives a read-only reference, so the colour is changed in a copy and set back.
    QPalette p = m_errorText->palette();
    p.setColor(QPalette::WindowText, Style::secondaryText(view()->palette()));
    m_errorText->setPalette(p);
    layout->addWidget(m_errorText);
    auto retry = new QPushButton(QStringLiteral("Retry"), box);
    retry->setFont(Style::font(12));
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, m_model, &PhonePaneModel::loadFiles);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget *PhonePaneSide::makeDeleting()
{
    // Unrounded, since it lies over the listing area alone and not over the pane's outer corners.
    // Its visibility and the count in its text are left to refreshDeleting.
    m_deleting = new Veil(0.6, false, view()->listingArea());
    auto cover = new QVBoxLayout(m_deleting);
    auto card = new MessageCard(m_deleting);
    auto inside = new QVBoxLayout(card);
    inside->setContentsMargins(24, 16, 24, 16);
    inside->setSpacing(10);
    inside->addWidget(new BusySpinner(22, card), 0, Qt::AlignHCenter);
    m_deletingText = textLabel(QString(), 13, Style::secondaryText(view()->palette()), card);
    inside->addWidget(m_deletingText, 0, Qt::AlignHCenter);
    cover->addStretch(1);
    cover->addWidget(card, 0, Qt::AlignHCenter);
    cover->addStretch(1);
    return m_deleting;
}

// Builds the veil hidden and fully transparent, matching m_reconnectingShown being false at the
// start. refreshReconnecting relies on that match, as it does nothing to the veil while the wanted
// state equals the flag.
QWidget *PhonePaneSide::makeReconnecting()
{
    m_reconnecting = new Veil(0.82, true, view());
    auto layout = new QVBoxLayout(m_reconnecting);
    layout->setContentsMargins(24, 24, 24, 24);
    auto card = new MessageCard(m_reconnecting);
    auto inside = new QVBoxLayout(card);
    inside->setContentsMargins(28, 20, 28, 20);
    inside->setSpacing(12);
    inside->addWidget(new BusySpinner(22, card), 0, Qt::AlignHCenter);
    // The alias is the phone's own name: plain text, shortened when long.
    m_reconnectingText = new ElidedLabel(card);
    m_reconnectingText->setFont(Style::font(13, QFont::Medium));
    m_reconnectingText->setElideMode(Qt::ElideMiddle);
    m_reconnectingText->setAlignment(Qt::AlignCenter);
    inside->addWidget(m_reconnectingText);
    auto detail =
        textLabel(QStringLiteral("Connection temporarily interrupted.\nTrying to restore…"), 11,
                  Style::secondaryText(view()->palette()), card);
    detail->setAlignment(Qt::AlignCenter);
    inside->addWidget(detail, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(card, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // The fade drives an effect because a child widget has no opacity of its own to animate. The
    // widget takes ownership of the effect, and the animation finds the property by its name,
    // "opacity".
    m_reconnectingOpacity = new QGraphicsOpacityEffect(m_reconnecting);
    m_reconnectingOpacity->setOpacity(0.0);
    m_reconnecting->setGraphicsEffect(m_reconnectingOpacity);
    m_reconnectingFade = new QPropertyAnimation(m_reconnectingOpacity, "opacity", this);
    m_reconnectingFade->setDuration(200);
    m_reconnectingFade->setEasingCurve(QEasingCurve::InOutQuad);
    // The signal comes at the end of a fade in either direction, so the flag tells them apart.
    // After a fade-out the veil has to be hidden as well: at opacity 0 it would still lie over the
    // pane and take its clicks.
    connect(m_reconnectingFade, &QPropertyAnimation::finished, this, [this] {
        if (!m_reconnectingShown)
            m_reconnecting->hide();
    });
    m_reconnecting->hide();
    return m_reconnecting;
}

// --- refreshing from the state ---

QString PhonePaneSide::shownText(const QString &text) const
{
    return OutsideText::shown(text);
}

QList<FileListItem> PhonePaneSide::shownItems(QList<FileListItem> items) const
{
    // Only the names that need it are changed: the rows of a large folder
    // stay shared with the model's.
    for (qsizetype i = 0; i < items.size(); ++i) {
        // at() reads without detaching, while items[i] detaches a shared list on the first write.
        // With no name to change, the shared data is returned as it came; with 3 such names among
        // 10,000, the list is copied once and three names are replaced.
        if (!OutsideText::isShownAsIs(items.at(i).name))
            items[i].name = OutsideText::shown(items.at(i).name);
    }
    return items;
}

void PhonePaneSide::refreshHeader()
{
    const PhoneLink *link = m_model->link();
    // The conditional yields a temporary optional in both cases, and binding it to a const
    // reference keeps it alive to the end of the method. Without a link it is empty, which reads
    // the same as a link without a device.
    const auto &device = link ? link->device() : std::optional<PhoneLink::Device>();
    const QPalette palette = view()->palette();
    if (device) {
        m_headerName->setText(OutsideText::shown(device->alias));
        m_headerName->setColor(Style::successText(palette));
        m_headerModel->setText(OutsideText::shown(device->deviceModel));
    } else {
        m_headerName->setText(QStringLiteral("Not connected"));
        m_headerName->setColor(Style::destructiveText(palette));
        m_headerModel->setText(QString());
    }
    // Hidden, not just emptied, because headerText uses the hidden state to decide whether to add
    // the model.
    m_headerModel->setVisible(device.has_value());
}

// Picks the page that stands in for the listing; null means the listing itself. Loading with 0
// files gives the loading page, loading with 40 files and no error gives null, so the old rows
// stay in view. The loading test goes first, so a retry with nothing listed shows the spinner even
// while the old message is still set.
QWidget *PhonePaneSide::refreshStatePage()
{
    // Without an error the label is emptied, so an old message does not stay in it.
    m_errorText->setText(OutsideText::shown(m_model->errorMessage().value_or(QString())));
    // An error hides the listing kept behind it; "Loading…" only while
    // there is nothing yet.
    if (m_model->isLoading() && m_model->files().isEmpty())
        return m_loading;
    if (m_model->errorMessage())
        return m_error;
    return nullptr;
}

void PhonePaneSide::refreshPathBar()
{
    const PhoneFolders::PathBar bar = m_model->pathBar();
    // Exactly one form is visible: "Device" alone at the root, or the button and its separator
    // before the crumbs below it.
    m_deviceLabel->setVisible(bar.atRoot);
    m_rootButton->setVisible(!bar.atRoot);
    m_rootSeparator->setVisible(!bar.atRoot);
    // A tooltip is shown as rich text when it looks like markup: the phone's
    // path goes in as plain text.
    m_rootButton->setToolTip(
        Qt::convertFromPlainText(OutsideText::shown(bar.rootPath), Qt::WhiteSpaceNormal));
}

void PhonePaneSide::refreshSelection()
{
    // The deleting text counts the selected items, so it has to follow the selection too.
    refreshDeleting();
}

void PhonePaneSide::refreshDeleting()
{
    m_deleting->setVisible(m_model->isDeleting());
    // Set even while the veil is hidden; the count may then be 0.
    m_deletingText->setText(deletingLabel(int(m_model->selectedIds().size())));
}

void PhonePaneSide::refreshReconnecting()
{
    const PhoneLink *link = m_model->link();
    // The cover needs a known device as well as a running reconnect; a reconnecting link without a
    // device leaves the pane uncovered.
    const bool shown = link && link->isReconnecting() && link->device();
    const QString alias = link && link->device() ? OutsideText::shown(link->device()->alias)
                                                 : QStringLiteral("phone");
    // Set before the early return, so that a new alias reaches a cover that is already up. Without
    // a device the text reads "Reconnecting to phone…".
    m_reconnectingText->setText(QStringLiteral("Reconnecting to ") + alias + QStringLiteral("…"));
    if (shown == m_reconnectingShown)
        return;
    // The flag changes before the fade is touched, because the finished handler reads it to decide
    // whether to hide the veil.
    m_reconnectingShown = shown;
    m_reconnectingFade->stop();
    if (shown) {
        // The veil must be visible before its opacity rises, and on top of siblings that were
        // added or raised since.
        m_reconnecting->show();
        m_reconnecting->raise();
    }
    // The cover comes and goes in a fifth of a second; off screen at once.
    if (!view()->isVisible()) {
        m_reconnectingOpacity->setOpacity(shown ? 1.0 : 0.0);
        m_reconnecting->setVisible(shown);
        return;
    }
    // Starts from the present opacity, so a change of direction midway does not jump: a reconnect
    // that ends when the veil has reached 0.4 fades from 0.4 to 0.
    m_reconnectingFade->setStartValue(m_reconnectingOpacity->opacity());
    m_reconnectingFade->setEndValue(shown ? 1.0 : 0.0);
    m_reconnectingFade->start();
}

// --- state for tests and the gallery ---

QString PhonePaneSide::reconnectingText() const
{
    return m_reconnectingText->text();
}

bool PhonePaneSide::isDeletingShown() const
{
    // isHidden tells whether the veil itself was hidden. isVisible would also be false whenever
    // the pane is off screen, though a delete is running.
    return !m_deleting->isHidden();
}

QString PhonePaneSide::deletingText() const
{
    return m_deletingText->text();
}

QString PhonePaneSide::headerText() const
{
    QString text = m_headerName->text();
    if (!m_headerModel->isHidden())
        text += QStringLiteral(" · ") + m_headerModel->text();
    return text;
}

QString PhonePaneSide::errorText() const
{
    return m_errorText->text();
}

// Follows the same split as refreshPathBar. With root path "/sdcard" and crumbs "DCIM" and
// "Camera" it gives "[/sdcard]", "DCIM", "Camera"; at the root it gives just the "Device" label's
// text.
QStringList PhonePaneSide::pathBarTexts() const
{
    const PhoneFolders::PathBar bar = m_model->pathBar();
    if (bar.atRoot)
        return {m_deviceLabel->text()};
    QStringList texts{QStringLiteral("[") + bar.rootPath + u']'};
    for (const PhoneFolders::Crumb &crumb : bar.crumbs)
        texts.append(OutsideText::shown(crumb.text));
    return texts;
}

// --- the questions to the user ---

QString PhonePaneSide::deleteTitle(int count)
{
    // 1 gives "Delete 1 item?", 3 gives "Delete 3 items?".
    return QStringLiteral("Delete ") + QString::number(count) + QStringLiteral(" item") +
           (count == 1 ? QString() : QStringLiteral("s")) + u'?';
}

QString PhonePaneSide::deletingLabel(int count)
{
    // 1 gives "Deleting 1 item…"; 0 takes the plural, "Deleting 0 items…".
    return QStringLiteral("Deleting ") + QString::number(count) + QStringLiteral(" item") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral("…");
}

// Asks and returns at once; the answer arrives later through buttonClicked. The count serves only
// the wording, since the model reads its own selection when Delete is clicked.
void PhonePaneSide::confirmDelete(int count)
{
    if (count <= 0)
        return;
    auto box = new QMessageBox(view());
    // The box is made anew for each question and deletes itself on closing, so no pointer to it is
    // kept.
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
    // Escape and the window's close button count as Cancel.
    box->setEscapeButton(cancel);
    // `remove` is used only for comparison, which separates the one button that acts from the one
    // that just closes the box.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *clicked) {
        if (clicked == remove)
            m_model->deleteSelectedItems();
    });
    // open() does not block as exec() would, so no nested event loop runs while the question is
    // up.
    box->open();
}
