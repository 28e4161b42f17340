/*
 * Drives the two dialogs the panes open for a name and for a name clash, and the rule that decides
 * which names are allowed. The key and button tests build a visible parent window, open the sheet
 * on it, wait until it is active, and then send input while signal spies count what the sheet
 * emits. The waiting matters, because focus and key handling are only settled in an active window.
 * The same table of names feeds both the bare rule and the sheet, so the two cannot drift apart
 * unnoticed.
 */
#include "panes/filesheets.h"
#include "panes/namerules.h"

#include "testenvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>

// The file sheets: which names the panes may use, the name sheets' keys and
// buttons, and the conflict sheet's answers: one per question, by key or
// button, whichever control has the focus, and none once the question has
// gone.
class TestFileSheets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
    void nameSheetFollowsTheRules_data();
    void nameSheetFollowsTheRules();
    void nameSheetKeys_data();
    void nameSheetKeys();
    void nameSheetSelection_data();
    void nameSheetSelection();
    void renamedStem_data();
    void renamedStem();
    void conflictMessage_data();
    void conflictMessage();
    void conflictLongNameIsShortened();
    void conflictAnswers_data();
    void conflictAnswers();
    void withdrawnConflictAnswersNothing_data();
    void withdrawnConflictAnswersNothing();
    void conflictWithdrawnWhileAnswering();
};

namespace {

using Choice = DirectTransferService::ConflictChoice;

// The window a sheet belongs to.
struct Window
{
    // Shown at once so that a sheet has a visible window to be modal to. The tests declare the
    // Window before the sheet: locals are destroyed in reverse order, so the sheet leaves its
    // parent first. The other way round the parent would delete a sheet that lives on the stack.
    QWidget widget;
    Window()
    {
        widget.resize(400, 300);
        widget.show();
    }
};

// Uses open() and not exec(), which would block in its own event loop before the test could press
// a key. Returns false if the window does not become active in time, so callers wrap it in
// QVERIFY.
bool openAndActivate(QDialog *sheet)
{
    sheet->open();
    return QTest::qWaitForWindowActive(sheet);
}

// A key as the user presses it: to whatever has the focus in the sheet.
void press(QDialog *sheet, Qt::Key key)
{
    // A sheet without a focus widget gets the key itself. A key the focused widget ignores travels
    // up to its parents, which is how Return in a field or on a button can reach the dialog's
    // default button.
    QWidget *target = sheet->focusWidget() ? sheet->focusWidget() : sheet;
    QTest::keyClick(target, key);
}

// Matches the whole label, so a renamed button or a mnemonic ampersand in its text makes this
// return null.
QPushButton *button(QDialog *sheet, const QString &text)
{
    for (QPushButton *candidate : sheet->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(NameSheet::Kind)

void TestFileSheets::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("blank") << QString() << false;
    QTest::newRow("spaces") << QStringLiteral("   ") << false;
    QTest::newRow("tab") << QStringLiteral("\t") << false;
    // Only a name made up entirely of white space counts as blank; a space at either end is kept
    // as part of a valid name.
    QTest::newRow("leading space") << QStringLiteral(" x") << true;
    QTest::newRow("trailing space") << QStringLiteral("x ") << true;
    QTest::newRow("slash inside") << QStringLiteral("a/b") << false;
    QTest::newRow("path of three") << QStringLiteral("a/b/c") << false;
    QTest::newRow("slash alone") << QStringLiteral("/") << false;
    QTest::newRow("parent") << QStringLiteral("..") << false;
    QTest::newRow("up and out") << QStringLiteral("../x") << false;
    QTest::newRow("this folder") << QStringLiteral(".") << false;
    // Just the exact names "." and ".." are reserved, so three dots, a leading dot and dots with
    // spaces around them pass.
    QTest::newRow("three dots") << QStringLiteral("...") << true;
    QTest::newRow("hidden name") << QStringLiteral(".profile") << true;
    QTest::newRow("dots around") << QStringLiteral(" .. ") << true;
    QTest::newRow("default") << QStringLiteral("New Folder") << true;
    // Three characters with a NUL in the middle. Code that treated the text as a C string would
    // see only "a" and accept it.
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"))
                         << false;
    QTest::newRow("backslash and colon") << QStringLiteral("a\\b:c") << true;
    QTest::newRow("unicode") << QStringLiteral("Фото 📷") << true;
}

void TestFileSheets::names()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(NameRules::isValidItemName(name), valid);
}

void TestFileSheets::nameSheetFollowsTheRules_data()
{
    names_data();
}

// The name as typed into the sheet: the button follows the rules, Return
// confirms only a valid name, and passes it exactly as typed.
void TestFileSheets::nameSheetFollowsTheRules()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    Window window;
    NameSheet sheet(NameSheet::Kind::newFolder, QStringLiteral("New Folder"), &window.widget);
    QSignalSpy confirmed(&sheet, &NameSheet::confirmed);
    QVERIFY(openAndActivate(&sheet));
    sheet.field()->setText(name);
    // Shows that the field did not alter the text, for instance by dropping the tab or the NUL;
    // otherwise the checks below would judge another name than the row's.
    QCOMPARE(sheet.field()->text(), name);
    QCOMPARE(sheet.confirmButton()->isEnabled(), valid);

