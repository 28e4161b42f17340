/*
 * Runs the phone's side of the pane against a fake phone and checks what the user gets to see:
 * names shown as plain text, the cover during a reconnect, the question before a delete and the
 * alert after a refused operation. Each test builds its own PhonePaneRig, writes files to the
 * phone's storage, connects, makes a Shown and settles before it acts. Actions enter through the
 * window's selection and the view's request methods. Their outcome is read from the dialogs found
 * under the view and from the names the rig reports afterwards.
 */
#include "panefixtures.h"
#include "panes/crumbbar.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/fileitemmodel.h"
#include "testenvironment.h"
#include "ui/elidedlabel.h"

#include "phonepanerig.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int waitMs = 10000;

// Looks the box up by its object name at any depth below `view`; null when there is none.
QMessageBox *deleteConfirmation(QWidget *view)
{
    return view->findChild<QMessageBox *>(QStringLiteral("deleteConfirmation"));
}

// The alert open over `window`, if any (not the question before a delete).
QMessageBox *openAlert(QWidget *window)
{
    // Boxes that are not visible are passed over, and null means no alert yet, so the result can
    // be polled as a condition.
    for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible() && box != deleteConfirmation(window))
            return box;
    }
    return nullptr;
}

} // namespace

class TestPhonePane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outsideTextIsPlain();
    void reconnectingCoversThePane();
    void deleteAfterConfirmation();
    void failedOperationIsShown_data();
    void failedOperationIsShown();
};

// Names, the alias and crumbs from the phone show as the characters they
// are: markup as text, a direction override as a visible mark.
void TestPhonePane::outsideTextIsPlain()
{
    const QString markup = QStringLiteral("<b>x</b>");
    // A name holds no "/".
    const QString tag = QStringLiteral("<img src=x onerror=alert(1)>");
    // U+202E switches the text after it to right-to-left, so drawn as it is this name would look
    // like "exe.txt".
    const QString reversed = QStringLiteral("\u202Etxt.exe");
    PhonePaneRig rig;
    // A second phone whose alias is the markup; the rig is connected to this one in place of its
    // own phone.
    RigPhone hostile(FakePhoneApi::defaultPhoneRoot, markup);
    QVERIFY(hostile.started);
    hostile.storage.write(tag + QStringLiteral("/inside.txt"), "x");
    hostile.storage.write(reversed, "x");
    QVERIFY(rig.connect(&hostile));
    Shown shown(rig);
    PaneView &view = shown.view;
    PhonePaneSide &side = shown.side();
    QVERIFY(rig.settle());
    QCOMPARE(side.headerText(), markup + QStringLiteral(" · Pixel 8"));

    QAbstractItemModel *items = view.listView()->model();
    QStringList shownNames;
    for (int row = 0; row < items->rowCount(); ++row)
        shownNames.append(items->index(row, 0).data(Qt::DisplayRole).toString());
    // The override shows as a mark of its own and the name reads in the order
    // it is stored, not as "exe.txt".
    QCOMPARE(shownNames, (QStringList{tag, QStringLiteral("\uFFFDtxt.exe")}));

    // The path takes the name exactly as stored; only what is displayed may differ from it.
    rig.model->navigate(hostile.path(tag));
    QVERIFY(rig.settle());
    QStringList crumbs;
    for (ElidedLabel *label : view.crumbBar()->findChildren<ElidedLabel *>())
        crumbs.append(label->text());
    QCOMPARE(crumbs, QStringList{tag});

    // A QLabel left at its default format guesses whether its text is markup, so each label with
    // text must be set to plain text explicitly. Empty labels have nothing to interpret and are
    // skipped.
    for (QLabel *label : view.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

void TestPhonePane::reconnectingCoversThePane()
{
    PhonePaneRig rig(FakePhoneApi::defaultPhoneRoot, std::chrono::milliseconds(100));
    rig.phone.storage.write(QStringLiteral("a.txt"), "x");
    QVERIFY(rig.connect());
    Shown shown(rig);
    PaneView &view = shown.view;
    PhonePaneSide &side = shown.side();
    QVERIFY(rig.settle());
    QVERIFY(!side.isReconnectingShown());

    // The cover is recorded from within the signal, because the same handler then lets the phone
    // answer again and the cover may be gone before a poll could see it.
    bool coveredWhole = false;
    QObject::connect(rig.link.get(), &PhoneLink::isReconnectingChanged, &view,
                     [&](bool reconnecting) {
                         if (!reconnecting)
                             return;
                         // Lets pending events run first, so that the pane can react to the signal
                         // before the cover is looked at.
                         QCoreApplication::processEvents();
                         coveredWhole = side.isReconnectingShown();
                         rig.phone.api->clearFaults();
                     });
    FakePhoneFault refused;
    refused.status = 500;
    // Failing this route is what makes the link start reconnecting; it keeps failing until the
    // handler clears the faults.
    rig.phone.api->addFault(QStringLiteral("/api/v2/info"), refused, -1);
    QTRY_VERIFY_WITH_TIMEOUT(coveredWhole, waitMs);
    QCOMPARE(side.reconnectingText(), QStringLiteral("Reconnecting to Test Phone…"));
    // With the faults cleared the link recovers by itself, and the pane must uncover and show its
    // listing again without any action by the user.
    QTRY_VERIFY_WITH_TIMEOUT(!side.isReconnectingShown(), waitMs);
    QVERIFY(rig.settle());
    QCOMPARE(view.content(), PaneView::Content::list);
}

void TestPhonePane::deleteAfterConfirmation()
{
    QCOMPARE(PhonePaneSide::deleteTitle(1), QStringLiteral("Delete 1 item?"));
    QCOMPARE(PhonePaneSide::deleteTitle(3), QStringLiteral("Delete 3 items?"));

    PhonePaneRig rig;
    for (const char *name : {"a.txt", "b.txt", "c.txt", "keep.txt"})
        rig.phone.storage.write(QString::fromLatin1(name), "x");
    QVERIFY(rig.connect());
    Shown shown(rig);
    PaneView &view = shown.view;
    PhonePaneSide &side = shown.side();
    QVERIFY(rig.settle());
    // requestDelete() takes no arguments and works on this selection. "keep.txt" stays out of it
    // and must be the one file left at the end.
    rig.window.setPhoneSelectedPaths({rig.phone.path(QStringLiteral("a.txt")),
                                      rig.phone.path(QStringLiteral("b.txt")),
                                      rig.phone.path(QStringLiteral("c.txt"))});
    view.requestDelete();
    // The question is found right after the request, so requestDelete() must open it without
    // blocking; a modal exec() would hold the test here.
    QMessageBox *box = deleteConfirmation(&view);
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Delete 3 items?"));
    QCOMPARE(box->informativeText(),
             QStringLiteral("This will permanently delete the selected items from the phone."));
    // Cancel is the default button, so a Return pressed by habit deletes nothing.
    QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancel"));
    QPushButton *remove = nullptr;
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == u"Delete")
            remove = qobject_cast<QPushButton *>(button);
    }
    QVERIFY(remove);
    remove->click();
    // Checked before any events are processed: the progress has to appear with the click, not with
    // the phone's first answer.
    QVERIFY(side.isDeletingShown());
    QCOMPARE(side.deletingText(), QStringLiteral("Deleting 3 items…"));
    QTRY_VERIFY_WITH_TIMEOUT(!side.isDeletingShown(), waitMs);
    QVERIFY(rig.settle());
    QCOMPARE(rig.names(), QStringList{"keep.txt"});
    QCOMPARE(view.statusText(), QStringLiteral("1 item"));
}

