/*
 * Drives a ComputerPaneView over a real ComputerPaneModel and WindowState, and checks what the
 * user would see: labels, borders, status text, sheets and files on disk. Input goes in through
 * the shared state, the view's request methods or synthetic events; results are read back from the
 * view, from signal spies and from a temporary folder. Listing and file operations may finish
 * later, so the tests poll for their outcome and read dependent values only after that. Two tests
 * replace a process-wide service with a recorder and take it out again at the end.
 */
#include "recordingworkspace.h"
#include "panes/filesheets.h"
#include "panes/computerpanemodel.h"
#include "panes/computerpaneview.h"
#include "panes/panedrag.h"
#include "panes/paneframe.h"
#include "panes/thumbnailcache.h"
#include "window/windowstate.h"
#include "ui/seams.h"

#include "recordedlog.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Upper limit for a wait, not a delay: qWaitFor returns as soon as its condition holds, so only a
// failing test takes this long.
constexpr int waitMs = 10000;
using Direction = DirectTransferService::TransferDirection;

// The computer pane as the window builds it, over a folder of its own.
struct Pane
{
    // An empty probe, the default, is passed on to the model as it is. Tests that need a folder to
    // count as unreadable pass a function that answers denied(), which works without changing
    // permissions on disk.
    explicit Pane(std::function<FolderAccessState(const QString &)> probe = {})
    {
        ComputerPaneModel::Options options;
        options.log = log.function();
        options.thumbnails = &thumbnails;
        options.volumes = [] { return QStringList(); };
        options.probe = std::move(probe);
        model = std::make_unique<ComputerPaneModel>(&state, std::move(options));
        view = std::make_unique<ComputerPaneView>(model.get(), &state);
        view->resize(520, 420);
    }

    // The folder is set on the window state, not on the model, so the load takes the same route as
    // in the window. qWaitFor tests its condition before it waits, so a load that began only after
    // setDestination() returned would go unnoticed. The result is false on a timeout, hence the
    // QVERIFY around the calls.
    bool show(const QString &folder)
    {
        state.setDestination(folder);
        return QTest::qWaitFor([this] { return !model->isLoading(); }, waitMs);
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // view goes before the model it was given, and both go before the state and the thumbnail
    // cache whose addresses they received.
    RecordedLog log;
    ThumbnailCache thumbnails;
    WindowState state;
    std::unique_ptr<ComputerPaneModel> model;
    std::unique_ptr<ComputerPaneView> view;
};

// Returns the first visible descendant of type T, or null. Hidden ones are passed over, so a sheet
// or box that has closed but is not yet deleted does not count as open. Tests that look for one
// show the view first, since a child widget inside a hidden parent is not visible either.
template<typename T>
T *openChild(QWidget *parent)
{
    for (T *child : parent->findChildren<T *>())
        if (child->isVisible())
            return child;
    return nullptr;
}

} // namespace

// Qt Test runs each slot on its own, and one with a _data twin once per row. Every test builds its
// own Pane, so selection and transfer state do not carry over.
class TestComputerPaneView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transferControl_data();
    void transferControl();
    void dropHighlightOutranksFocus();
    void content_data();
    void content();
    void bannerRevealsTheFolder();
    void statusLine();
    void trashConfirmation_data();
    void trashConfirmation();
    void renameSheet();
    void newFolderSheetCreatesTheNextFreeName();
    void failedRenameIsShown();
};

void TestComputerPaneView::transferControl_data()
{
    QTest::addColumn<bool>("transferring");
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<bool>("canCopy");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");

    // The direction is toComputer, yet the copy label is expected: the direction counts only while
    // a transfer runs.
    QTest::newRow("idle, can copy") << false << Direction::toComputer << true << "Copy to Phone" << true;
    QTest::newRow("idle, nothing to copy")
        << false << Direction::toPhone << false << "Copy to Phone" << false;
    QTest::newRow("upload runs") << true << Direction::toPhone << true << "Cancel Transfer" << true;
    QTest::newRow("download runs") << true << Direction::toComputer << true << "Transferring…" << false;
}