    QCOMPARE(sheet.focusWidget(), sheet.field());
    press(&sheet, Qt::Key_Return);
    QCOMPARE(confirmed.size(), valid ? 1 : 0);
    if (valid)
        QCOMPARE(confirmed.constFirst().constFirst().toString(), name);
    QCOMPARE(sheet.isVisible(), !valid);
}

void TestFileSheets::nameSheetKeys_data()
{
    QTest::addColumn<NameSheet::Kind>("kind");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("focus"); // "field", "Cancel" or the confirming button
    QTest::addColumn<int>("confirmations");
    QTest::addColumn<int>("cancels");

    // Seven rows for each of the two kinds, 14 in total; the sheets differ in the label of the
    // confirming button.
    for (const auto kind : {NameSheet::Kind::newFolder, NameSheet::Kind::rename}) {
        const char *k = kind == NameSheet::Kind::newFolder ? "new folder" : "rename";
        const QString confirm = kind == NameSheet::Kind::newFolder ? QStringLiteral("Create")
                                                                   : QStringLiteral("Rename");
        QTest::addRow("%s: Escape in the field", k)
            << kind << Qt::Key_Escape << QStringLiteral("field") << 0 << 1;
        QTest::addRow("%s: Escape on the button", k) << kind << Qt::Key_Escape << confirm << 0 << 1;
        // Return is the main key and Enter the one on the keypad; Qt reports them as different
        // keys, so both are covered.
        QTest::addRow("%s: Return in the field", k)
            << kind << Qt::Key_Return << QStringLiteral("field") << 1 << 0;
        QTest::addRow("%s: Enter in the field", k)
            << kind << Qt::Key_Enter << QStringLiteral("field") << 1 << 0;
        // Cancel is no auto-default: Return still confirms.
        QTest::addRow("%s: Return on Cancel", k)
            << kind << Qt::Key_Return << QStringLiteral("Cancel") << 1 << 0;
        QTest::addRow("%s: Space on Cancel", k)
            << kind << Qt::Key_Space << QStringLiteral("Cancel") << 0 << 1;
        QTest::addRow("%s: Space on the button", k) << kind << Qt::Key_Space << confirm << 1 << 0;
    }
}

void TestFileSheets::nameSheetKeys()
{
    QFETCH(NameSheet::Kind, kind);
    QFETCH(Qt::Key, key);
    QFETCH(QString, focus);
    QFETCH(int, confirmations);
    QFETCH(int, cancels);

    Window window;
    NameSheet sheet(kind, QStringLiteral("report.txt"), &window.widget);
    QSignalSpy confirmed(&sheet, &NameSheet::confirmed);
    QSignalSpy rejected(&sheet, &QDialog::rejected);
    QVERIFY(openAndActivate(&sheet));
    QCOMPARE(sheet.windowModality(), Qt::WindowModal);
    QCOMPARE(sheet.confirmButton()->isDefault(), true);
    // The sheet opens with the focus in the field, so just the button rows have to move it.
    if (focus != u"field") {
        QPushButton *target = button(&sheet, focus);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        QCOMPARE(sheet.focusWidget(), target);
    }
    press(&sheet, key);
    QCOMPARE(confirmed.size(), confirmations);
    if (confirmations)
        QCOMPARE(confirmed.constFirst().constFirst().toString(), QStringLiteral("report.txt"));
    // Counting rejections beside confirmations catches a key that triggers both outcomes.
    QCOMPARE(rejected.size(), cancels);
    const bool closes = confirmations + cancels > 0;
    QCOMPARE(sheet.isVisible(), !closes);
    // The sheet has closed: a further key reaches nothing.
    if (closes) {
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(confirmed.size(), confirmations);
    }
}

