/*
 * Presses keys and clicks in real panes and checks where the pane goes, what it selects, which
 * sheet it opens and where the keyboard focus ends up. An abstract driver hides the difference
 * between a pane over a temporary folder and one over the fake phone, so the same data rows run
 * against both. Navigation and listing finish later, so a test first waits for a folder to be
 * shown and listed, then sets the focus, sends its input and waits for the outcome. Expected
 * outcomes are short strings whose first word selects the check.
 */
#include "panes/computer/computerpanemodel.h"
#include "panes/computer/computerpaneside.h"
#include "panes/crumbbar.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/filegridview.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/panekeys.h"
#include "panes/views/thumbnailcache.h"
#include "ui/elidedlabel.h"
#include "ui/seams.h"
#include "window/windowstate.h"
#include "wire/phonepath.h"

#include "phonepanerig.h"
#include "recordedlog.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <memory>

// The panes' keys, pressed in the real panes: the computer pane over a
// folder of the test's own, the phone pane against the fake phone on
// 127.0.0.1. Both panes hold the same tree: "Trip" (with "a.jpg"),
// "Empty" and "notes.txt".

namespace {

// An upper limit for the waits that depend on a listing; they end as soon as their condition
// holds.
constexpr int waitMs = 10000;

// Replaces the desktop's file opener, so that no test starts a real program. Paths passed to
// openFile() are kept for the tests to inspect; the other two calls leave no trace.
class RecordingWorkspace final : public Workspace
{
public:
    bool openFile(const QString &path) override
    {
        opened.append(path);
        return true;
    }
    bool openUrl(const QUrl &) override { return true; }
    void reveal(const QString &) override {}

    QStringList opened;
};

// One pane of either kind, as the test drives it.
class Pane
{
public:
    virtual ~Pane() = default;
    virtual QWidget *view() = 0;
    // The widget that should hold the focus for the pane's keys. It depends on what is shown, so
    // ask again after a change of folder or view instead of keeping the pointer.
    virtual QWidget *keyboardTarget() = 0;
    virtual QAbstractItemView *list() = 0;
    virtual QAbstractItemView *grid() = 0;
    virtual void setGrid(bool grid) = 0;
    // The shown folder, relative to the tree's root ("" for the root).
    virtual QString folder() const = 0;
    virtual void navigate(const QString &relative) = 0;
    // True while no listing is loading. On its own it does not tell which folder the listing
    // belongs to; reaches() checks that too.
    virtual bool settled() const = 0;
    virtual QStringList names() const = 0;
    virtual QStringList selectedNames() const = 0;
    virtual void addFile(const QString &relative) = 0;
    // Clicks the path bar's way to the top of the tree.
    virtual void clickTop() = 0;
    // The unchecked cast holds because both subclasses return their PaneView from view(); a new
    // kind of pane has to do the same.
    PaneView *paneView() { return static_cast<PaneView *>(view()); }
    // Clicks the path bar's crumb that reads `text`; false without one.
    bool clickCrumb(const QString &text)
    {
        for (ElidedLabel *label : paneView()->crumbBar()->findChildren<ElidedLabel *>()) {
            // Hidden labels are skipped, as a mouse click is meant for a crumb the user could see.
            if (label->text() == text && label->isVisible()) {
                QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
                return true;
            }
        }
        return false;
    }
    // The name of the shown view's current item ("" for none).
    QString currentName()
    {
        const QModelIndex current = shownView()->currentIndex();
        // Uses the view's row as an index into names(), so both have to be in the same order;
        // makeCurrent() relies on this in the other direction.
        return current.isValid() ? names().value(current.row()) : QString();
    }

