/*
 * Drives the computer pane through its view and the shared window state, and checks what the user
 * would see as well as what happened on disk. A test fills a temporary folder, opens it with
 * `Pane::show`, which sets the destination and waits for the listing, and then sets a selection in
 * `WindowState` before asking the view for an action. Sheets and message boxes are looked up as
 * visible children and worked with clicks and keys. File work and listings finish later, so their
 * results are polled with a time limit.
 */
#include "panefixtures.h"
#include "panes/computer/computerpanemodel.h"
#include "panes/computer/computerpaneside.h"
#include "panes/crumbbar.h"
#include "panes/dragdrop/panedrag.h"
#include "panes/filesheets.h"
#include "panes/paneframe.h"
#include "panes/paneview.h"
#include "panes/views/thumbnailcache.h"
#include "recordingworkspace.h"
#include "ui/elidedlabel.h"
#include "ui/seams.h"
#include "window/windowstate.h"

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

constexpr int waitMs = 10000;
using Direction = DirectTransferService::TransferDirection;

// Only visible children count, so a sheet that has closed but is not yet deleted is not taken for
// an open one. Null means none is open, which several tests check for.
template<typename T>
T *openChild(QWidget *parent)
{
    for (T *child : parent->findChildren<T *>())
        if (child->isVisible())
            return child;
    return nullptr;
}

} // namespace

class TestComputerPane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dropHighlightOutranksFocus();
    void bannerRevealsTheFolder();
    void statusLine();
    void trashConfirmation_data();
    void trashConfirmation();
    void renameSheet();
    void newFolderSheetCreatesTheNextFreeName();
    void failedRenameIsShown();
    void pathBarStartsAtTheRoot_data();
    void pathBarStartsAtTheRoot();
};

// A phone drag hovering draws the strongest border even over the focus
// border, and leaving falls back to the focus border.
void TestComputerPane::dropHighlightOutranksFocus()
{
    Pane pane;
    PaneFrame *frame = pane.view->frame();
    QCOMPARE(frame->borderWidth(), 1.0); // a hairline, one device pixel
    pane.view->setPaneFocused(true);
    QCOMPARE(frame->borderWidth(), 1.5);

    // The event keeps only a plain pointer to the data, so the data has to live in the test until
    // the event has been handled. The mark inside it tells the pane which side the drag came from.
    std::unique_ptr<QMimeData> data(PaneDrag::makeMimeData(PaneDrag::phonePane()));
    QDragEnterEvent enter(QPoint(40, 200), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(frame, &enter);
    QVERIFY(QTest::qWaitFor([&] { return pane.view->isDropTargeted(); }, waitMs));
    QCOMPARE(frame->borderWidth(), 2.5);

    QDragLeaveEvent leave;
    QApplication::sendEvent(frame, &leave);
    QVERIFY(QTest::qWaitFor([&] { return !pane.view->isDropTargeted(); }, waitMs));
    QCOMPARE(frame->borderWidth(), 1.5);

    // Its own pane's rows are no drop here.
    std::unique_ptr<QMimeData> own(PaneDrag::makeMimeData(PaneDrag::computerPane()));
    QDragEnterEvent ownEnter(QPoint(40, 200), Qt::CopyAction, own.get(), Qt::LeftButton, {});
    QApplication::sendEvent(frame, &ownEnter);
    // Here nothing should change, so there is no condition to wait for. The short pause gives a
    // wrongly set highlight time to appear before the check.
    QTest::qWait(20);
    QVERIFY(!pane.view->isDropTargeted());
}

// A folder this account may not read cannot be opened in the file manager
// either: the banner's button shows it in its parent folder.
void TestComputerPane::bannerRevealsTheFolder()
{
    auto workspace = std::make_shared<RecordingWorkspace>();
    Workspace::setShared(workspace);
    TempFolder root;
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("locked")));
    // The probe denies any path, so the banner appears without changing real permissions, which
    // would not stop an account with full rights.
    Pane pane([](const QString &) { return FolderAccessState::denied(); });
    pane.view->show();
    const QString folder = root.filePath(QStringLiteral("locked"));
    QVERIFY(pane.show(folder));
    QCOMPARE(pane.view->content(), PaneView::Content::banner);
    QPushButton *show = nullptr;
    // The button is found by its visible text, so a change of that wording has to be made here
    // too.
    for (QPushButton *button : pane.view->findChildren<QPushButton *>()) {
        if (button->isVisible() && button->text() == u"Show in File Manager")
            show = button;
    }
    QVERIFY(show);
    show->click();
    // The whole list is compared: one call, to reveal the locked folder, and none to open it.
    QCOMPARE(workspace->calls, QStringList{QStringLiteral("reveal ") + folder});
    Workspace::setShared(nullptr);
}