void TestFileSheets::nameSheetSelection_data()
{
    QTest::addColumn<NameSheet::Kind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("typed");

    // Typing replaces a new folder's default name; a rename replaces the
    // name before its extension, and a folder's whole name.
    QTest::newRow("new folder") << NameSheet::Kind::newFolder << QStringLiteral("New Folder")
                                << true << QStringLiteral("New Folder") << QStringLiteral("X");
    // The selection covers the 12 characters of "report.final"; typing X replaces them and leaves
    // ".txt", giving "X.txt".
    QTest::newRow("rename a file") << NameSheet::Kind::rename << QStringLiteral("report.final.txt")
                                   << false << QStringLiteral("report.final")
                                   << QStringLiteral("X.txt");
    QTest::newRow("rename a folder") << NameSheet::Kind::rename << QStringLiteral("My.Photos")
                                     << true << QStringLiteral("My.Photos") << QStringLiteral("X");
}

void TestFileSheets::nameSheetSelection()
{
    QFETCH(NameSheet::Kind, kind);
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, selected);
    QFETCH(QString, typed);

    Window window;
    NameSheet sheet(kind, name, &window.widget);
    // Set before opening, since the selection checked in the opened sheet depends on it: a
    // folder's dots start no extension.
    sheet.setRenamesFolder(folder);
    QVERIFY(openAndActivate(&sheet));
    QCOMPARE(QApplication::focusWidget(), sheet.field());
    QCOMPARE(sheet.field()->selectedText(), selected);
    // Together with the selected text this fixes the range; a line edit without a selection
    // reports -1 here.
    QCOMPARE(sheet.field()->selectionStart(), 0);
    QTest::keyClicks(sheet.field(), QStringLiteral("X"));
    QCOMPARE(sheet.field()->text(), typed);
}

void TestFileSheets::renamedStem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("stem");

    QTest::newRow("extension") << QStringLiteral("notes.txt") << false << QStringLiteral("notes");
    QTest::newRow("last dot only") << QStringLiteral("a.b.c") << false << QStringLiteral("a.b");
    // The tar.gz pair is taken off as one extension, which leaves 6 characters, whereas "a.b.c"
    // above loses just its last part and keeps 3.
    QTest::newRow("compressed tar") << QStringLiteral("backup.tar.gz") << false
                                    << QStringLiteral("backup");
    // A dot at the start makes a hidden name, not an extension, so the whole name is the stem. The
    // next row has a second dot, and only what follows from there is cut.
    QTest::newRow("hidden name") << QStringLiteral(".bashrc") << false << QStringLiteral(".bashrc");
    QTest::newRow("hidden with extension")
        << QStringLiteral(".config.bak") << false << QStringLiteral(".config");
    QTest::newRow("no extension") << QStringLiteral("Makefile") << false
                                  << QStringLiteral("Makefile");
    QTest::newRow("ends in a dot") << QStringLiteral("odd.") << false << QStringLiteral("odd");
    QTest::newRow("folder") << QStringLiteral("My.Photos") << true << QStringLiteral("My.Photos");
}

void TestFileSheets::renamedStem()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, stem);
    // stemLength gives a count from the start of the name, the same count a selection from
    // position 0 needs.
    QCOMPARE(name.left(NameSheet::stemLength(name, folder)), stem);
}

void TestFileSheets::conflictMessage_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file") << QStringLiteral("report.pdf") << false
                          << QStringLiteral("\"report.pdf\" already exists in the destination.");
    QTest::newRow("folder") << QStringLiteral("Photos") << true
                            << QStringLiteral("A folder named \"Photos\" already exists in the "
                                              "destination.");
    QTest::newRow("quote in the name")
        << QStringLiteral("say \"hi\".txt") << false
        << QStringLiteral("\"say \"hi\".txt\" already exists in the destination.");
    // The name has to go into the text in one step. If it were inserted before a later placeholder
    // was filled, its own %1 would be replaced; if the label took rich text, the tags would
    // vanish.
    QTest::newRow("markup and a placeholder")
        << QStringLiteral("<b>%1</b>.txt") << false
        << QStringLiteral("\"<b>%1</b>.txt\" already exists in the destination.");
    QTest::newRow("no name") << QString() << false
                             << QStringLiteral("\"\" already exists in the destination.");
}