    bool show()
    {
        view()->resize(520, 480);
        view()->show();
        view()->activateWindow();
        // The window has to be active, not just visible, or QApplication::focusWidget() would not
        // report the pane's widgets.
        return QTest::qWaitForWindowActive(view()) && settle();
    }
    bool settle()
    {
        // Waits for at least one name, so it suits folders with entries only; in an empty folder
        // it would run into the time limit. Use reaches() there.
        return QTest::qWaitFor([this] { return settled() && !names().isEmpty(); }, waitMs);
    }
    // Waits until `relative` shows, listed.
    bool reaches(const QString &relative)
    {
        // Three conditions, because the current folder can change before its entries arrive: the
        // folder is the wanted one, no load is running, and the listed entries lie in that folder.
        // Without the last one the old listing could pass for the new.
        return QTest::qWaitFor(
            [&] { return folder() == relative && settled() && listedFolder() == relative; },
            waitMs);
    }
    // The folder that the listed entries belong to, taken from the first entry's path. An empty
    // listing has no such entry, and then folder() is the answer.
    virtual QString listedFolder() const = 0;
    // Falls back to the grid whenever the list is hidden, even if neither view is visible, as in
    // an empty folder.
    QAbstractItemView *shownView() { return list()->isVisible() ? list() : grid(); }
    // Makes the item named `name` the current one of the shown view.
    bool makeCurrent(const QString &name, bool select)
    {
        QAbstractItemView *items = shownView();
        const int row = int(names().indexOf(name));
        if (row < 0)
            return false;
        const QModelIndex index = items->model()->index(row, 0);
        // With `select` the item becomes the whole selection; without it the current item moves
        // and the selection stays as it was.
        items->selectionModel()->setCurrentIndex(
            index, select ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                          : QItemSelectionModel::NoUpdate);
        items->setFocus();
        return true;
    }
};

class ComputerPane final : public Pane
{
public:
    ComputerPane()
    {
        // The tree is written before the pane is pointed at it, so the first listing already has
        // all three entries.
        root.write(u"Trip/a.jpg"_qs, "a");
        root.write(u"notes.txt"_qs, "n");
        QDir().mkpath(root.filePath(u"Empty"_qs));
        ComputerPaneModel::Options options;
        options.log = log.function();
        options.thumbnails = &thumbnails;
        // Reports no volumes, which keeps the drives of the machine running the test out of the
        // pane.
        options.volumes = [] { return QStringList(); };
        model = std::make_unique<ComputerPaneModel>(&state, std::move(options));
        pane = std::make_unique<PaneView>(new ComputerPaneSide(model.get()));
        // The pane's folder lives in the window state, and folder() reads it back from there, so
        // setting the destination is what brings the pane to the test's tree.
        state.setDestination(root.path());
    }
    QWidget *view() override { return pane.get(); }
    QWidget *keyboardTarget() override { return pane->keyboardTarget(); }
    QAbstractItemView *list() override { return pane->listView(); }
    QAbstractItemView *grid() override { return pane->gridView(); }
    void setGrid(bool grid) override
    {
        model->setViewMode(grid ? FileViewMode::grid : FileViewMode::list);
    }
    QString folder() const override { return relative(state.destination()); }
    QString listedFolder() const override
    {
        // Every entry of a listing lies in its folder.
        if (model->localFiles().isEmpty())
            return folder();
        // Drops the last part of the path: for a root of "/tmp/x", "/tmp/x/Trip/a.jpg" becomes
        // "/tmp/x/Trip" and then "Trip".
        return relative(model->localFiles().first().id.section(u'/', 0, -2));
    }
    void navigate(const QString &path) override { model->navigate(root.filePath(path)); }
    bool settled() const override { return !model->isLoading(); }
    QStringList names() const override
    {
        QStringList names;
        for (const auto &file : model->localFiles())
            names.append(file.name);
        return names;
    }
    QStringList selectedNames() const override
    {
        // Reads the selection from the window state, not from the view, so a test also sees that
        // the view's selection arrived there.
        QStringList names;
        for (const QString &path : state.computerSelectedPaths())
            names.append(path.section(u'/', -1));
        // Sorted so that the order of selecting does not matter. Capitals come before small
        // letters, which gives "Empty, Trip, notes.txt".
        names.sort();
        return names;
    }
    void addFile(const QString &path) override { root.write(path, "new"); }
    // The top crumb carries the name of the temporary folder, which differs from run to run.
    void clickTop() override { clickCrumb(QFileInfo(root.path()).fileName()); }

    QString relative(const QString &path) const
    {
        const QString base = QDir::cleanPath(root.path());
        const QString cleaned = QDir::cleanPath(path);
        if (cleaned == base)
            return QString();
        // The added slash keeps a sibling such as "/tmp/xy" from counting as a folder inside
        // "/tmp/x". A path outside the tree comes back whole, so it cannot match an expected
        // relative folder by accident.
        return cleaned.startsWith(base + u'/') ? cleaned.mid(base.size() + 1) : cleaned;
    }