// The control shows the window's label while idle, the cancel of an upload,
// and a disabled "Transferring…" during a download; a batch disables the
// file operations whatever the selection.
void TestComputerPaneView::transferControl()
{
    QFETCH(bool, transferring);
    QFETCH(Direction, direction);
    QFETCH(bool, canCopy);
    QFETCH(QString, text);
    QFETCH(bool, enabled);

    Pane pane;
    pane.view->setCopyLabel(QStringLiteral("Copy to Phone"));
    pane.view->setCanCopy(canCopy);
    pane.view->setTransferState(transferring, direction);
    QCOMPARE(pane.view->transferControlText(), text);

    // The view is never shown in this test, so isVisible() would be false for every button in it.
    // isHidden() still tells a button that is switched off from one that would appear with its
    // parent.
    QAbstractButton *shown = nullptr;
    for (QAbstractButton *button : pane.view->findChildren<QAbstractButton *>())
        if (!button->isHidden() && button->accessibleName() == text)
            shown = button;
    if (!shown) {
        // Buttons that paint their label name themselves by it.
        for (QAbstractButton *button : pane.view->findChildren<QAbstractButton *>())
            if (!button->isHidden() && button->text() == text)
                shown = button;
    }
    QVERIFY2(shown, qPrintable(text));
    QCOMPARE(shown->isEnabled(), enabled);

    // The spies start after the setup calls, so they count only what the click causes.
    QSignalSpy copies(pane.view.get(), &ComputerPaneView::copyRequested);
    QSignalSpy cancels(pane.view.get(), &ComputerPaneView::cancelRequested);
    if (enabled)
        shown->click();
    // At most one of the two signals may fire. "idle, can copy" gives 1 copy and 0 cancels,
    // "upload runs" gives 0 and 1, and the two disabled rows give 0 and 0.
    QCOMPARE(copies.size(), !transferring && enabled ? 1 : 0);
    QCOMPARE(cancels.size(), transferring && enabled ? 1 : 0);

    // New folder, rename and Trash follow the batch, not the selection.
    int fileOps = 0;
    // Nothing is selected in any row, so finding these buttons enabled while idle shows that the
    // selection does not matter.
    for (QAbstractButton *button : pane.view->findChildren<QAbstractButton *>()) {
        const QString tip = button->toolTip();
        if (tip == u"New Folder" || tip == u"Rename" || tip == u"Move to Trash") {
            QCOMPARE(button->isEnabled(), !transferring);
            ++fileOps;
        }
    }
    // Without this count, a changed tooltip would let the loop pass without comparing anything.
    QCOMPARE(fileOps, 3);
}