// `operation` picks the action and is also the last part of the route that gets the error. The
// titles name a single item but count several, and the message for two items has one line for
// each.
void TestPhonePane::failedOperationIsShown_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    const QString refused = QStringLiteral("HTTP error 500.");
    QTest::newRow("rename") << QStringLiteral("rename") << QStringList{"a.txt"}
                            << QStringLiteral("Can't rename “a.txt”") << refused;
    QTest::newRow("new folder") << QStringLiteral("mkdir") << QStringList()
                                << QStringLiteral("Can't create the folder “New Folder”")
                                << refused;
    QTest::newRow("delete one") << QStringLiteral("delete") << QStringList{"a.txt"}
                                << QStringLiteral("Can't delete “a.txt”") << refused;
    QTest::newRow("delete two") << QStringLiteral("delete") << QStringList{"a.txt", "b.txt"}
                                << QStringLiteral("Can't delete 2 items")
                                << QStringLiteral(
                                       "“a.txt”: HTTP error 500.\n“b.txt”: HTTP error 500.");
}

// A rename, new folder or delete that the phone refuses is told in an alert
// over the window, as the computer pane tells its own, and the phone's files
// stay as they were.
void TestPhonePane::failedOperationIsShown()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, selected);
    QFETCH(QString, title);
    QFETCH(QString, message);
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "a");
    rig.phone.storage.write(QStringLiteral("b.txt"), "b");
    QVERIFY(rig.connect());
    Shown shown(rig);
    PaneView &view = shown.view;
    QVERIFY(rig.settle());
    QSet<QString> paths;
    for (const QString &name : std::as_const(selected))
        paths.insert(rig.phone.path(name));
    rig.window.setPhoneSelectedPaths(paths);
    // The number of failures has to match the requests: "delete two" needs 2, one for each file,
    // while "new folder" has an empty selection and max() lifts its 0 to 1. With one failure too
    // few, the second file would really be deleted.
    rig.phone.api->answerNext(QStringLiteral("/api/v2/") + operation, 500,
                              std::max(1, int(selected.size())));

    // A delete has to be confirmed in its question first; rename and new folder both go through a
    // NameSheet.
    if (operation == u"delete") {
        view.requestDelete();
        QMessageBox *question = deleteConfirmation(&view);
        QVERIFY(question);
        for (QAbstractButton *button : question->buttons()) {
            if (button->text() == u"Delete")
                button->click();
        }
    } else {
        operation == u"rename" ? view.requestRename() : view.requestNewFolder();
        NameSheet *sheet = view.findChild<NameSheet *>();
        QVERIFY(sheet);
        auto *field = sheet->findChild<QLineEdit *>();
        // A rename needs a name other than the present one. For a new folder the field keeps its
        // prefilled text, which the expected title quotes as “New Folder”.
        if (operation == u"rename")
            field->setText(QStringLiteral("renamed.txt"));
        QTest::keyClick(field, Qt::Key_Return);
    }

    // openAlert() leaves out the delete question, which is a message box under the same view and
    // would otherwise be taken for the alert.
    QTRY_VERIFY_WITH_TIMEOUT(openAlert(&view), waitMs);
    QMessageBox *alert = openAlert(&view);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->icon(), QMessageBox::Warning);
    QCOMPARE(alert->text(), title);
    QCOMPARE(alert->informativeText(), message);
    // Settles first, so that the names compared are not read in the middle of a reload.
    QVERIFY(rig.settle());
    QCOMPARE(rig.names(), (QStringList{"a.txt", "b.txt"}));
    alert->accept();
}

PD_TEST_GUI_MAIN(TestPhonePane)
#include "tst_phonepane.moc"
