/*
 * Checks which key presses and mouse clicks a window turns into copy, paste and delete commands,
 * and which it leaves to the widget they were sent to. A test builds its own Window, sets
 * selections through the window's state and sends events to the widgets. The filter and the
 * commands then act on these, and the hooks write down the transfers and log messages that result.
 * Nothing is really copied or deleted, so the tests compare recorded texts, signal counts, the
 * clipboard and the focused pane. Most tests need the window shown and active first, since
 * keyboard focus depends on that.
 */
#include "app/mainwindow/panecommands.h"
#include "app/mainwindow/panekeyfilter.h"
#include "foundation/applogger.h"
#include "window/windowstate.h"

#include "testenvironment.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

// The keyboard and mouse commands of a main window, driven by real key and
// mouse events on real widgets: two panes, a text field, an open dialog and
// a second window.

namespace {

// One main window: a pane widget per side, a text field, its state, the
// commands and the filter, with the transfers the commands asked for.
struct Window
{
    // The hooks capture this, so a Window has to stay at its address for as long as its commands
    // exist. The layout order phone, computer, field also fixes the order in which the child
    // widgets were created, and with it the Tab order that tabIntoAPaneFocusesIt relies on.
    Window()
    {
        widget = std::make_unique<QWidget>();
        auto *row = new QHBoxLayout(widget.get());
        phone = new QListView(widget.get());
        computer = new QListView(widget.get());
        field = new QLineEdit(widget.get());
        row->addWidget(phone);
        row->addWidget(computer);
        row->addWidget(field);
        PaneCommands::Hooks hooks;
        // Both answers are read from plain members at the moment of the call, so a test can flip
        // transferring or connected between two key presses and see the next one judged by the new
        // value.
        hooks.isTransferring = [this] { return transferring; };
        hooks.isConnected = [this] { return connected; };
        hooks.downloadToComputer = [this](const QSet<QString> &paths) {
            transfers.append(u"download " + sorted(paths));
        };
        hooks.uploadToPhone = [this](const QSet<QString> &paths) {
            transfers.append(u"upload " + sorted(paths));
        };
        // Level and context are dropped: the tests compare message texts and their order alone.
        hooks.log = [this](LogLevel, const QString &message, const std::optional<LogContext> &) {
            log.append(message);
        };
        commands = new PaneCommands(&state, hooks, widget.get());
        filter = new PaneKeyFilter(widget.get(), commands);
        filter->setPaneWidget(FocusedPane::phone, phone);
        filter->setPaneWidget(FocusedPane::computer, computer);
        widget->resize(600, 300);
    }

    // A QSet has no fixed order, so the paths are sorted before they are joined. Two files give
    // "/home/ana/a.txt,/home/ana/b.txt" on each run, which lets a transfer be compared as one
    // string.
    static QString sorted(const QSet<QString> &paths)
    {
        QStringList list = paths.values();
        list.sort();
        return list.join(u',');
    }

    // Returns false when the window does not become active within the default time-out. Callers
    // wrap it in QVERIFY, because QApplication::focusWidget() would not name the field or a pane
    // in an inactive window.
    bool show()
    {
        widget->show();
        widget->activateWindow();
        return QTest::qWaitForWindowActive(widget.get());
    }

    // Declared before widget and so destroyed after it: the commands were given the address of
    // this state and must not outlive it.
    WindowState state;
    std::unique_ptr<QWidget> widget;
    // These raw pointers lead to objects that go when widget goes. A test that deletes one earlier
    // has to clear the pointer itself, as paneAtFollowsTheWidgets does.
    QListView *phone;
    QListView *computer;
    QLineEdit *field;
    PaneCommands *commands;
    // A QPointer, so that eachWindowActsOnItsOwnEvents can see the filter vanish together with its
    // window.
    QPointer<PaneKeyFilter> filter;
    bool transferring = false;
    bool connected = true;
    QStringList transfers;
    QStringList log;
};

// Plain texts as far as these tests go: the files need not exist, because the transfer hooks just
// record the paths.
const QSet<QString> computerFiles{u"/home/ana/a.txt"_qs, u"/home/ana/b.txt"_qs};
const QSet<QString> phoneFiles{u"/storage/emulated/0/DCIM/x.jpg"_qs};

} // namespace

class TestPaneKeyFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The direction of a transfer follows from two things: the pane the clipboard was filled from
    // and the pane focused when Ctrl+V arrives. Computer to phone gives an upload, phone to
    // computer a download.
    void copyThenPasteIntoTheOtherPane()
    {
        Window window;
        QVERIFY(window.show());
        window.state.setComputerSelectedPaths(computerFiles);
        window.computer->setFocus();
        // Right after launch the computer pane has the focus.
        QCOMPARE(window.commands->focusedPane(), FocusedPane::computer);
        QTest::keyClick(window.computer, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(window.commands->clipboard(),
                 std::optional(PaneClipboard{FocusedPane::computer, computerFiles}));

        // A click into the phone pane moves the focus there; the click goes on.
        QTest::mouseClick(window.phone->viewport(), Qt::LeftButton);
        QCOMPARE(window.commands->focusedPane(), FocusedPane::phone);
        QTest::keyClick(window.phone, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.transfers, QStringList({u"upload /home/ana/a.txt,/home/ana/b.txt"_qs}));
        // The clipboard stays: the same paths can be pasted again.
        QTest::keyClick(window.phone, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.transfers.size(), 2);

        // The other way round: a right click focuses as well.
        window.state.setPhoneSelectedPaths(phoneFiles);
        QTest::keyClick(window.phone, Qt::Key_C, Qt::ControlModifier);
        QTest::mouseClick(window.computer->viewport(), Qt::RightButton);
        QCOMPARE(window.commands->focusedPane(), FocusedPane::computer);
        // Alt held along with Ctrl still pastes, unlike Shift, which keysPassThrough shows to make
        // it a different key.
        QTest::keyClick(window.computer, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(window.transfers.last(), u"download /storage/emulated/0/DCIM/x.jpg"_qs);
    }

    // Several reasons to refuse hold at once and are taken away one at a time, so the log shows
    // which is tested first. For a paste the order is: empty clipboard, running transfer, no
    // connection, same pane. The very first Ctrl+V meets all four and reports the empty clipboard.
    void refusalsInOrder()
    {
        Window window;
        QVERIFY(window.show());
        window.transferring = true;
        window.connected = false;
        QTest::keyClick(window.computer, Qt::Key_V, Qt::ControlModifier);
        window.state.setComputerSelectedPaths(computerFiles);
        // Copying is allowed while a transfer runs and without a connection: this logs "Copied
        // from mac" with both conditions still against a paste.
        QTest::keyClick(window.computer, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(window.computer, Qt::Key_V, Qt::ControlModifier);
        window.transferring = false;
        QTest::keyClick(window.computer, Qt::Key_V, Qt::ControlModifier);
        window.connected = true;
        QTest::keyClick(window.computer, Qt::Key_V, Qt::ControlModifier);
        // Copying an empty selection empties the clipboard.
        window.state.setComputerSelectedPaths({});
        QTest::keyClick(window.computer, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(window.computer, Qt::Key_V, Qt::ControlModifier);
        // Comparing the whole list also proves that no further message was logged, for instance
        // that selecting in the already focused computer pane adds no "Focus changed".
        QCOMPARE(window.log, QStringList({
                                 u"Ctrl+V ignored: clipboard empty"_qs,
                                 u"Copied from mac"_qs,
                                 u"Ctrl+V ignored: transfer in progress"_qs,
                                 u"Ctrl+V ignored: not connected"_qs,
                                 u"Ctrl+V ignored: same pane"_qs,
                                 u"Ctrl+C ignored: no mac selection"_qs,
                                 u"Ctrl+V ignored: clipboard empty"_qs,
                             }));
        QVERIFY(window.transfers.isEmpty());
    }

    // Delete ends in a signal from the window's state, and the focused pane decides which one. An
    // empty selection or a running transfer stops it with a log line; a modifier makes the filter
    // ignore the key without any line, as the expected log shows.
    void deleteAsksTheFocusedPane()
    {
        Window window;
        QVERIFY(window.show());
        QSignalSpy computerAsked(&window.state, &WindowState::computerDeleteRequested);
        QSignalSpy phoneAsked(&window.state, &WindowState::phoneDeleteRequested);
        QTest::keyClick(window.computer, Qt::Key_Delete);
        QCOMPARE(computerAsked.size(), 0);
        window.state.setPhoneSelectedPaths(phoneFiles); // focus follows the selection
        QCOMPARE(window.commands->focusedPane(), FocusedPane::phone);
        window.transferring = true;
        QTest::keyClick(window.phone, Qt::Key_Delete);
        QCOMPARE(phoneAsked.size(), 0);
        window.transferring = false;
        // With a modifier it is not ours.
        QTest::keyClick(window.phone, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(phoneAsked.size(), 0);
        QTest::keyClick(window.phone, Qt::Key_Delete);
        QCOMPARE(phoneAsked.size(), 1);
        QCOMPARE(computerAsked.size(), 0);
        QCOMPARE(window.log,
                 QStringList({u"Delete ignored: no mac selection"_qs, u"Focus changed"_qs,
                              u"Delete ignored: transfer in progress"_qs,
                              u"Delete requested: phone"_qs}));
    }

    // The log's lines for the keys name the keys as this keyboard has them.
    void keyLinesNameTheKeys()
    {
        Window window;
        QVERIFY(window.show());
        AppLogger::flush();
        QFile file(logsDirectory() + QStringLiteral("/pelicandrop.jsonl"));
        // The log file is shared with the tests that ran before, so its size is taken after a
        // flush and reading starts there. Without this, their key lines would be counted too.
        const qint64 before = file.size();
        window.state.setComputerSelectedPaths(computerFiles);
        QTest::keyClick(window.computer, Qt::Key_C, Qt::ControlModifier);
        // This paste is refused because source and target are the same pane, yet its "pressed"
        // line is still expected: the key is logged whether or not the command goes through.
        QTest::keyClick(window.computer, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(window.computer, Qt::Key_Delete);
        AppLogger::flush();

        QVERIFY(file.open(QIODevice::ReadOnly));
        // The lower bound keeps a negative size from being used as a position.
        QVERIFY(file.seek(std::max<qint64>(before, 0)));
        QStringList keys;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The piece after the last line break is empty. It parses to an empty object, has no
            // "cat" and is skipped like a record of another category.
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            const QString message = record.value(QStringLiteral("msg")).toString();
            if (record.value(QStringLiteral("cat")).toString() == u"ui" &&
                message.endsWith(u" pressed"))
                keys.append(message);
        }
        QCOMPARE(keys,
                 QStringList({u"Ctrl+C pressed"_qs, u"Ctrl+V pressed"_qs, u"Delete pressed"_qs}));
    }

    // Keys that must reach their widget: the commands change nothing.
    void keysPassThrough_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");

        const int ctrl = int(Qt::ControlModifier);
        // Three places times three keys give nine rows; the rows marked "pane" below leave the
        // place ordinary and vary the modifiers instead.
        for (const QString &where : {u"text field"_qs, u"dialog open"_qs, u"question"_qs}) {
            QTest::addRow("%s: Ctrl+C", qPrintable(where)) << where << int(Qt::Key_C) << ctrl;
            QTest::addRow("%s: Ctrl+V", qPrintable(where)) << where << int(Qt::Key_V) << ctrl;
            QTest::addRow("%s: Delete", qPrintable(where)) << where << int(Qt::Key_Delete) << 0;
        }
        QTest::newRow("Ctrl+Shift+C")
            << u"pane"_qs << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("Ctrl+Shift+V")
            << u"pane"_qs << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("plain C") << u"pane"_qs << int(Qt::Key_C) << 0;
    }

    // The preparation makes a wrongly handled key visible. With the phone focused and selected and
    // the clipboard filled from the computer, Ctrl+C would change the clipboard's source to phone,
    // Ctrl+V would record an upload and Delete would raise phoneDeleteRequested.
    void keysPassThrough()
    {
        QFETCH(QString, where);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Window window;
        QVERIFY(window.show());
        window.state.setComputerSelectedPaths(computerFiles);
        QTest::keyClick(window.computer, Qt::Key_C, Qt::ControlModifier);
        window.state.setPhoneSelectedPaths(phoneFiles); // phone focused, clipboard from computer
        // The preparation itself logs the copy and the focus change, which would spoil the
        // comparison with an empty log below.
        window.log.clear();

        QWidget *target = window.phone;
        // Declared after window, so it is destroyed first. The other way round, the window's
        // widget would delete its child dialog and the unique_ptr would delete it again.
        std::unique_ptr<QDialog> dialog;
        if (where == u"text field") {
            window.field->setText(QStringLiteral("typed"));
            window.field->selectAll();
            window.field->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), window.field);
            target = window.field;
        } else if (where == u"dialog open") {
            dialog = std::make_unique<QDialog>(window.widget.get());
            // open() returns at once, where exec() would block the test. The key below still goes
            // to the phone pane, so it is the open dialog that has to keep the command from
            // running.
            dialog->open();
            QTRY_COMPARE(QApplication::activeModalWidget(), dialog.get());
        } else if (where == u"question") {
            window.filter->setQuestionShowing([] { return true; });
        }
        QSignalSpy phoneAsked(&window.state, &WindowState::phoneDeleteRequested);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(window.transfers.isEmpty());
        QCOMPARE(phoneAsked.size(), 0);
        QCOMPARE(window.commands->clipboard()->source, FocusedPane::computer);
        QCOMPARE(window.log, QStringList());
        if (where == u"text field" && key == Qt::Key_Delete)
            QCOMPARE(window.field->text(), QString()); // the field deleted its text
    }

    // Two windows live in one application, and each filter must leave the other window's events
    // alone. The second is held by a unique_ptr so that it can be destroyed halfway through.
    void eachWindowActsOnItsOwnEvents()
    {
        Window first;
        auto second = std::make_unique<Window>();
        QVERIFY(first.show());
        QVERIFY(second->show());
        first.state.setComputerSelectedPaths(computerFiles);
        second->state.setComputerSelectedPaths({u"/tmp/other"_qs});

        QTest::keyClick(second->computer, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(!first.commands->clipboard());
        QCOMPARE(second->commands->clipboard()->paths, QSet<QString>({u"/tmp/other"_qs}));
        // And the other way round: the first window's key is the first one's.
        second->state.setComputerSelectedPaths({u"/tmp/changed"_qs});
        QTest::keyClick(first.computer, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(first.commands->clipboard()->paths, computerFiles);
        // The clipboard keeps the paths as they were at the copy: the second window's selection is
        // "/tmp/changed" by now, its clipboard still "/tmp/other".
        QCOMPARE(second->commands->clipboard()->paths, QSet<QString>({u"/tmp/other"_qs}));

        // A click in the second window never moves the first one's focus.
        QTest::mouseClick(second->phone->viewport(), Qt::LeftButton);
        QCOMPARE(second->commands->focusedPane(), FocusedPane::phone);
        QCOMPARE(first.commands->focusedPane(), FocusedPane::computer);

        // The second window's filter goes with it; the first one still works.
        QPointer<PaneKeyFilter> gone = second->filter;
        second.reset();
        QVERIFY(gone.isNull());
        first.state.setComputerSelectedPaths({u"/home/ana/c.txt"_qs});
        QTest::keyClick(first.computer, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(first.commands->clipboard()->paths, QSet<QString>({u"/home/ana/c.txt"_qs}));
    }

    // Walking into a pane with Tab focuses it as a click would, so that a
    // keyboard user's Ctrl+V lands there; other ways in leave it.
    void tabIntoAPaneFocusesIt()
    {
        Window window;
        QVERIFY(window.show());
        window.state.setComputerSelectedPaths(computerFiles);
        QTest::keyClick(window.computer, Qt::Key_C, Qt::ControlModifier);
        window.field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), window.field);
        // The chain runs phone, computer, field: from the field Tab wraps
        // round to the phone pane.
        QTest::keyClick(window.field, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), window.phone);
        QCOMPARE(window.commands->focusedPane(), FocusedPane::phone);
        QTest::keyClick(window.phone, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.transfers, QStringList({u"upload /home/ana/a.txt,/home/ana/b.txt"_qs}));
        // Shift+Tab arrives as Key_Backtab. The field belongs to no pane, so the phone stays the
        // pane that commands act on.
        QTest::keyClick(window.phone, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(QApplication::focusWidget(), window.field);
        QCOMPARE(window.commands->focusedPane(), FocusedPane::phone);
        // Keyboard focus set by code is not a Tab step: the widget gets the focus while the
        // focused pane remains the phone. The last Tab below reaches the same widget and does
        // change the pane.
        window.computer->setFocus(Qt::OtherFocusReason);
        QCOMPARE(window.commands->focusedPane(), FocusedPane::phone);
        QTest::keyClick(window.computer, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(QApplication::focusWidget(), window.phone);
        QTest::keyClick(window.phone, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), window.computer);
        QCOMPARE(window.commands->focusedPane(), FocusedPane::computer);
    }

    void paneAtFollowsTheWidgets()
    {
        Window window;
        QVERIFY(window.show());
        // Taken while the phone widget exists, since the same point is asked about again after its
        // deletion.
        const QPoint inPhone = window.phone->mapToGlobal(window.phone->rect().center());
        const QPoint inField = window.field->mapToGlobal(window.field->rect().center());
        QCOMPARE(window.filter->paneAt(inPhone), std::optional(FocusedPane::phone));
        QCOMPARE(window.filter->paneAt(inField), std::optional<FocusedPane>());
        // A pane that goes away is no longer named.
        delete window.phone;
        window.phone = nullptr;
        QCOMPARE(window.filter->paneAt(inPhone), std::optional<FocusedPane>());
    }

    // The computer pane is written "mac", the word seen in the log messages. Reading back is exact
    // about case: "Mac" gives no pane rather than a default.
    void focusTexts()
    {
        QCOMPARE(focusedPaneText(FocusedPane::phone), u"phone"_qs);
        QCOMPARE(focusedPaneText(FocusedPane::computer), u"mac"_qs);
        QCOMPARE(focusedPaneFromText(u"phone"_qs), std::optional(FocusedPane::phone));
        QCOMPARE(focusedPaneFromText(u"Mac"_qs), std::optional<FocusedPane>());
    }
};

// The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file gets
// its meta-object code from there.
PD_TEST_GUI_MAIN(TestPaneKeyFilter)
#include "tst_panekeyfilter.moc"