    // Members are destroyed from the last to the first: the view goes before its model, and the
    // model before the state, thumbnails and log it was given. Keep this order.
    TempFolder root;
    RecordedLog log;
    ThumbnailCache thumbnails;
    WindowState state;
    std::unique_ptr<ComputerPaneModel> model;
    std::unique_ptr<PaneView> pane;
};

class PhonePane final : public Pane
{
public:
    PhonePane()
    {
        rig.phone.storage.write(u"Trip/a.jpg"_qs, "a");
        rig.phone.storage.write(u"notes.txt"_qs, "n");
        QDir().mkpath(rig.phone.storage.filePath(u"Empty"_qs));
        // A constructor cannot return a failure, so the result is kept for makePane() to check.
        connected = rig.connect();
        pane = std::make_unique<PaneView>(new PhonePaneSide(&rig.makeModel()));
    }
    QWidget *view() override { return pane.get(); }
    QWidget *keyboardTarget() override { return pane->keyboardTarget(); }
    QAbstractItemView *list() override { return pane->listView(); }
    QAbstractItemView *grid() override { return pane->gridView(); }
    void setGrid(bool grid) override
    {
        rig.model->setViewMode(grid ? FileViewMode::grid : FileViewMode::list);
    }
    QString folder() const override { return relative(rig.model->currentPath()); }
    QString listedFolder() const override
    {
        // As on the computer's side, an empty listing has no entry to take the folder from, so the
        // current path answers.
        if (rig.model->files().isEmpty())
            return folder();
        return relative(rig.model->files().first().path.section(u'/', 0, -2));
    }
    void navigate(const QString &path) override { rig.model->navigate(rig.phone.path(path)); }
    bool settled() const override { return !rig.model->isLoading(); }
    QStringList names() const override
    {
        QStringList names;
        for (const auto &entry : rig.model->files())
            names.append(entry.name);
        return names;
    }
    QStringList selectedNames() const override
    {
        QStringList names;
        for (const QString &path : rig.window.phoneSelectedPaths())
            names.append(path.section(u'/', -1));
        names.sort();
        return names;
    }
    void addFile(const QString &path) override { rig.phone.storage.write(path, "new"); }
    void clickTop() override
    {
        // The top of the phone's tree is a button, not a text crumb, so it is found by its
        // accessible name.
        for (QToolButton *button : pane->findChildren<QToolButton *>()) {
            if (button->accessibleName() == u"Internal Storage" && button->isVisible())
                QTest::mouseClick(button, Qt::LeftButton);
        }
    }

    QString relative(const QString &path) const
    {
        const QString base = rig.phone.path(QString()).section(u'/', 0, -1);
        const QString cleaned = PhonePath::clean(path);
        const QString root = PhonePath::clean(base);
        // An empty path counts as the root as well, and both sides are cleaned first so that
        // different spellings of one path compare equal.
        if (cleaned.isEmpty() || cleaned == root)
            return QString();
        return cleaned.startsWith(root + u'/') ? cleaned.mid(root.size() + 1) : cleaned;
    }

    // Declared before the view, so that the model the rig holds outlives the pane that shows it.
    PhonePaneRig rig;
    bool connected = false;
    std::unique_ptr<PaneView> pane;
};

// Returns null when the fake phone could not be connected. Callers check the result with QVERIFY
// before using it.
std::unique_ptr<Pane> makePane(const QString &kind)
{
    if (kind == u"computer")
        return std::make_unique<ComputerPane>();
    auto phone = std::make_unique<PhonePane>();
    if (!phone->connected)
        return nullptr;
    return phone;
}

NameSheet *openNameSheet(QWidget *parent)
{
    // Only a visible sheet counts, since a sheet that was closed may still exist as a child of the
    // pane.
    for (NameSheet *sheet : parent->findChildren<NameSheet *>())
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}

} // namespace

class TestPaneKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this once before the tests, so the recording workspace is in place before the
    // first pane is built.
    void initTestCase()
    {
        m_workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setShared(m_workspace);
    }

    void commandsOfKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("command"); // -1: none

        using C = PaneKeys::Command;
        // Flattens the optional command into an int, with -1 for none, which does not need a
        // registered type in QTest.
        const auto row = [](const char *name, int key, Qt::KeyboardModifiers modifiers,
                            std::optional<C> command) {
            QTest::newRow(name) << key << int(modifiers) << (command ? int(*command) : -1);
        };
        row("Return", Qt::Key_Return, Qt::NoModifier, C::open);
        // Qt marks keypad keys with KeypadModifier, so the lookup must not let that flag stop a
        // match. The keypad row for Ctrl+1 checks the same together with another modifier.
        row("Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, C::open);
        row("Backspace", Qt::Key_Backspace, Qt::NoModifier, C::back);
        row("Alt+Left", Qt::Key_Left, Qt::AltModifier, C::back);
        row("Alt+Right", Qt::Key_Right, Qt::AltModifier, C::forward);
        row("Alt+Up", Qt::Key_Up, Qt::AltModifier, C::up);
        row("F2", Qt::Key_F2, Qt::NoModifier, C::rename);
        row("F5", Qt::Key_F5, Qt::NoModifier, C::refresh);
        row("Ctrl+Shift+N", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, C::newFolder);
        row("Ctrl+1", Qt::Key_1, Qt::ControlModifier, C::listView);
        row("Ctrl+2", Qt::Key_2, Qt::ControlModifier, C::gridView);
        row("Ctrl+1 on the keypad", Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier,
            C::listView);
        // From here on the rows expect no command: an extra, missing or different modifier must
        // not match a neighbouring shortcut.
        row("Ctrl+N is the window's", Qt::Key_N, Qt::ControlModifier, std::nullopt);
        row("Ctrl+3", Qt::Key_3, Qt::ControlModifier, std::nullopt);
        row("plain Left moves in the view", Qt::Key_Left, Qt::NoModifier, std::nullopt);
        row("Ctrl+Backspace is the text fields'", Qt::Key_Backspace, Qt::ControlModifier,
            std::nullopt);
        row("Shift+Return", Qt::Key_Return, Qt::ShiftModifier, std::nullopt);
        row("Alt+Shift+Up", Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier, std::nullopt);
    }

    void commandsOfKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, command);
        // The event is only handed to the lookup and never sent, so no widget is involved.
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        const std::optional<PaneKeys::Command> found = PaneKeys::commandFor(event);
        QCOMPARE(found ? int(*found) : -1, command);
    }

    // Each key in each pane's list and grid: where the pane goes, what it
    // opens or asks.
    void keysInThePanes_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<bool>("grid");
        QTest::addColumn<QString>("start"); // "", "Trip", "Empty", or "Trip, back"
        QTest::addColumn<QString>("current"); // the current item, selected
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // The first word picks the check in keysInThePanes() and the rest is the expected value.
        // "folder " with nothing after it means the root of the tree, and square brackets mark the
        // text selected in a sheet's field.
        QTest::addColumn<QString>("outcome");

        // The 14 rows below run for each pane in list and in grid, which makes 56; the empty
        // folder adds one for each pane, 58 in all.
        for (const QString &pane : {u"computer"_qs, u"phone"_qs}) {
            for (const bool grid : {false, true}) {
                const QByteArray where = (pane + (grid ? u" grid"_qs : u" list"_qs)).toUtf8();
                const auto row = [&](const char *name, const QString &start,
                                     const QString &current, int key,
                                     Qt::KeyboardModifiers modifiers, const QString &outcome) {
                    QTest::addRow("%s: %s", where.constData(), name)
                        << pane << grid << start << current << key << int(modifiers) << outcome;
                };
                row("Return into a folder", u""_qs, u"Trip"_qs, Qt::Key_Return, Qt::NoModifier,
                    u"folder Trip"_qs);
                row("Enter into a folder", u""_qs, u"Trip"_qs, Qt::Key_Enter,
                    Qt::KeypadModifier, u"folder Trip"_qs);
                // A file stays where it is, on either side: nothing opens it.
                row("Return on a file", u""_qs, u"notes.txt"_qs, Qt::Key_Return,
                    Qt::NoModifier, u"folder "_qs);
                row("Backspace", u"Trip"_qs, QString(), Qt::Key_Backspace, Qt::NoModifier,
                    u"folder "_qs);
                row("Alt+Left", u"Trip"_qs, QString(), Qt::Key_Left, Qt::AltModifier,
                    u"folder "_qs);
                row("Alt+Right", u"Trip, back"_qs, QString(), Qt::Key_Right, Qt::AltModifier,
                    u"folder Trip"_qs);
                row("Alt+Up", u"Trip"_qs, QString(), Qt::Key_Up, Qt::AltModifier,
                    u"folder "_qs);
                // The part before the suffix is expected to be selected, so that typing keeps
                // ".txt". A folder's name, in the next row, is selected whole.
                row("F2 on a file", u""_qs, u"notes.txt"_qs, Qt::Key_F2, Qt::NoModifier,
                    u"rename [notes].txt"_qs);
                row("F2 on a folder", u""_qs, u"Trip"_qs, Qt::Key_F2, Qt::NoModifier,
                    u"rename [Trip]"_qs);
                row("F5", u""_qs, QString(), Qt::Key_F5, Qt::NoModifier, u"listed new.txt"_qs);
                row("Ctrl+Shift+N", u""_qs, u"notes.txt"_qs, Qt::Key_N,
                    Qt::ControlModifier | Qt::ShiftModifier, u"new folder [New Folder]"_qs);
                // Run in both views, so this row covers staying in the list as well as switching
                // to it from the grid; Ctrl+2 does the same the other way round.
                row("Ctrl+1", u""_qs, u"notes.txt"_qs, Qt::Key_1, Qt::ControlModifier,
                    u"view list"_qs);
                row("Ctrl+2", u""_qs, u"notes.txt"_qs, Qt::Key_2, Qt::ControlModifier,
                    u"view grid"_qs);
                row("Ctrl+A", u""_qs, u"notes.txt"_qs, Qt::Key_A, Qt::ControlModifier,
                    u"selected Empty, Trip, notes.txt"_qs);
            }
            // No list or grid in an empty folder: the pane holds the keys.
            QTest::addRow("%s: Backspace out of an empty folder", qPrintable(pane))
                << pane << false << u"Empty"_qs << QString() << int(Qt::Key_Backspace) << 0
                << u"folder "_qs;
        }
    }

    void keysInThePanes()
    {
        QFETCH(QString, pane);
        QFETCH(bool, grid);
        QFETCH(QString, start);
        QFETCH(QString, current);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, outcome);
        // The workspace is shared by all rows, so paths left by an earlier one have to go before
        // this row checks it.
        m_workspace->opened.clear();

        std::unique_ptr<Pane> shown = makePane(pane);
        QVERIFY(shown);
        shown->setGrid(grid);
        QVERIFY(shown->show());
        // Goes into Trip and back out by key, which leaves a forward step in the history for
        // Alt+Right to take.
        if (start == u"Trip, back") {
            shown->navigate(u"Trip"_qs);
            QVERIFY(shown->reaches(u"Trip"_qs));
            QTest::keyClick(shown->keyboardTarget(), Qt::Key_Backspace);
            QVERIFY(shown->reaches(QString()));
        } else if (!start.isEmpty()) {
            shown->navigate(start);
            QVERIFY(shown->reaches(start));
        }
        // Without a current item the keys go to whatever the pane names as its target, which also
        // covers the empty folder. With one they go to the view that holds the item.
        QWidget *target = shown->keyboardTarget();
        if (!current.isEmpty()) {
            QVERIFY(shown->makeCurrent(current, true));
            target = shown->shownView();
        }
        // Written after the first listing has settled, so that listing cannot contain the file and
        // its name has to come from a later one.
        if (outcome.startsWith(u"listed "))
            shown->addFile(outcome.mid(7));
        target->setFocus();
        // The focus is confirmed before the key is sent, since the checks below ask where the
        // focus is afterwards.
        QTRY_COMPARE(QApplication::focusWidget(), target);

        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        if (outcome.startsWith(u"folder ")) {
            const QString folder = outcome.mid(7);
            QVERIFY(shown->reaches(folder));
            // The keys stay with the pane, on what it shows now.
            QTRY_COMPARE(QApplication::focusWidget(), shown->keyboardTarget());
            // Matters most for Return on a file: the folder stays the root there, and neither the
            // opener nor a name sheet may have been called up.
            QVERIFY(m_workspace->opened.isEmpty());
            QVERIFY(!openNameSheet(shown->view()));
        } else if (outcome.startsWith(u"rename ")) {
            NameSheet *sheet = nullptr;
            // The assignment is repeated at every try until a sheet is visible, so `sheet` is not
            // null once this line has passed. The extra parentheses mark the assignment as
            // intended.
            QTRY_VERIFY((sheet = openNameSheet(shown->view())));
            QLineEdit *field = sheet->field();
            const QString text = field->text();
            // Rebuilds the bracket form from the field: "notes.txt" with "notes" selected has its
            // selection end at 5, which gives "[notes].txt". Text before the selection is left
            // out.
            const QString shownSelection = u'[' + field->selectedText() + u']' +
                                           text.mid(field->selectionEnd());
            QCOMPARE(u"rename "_qs + shownSelection, outcome);
            // Closes the sheet without renaming anything, before the pane is destroyed.
            sheet->reject();
        } else if (outcome.startsWith(u"new folder ")) {
            NameSheet *sheet = nullptr;
            QTRY_VERIFY((sheet = openNameSheet(shown->view())));
            QCOMPARE(sheet->kind(), NameSheet::Kind::newFolder);
            QLineEdit *field = sheet->field();
            // Same form as for a rename. The proposed name is expected to be selected to its end,
            // so nothing follows the closing bracket.
            QCOMPARE(u"new folder ["_qs + field->selectedText() + u']' +
                         field->text().mid(field->selectionEnd()),
                     outcome);
            sheet->reject();
        } else if (outcome.startsWith(u"view ")) {
            QCOMPARE(shown->shownView(), outcome == u"view grid" ? shown->grid() : shown->list());
            // The keys stay with the pane, in the view it shows now.
            QTRY_COMPARE(QApplication::focusWidget(), shown->shownView());
        } else if (outcome.startsWith(u"listed ")) {
            // Uses the long limit because the new listing may have to come from the fake phone.
            QTRY_VERIFY_WITH_TIMEOUT(shown->names().contains(outcome.mid(7)), waitMs);
        } else if (outcome.startsWith(u"selected ")) {
            QCOMPARE(shown->selectedNames().join(u", "_qs), outcome.mid(9));
        } else {
            // Catches a data row whose first word matches no check, which would otherwise pass
            // without testing anything.
            QFAIL("unknown outcome");
        }
    }

    // Going up, by key or on the path bar, selects the folder the pane came
    // out of and makes it the current item, as the desktop's file managers
    // do; going down selects nothing.
    void goingUpSelectsTheFolderLeft_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("start"); // as in keysInThePanes
        QTest::addColumn<QString>("way");   // a key, "crumb NAME" or "top"
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("selected");

        for (const QString &pane : {u"computer"_qs, u"phone"_qs}) {
            const auto row = [&](const char *name, const QString &start, const QString &way,
                                 const QString &folder, const QString &selected) {
                QTest::addRow("%s: %s", qPrintable(pane), name)
                    << pane << start << way << folder << selected;
            };
            row("Backspace", u"Trip"_qs, u"Backspace"_qs, u""_qs, u"Trip"_qs);
            row("Alt+Left", u"Trip"_qs, u"Alt+Left"_qs, u""_qs, u"Trip"_qs);
            row("Alt+Up", u"Trip/Day"_qs, u"Alt+Up"_qs, u"Trip"_qs, u"Day"_qs);
            // The test jumps from the root straight to Trip/Day, so going back skips Trip and
            // lands in the root. The item to select is then Trip, the root's entry on the way to
            // Day, and not Day itself.
            row("Backspace two folders up", u"Trip/Day"_qs, u"Backspace"_qs, u""_qs, u"Trip"_qs);
            row("the path bar's crumb", u"Trip/Day"_qs, u"crumb Trip"_qs, u"Trip"_qs, u"Day"_qs);
            row("the path bar's top", u"Trip/Day"_qs, u"top"_qs, u""_qs, u"Trip"_qs);
            row("Alt+Right goes down and selects nothing", u"Trip, back"_qs, u"Alt+Right"_qs,
                u"Trip"_qs, QString());
        }
    }

    void goingUpSelectsTheFolderLeft()
    {
        QFETCH(QString, pane);
        QFETCH(QString, start);
        QFETCH(QString, way);
        QFETCH(QString, folder);
        QFETCH(QString, selected);

        std::unique_ptr<Pane> shown = makePane(pane);
        QVERIFY(shown);
        // Adds the folder Day to the tree before the pane enters Trip, to give the rows a second
        // level to climb out of.
        shown->addFile(u"Trip/Day/b.jpg"_qs);
        QVERIFY(shown->show());
        if (start == u"Trip, back") {
            shown->navigate(u"Trip"_qs);
            QVERIFY(shown->reaches(u"Trip"_qs));
            QTest::keyClick(shown->keyboardTarget(), Qt::Key_Backspace);
            QVERIFY(shown->reaches(QString()));
        } else {
            shown->navigate(start);
            QVERIFY(shown->reaches(start));
        }
        QWidget *target = shown->keyboardTarget();
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);

        if (way == u"top") {
            shown->clickTop();
        } else if (way.startsWith(u"crumb ")) {
            QVERIFY(shown->clickCrumb(way.mid(6)));
        } else {
            // The way is the shortcut's own text, such as "Alt+Left", so new key rows need no
            // further code here.
            const QKeySequence keys = QKeySequence::fromString(way);
            QTest::keySequence(target, keys);
        }

        QVERIFY(shown->reaches(folder));
        const QStringList expected = selected.isEmpty() ? QStringList() : QStringList{selected};
        // The selection may follow the listing a little later, hence the wait. For the way down
        // the expected list is empty, and so is the current name.
        QTRY_COMPARE(shown->selectedNames(), expected);
        QCOMPARE(shown->currentName(), selected);
        // Focus is checked for the key rows alone; after a click on the path bar this test does
        // not say where it should be.
        if (!way.startsWith(u"crumb ") && way != u"top")
            QTRY_COMPARE(QApplication::focusWidget(), shown->keyboardTarget());
        // A refresh of the folder leaves the selection to the user.
        shown->paneView()->source()->setSelectedIds({});
        shown->paneView()->source()->refresh();
        QVERIFY(shown->settle());
        QCOMPARE(shown->selectedNames(), QStringList());
    }

    // A press on a part of a pane that takes no click (a label of the
    // header, the status bar, the empty state) hands the pane the keyboard
    // focus, so that its keys work next.
    void clickIntoAPaneFocusesIt_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("start");
        QTest::newRow("computer") << u"computer"_qs << QString();
        QTest::newRow("computer, empty folder") << u"computer"_qs << u"Empty"_qs;
        QTest::newRow("phone") << u"phone"_qs << QString();
        QTest::newRow("phone, empty folder") << u"phone"_qs << u"Empty"_qs;
    }

    void clickIntoAPaneFocusesIt()
    {
        QFETCH(QString, pane);
        QFETCH(QString, start);
        std::unique_ptr<Pane> shown = makePane(pane);
        QVERIFY(shown);
        QVERIFY(shown->show());
        if (!start.isEmpty()) {
            shown->navigate(start);
            QVERIFY(shown->reaches(start));
        }
        QWidget *expected = shown->keyboardTarget();
        QVERIFY(expected->isVisible());
        // A control of the pane's own holds the focus first.
        QToolButton *button = nullptr;
        // Takes the first button that is visible and enabled, as others could not hold the focus.
        for (QToolButton *candidate : shown->view()->findChildren<QToolButton *>())
            if (!button && candidate->isVisible() && candidate->isEnabled())
                button = candidate;
        QVERIFY(button);
        button->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), button);
        // The last label of the pane: the status bar's.
        QList<QLabel *> labels;
        for (QLabel *label : shown->view()->findChildren<QLabel *>())
            if (label->isVisible() && !label->text().isEmpty())
                labels.append(label);
        QVERIFY(!labels.isEmpty());
        QLabel *status = labels.last();
        // Clicks the middle of the label, which does nothing with the press itself, so the focus
        // change has to come from the pane.
        QTest::mouseClick(status, Qt::LeftButton, {}, status->rect().center());
        QTRY_COMPARE(QApplication::focusWidget(), expected);
        // Sent to whichever widget has the focus now, to show that the keys really work from
        // there. In the root there is nowhere to go back to, so only the empty folder rows check
        // the result.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        if (!start.isEmpty())
            QVERIFY(shown->reaches(QString()));
    }

private:
    // Shared with Workspace, which receives it in initTestCase(); this copy gives the tests access
    // to the recorded paths.
    std::shared_ptr<RecordingWorkspace> m_workspace;
};

// As in the drop target's test, the .moc include below is needed because the Q_OBJECT class is
// declared in this source file.
PD_TEST_GUI_MAIN(TestPaneKeys)
#include "tst_panekeys.moc"