// "·" and the selected count appear only while something is selected.
void TestComputerPane::statusLine()
{
    TempFolder root;
    for (const char *name : {"a", "b", "c"})
        root.write(QString::fromLatin1(name), "x");
    Pane pane;
    QVERIFY(pane.show(root.path()));
    QCOMPARE(pane.view->statusText(), QStringLiteral("3 items"));

    // The spy starts after the folder is listed, so it counts only what the selection causes.
    // Selecting two files in one step has to ask for focus once, not once per file.
    QSignalSpy focus(pane.view.get(), &PaneView::focusRequested);
    pane.state.setComputerSelectedPaths({root.filePath(QStringLiteral("a")),
                                    root.filePath(QStringLiteral("b"))});
    QCOMPARE(pane.view->statusText(), QStringLiteral("3 items · 2 selected"));
    QCOMPARE(focus.size(), 1);
    pane.state.setComputerSelectedPaths({});
    QCOMPARE(pane.view->statusText(), QStringLiteral("3 items"));
}

// Zero, one and three items cover no question, the singular and the plural. `byWindow` chooses
// between the request through the window state and the direct call on the view.
void TestComputerPane::trashConfirmation_data()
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
// whether the toolbar or the window asks.
void TestComputerPane::trashConfirmation()
{
    QFETCH(int, selected);
    QFETCH(bool, byWindow);
    QFETCH(QString, title);

    TempFolder root;
    QSet<QString> paths;
    // There are three files in each row whatever is selected, so the files left over show that
    // only the selection was moved.
    for (int i = 0; i < 3; ++i)
        root.write(QStringLiteral("f%1").arg(i), "x");
    for (int i = 0; i < selected; ++i)
        paths.insert(root.filePath(QStringLiteral("f%1").arg(i)));
    Pane pane;
    pane.view->show();
    QVERIFY(pane.show(root.path()));
    pane.state.setComputerSelectedPaths(paths);

    if (byWindow)
        pane.state.requestComputerDelete();
    else
        pane.view->requestDelete();

    // There is no wait before this lookup: the box has to be open by the time the request returns,
    // and the request must not block until it is answered.
    auto *box = openChild<QMessageBox>(pane.view.get());
    if (title.isEmpty()) {
        QVERIFY(!box);
        return;
    }
    QVERIFY(box);
    QCOMPARE(box->text(), title);
    QCOMPARE(box->textFormat(), Qt::PlainText);

    // "Cancel" leaves everything where it is.
    box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click()
                                     : box->escapeButton()->click();
    // The first box must be gone before the next request, or the lookup below could return the
    // cancelled one.
    QVERIFY(QTest::qWaitFor([&] { return !openChild<QMessageBox>(pane.view.get()); }, waitMs));
    QCOMPARE(root.files().size(), 3);

    // The second round goes through the view in both cases; the route under test was already used
    // for the first question.
    pane.view->requestDelete();
    box = openChild<QMessageBox>(pane.view.get());
    QVERIFY(box);
    QAbstractButton *move = nullptr;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == u"Move to Trash")
            move = button;
    QVERIFY(move);
    move->click();
    // With one file selected two must remain, with three none. The selection must be empty
    // afterwards, since its paths no longer exist.
    QVERIFY(QTest::qWaitFor([&] { return root.files().size() == 3 - selected; }, waitMs));
    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
}