// A phone drag hovering draws the strongest border even over the focus
// border, and leaving falls back to the focus border.
void TestComputerPaneView::dropHighlightOutranksFocus()
{
    Pane pane;
    PaneFrame *frame = pane.view->frame();
    QCOMPARE(frame->borderWidth(), 1.0); // a hairline, one device pixel
    pane.view->setPaneFocused(true);
    QCOMPARE(frame->borderWidth(), 1.5);

    // The event keeps only a pointer to the data, so the data must live until the event has been
    // delivered.
    std::unique_ptr<QMimeData> data(PaneDrag::makeMimeData(PaneDrag::phonePane()));
    QDragEnterEvent enter(QPoint(40, 200), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(frame, &enter);
    QVERIFY(QTest::qWaitFor([&] { return pane.view->isDropTargeted(); }, waitMs));
    // The pane is still focused here, so 2.5 instead of 1.5 shows that the drop border wins over
    // the focus border.
    QCOMPARE(frame->borderWidth(), 2.5);

    QDragLeaveEvent leave;
    QApplication::sendEvent(frame, &leave);
    QVERIFY(QTest::qWaitFor([&] { return !pane.view->isDropTargeted(); }, waitMs));
    QCOMPARE(frame->borderWidth(), 1.5);

    // Its own pane's rows are no drop here.
    std::unique_ptr<QMimeData> own(PaneDrag::makeMimeData(PaneDrag::computerPane()));
    QDragEnterEvent ownEnter(QPoint(40, 200), Qt::CopyAction, own.get(), Qt::LeftButton, {});
    QApplication::sendEvent(frame, &ownEnter);
    // There is no change to wait for when nothing should happen. The short wait runs the event
    // loop, so a highlight set late would still be caught by the next check.
    QTest::qWait(20);
    QVERIFY(!pane.view->isDropTargeted());
}

void TestComputerPaneView::content_data()
{
    QTest::addColumn<QString>("folder"); // relative to the fixture; "-" a missing one
    QTest::addColumn<bool>("denied");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<ComputerPaneView::Content>("content");
    QTest::addColumn<QString>("status");

    QTest::newRow("list") << "full" << false << false << ComputerPaneView::Content::list << "2 items";
    QTest::newRow("grid") << "full" << false << true << ComputerPaneView::Content::grid << "2 items";
    QTest::newRow("one file") << "one" << false << false << ComputerPaneView::Content::list
                              << "1 item";
    QTest::newRow("empty folder") << "empty" << false << false << ComputerPaneView::Content::empty
                                  << "0 items";
    // Says the folder is missing, not "Downloaded files appear here".
    QTest::newRow("not found") << "-" << false << false << ComputerPaneView::Content::banner
                               << "0 items";
    // The folder holds two files and the grid is on, yet the banner replaces the grid and the
    // count is 0: files behind a denied folder are not counted.
    QTest::newRow("denied") << "full" << true << true << ComputerPaneView::Content::banner << "0 items";
}

void TestComputerPaneView::content()
{
    QFETCH(QString, folder);
    QFETCH(bool, denied);
    QFETCH(bool, grid);
    QFETCH(ComputerPaneView::Content, content);
    QFETCH(QString, status);

    TempFolder root;
    root.write(QStringLiteral("full/a.txt"), "a");
    root.write(QStringLiteral("full/b.png"), "b");
    root.write(QStringLiteral("one/c.txt"), "c");
    // Writing files creates their folders along the way; a folder without files has to be made
    // directly.
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("empty")));

    // The function type is spelled out because a lambda and nullptr have no common type for the
    // conditional. The nullptr branch becomes an empty function, the same as the default probe.
    Pane pane(denied ? std::function<FolderAccessState(const QString &)>(
                           [](const QString &) { return FolderAccessState::denied(); })
                     : nullptr);
    if (grid)
        pane.model->setViewMode(FileViewMode::grid);
    // "gone" is never created, so the "-" row asks for a path that does not exist.
    QVERIFY(pane.show(root.filePath(folder == u"-" ? QStringLiteral("gone") : folder)));
    QCOMPARE(pane.view->content(), content);
    QCOMPARE(pane.view->statusText(), status);
}

// A folder this account may not read cannot be opened in the file manager
// either: the banner's button shows it in its parent folder.
void TestComputerPaneView::bannerRevealsTheFolder()
{
    auto workspace = std::make_shared<RecordingWorkspace>();
    // The recorder stands in for the shared workspace, so the click is written down as text and no
    // file manager opens.
    Workspace::setShared(workspace);
    TempFolder root;
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("locked")));
    Pane pane([](const QString &) { return FolderAccessState::denied(); });
    pane.view->show();
    const QString folder = root.filePath(QStringLiteral("locked"));
    QVERIFY(pane.show(folder));
    QCOMPARE(pane.view->content(), ComputerPaneView::Content::banner);
    QPushButton *show = nullptr;
    for (QPushButton *button : pane.view->findChildren<QPushButton *>()) {
        // The view is shown here, so isVisible() also rules out buttons on content that is not on
        // display.
        if (button->isVisible() && button->text() == u"Show in File Manager")
            show = button;
    }
    QVERIFY(show);
    show->click();
    // Comparing the whole list proves that there was exactly one call and that it was a reveal,
    // with no attempt to open the folder itself.
    QCOMPARE(workspace->calls, QStringList{QStringLiteral("reveal ") + folder});
    // Takes the recorder out again, so that later tests do not record into it.
    Workspace::setShared(nullptr);
}

// "·" and the selected count appear only while something is selected.
void TestComputerPaneView::statusLine()
{
    TempFolder root;
    for (const char *name : {"a", "b", "c"})
        root.write(QString::fromLatin1(name), "x");
    Pane pane;
    QVERIFY(pane.show(root.path()));
    QCOMPARE(pane.view->statusText(), QStringLiteral("3 items"));

    QSignalSpy focus(pane.view.get(), &ComputerPaneView::focusRequested);
    // The selection is set on the state, as if it came from outside the view. The status is
    // compared without a wait, so the view must follow the state at once.
    pane.state.setComputerSelectedPaths({root.filePath(QStringLiteral("a")),
                                    root.filePath(QStringLiteral("b"))});
    QCOMPARE(pane.view->statusText(), QStringLiteral("3 items · 2 selected"));
    // One request for two paths: focus is asked for per change, not per item. The count is read
    // before the selection is cleared, so the test does not settle whether clearing asks for focus
    // too.
    QCOMPARE(focus.size(), 1);
    pane.state.setComputerSelectedPaths({});
    QCOMPARE(pane.view->statusText(), QStringLiteral("3 items"));
}