void TestFileSheets::conflictMessage()
{
    QFETCH(QString, fileName);
    QFETCH(bool, isFolder);
    QFETCH(QString, expected);

    QCOMPARE(ConflictSheet::message(fileName, isFolder), expected);
    // Needs neither a parent nor opening: the label already has its text after construction.
    ConflictSheet sheet(fileName, isFolder);
    auto *label = sheet.findChild<QLabel *>(QStringLiteral("message"));
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), expected);
    // A name shown in full needs no tooltip; the long-name test covers the other case.
    QVERIFY(label->toolTip().isEmpty());
}

// A name without spaces cannot wrap: it is shortened in the middle to fit
// the sheet's width, and the whole name is the tooltip, markup and all as
// text.
void TestFileSheets::conflictLongNameIsShortened()
{
    // 16 characters, 80 times x and another 18 make 114 characters without a space. The
    // recognisable parts sit at both ends, and the tag near the start would show up as lost text
    // if the tooltip were not escaped.
    const QString name =
        QStringLiteral("holiday_2024_<b>") + QString(80, u'x') + QStringLiteral("_final_version.mov");
    Window window;
    ConflictSheet sheet(name, true, &window.widget);
    // Has to be open before widths and geometry are read, because the layout settles them then.
    QVERIFY(openAndActivate(&sheet));
    QCOMPARE(sheet.width(), 380);
    auto *label = sheet.findChild<QLabel *>(QStringLiteral("message"));
    QVERIFY(label);
    QVERIFY2(label->text().startsWith(u"A folder named \"holiday_2024_"),
             qPrintable(label->text()));
    QVERIFY2(label->text().contains(u"…"), qPrintable(label->text()));
    QVERIFY(label->text().contains(u"version.mov\" already exists"));
    // Reads the tooltip the way a rich-text tooltip is rendered. An unescaped tag would be
    // swallowed by the parser, and the result would be 3 characters shorter than the name.
    QCOMPARE(QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText(), name);
    QVERIFY(label->geometry().right() < sheet.width());
}

void TestFileSheets::conflictAnswers_data()
{
    QTest::addColumn<QString>("action"); // a key, a button's text or "close"
    QTest::addColumn<QString>("focus");  // empty: as the sheet opens
    QTest::addColumn<bool>("checked");
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<bool>("applyToAll");

    const QString none;
    const QString skip = QStringLiteral("Skip");
    const QString keepBoth = QStringLiteral("Keep Both");
    const QString replace = QStringLiteral("Replace");
    const QString box = QStringLiteral("checkbox");
    QTest::newRow("Escape") << QStringLiteral("Escape") << none << false << Choice::skip << false;
    // Escape acts like Skip and takes the check box along. Closing the window also skips but
    // reports false for the box, as the last row shows.
    QTest::newRow("Escape, all checked")
        << QStringLiteral("Escape") << none << true << Choice::skip << true;
    QTest::newRow("Return") << QStringLiteral("Return") << none << false << Choice::replace
                            << false;
    // Return means Replace even with the focus on another button, while Space presses the focused
    // one.
    QTest::newRow("Return on Skip")
        << QStringLiteral("Return") << skip << false << Choice::replace << false;
    QTest::newRow("Return on Keep Both")
        << QStringLiteral("Return") << keepBoth << false << Choice::replace << false;
    QTest::newRow("Return on the checkbox")
        << QStringLiteral("Return") << box << true << Choice::replace << true;
    QTest::newRow("Escape on Keep Both")
        << QStringLiteral("Escape") << keepBoth << false << Choice::skip << false;
    QTest::newRow("Space on Keep Both")
        << QStringLiteral("Space") << keepBoth << true << Choice::keepBoth << true;
    QTest::newRow("click Skip") << skip << none << false << Choice::skip << false;
    QTest::newRow("click Keep Both, all checked")
        << keepBoth << none << true << Choice::keepBoth << true;
    QTest::newRow("click Replace") << replace << none << false << Choice::replace << false;
    // Closed without a choice: skip this file only.
    QTest::newRow("window closed, all checked")
        << QStringLiteral("close") << none << true << Choice::skip << false;
}