// The rename button opens its sheet only for exactly one item, with its name
// filled in; a name that is not one plain name renames nothing.
void TestComputerPane::renameSheet()
{
    TempFolder root;
    root.write(QStringLiteral("report.txt"), "r");
    root.write(QStringLiteral("other.txt"), "o");
    Pane pane;
    pane.view->show();
    QVERIFY(pane.show(root.path()));

    // First refusal: two items are selected, and one name cannot serve both.
    pane.state.setComputerSelectedPaths(
        {root.filePath(QStringLiteral("report.txt")), root.filePath(QStringLiteral("other.txt"))});
    pane.view->requestRename();
    QVERIFY(!openChild<NameSheet>(pane.view.get()));

    pane.state.setComputerSelectedPaths({root.filePath(QStringLiteral("report.txt"))});
    // Second refusal: the selection is now a single file, but a transfer is running. The state is
    // set back afterwards, as the sheet would otherwise stay shut for the rest of the test.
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
    // This name would lead out of the folder into its parent. The sheet has to stay usable after
    // refusing it, because the same field is filled again below.
    field->setText(QStringLiteral("../escaped.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    // A refusal gives no event to wait for, so the test pauses to let a wrong rename happen and
    // then looks for the old file.
    QTest::qWait(50);
    QVERIFY(root.exists(QStringLiteral("report.txt")));

    field->setText(QStringLiteral("summary.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return root.exists(QStringLiteral("summary.txt")); }, waitMs));
    QVERIFY(!root.exists(QStringLiteral("report.txt")));
}

// "New Folder" and "New Folder 2" are taken, so the next free name is "New Folder 3".
void TestComputerPane::newFolderSheetCreatesTheNextFreeName()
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
    // The field offers the plain name although it is taken. The number is only added once the
    // sheet is accepted.
    QCOMPARE(field->text(), QStringLiteral("New Folder"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor(
        [&] { return QFileInfo(root.filePath(QStringLiteral("New Folder 3"))).isDir(); }, waitMs));
    // The folder on disk is not enough: the pane also has to list it, which brings the count from
    // two to three.
    QVERIFY(QTest::qWaitFor([&] { return pane.view->statusText() == u"3 items"; }, waitMs));
}

// A rename onto a name that is taken: the user sees why nothing happened,
// in an alert over the window.
void TestComputerPane::failedRenameIsShown()
{
    struct Recorder final : AlertPresenter
    {
        void present(QWidget *parent, const QString &title, const QString &text) override
        {
            // Title and text are joined with a bar, so one comparison covers both.
            alerts.append({parent, title + u'|' + text});
        }
        QList<std::pair<QWidget *, QString>> alerts;
    };
    auto recorder = std::make_shared<Recorder>();
    AlertPresenter::setShared(recorder);
    // A failed check returns from the test early, and the guard still puts the default presenter
    // back, so later tests do not report into this recorder.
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
    QTRY_COMPARE(recorder->alerts.size(), 1);
    // The alert belongs to the window that holds the pane, not to the sheet, which may already be
    // closing.
    QCOMPARE(recorder->alerts.at(0).first, pane.view->window());
    QCOMPARE(recorder->alerts.at(0).second,
             QStringLiteral("Can't rename “report.txt”|An item named “other.txt” already exists "
                            "here. Choose another name."));
    // The other file still holds its own "o", so the refused rename did not overwrite it.
    QCOMPARE(root.read(QStringLiteral("other.txt")), QByteArray("o"));
}

// The path bar starts at the root ("/") for any folder outside the home,
// at "~" for the home and below it; a crumb goes to its folder and selects
// the folder the pane came from there.
void TestComputerPane::pathBarStartsAtTheRoot_data()
{
    // The rows use placeholder words because the temporary folder's path is not known until the
    // test itself runs.
    QTest::addColumn<QString>("folder"); // "tree" and "home" stand for those folders
    // The crumbs as shown; "tree" stands for the tree's own path, crumb by crumb.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QString>("selected");

    // An empty `click` ends the test after the crumbs are compared: at the root there is no crumb
    // to go to.
    QTest::newRow("the root") << "/" << QStringList{"/"} << QString() << "/" << QString();
    QTest::newRow("below the root, to the root") << "tree/a" << QStringList{"/", "tree", "a"} << "/"
                                                 << "/"
                                                 << "tree";
    QTest::newRow("below home, to home") << "home/a" << QStringList{"~", "a"} << "~"
                                         << "home"
                                         << "home/a";
}

void TestComputerPane::pathBarStartsAtTheRoot()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, shown);
    QFETCH(QString, click);
    QFETCH(QString, reached);
    QFETCH(QString, selected);

    // The tree has to lie outside the home folder, or its crumbs would begin with "~" and not "/".
    TempFolder tree;
    const QString home = QDir::cleanPath(QDir::homePath());
    QVERIFY(QDir().mkpath(tree.filePath(QStringLiteral("a"))));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/a")));
    // Swaps a leading placeholder for its real path. With the tree at /tmp/x, "tree/a" becomes
    // "/tmp/x/a", while "/" passes through unchanged.
    const auto real = [&](const QString &path) {
        QString result = path;
        if (result.startsWith(u"tree"))
            result.replace(0, 4, QDir::cleanPath(tree.path()));
        else if (result.startsWith(u"home"))
            result.replace(0, 4, home);
        return result;
    };
    QStringList expected;
    for (const QString &text : std::as_const(shown)) {
        // One "tree" stands for as many crumbs as its path has parts: with the tree at /tmp/x, the
        // row "/", "tree", "a" becomes "/", "tmp", "x", "a".
        if (text == u"tree")
            expected += QDir::cleanPath(tree.path()).split(u'/', Qt::SkipEmptyParts);
        else
            expected.append(text);
    }

    Pane pane;
    pane.view->show();
    QVERIFY(pane.show(real(folder)));
    QStringList texts;
    int links = 0;
    for (ElidedLabel *label : pane.view->crumbBar()->findChildren<ElidedLabel *>()) {
        texts.append(label->text());
        // A crumb that Tab can reach counts as a link. In the /tmp/x/a example that gives three
        // links for four crumbs.
        if (label->focusPolicy() & Qt::TabFocus)
            ++links;
    }
    QCOMPARE(texts, expected);
    // Every crumb but the folder shown is a link.
    QCOMPARE(links, int(expected.size()) - 1);
    if (click.isEmpty())
        return;

    // The labels were just found to match `expected` in order, so an index in one serves for the
    // other. `value` gives null for an index out of range, which the next check catches.
    ElidedLabel *crumb =
        pane.view->crumbBar()->findChildren<ElidedLabel *>().value(int(expected.indexOf(click)));
    QVERIFY(crumb);
    QTest::mouseClick(crumb, Qt::LeftButton, {}, crumb->rect().center());
    QTRY_COMPARE(pane.state.destination(), real(reached));
    // The destination changes before its listing is done, so the test also waits for the model
    // before it looks at the selection.
    QTRY_VERIFY_WITH_TIMEOUT(!pane.model->isLoading(), waitMs);
    // "tree" here is the folder of the root that holds the tree.
    const QString leftFolder = selected == u"tree"
                                   ? u'/' + QDir::cleanPath(tree.path()).section(u'/', 1, 1)
                                   : real(selected);
    // Going from /tmp/x/a to the root must select "/tmp", the root's child on the way back.
    // Section 0 of "/tmp/x" is the empty part before the first slash, so section 1 is "tmp".
    // Comparing whole sets also rules out a second selected item.
    QTRY_COMPARE(pane.state.computerSelectedPaths(), QSet<QString>{leftFolder});
}

PD_TEST_GUI_MAIN(TestComputerPane)
#include "tst_computerpane.moc"