void TestComputerPaneView::trashConfirmation_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("byWindow");
    QTest::addColumn<QString>("title"); // empty: no question

    QTest::newRow("one, toolbar") << 1 << false << "Move 1 item to Trash?";
    QTest::newRow("three, window") << 3 << true << "Move 3 items to Trash?";
    QTest::newRow("none, window") << 0 << true << "";
    QTest::newRow("none, toolbar") << 0 << false << "";
}

// The question counts the selection; only "Move to Trash" moves anything,
// and the window's request is reset whether or not it asks.
void TestComputerPaneView::trashConfirmation()
{
    QFETCH(int, selected);
    QFETCH(bool, byWindow);
    QFETCH(QString, title);

    TempFolder root;
    // All three files always exist, but only the first `selected` of them are chosen. The others
    // show whether more than the selection was moved.
    QSet<QString> paths;
    for (int i = 0; i < 3; ++i)
        root.write(QStringLiteral("f%1").arg(i), "x");
    for (int i = 0; i < selected; ++i)
        paths.insert(root.filePath(QStringLiteral("f%1").arg(i)));
    Pane pane;
    pane.view->show();
    QVERIFY(pane.show(root.path()));
    pane.state.setComputerSelectedPaths(paths);

    if (byWindow)
        pane.state.setComputerDeleteRequested(true);
    else
        pane.view->requestTrash();
    // The flag must be down as soon as the setter returns, even with nothing selected; left up, a
    // second request would not be a change. The toolbar rows never raise it.
    QVERIFY(!pane.state.computerDeleteRequested());

    auto *box = openChild<QMessageBox>(pane.view.get());
    if (title.isEmpty()) {
        QVERIFY(!box);
        return;
    }
    QVERIFY(box);
    QCOMPARE(box->text(), title);
    // With the default format Qt guesses from the content whether a text is rich text.
    QCOMPARE(box->textFormat(), Qt::PlainText);

    // "Cancel" leaves everything where it is.
    box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click()
                                     : box->escapeButton()->click();
    // The first box has to be gone before the next request, or openChild could return it instead
    // of the new one.
    QVERIFY(QTest::qWaitFor([&] { return !openChild<QMessageBox>(pane.view.get()); }, waitMs));
    QCOMPARE(root.files().size(), 3);

    // Asks again without selecting again, so this also relies on "Cancel" having kept the
    // selection. The rows that began with the window's request use the direct call here as well.
    pane.view->requestTrash();
    box = openChild<QMessageBox>(pane.view.get());
    QVERIFY(box);
    QAbstractButton *move = nullptr;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == u"Move to Trash")
            move = button;
    QVERIFY(move);
    move->click();
    // The move finishes later, so the folder is polled: 2 files remain after moving 1, and 0 after
    // moving 3.
    QVERIFY(QTest::qWaitFor([&] { return root.files().size() == 3 - selected; }, waitMs));
    // Paths that went to the Trash must leave the selection too, or it would name files that are
    // no longer there.
    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
}