void TestFileSheets::conflictAnswers()
{
    QFETCH(QString, action);
    QFETCH(QString, focus);
    QFETCH(bool, checked);
    QFETCH(Choice, choice);
    QFETCH(bool, applyToAll);

    Window window;
    ConflictSheet sheet(QStringLiteral("IMG_0001.jpg"), false, &window.widget);
    QSignalSpy resolved(&sheet, &ConflictSheet::resolved);
    QVERIFY(openAndActivate(&sheet));
    QCOMPARE(sheet.windowModality(), Qt::WindowModal);
    sheet.applyToAllBox()->setChecked(checked);
    if (focus == u"checkbox")
        sheet.applyToAllBox()->setFocus(Qt::TabFocusReason);
    else if (!focus.isEmpty())
        button(&sheet, focus)->setFocus(Qt::TabFocusReason);

    // Kept as a lambda so that the same action can be repeated after the answer. A word that is
    // none of the four listed is taken as a button's label.
    const auto act = [&] {
        if (action == u"Escape")
            press(&sheet, Qt::Key_Escape);
        else if (action == u"Return")
            press(&sheet, Qt::Key_Return);
        else if (action == u"Space")
            press(&sheet, Qt::Key_Space);
        else if (action == u"close")
            sheet.close();
        else
            QTest::mouseClick(button(&sheet, action), Qt::LeftButton);
    };
    act();
    QCOMPARE(resolved.size(), 1);
    QCOMPARE(resolved.constFirst().at(0).value<Choice>(), choice);
    QCOMPARE(resolved.constFirst().at(1).toBool(), applyToAll);
    QVERIFY(!sheet.isVisible());

    // Answered: neither the same nor any other way answers again.
    act();
    press(&sheet, Qt::Key_Escape);
    // Calls the buttons and reject() directly, which works on a hidden sheet too, so the guard
    // against a second answer must sit in the sheet and not depend on its visibility.
    sheet.replaceButton()->click();
    sheet.skipButton()->click();
    sheet.reject();
    QCOMPARE(resolved.size(), 1);
}

void TestFileSheets::withdrawnConflictAnswersNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Escape") << QStringLiteral("Escape");
    QTest::newRow("Return") << QStringLiteral("Return");
    QTest::newRow("Replace") << QStringLiteral("Replace");
    QTest::newRow("Keep Both") << QStringLiteral("Keep Both");
    QTest::newRow("Skip") << QStringLiteral("Skip");
    QTest::newRow("close") << QStringLiteral("close");
}

// A cancel or a new batch closed the question: a late press is no answer.
void TestFileSheets::withdrawnConflictAnswersNothing()
{
    QFETCH(QString, action);

    Window window;
    ConflictSheet sheet(QStringLiteral("IMG_0001.jpg"), false, &window.widget);
    QSignalSpy resolved(&sheet, &ConflictSheet::resolved);
    QSignalSpy finished(&sheet, &QDialog::finished);
    QVERIFY(openAndActivate(&sheet));
    // withdraw() closes the sheet without an answer: finished is emitted once, resolved not at
    // all.
    sheet.withdraw();
    QVERIFY(!sheet.isVisible());
    QCOMPARE(finished.size(), 1);

    // Whatever still reaches it (a queued key, a click in flight).
    if (action == u"Escape")
        QTest::keyClick(&sheet, Qt::Key_Escape);
    else if (action == u"Return")
        QTest::keyClick(&sheet, Qt::Key_Return);
    else if (action == u"close")
        sheet.close();
    else
        button(&sheet, action)->click();
    QCOMPARE(resolved.size(), 0);
}

// The pane withdraws the sheet as soon as the engine has the answer, which
// may happen inside the answer itself: still one answer, and the sheet shut.
void TestFileSheets::conflictWithdrawnWhileAnswering()
{
    Window window;
    ConflictSheet sheet(QStringLiteral("IMG_0001.jpg"), false, &window.widget);
    QSignalSpy resolved(&sheet, &ConflictSheet::resolved);
    // Runs inside the sheet's own emit, so withdraw() is entered before the key press has
    // returned. The spy was connected earlier and has recorded the answer by then.
    connect(&sheet, &ConflictSheet::resolved, &sheet, [&sheet] { sheet.withdraw(); });
    QVERIFY(openAndActivate(&sheet));
    press(&sheet, Qt::Key_Return);
    press(&sheet, Qt::Key_Escape);
    QCOMPARE(resolved.size(), 1);
    // The first answer stands: neither the withdrawal nor the late Escape turns it into a skip.
    QCOMPARE(resolved.constFirst().at(0).value<Choice>(), Choice::replace);
    QVERIFY(!sheet.isVisible());
}

PD_TEST_GUI_MAIN(TestFileSheets)

#include "tst_filesheets.moc"