// The rename button opens its sheet only for exactly one item, with its name
// filled in; a name that is not one plain name renames nothing.
void TestComputerPaneView::renameSheet()
{
    TempFolder root;
    root.write(QStringLiteral("report.txt"), "r");
    root.write(QStringLiteral("other.txt"), "o");
    Pane pane;
    pane.view->show();
    QVERIFY(pane.show(root.path()));

    pane.state.setComputerSelectedPaths(
        {root.filePath(QStringLiteral("report.txt")), root.filePath(QStringLiteral("other.txt"))});
    // Calls the method directly, so the limit to one item has to hold in the method and not only
    // in the button's enabled state.
    pane.view->requestRename();
    QVERIFY(!openChild<NameSheet>(pane.view.get()));

    pane.state.setComputerSelectedPaths({root.filePath(QStringLiteral("report.txt"))});
    // Now exactly one item is selected, so the running transfer is the only reason left for the
    // sheet to stay closed.
    pane.view->setTransferState(true, Direction::toComputer);
    pane.view->requestRename();
    QVERIFY(!openChild<NameSheet>(pane.view.get()));
    pane.view->setTransferState(false, Direction::toComputer);

    pane.view->requestRename();
    auto *sheet = openChild<NameSheet>(pane.view.get());
    QVERIFY(sheet);
    auto *field = sheet->findChild<QLineEdit *>();
    QVERIFY(field);
    QCOMPARE(field->text(), QStringLiteral("report.txt"));
    // Taken as a path, this name would move the file out of the folder.
    field->setText(QStringLiteral("../escaped.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    // A refusal leaves nothing to poll for, so a fixed wait gives a wrong rename time to show up.
    QTest::qWait(50);
    QVERIFY(root.exists(QStringLiteral("report.txt")));

    // Uses the same field again: a refused name must leave the sheet open for another try.
    field->setText(QStringLiteral("summary.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return root.exists(QStringLiteral("summary.txt")); }, waitMs));
    QVERIFY(!root.exists(QStringLiteral("report.txt")));
}

void TestComputerPaneView::newFolderSheetCreatesTheNextFreeName()
{
    TempFolder root;
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("New Folder")));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("New Folder 2")));
    Pane pane;
    pane.view->show();
    QVERIFY(pane.show(root.path()));

    pane.view->requestNewFolder();
    auto *sheet = openChild<NameSheet>(pane.view.get());
    QVERIFY(sheet);
    auto *field = sheet->findChild<QLineEdit *>();
    // The sheet offers the plain name although it is taken. The number is added only on creation:
    // "New Folder" and "New Folder 2" exist, so the result is "New Folder 3".
    QCOMPARE(field->text(), QStringLiteral("New Folder"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor(
        [&] { return QFileInfo(root.filePath(QStringLiteral("New Folder 3"))).isDir(); }, waitMs));
    // The folder on disk and the pane's listing change separately, so the new count gets a wait of
    // its own. No reload is requested here.
    QVERIFY(QTest::qWaitFor([&] { return pane.view->statusText() == u"3 items"; }, waitMs));
}

// A rename onto a name that is taken: the user sees why nothing happened,
// in an alert over the window.
void TestComputerPaneView::failedRenameIsShown()
{
    struct Recorder final : AlertPresenter
    {
        void present(QWidget *parent, const QString &title, const QString &text) override
        {
            // Title and text are joined with "|", so one comparison covers both. The parent is
            // kept to check which window the alert belongs to.
            alerts.append({parent, title + u'|' + text});
        }
        QList<std::pair<QWidget *, QString>> alerts;
    };
    auto recorder = std::make_shared<Recorder>();
    AlertPresenter::setShared(recorder);
    // A failed QVERIFY returns from the test early, and the guard still removes the recorder then.
    // It is declared before the Pane, so it runs after the Pane is gone and the recorder stays in
    // place for the Pane's whole life.
    const auto restore = qScopeGuard([] { AlertPresenter::setShared(nullptr); });

    TempFolder root;
    root.write(QStringLiteral("report.txt"), "r");
    root.write(QStringLiteral("other.txt"), "o");
    Pane pane;
    pane.view->show();
    QVERIFY(pane.show(root.path()));
    pane.state.setComputerSelectedPaths({root.filePath(QStringLiteral("report.txt"))});
    pane.view->requestRename();
    auto *sheet = openChild<NameSheet>(pane.view.get());
    QVERIFY(sheet);
    auto *field = sheet->findChild<QLineEdit *>();
    field->setText(QStringLiteral("other.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    // The failure is reported later, so this polls for it; the lines below may read the first
    // alert only once it exists.
    QTRY_COMPARE(recorder->alerts.size(), 1);
    QCOMPARE(recorder->alerts.at(0).first, pane.view->window());
    QCOMPARE(recorder->alerts.at(0).second,
             QStringLiteral("Can't rename “report.txt”|An item named “other.txt” already exists "
                            "here. Choose another name."));
    // The content tells the two files apart: had the rename replaced the target, "r" would be read
    // here instead of "o".
    QCOMPARE(root.read(QStringLiteral("other.txt")), QByteArray("o"));
}

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// below.
PD_TEST_GUI_MAIN(TestComputerPaneView)
#include "tst_computerpaneview.moc"
