/*
 * Checks the model behind the computer pane through what it publishes: listings, history, signals,
 * log lines and the changes it makes on disk. A test typically builds a small tree in a temporary
 * folder, hands it to a Pane, which joins a window state to a model, and waits for the listing
 * before it compares. Listings are answered from worker threads through the event loop, so results
 * may only be read once the model has stopped loading. Destination and selection live in the
 * window state, which the tests and the model both change. Probe, chooser, volumes and standard
 * folders come in through the options, so a test can replace them.
 */
#include "panes/computer/computerpanemodel.h"
#include "panes/views/thumbnailcache.h"
#include "recordingworkspace.h"
#include "ui/bytecount.h"
#include "ui/seams.h"
#include "window/windowstate.h"

#include "recordedlog.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An upper bound and not a delay: the waits below return as soon as their condition holds, so the
// full ten seconds pass only when a test is failing.
constexpr int waitMs = 10000;

// Builds entries below `root`: "name/" a folder, "name=N" a file of N bytes,
// "name->target" a symbolic link, else a file holding its own name.
bool makeTree(const QString &root, const QStringList &entries)
{
    // Entries are made in the order given. A file's folder has to come before it, as in {"a/",
    // "a/one"}, because opening a file for writing creates no folders.
    for (const QString &entry : entries) {
        const QString path = root + u'/';
        if (entry.endsWith(u'/')) {
            // mkpath also makes missing parents and succeeds when the folder is already there.
            if (!QDir().mkpath(path + entry))
                return false;
        } else if (const qsizetype arrow = entry.indexOf(QStringLiteral("->")); arrow > 0) {
            // The target is stored as written, so a relative one is resolved from the link's own
            // folder. In "to-folder->real" the arrow is at 9: the link is named "to-folder" and
            // leads to "real" beside it. A target that does not exist is fine and gives a dangling
            // link.
            if (!QFile::link(entry.mid(arrow + 2), path + entry.left(arrow)))
                return false;
        } else {
            // Split at the last "=": "photo.JPG=1500" gives the name "photo.JPG" and 1500 bytes.
            // An "=" in first place does not count, since the name would be empty.
            const qsizetype equals = entry.lastIndexOf(u'=');
            const QString name = equals > 0 ? entry.left(equals) : entry;
            QFile file(path + name);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            // Without a size the content is the entry as given, so a test can tell after a rename
            // which file it is looking at. For "full/a" that is the text "full/a" and not just
            // "a".
            file.write(equals > 0 ? QByteArray(entry.mid(equals + 1).toLongLong(), 'x')
                                  : name.toUtf8());
        }
    }
    return true;
}

// Reads the disk itself, independent of what the model reports. Hidden and System are needed so
// that dot files and dangling links are counted too. The sort goes by character code, capitals
// before small letters, so expected lists must be written in that order.
QStringList entriesIn(const QString &folder)
{
    QDir dir(folder);
    QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    names.sort();
    return names;
}

// Without a context the line equals only one that was logged with an empty context.
RecordedLog::Line line(LogLevel level, const QString &message, const LogContext &context = {})
{
    return {level, message, context};
}

// One window's state and the computer pane's model over it, with its log
// recorded and a thumbnail cache of its own.
struct Pane
{
    // Fills in just the options a test left unset, so a test can replace one of them and keep the
    // rest. The options are taken by value, and the caller's own copy stays as it was.
    explicit Pane(ComputerPaneModel::Options options = {})
    {
        if (!options.log)
            options.log = log.function();
        if (!options.thumbnails)
            options.thumbnails = &thumbnails;
        // With no volumes by default, drives mounted on the machine that runs the tests cannot
        // change a result.
        if (!options.volumes)
            options.volumes = [] { return QStringList(); };
        model = std::make_unique<ComputerPaneModel>(&state, std::move(options));
    }

    // Shows `folder` as the window would, and waits for its listing.
    bool show(const QString &folder)
    {
        // Setting the destination to the value it already has starts no listing, so the same
        // folder has to be loaded explicitly. Otherwise the wait would end at once on the old
        // list.
        if (state.destination() == folder)
            model->loadLocalFiles();
        else
            state.setDestination(folder);
        return settle();
    }
    bool settle()
    {
        // The wait runs the event loop, which the workers' answers need to be delivered. It relies
        // on the model being busy as soon as a listing is asked for; a model that is idle passes
        // at once. False means the time ran out.
        return QTest::qWaitFor([this] { return !model->isLoading(); }, waitMs);
    }
    QStringList names() const
    {
        // Names in the model's order, with "/" after a folder, so one comparison covers order,
        // name and kind.
        QStringList names;
        for (const ComputerPaneModel::LocalFileItem &item : model->localFiles())
            names.append(item.name + (item.isDirectory ? QStringLiteral("/") : QString()));
        return names;
    }

    // The order of these members matters. The model holds pointers to the state and the cache and
    // logs into the recorder, so it is declared last and destroyed first, while the others still
    // exist.
    RecordedLog log;
    ThumbnailCache thumbnails;
    WindowState state;
    std::unique_ptr<ComputerPaneModel> model;
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot named x_data first to fill the rows
// that x is run with, once per row. There is no shared setup or cleanup slot: a test makes its own
// pane and tree and must undo any change to the process itself.
class TestComputerPaneModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listingOrder_data();
    void listingOrder();
    void listItems();
    void folderAccess_data();
    void folderAccess();
    void deniedFolder();
    void reactsToTheWindow();
    void onlyTheNewestListingShows();
    void refreshesDuringAReadShareOneMore();
    void history();
    void sameFolderAgainLoadsNothing();
    void openFolder();
    void crumbs_data();
    void crumbs();
    void locations_data();
    void locations();
    void chooseFolder_data();
    void chooseFolder();
    void rename_data();
    void rename();
    void newFolder_data();
    void newFolder();
    void uniqueFolderNameWhenAllNumbersAreTaken();
    void trash();
    void trashFailures_data();
    void trashFailures();
    void failuresAreTold_data();
    void failuresAreTold();
    void deleteRequest_data();
    void deleteRequest();
    void thumbnails();
    void workspace();
};

void TestComputerPaneModel::listingOrder_data()
{
    // The entries are in the notation of makeTree, the expected names in that of Pane::names,
    // where only a folder has a trailing slash.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("case ignored") << QStringList{"cherry", "Banana", "apple"}
                                  << QStringList{"apple", "Banana", "cherry"};
    // Folders come as a group before files, and each group is sorted on its own: "zeta/" precedes
    // "aardvark".
    QTest::newRow("folders first") << QStringList{"alpha", "zeta/", "Beta/", "aardvark"}
                                   << QStringList{"Beta/", "zeta/", "aardvark", "alpha"};
    // Comparing character by character would put "file 10" before "file 2". Digits are compared as
    // numbers, so 2 comes before 10.
    QTest::newRow("numbers by value") << QStringList{"file 10", "file 2", "file 1", "file 20/"}
                                      << QStringList{"file 20/", "file 1", "file 2", "file 10"};
    // Only a leading dot hides an entry; dots inside or at the end of a name do not.
    QTest::newRow("hidden entries skipped")
        << QStringList{".hidden", ".config/", "visible", "also.visible."}
        << QStringList{"also.visible.", "visible"};
    QTest::newRow("only hidden entries") << QStringList{".a", ".b/"} << QStringList{};
    // A link to a folder is listed among the folders. One that leads nowhere still shows, as a
    // file, and so sorts before "file".
    QTest::newRow("links as what they lead to")
        << QStringList{"real/", "file", "to-folder->real", "dangling->nowhere"}
        << QStringList{"real/", "to-folder/", "dangling", "file"};
    QTest::newRow("empty") << QStringList{} << QStringList{};
}

void TestComputerPaneModel::listingOrder()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, expected);
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), entries));
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    QCOMPARE(pane.names(), expected);
    // This holds for the empty rows too: a folder with nothing to show is still an accessible one.
    QCOMPARE(pane.model->folderAccess(), FolderAccessState::accessible());
    QCOMPARE(pane.log.lines, QList<RecordedLog::Line>());
    // The id is the path of the entry itself. For "to-folder" it is the link's own path and not
    // that of "real".
    for (const ComputerPaneModel::LocalFileItem &item : pane.model->localFiles())
        QCOMPARE(item.id, tree.filePath(item.name));
}

// Names that differ only in case are both listed, side by side.
void TestComputerPaneModel::listItems()
{
    TempFolder tree;
    // The file system under the temporary folder has to be case-sensitive, or "README" and
    // "readme" would be one file and the count of five would not hold.
    QVERIFY(makeTree(tree.path(),
                     {"photo.JPG=1500", "README", "readme=2500000", "Music/", "broken->gone"}));
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    const QList<FileListItem> items = pane.model->listItems();
    QCOMPARE(items.size(), 5);
    // A folder has no size text, while the dangling link below it shows the text for zero bytes.
    QCOMPARE(items.at(0),
             (FileListItem{tree.filePath("Music"), "Music", "folder.fill", true, {}, true}));
    QCOMPARE(items.at(1), (FileListItem{tree.filePath("broken"), "broken", fileSymbolName("broken"),
                                        false, ByteCount::format(0), false}));
    QCOMPARE(items.at(2),
             (FileListItem{tree.filePath("photo.JPG"), "photo.JPG", fileSymbolName("photo.JPG"),
                           false, ByteCount::format(1500), false}));
    // The order of the two names that differ only in case is left open. Both places are compared
    // in lower case, and the set then proves that each spelling is there once.
    QCOMPARE(items.at(3).name.toLower(), QStringLiteral("readme"));
    QCOMPARE(items.at(4).name.toLower(), QStringLiteral("readme"));
    QCOMPARE(QSet<QString>({items.at(3).name, items.at(4).name}),
             QSet<QString>({"README", "readme"}));
    // Either place may hold the larger file, so it is picked by its exact name before its size of
    // 2500000 bytes is compared.
    const FileListItem &big = items.at(3).name == u"readme" ? items.at(3) : items.at(4);
    QCOMPARE(big.detail, ByteCount::format(2500000));
    // An entry whose values cannot be read has no date.
    QVERIFY(!pane.model->localFiles().at(1).modificationDate);
    // localFiles and listItems share one order, so index 1 is the dangling link and index 2 the
    // photo.
    QVERIFY(pane.model->localFiles().at(2).modificationDate);
}

void TestComputerPaneModel::folderAccess_data()
{
    QTest::addColumn<QString>("folder"); // below the tree
    // The kind travels as an int, which the data table can hold without registering the enum as a
    // meta-type.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("logsNotFound");

    QTest::newRow("empty folder is accessible")
        << "empty" << int(FolderAccessState::Kind::accessible) << false;
    QTest::newRow("missing folder") << "missing" << int(FolderAccessState::Kind::notFound) << true;
}

void TestComputerPaneModel::folderAccess()
{
    QFETCH(QString, folder);
    QFETCH(int, kind);
    QFETCH(bool, logsNotFound);
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"empty/", "file", "full/", "full/a"}));
    Pane pane;
    // The previous listing is not kept.
    QVERIFY(pane.show(tree.filePath("full")));
    // Proves that there was something to clear; without it the empty list at the end could simply
    // be the list the model started with.
    QCOMPARE(pane.names(), QStringList{"a"});
    // Connected after the first folder has been shown, so it counts only what the second one
    // causes.
    QSignalSpy accessChanged(pane.model.get(), &ComputerPaneModel::folderAccessChanged);
    QVERIFY(pane.show(tree.filePath(folder)));
    QCOMPARE(int(pane.model->folderAccess().kind), kind);
    // The signal reports a change of state and not each listing. From the full to the empty folder
    // the state stays accessible and nothing is sent; a missing folder turns it to notFound and
    // sends one.
    QCOMPARE(accessChanged.size(), kind == int(FolderAccessState::Kind::accessible) ? 0 : 1);
    QCOMPARE(pane.names(), QStringList());
    QList<RecordedLog::Line> expected;
    if (logsNotFound)
        expected.append(
            line(LogLevel::warn, "Folder not found", {{"path", tree.filePath(folder)}}));
    // The whole log is compared, so an accessible folder must log nothing and a missing one
    // exactly one warning.
    QCOMPARE(pane.log.lines, expected);
}

// Runs as an unprivileged user (the tests run as root, who reads anything):
// the test re-runs itself through setpriv.
void TestComputerPaneModel::deniedFolder()
{
    // As root the test only starts a copy of this program under user 65534, asked to run just this
    // one test. There geteuid is not 0, so the copy goes past this block and does the real check,
    // which also keeps it from starting further copies.
    if (::geteuid() == 0) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Clearing the groups matters: root's supplementary groups would otherwise stay with the
        // child and could still grant access.
        child.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                     QCoreApplication::applicationFilePath(), "deniedFolder"});
        // This also fails when setpriv cannot be started at all.
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        // A skipped test ends with exit code 0 just like a passed one, so the output has to be
        // searched as well.
        QVERIFY2(!output.contains("SKIP"), output.constData());
        return;
    }
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"locked/", "locked/secret"}));
    // Mode 0 shuts out even the owner of the folder, as long as the owner is not root.
    QVERIFY(::chmod(QFile::encodeName(tree.filePath("locked")).constData(), 0) == 0);
    Pane pane;
    QVERIFY(pane.show(tree.filePath("locked")));
    QCOMPARE(pane.model->folderAccess(), FolderAccessState::denied());
    QCOMPARE(pane.names(), QStringList());
    // A refused folder is told apart from a missing one by state, message and reason, and it is
    // logged once.
    QCOMPARE(pane.log.lines, QList<RecordedLog::Line>({line(
                                 LogLevel::warn, "Folder access denied",
                                 {{"path", tree.filePath("locked")}, {"reason", "explicit"}})}));
    ::chmod(QFile::encodeName(tree.filePath("locked")).constData(), 0700);
}

// A new destination and the window's refresh request list again; a listing
// answer changes the published list only when it differs.
void TestComputerPaneModel::reactsToTheWindow()
{
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"a/", "a/one", "b/", "b/two"}));
    Pane pane;
    // Counts how often the published list changed, which is not the same as how often the folder
    // was read.
    QSignalSpy filesChanged(pane.model.get(), &ComputerPaneModel::listItemsChanged);
    pane.state.setDestination(tree.filePath("a"));
    // The model must be busy as soon as the destination changes, before the event loop runs.
    // settle depends on that, here and in the other tests.
    QVERIFY(pane.model->isLoading());
    QVERIFY(pane.settle());
    QCOMPARE(pane.names(), QStringList{"one"});
    QCOMPARE(filesChanged.size(), 1);

    // The file is made behind the model's back; the refresh request that follows is what brings it
    // into the list.
    QVERIFY(makeTree(tree.filePath("a"), {"three"}));
    pane.state.requestComputerRefresh();
    QVERIFY(pane.model->isLoading());
    QVERIFY(pane.settle());
    QCOMPARE(pane.names(), (QStringList{"one", "three"}));
    QCOMPARE(filesChanged.size(), 2);

    // Nothing changed on disk, so the folder is read again but the answer equals the published
    // list and the count stays at 2.
    pane.state.requestComputerRefresh();
    QVERIFY(pane.settle());
    QCOMPARE(filesChanged.size(), 2);

    pane.state.setDestination(tree.filePath("b"));
    QVERIFY(pane.settle());
    QCOMPARE(pane.names(), QStringList{"two"});
    // The selection is the window's: a listing leaves it alone.
    pane.state.setComputerSelectedPaths({tree.filePath("gone")});
    // The selected path does not exist on disk, so a listing that dropped vanished paths from the
    // selection would be noticed here.
    pane.model->loadLocalFiles();
    QVERIFY(pane.settle());
    QCOMPARE(pane.state.computerSelectedPaths(), QSet<QString>{tree.filePath("gone")});
}

// Two folders asked for in a row: the first one's answer, whenever it comes,
// never shows.
void TestComputerPaneModel::onlyTheNewestListingShows()
{
    TempFolder tree;
    QStringList entries{"large/", "small/", "small/only"};
    // Three thousand files give the first listing far more work than the second, so its answer is
    // likely to come last, which is the harder case.
    for (int i = 0; i < 3000; ++i)
        entries.append(QStringLiteral("large/file %1").arg(i));
    QVERIFY(makeTree(tree.path(), entries));
    Pane pane;
    QList<QStringList> shown;
    // The names are copied at each change, so an outdated list that showed only for a moment would
    // be recorded too.
    connect(pane.model.get(), &ComputerPaneModel::listItemsChanged, this,
            [&] { shown.append(pane.names()); });
    QSignalSpy loading(pane.model.get(), &ComputerPaneModel::isLoadingChanged);
    // Both folders are asked for with no event loop run in between, so the first answer cannot be
    // delivered before the second request is made.
    pane.state.setDestination(tree.filePath("large"));
    pane.state.setDestination(tree.filePath("small"));
    // The model is idle once the newest answer is in, but the worker for the large folder may
    // still be running, hence the further waiting below.
    QVERIFY(pane.settle());
    // Every worker done and its answer delivered.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(shown, QList<QStringList>{QStringList{"only"}});
    QCOMPARE(pane.names(), QStringList{"only"});
    // Busy turns on once and off once across both requests. The outdated answer must not switch it
    // off early, nor the second request announce it again.
    QCOMPARE(loading.size(), 2);
    QCOMPARE(loading.at(0).at(0).toBool(), true);
    QCOMPARE(loading.at(1).at(0).toBool(), false);
    QVERIFY(!pane.model->isLoading());
}

// A batch asks for a refresh after every arriving file. The requests that
// come while the folder is being read wait for that read: its answer shows,
// the pane stays busy, and one more read answers them all.
void TestComputerPaneModel::refreshesDuringAReadShareOneMore()
{
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"one"}));
    // The gate starts with no permits, so a read stops inside the probe until the test releases
    // one. This fixes the timing without sleeping.
    QSemaphore gate;
    // Atomic because the probe counts on a worker thread while the test reads the value on its
    // own.
    std::atomic<int> reads{0};
    ComputerPaneModel::Options options;
    // The count goes up before the probe blocks, so reading 1 means that the first read has begun
    // and is being held. The lambda refers to the gate and the counter, which are declared before
    // the pane and therefore outlive it.
    options.probe = [&](const QString &folder) {
        ++reads;
        gate.acquire();
        return probeFolderAccess(folder);
    };
    Pane pane(options);
    QList<QStringList> shown;
    connect(pane.model.get(), &ComputerPaneModel::listItemsChanged, this,
            [&] { shown.append(pane.names()); });
    pane.state.setDestination(tree.path());
    QTRY_COMPARE(reads.load(), 1);
    // Fifty requests arrive while the first read is held. Had each one started a read, the counter
    // would end far above 2.
    for (int i = 0; i < 50; ++i)
        pane.state.requestComputerRefresh();
    // Written before the gate opens. The folder is listed only after the probe returns, so the
    // first answer already contains "two".
    QVERIFY(makeTree(tree.path(), {"two"}));

    gate.release();
    // The second read starts without any new request and is held at the gate in its turn, which
    // gives the test time to look at the state in between.
    QTRY_COMPARE(reads.load(), 2);
    QTRY_COMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0), (QStringList{"one", "two"}));
    // The first answer is shown, but the pane stays busy because the read that answers the waiting
    // requests is not done.
    QVERIFY(pane.model->isLoading());

    QVERIFY(makeTree(tree.path(), {"three"}));
    gate.release();
    QVERIFY(pane.settle());
    QCOMPARE(pane.names(), (QStringList{"one", "three", "two"}));
    // Draining the pool and the event queue gives a third read the chance to appear before the
    // count is compared again.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(reads.load(), 2);
    QVERIFY(!pane.model->isLoading());
}

void TestComputerPaneModel::history()
{
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"A/", "B/", "C/", "D/"}));
    const QString a = tree.filePath("A"), b = tree.filePath("B"), c = tree.filePath("C"),
                  d = tree.filePath("D");
    Pane pane;
    // The window's own change of the folder is no navigation.
    QVERIFY(pane.show(a));
    QCOMPARE(pane.model->pathHistory(), QStringList());

    // Back with nothing behind does nothing.
    pane.model->goBack();
    QCOMPARE(pane.state.destination(), a);

    // The path need not exist. It only has to be there so that the next navigation has something
    // to clear.
    const QSet<QString> selected{a + QStringLiteral("/x")};
    pane.state.setComputerSelectedPaths(selected);
    // Navigating puts the folder being left on the history and empties the selection. Starting at
    // a, going to b and then c leaves {a, b} behind c.
    pane.model->navigate(b);
    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
    pane.model->navigate(c);
    // Without a folder nothing happens: the destination stays c and the history gains no entry.
    pane.model->navigate(std::nullopt);
    QCOMPARE(pane.state.destination(), c);
    QCOMPARE(pane.model->pathHistory(), (QStringList{a, b}));

    pane.state.setComputerSelectedPaths(selected);
    pane.model->goBack();
    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
    // Two steps back from c move c and then b to the forward list, which gives {c, b}. The step
    // forward takes from the end and so returns to b.
    pane.model->goBack();
    QCOMPARE(pane.state.destination(), a);
    QCOMPARE(pane.model->pathHistory(), QStringList());
    // The last one is the next one forward.
    QCOMPARE(pane.model->forwardHistory(), (QStringList{c, b}));

    pane.state.setComputerSelectedPaths(selected);
    pane.model->goForward();
    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
    QCOMPARE(pane.state.destination(), b);
    QCOMPARE(pane.model->pathHistory(), QStringList{a});
    QCOMPARE(pane.model->forwardHistory(), QStringList{c});

    // A new navigation drops what lay ahead. From b to d the history becomes {a, b} and c can no
    // longer be reached by going forward.
    pane.model->navigate(d);
    QCOMPARE(pane.model->forwardHistory(), QStringList());
    QCOMPARE(pane.model->pathHistory(), (QStringList{a, b}));
    // With nothing ahead, going forward leaves the destination at d.
    pane.model->goForward();
    QCOMPARE(pane.state.destination(), d);
    // The steps above change window state and history at once and were not waited for; only the
    // folder access below needs the listing of d.
    QVERIFY(pane.settle());
    QCOMPARE(pane.model->folderAccess(), FolderAccessState::accessible());
}

// Choosing the folder already shown adds a history entry and empties the
// selection, but lists nothing anew.
void TestComputerPaneModel::sameFolderAgainLoadsNothing()
{
    TempFolder tree;
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    pane.state.setComputerSelectedPaths({tree.filePath("x")});
    QSignalSpy loading(pane.model.get(), &ComputerPaneModel::isLoadingChanged);
    pane.model->navigate(tree.path());
    QCOMPARE(pane.model->pathHistory(), QStringList{tree.path()});
    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
    // No wait is needed before counting: a listing would have reported busy within the call
    // itself.
    QCOMPARE(loading.size(), 0);
}

void TestComputerPaneModel::openFolder()
{
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"inner/", "file"}));
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    const QList<FileListItem> items = pane.model->listItems();
    QCOMPARE(items.size(), 2);
    // Folders are listed first, so index 1 is the file. Opening it as a folder must change neither
    // the destination nor the history.
    pane.model->openFolder(items.at(1));
    QCOMPARE(pane.state.destination(), tree.path());
    // An item that is not in the listing.
    pane.model->openFolder(
        FileListItem{tree.filePath("other"), "other", "folder.fill", true, {}, true});
    QCOMPARE(pane.state.destination(), tree.path());
    QCOMPARE(pane.model->pathHistory(), QStringList());
    // A listed folder is opened as a navigation, so the folder being left goes on the history.
    pane.model->openFolder(items.at(0));
    QCOMPARE(pane.state.destination(), tree.filePath("inner"));
    QCOMPARE(pane.model->pathHistory(), QStringList{tree.path()});
}

void TestComputerPaneModel::crumbs_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("folder");
    // "text=path" per crumb.
    QTest::addColumn<QStringList>("expected");

    // The home folder shrinks to the single crumb "~", and the folders above it get no crumb of
    // their own.
    QTest::newRow("home itself") << "/home/ann"
                                 << "/home/ann" << QStringList{"~=/home/ann"};
    QTest::newRow("below home") << "/home/ann"
                                << "/home/ann/Documents/Work"
                                << QStringList{"~=/home/ann", "Documents=/home/ann/Documents",
                                               "Work=/home/ann/Documents/Work"};
    // A tilde in a real name, here or at the start in the next row, is plain text and must not be
    // taken for the home mark.
    QTest::newRow("name ending in ~")
        << "/home/ann"
        << "/home/ann/drafts~" << QStringList{"~=/home/ann", "drafts~=/home/ann/drafts~"};
    QTest::newRow("name starting with ~")
        << "/home/ann"
        << "/home/ann/~old/x"
        << QStringList{"~=/home/ann", "~old=/home/ann/~old", "x=/home/ann/~old/x"};
    // Home counts only at the start of the path. Found further down, its names are ordinary
    // folders below "/".
    QTest::newRow("home in the middle") << "/home/ann"
                                        << "/srv/home/ann/x"
                                        << QStringList{"/=/", "srv=/srv", "home=/srv/home",
                                                       "ann=/srv/home/ann", "x=/srv/home/ann/x"};
    // "/home/anna" begins with the characters of "/home/ann" but does not lie below it, so the
    // match has to end at a slash.
    QTest::newRow("a longer name than home")
        << "/home/ann"
        << "/home/anna" << QStringList{"/=/", "home=/home", "anna=/home/anna"};
    QTest::newRow("outside home") << "/home/ann"
                                  << "/mnt/Disk/x"
                                  << QStringList{"/=/", "mnt=/mnt", "Disk=/mnt/Disk",
                                                 "x=/mnt/Disk/x"};
    // The root is a crumb of its own, and the only one at "/".
    QTest::newRow("root folder") << "/home/ann"
                                 << "/" << QStringList{"/=/"};
    QTest::newRow("a folder of the root")
        << "/home/ann"
        << "/srv/photos" << QStringList{"/=/", "srv=/srv", "photos=/srv/photos"};
    // When home is "/", the first crumb stays "/" and is not written as "~".
    QTest::newRow("home is the root") << "/"
                                      << "/srv/x" << QStringList{"/=/", "srv=/srv", "x=/srv/x"};
    QTest::newRow("home is the root, root shown") << "/"
                                                  << "/" << QStringList{"/=/"};
    // Trailing slashes are dropped from home and folder alike, so the crumb paths have none and no
    // empty crumb appears at the end.
    QTest::newRow("home with a trailing slash")
        << "/home/ann/"
        << "/home/ann/x/" << QStringList{"~=/home/ann", "x=/home/ann/x"};
}

void TestComputerPaneModel::crumbs()
{
    QFETCH(QString, home);
    QFETCH(QString, folder);
    QFETCH(QStringList, expected);
    ComputerPaneModel::Options options;
    options.processHome = home;
    Pane pane(options);
    // The crumbs follow from the text of the destination alone. They are read at once, without
    // waiting for the listing, and the folder need not exist.
    pane.state.setDestination(folder);
    const QList<ComputerPaneModel::Crumb> crumbs = pane.model->crumbs();
    QStringList texts;
    for (const ComputerPaneModel::Crumb &crumb : crumbs)
        texts.append(crumb.text + u'=' + crumb.path);
    QCOMPARE(texts, expected);
    // Exactly one crumb, the final one, is marked as last. With a single crumb that is also the
    // first.
    for (qsizetype i = 0; i < crumbs.size(); ++i)
        QCOMPARE(crumbs.at(i).isLast, i == crumbs.size() - 1);
    QVERIFY(pane.settle());
}

void TestComputerPaneModel::locations_data()
{
    QTest::addColumn<QStringList>("volumes");
    // "title=path", "-" for a divider, "choose" for the chooser.
    QTest::addColumn<QStringList>("expected");

    // The paths have other names than the titles, so a title taken from the folder name would be
    // noticed: "Desktop" leads to "Schreibtisch".
    const QStringList places{"Downloads=/home/ann/Downloads",
                             "Desktop=/home/ann/Schreibtisch",
                             "Documents=/home/ann/Dokumente",
                             "Pictures=/home/ann/Bilder",
                             "Home=/home/ann",
                             "-"};
    QTest::newRow("no volumes") << QStringList{} << places + QStringList{"choose"};
    // A volume is titled with the last part of its path, spaces included. The volumes bring a
    // second divider; without any there is just the one, so no two dividers meet.
    QTest::newRow("two volumes") << QStringList{"/run/media/ann/USB STICK", "/media/ann/Backup"}
                                 << places + QStringList{"USB STICK=/run/media/ann/USB STICK",
                                                         "Backup=/media/ann/Backup", "-", "choose"};
}

void TestComputerPaneModel::locations()
{
    QFETCH(QStringList, volumes);
    QFETCH(QStringList, expected);
    ComputerPaneModel::Options options;
    // The path bar's home is another rule.
    options.processHome = QStringLiteral("/elsewhere");
    int reads = 0;
    int folderReads = 0;
    options.folders = [&folderReads] {
        ++folderReads;
        return StandardFolders{QStringLiteral("/home/ann"), QStringLiteral("/home/ann/Downloads"),
                               QStringLiteral("/home/ann/Schreibtisch"),
                               QStringLiteral("/home/ann/Dokumente"),
                               QStringLiteral("/home/ann/Bilder")};
    };
    // Counts the calls and returns the row's list, which is copied into the lambda.
    options.volumes = [&reads, volumes] {
        ++reads;
        return volumes;
    };
    Pane pane(options);
    QStringList texts;
    const QList<ComputerPaneModel::Location> locations = pane.model->locations();
    for (const ComputerPaneModel::Location &location : locations) {
        // The chooser entry has a title as well, so it has to be recognised first; an empty title
        // then means a divider.
        if (location.choosesFolder)
            texts.append(QStringLiteral("choose"));
        else if (location.title.isEmpty())
            texts.append(QStringLiteral("-"));
        else
            texts.append(location.title + u'=' + location.path);
    }
    QCOMPARE(texts, expected);
    QCOMPARE(locations.last().title, QStringLiteral("Choose Folder…"));
    // Read afresh each time the menu is built.
    pane.model->locations();
    // Two calls of locations make exactly two reads of each source. So nothing is kept between
    // calls, and creating the model reads neither.
    QCOMPARE(reads, 2);
    QCOMPARE(folderReads, 2);
}

void TestComputerPaneModel::chooseFolder_data()
{
    // An empty optional stands for a cancelled dialog, which keeps it distinct from any path.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::newRow("chosen") << std::optional<QString>(QStringLiteral("/chosen"));
    QTest::newRow("cancelled") << std::optional<QString>();
}

void TestComputerPaneModel::chooseFolder()
{
    QFETCH(std::optional<QString>, answer);
    TempFolder tree;
    QString start;
    std::function<void(std::optional<QString>)> reply;
    ComputerPaneModel::Options options;
    options.chooseFolder = [&](const QString &from, std::function<void(std::optional<QString>)> r) {
        start = from;
        reply = std::move(r);
    };
    Pane pane(options);
    QVERIFY(pane.show(tree.path()));
    pane.model->chooseFolder();
    QCOMPARE(start, tree.path());
    QVERIFY(reply);
    reply(answer);
    // A chosen folder counts as a navigation and puts the old one on the history. Cancelling
    // leaves destination and history as they were.
    QCOMPARE(pane.state.destination(), answer.value_or(tree.path()));
    QCOMPARE(pane.model->pathHistory(), answer ? QStringList{tree.path()} : QStringList());
    QVERIFY(pane.settle());
    // An answer after the pane is gone reaches nothing.
    pane.model->chooseFolder();
    // The test still holds the callback after the model is destroyed, so the callback must notice
    // that and must not touch the model.
    pane.model.reset();
    reply(QStringLiteral("/late"));
}

void TestComputerPaneModel::rename_data()
{
    // Three outcomes are told apart. A plain rename changes the disk, one that fails is logged and
    // leaves the disk alone, and a refused one is turned down without log, listing or loss of the
    // selection.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("refused"); // nothing happens, the selection stays

    QTest::newRow("plain") << QStringList{"a.txt"} << QStringList{"a.txt"} << "b.txt"
                           << QStringList{"b.txt"} << false << false;
    QTest::newRow("a folder") << QStringList{"x/", "x/inner"} << QStringList{"x"} << "y"
                              << QStringList{"y"} << false << false;
    // The target differs only in case. It must not be mistaken for a name that is already taken.
    QTest::newRow("case only") << QStringList{"a.txt"} << QStringList{"a.txt"} << "A.txt"
                               << QStringList{"A.txt"} << false << false;
    // Renaming to the same name is no error: nothing is logged and the selection is still emptied.
    QTest::newRow("unchanged") << QStringList{"a.txt"} << QStringList{"a.txt"} << "a.txt"
                               << QStringList{"a.txt"} << false << false;
    QTest::newRow("onto an existing file")
        << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt"} << "b.txt"
        << QStringList{"a.txt", "b.txt"} << true << false;
    // A plain POSIX rename silently replaces an empty folder with another one, so this case shows
    // that an existing target is protected beyond what the system call does.
    QTest::newRow("onto an empty folder") << QStringList{"x/", "y/"} << QStringList{"x"} << "y"
                                          << QStringList{"x", "y"} << true << false;
    QTest::newRow("missing item") << QStringList{} << QStringList{"gone"} << "new" << QStringList{}
                                  << true << false;
    // A name with a slash would move the item elsewhere, so it is refused, as are "..", an empty
    // name and a selection that is not exactly one item.
    QTest::newRow("into a folder") << QStringList{"a.txt", "sub/"} << QStringList{"a.txt"}
                                   << "sub/a.txt" << QStringList{"a.txt", "sub"} << false << true;
    QTest::newRow("out of the folder") << QStringList{"a.txt"} << QStringList{"a.txt"} << "../a.txt"
                                       << QStringList{"a.txt"} << false << true;
    QTest::newRow("dot-dot") << QStringList{"a.txt"} << QStringList{"a.txt"} << ".."
                             << QStringList{"a.txt"} << false << true;
    QTest::newRow("empty") << QStringList{"a.txt"} << QStringList{"a.txt"} << ""
                           << QStringList{"a.txt"} << false << true;
    QTest::newRow("two selected") << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt", "b.txt"}
                                  << "c.txt" << QStringList{"a.txt", "b.txt"} << false << true;
    QTest::newRow("none selected") << QStringList{"a.txt"} << QStringList{} << "c.txt"
                                   << QStringList{"a.txt"} << false << true;
}

void TestComputerPaneModel::rename()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, selected);
    QFETCH(QString, newName);
    QFETCH(QStringList, after);
    QFETCH(bool, fails);
    QFETCH(bool, refused);
    TempFolder parent;
    // The tested folder lies inside another one, so an item that escaped through "../a.txt" would
    // be seen in the parent.
    QVERIFY(makeTree(parent.path(), {"folder/"}));
    const QString folder = parent.filePath("folder");
    QVERIFY(makeTree(folder, entries));
    Pane pane;
    QVERIFY(pane.show(folder));
    QSet<QString> selection;
    for (const QString &name : selected)
        selection.insert(folder + u'/' + name);
    pane.state.setComputerSelectedPaths(selection);

    QSignalSpy loading(pane.model.get(), &ComputerPaneModel::isLoadingChanged);
    pane.model->renameSelectedItem(newName);
    QVERIFY(pane.settle());
    QCOMPARE(entriesIn(folder), after);
    QCOMPARE(entriesIn(parent.path()), QStringList{"folder"});
    // Success and failure both empty the selection; only a refusal keeps it.
    QCOMPARE(pane.state.computerSelectedPaths(), refused ? selection : QSet<QString>());
    // A listing follows a failed rename as well, and only a refusal starts none.
    QCOMPARE(loading.isEmpty(), refused);
    QCOMPARE(pane.names().size(), after.size());
    // Every file keeps its own content.
    for (const QString &name : after) {
        // The file that now bears the new name is left out, because its content is still its old
        // name: "b.txt" made from "a.txt" holds "a.txt".
        if (QFileInfo(folder + u'/' + name).isFile() && name.compare(newName) != 0)
            QCOMPARE(parent.read("folder/" + name), name.toUtf8());
    }
    if (fails) {
        QCOMPARE(pane.log.lines.size(), 1);
        QCOMPARE(pane.log.lines.at(0).level, LogLevel::error);
        QVERIFY2(pane.log.lines.at(0).message.startsWith(QStringLiteral("Rename failed: ")),
                 qPrintable(pane.log.lines.at(0).message));
        // The prefix is 15 characters long, so more than 16 means that a reason of at least two
        // characters follows it.
        QVERIFY(pane.log.lines.at(0).message.size() > 16);
        QCOMPARE(pane.log.lines.at(0).context, LogContext());
    } else {
        QCOMPARE(pane.log.lines, QList<RecordedLog::Line>());
    }
}

void TestComputerPaneModel::newFolder_data()
{
    // The created name is what should appear on disk, which differs from the one asked for when
    // that is taken. It is left empty in the refused rows.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("created"); // empty: none
    QTest::addColumn<bool>("refused");

    QTest::newRow("free") << QStringList{} << "New Folder"
                          << "New Folder" << false;
    // Numbering starts at 2, the plain name being the first. With "New Folder" and "New Folder 2"
    // taken, 3 is the next free one.
    QTest::newRow("1 and 2 taken") << QStringList{"New Folder/", "New Folder 2/"} << "New Folder"
                                   << "New Folder 3" << false;
    // The name is taken whatever kind of entry holds it.
    QTest::newRow("a file takes the name") << QStringList{"New Folder"} << "New Folder"
                                           << "New Folder 2" << false;
    // A check that follows the link would find nothing and call the name free, yet no folder can
    // be made there. The link itself has to count.
    QTest::newRow("a dangling link takes the name")
        << QStringList{"New Folder->nowhere"} << "New Folder"
        << "New Folder 2" << false;
    // The lowest free number is used and not the one after the highest, so "Work 2" fills the gap
    // before "Work 3".
    QTest::newRow("a gap is used") << QStringList{"Work/", "Work 3/"} << "Work"
                                   << "Work 2" << false;
    QTest::newRow("nested names refused") << QStringList{} << "a/b/c" << QString() << true;
    QTest::newRow("dot-dot refused") << QStringList{} << ".." << QString() << true;
    QTest::newRow("blank refused") << QStringList{} << "" << QString() << true;
}

void TestComputerPaneModel::newFolder()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, name);
    QFETCH(QString, created);
    QFETCH(bool, refused);
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), entries));
    const QStringList before = entriesIn(tree.path());
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    // Creating a folder leaves the selection alone, even though this path does not exist, and does
    // not select the new folder.
    const QSet<QString> selection{tree.filePath("kept")};
    pane.state.setComputerSelectedPaths(selection);

    pane.model->createFolder(name);
    QVERIFY(pane.settle());
    QCOMPARE(pane.state.computerSelectedPaths(), selection);
    if (refused) {
        QCOMPARE(entriesIn(tree.path()), before);
        QCOMPARE(pane.log.lines, QList<RecordedLog::Line>());
        return;
    }
    QVERIFY(QFileInfo(tree.filePath(created)).isDir());
    // One entry more than before: no parent, duplicate or second attempt is left behind.
    QCOMPARE(entriesIn(tree.path()).size(), before.size() + 1);
    QVERIFY(pane.names().contains(created + u'/'));
    // The log gives the name that was really made, for instance "New Folder 3", and not the one
    // asked for.
    QCOMPARE(pane.log.lines, QList<RecordedLog::Line>(
                                 {line(LogLevel::info, "Created folder",
                                       {{"name", created}, {"path", tree.filePath(created)}})}));
}

void TestComputerPaneModel::uniqueFolderNameWhenAllNumbersAreTaken()
{
    TempFolder tree;
    QStringList entries{"Box/"};
    // Together with the plain "Box" this takes the numbers 2 to 999, after which the search for a
    // number gives up.
    for (int n = 2; n <= 999; ++n)
        entries.append(QStringLiteral("Box %1/").arg(n));
    QVERIFY(makeTree(tree.path(), entries));
    const QString name = ComputerPaneModel::uniqueFolderName(QStringLiteral("Box"), tree.path());
    // The last resort is a suffix of six capital hexadecimal digits. Only its form can be checked,
    // as its value is not fixed.
    QVERIFY2(QRegularExpression(QStringLiteral("^Box [0-9A-F]{6}$")).match(name).hasMatch(),
             qPrintable(name));
    // A free name comes back unchanged, without a number.
    QCOMPARE(ComputerPaneModel::uniqueFolderName(QStringLiteral("Other"), tree.path()),
             QStringLiteral("Other"));
}

// The item goes to the Trash of this test's XDG_DATA_HOME, with its record.
void TestComputerPaneModel::trash()
{
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"report.txt", "photos/", "photos/a.jpg", "stays"}));
    // The layout is that of the freedesktop.org Trash: the items go to "files", and a record for
    // each goes to "info" under the same name with ".trashinfo" added.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    pane.state.setComputerSelectedPaths({tree.filePath("report.txt"), tree.filePath("photos")});
    pane.model->deleteSelectedItems();
    QVERIFY(pane.settle());

    QCOMPARE(entriesIn(tree.path()), QStringList{"stays"});
    QCOMPARE(pane.names(), QStringList{"stays"});
    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
    QCOMPARE(QFile(trash + QStringLiteral("/files/report.txt")).exists(), true);
    // The folder went as a whole, with its content.
    QVERIFY(QFileInfo(trash + QStringLiteral("/files/photos/a.jpg")).isFile());
    QFile info(trash + QStringLiteral("/info/report.txt.trashinfo"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    const QByteArray record = info.readAll();
    // The path in the record is percent-encoded apart from its slashes. The date after it depends
    // on the clock, so only the beginning is compared.
    const QByteArray recordStart =
        QByteArray("[Trash Info]\nPath=") +
        QFile::encodeName(tree.filePath("report.txt")).toPercentEncoding("/") + "\nDeletionDate=";
    QVERIFY2(record.startsWith(recordStart), record.constData());
    QVERIFY(QFile::exists(trash + QStringLiteral("/info/photos.trashinfo")));

    QList<RecordedLog::Line> lines = pane.log.lines;
    // The selection is a set and has no fixed order, so the log lines are sorted by file name
    // before they are compared.
    std::sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) {
        return a.context.value("file").toString() < b.context.value("file").toString();
    });
    QCOMPARE(lines, QList<RecordedLog::Line>(
                        {line(LogLevel::info, "Moved to trash", {{"file", "photos"}}),
                         line(LogLevel::info, "Moved to trash", {{"file", "report.txt"}})}));

    // Nothing selected: nothing happens.
    pane.log.lines.clear();
    pane.model->deleteSelectedItems();
    // Checked without waiting: with an empty selection not even a listing may start.
    QVERIFY(!pane.model->isLoading());
    QCOMPARE(pane.log.lines, QList<RecordedLog::Line>());
}

void TestComputerPaneModel::trashFailures_data()
{
    QTest::addColumn<bool>("noTrashFolder");
    QTest::newRow("missing item beside a good one") << false;
    QTest::newRow("no trash folder can be made") << true;
}

// A failed item is logged and stays; the others still go, and the selection
// is emptied either way.
void TestComputerPaneModel::trashFailures()
{
    QFETCH(bool, noTrashFolder);
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"good", "blocker"}));
    // The variable belongs to the whole process, so the old value is kept and put back for the
    // tests that follow.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // "blocker" is a plain file, so no folder can be made below it and the Trash has nowhere to
    // go.
    if (noTrashFolder)
        qputenv("XDG_DATA_HOME", QFile::encodeName(tree.filePath("blocker/data")));
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    pane.state.setComputerSelectedPaths({tree.filePath("good"), tree.filePath("gone")});
    pane.model->deleteSelectedItems();
    // Put back before the wait, so the Trash folder has to be looked up within the call above and
    // not later.
    qputenv("XDG_DATA_HOME", dataHome);
    QVERIFY(pane.settle());

    QVERIFY(pane.state.computerSelectedPaths().isEmpty());
    // With no Trash, "good" must still be in its place; a failed move may not lose the item.
    QCOMPARE(entriesIn(tree.path()),
             (noTrashFolder ? QStringList{"blocker", "good"} : QStringList{"blocker"}));
    QCOMPARE(pane.log.lines.size(), 2);
    for (const RecordedLog::Line &logged : std::as_const(pane.log.lines)) {
        const QString file = logged.context.value("file").toString();
        // The order of the two lines is open, so each is judged by the file it names. Only "good"
        // can succeed, and only when there is a Trash folder.
        if (file == u"good" && !noTrashFolder) {
            QCOMPARE(logged, line(LogLevel::info, "Moved to trash", {{"file", "good"}}));
            continue;
        }
        QCOMPARE(logged.level, LogLevel::error);
        QCOMPARE(logged.message, QStringLiteral("Trash failed"));
        QCOMPARE(logged.context.keys(), (QStringList{"error", "file"}));
        QVERIFY(!logged.context.value("error").toString().isEmpty());
    }
}

void TestComputerPaneModel::failuresAreTold_data()
{
    QTest::addColumn<QString>("operation"); // rename, newFolder, trash
    QTest::addColumn<QString>("name");      // the new name
    QTest::addColumn<bool>("readOnly");     // the folder may not be changed
    QTest::addColumn<QString>("title");     // empty: nothing is told
    // The texts are compared word for word, except where a title comes without a message: there
    // any reason will do, as long as there is one.
    QTest::addColumn<QString>("message");   // empty with a title: any reason

    // Common Linux file systems allow 255 bytes for a name, so 300 characters are refused by the
    // system and not by the model's own check of the name.
    const QString tooLong(300, u'x');
    QTest::newRow("rename done") << "rename" << "c.txt" << false << "" << "";
    QTest::newRow("rename onto an existing name")
        << "rename" << "b.txt" << false << "Can't rename “a.txt”"
        << "An item named “b.txt” already exists here. Choose another name.";
    QTest::newRow("rename to a name too long")
        << "rename" << tooLong << false << "Can't rename “a.txt”"
        << "The name is too long. Choose a shorter name.";
    QTest::newRow("rename in a read-only folder")
        << "rename" << "c.txt" << true << "Can't rename “a.txt”"
        << "Your account doesn't have permission to change this folder.";
    QTest::newRow("new folder done") << "newFolder" << "Work" << false << "" << "";
    QTest::newRow("new folder named too long")
        << "newFolder" << tooLong << false << "Can't create the folder “" + tooLong + "”"
        << "The name is too long. Choose a shorter name.";
    QTest::newRow("new folder in a read-only folder")
        << "newFolder" << "Work" << true << "Can't create the folder “Work”"
        << "Your account doesn't have permission to change this folder.";
    QTest::newRow("trash done") << "trash" << "" << false << "" << "";
    QTest::newRow("trash from a read-only folder")
        << "trash" << "" << true << "Can't move “a.txt” to the Trash" << "";
}

// A rename, new folder or move to the Trash that fails tells the user why;
// one that works tells nothing.
void TestComputerPaneModel::failuresAreTold()
{
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    QFETCH(QString, title);
    QFETCH(QString, message);
    // Root may write regardless of the permission bits, so these rows would not fail as they
    // should.
    if (readOnly && ::geteuid() == 0)
        QSKIP("Permissions do not bind root.");
    TempFolder tree;
    QVERIFY(makeTree(tree.path(), {"folder/", "folder/a.txt", "folder/b.txt"}));
    const QString folder = tree.filePath("folder");
    Pane pane;
    QVERIFY(pane.show(folder));
    pane.state.setComputerSelectedPaths({folder + QStringLiteral("/a.txt")});
    QSignalSpy told(pane.model.get(), &ComputerPaneModel::operationFailed);
    // Done only after the folder has been shown. Reading and entering stay allowed, but no entry
    // can be added, renamed or removed.
    if (readOnly)
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    if (operation == u"rename")
        pane.model->renameSelectedItem(name);
    else if (operation == u"newFolder")
        pane.model->createFolder(name);
    else
        pane.model->deleteSelectedItems();
    // Given back right after the call, so the operation has to meet the read-only folder inside
    // that call. The listing and the removal of the tree then work normally.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(pane.settle());

    // Counted only after settling, so a message that arrives late would still be noticed.
    if (title.isEmpty()) {
        QCOMPARE(told.size(), 0);
        return;
    }
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.at(0).at(0).toString(), title);
    if (message.isEmpty())
        QVERIFY(!told.at(0).at(1).toString().isEmpty());
    else
        QCOMPARE(told.at(0).at(1).toString(), message);
    // Whatever failed, the selected file is still there under its old name.
    QVERIFY(entriesIn(folder).contains(QStringLiteral("a.txt")));
}

void TestComputerPaneModel::deleteRequest_data()
{
    QTest::addColumn<int>("selected");
    QTest::newRow("nothing selected") << 0;
    QTest::newRow("one selected") << 1;
    QTest::newRow("three selected") << 3;
}

void TestComputerPaneModel::deleteRequest()
{
    QFETCH(int, selected);
    Pane pane;
    QSet<QString> selection;
    // The paths are made up, because the question needs only their number and nothing on disk is
    // touched.
    for (int i = 0; i < selected; ++i)
        selection.insert(QStringLiteral("/x/%1").arg(i));
    pane.state.setComputerSelectedPaths(selection);
    QSignalSpy asked(pane.model.get(), &ComputerPaneModel::deleteConfirmationRequested);
    pane.state.requestComputerDelete();
    // The signal must have been sent by the time the request returns. With nothing selected there
    // is nothing to confirm and none is sent.
    QCOMPARE(asked.size(), selected > 0 ? 1 : 0);
    if (selected > 0)
        QCOMPARE(asked.at(0).at(0).toInt(), selected);
    // Each request asks again; nothing is trashed before the answer.
    pane.state.requestComputerDelete();
    QCOMPARE(asked.size(), selected > 0 ? 2 : 0);
    QCOMPARE(pane.state.computerSelectedPaths(), selection);
}

void TestComputerPaneModel::thumbnails()
{
    TempFolder tree;
    // "pictures.png" is a folder with the name of a picture, so the kind has to decide before the
    // suffix does.
    QVERIFY(makeTree(tree.path(), {"notes.txt", "pictures.png/"}));
    QImage picture(QSize(40, 30), QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // The suffix is in capitals to show that its case does not matter. The format is given
    // explicitly and so does not depend on the name.
    QVERIFY(picture.save(tree.filePath("Photo.PNG"), "png"));
    Pane pane;
    QVERIFY(pane.show(tree.path()));
    const QList<FileListItem> items = pane.model->listItems();
    QCOMPARE(items.size(), 3);
    // A folder, and a kind without pictures: none, and nothing asked.
    QVERIFY(pane.model->thumbnail(items.at(0)).isNull());
    QVERIFY(pane.model->thumbnail(items.at(1)).isNull());
    // Neither item started a job, so a null image here means "none" and not "not yet".
    QCOMPARE(pane.thumbnails.runningJobs(), 0);

    const FileListItem &photo = items.at(2);
    QCOMPARE(photo.name, QStringLiteral("Photo.PNG"));
    // Connected before the first request, so the signal that the picture is ready cannot be
    // missed.
    QSignalSpy version(&pane.thumbnails, &ThumbnailCache::versionChanged);
    // The first request returns an empty image and starts the work. The caller is expected to ask
    // again when the cache reports a new version.
    QVERIFY(pane.model->thumbnail(photo).isNull());
    const QString key = ThumbnailCache::localKey(QFileInfo(tree.filePath("Photo.PNG")));
    QVERIFY(pane.thumbnails.isInFlight(key));
    QVERIFY(version.wait(waitMs));
    // The second request is answered from the cache. The picture keeps its 40 by 30 pixels and is
    // not enlarged.
    const QImage image = pane.model->thumbnail(photo);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(40, 30));
}

void TestComputerPaneModel::workspace()
{
    auto recording = std::make_shared<RecordingWorkspace>();
    // The shared workspace is global, so the recorder takes the place of the real one for this
    // test and no program is opened.
    Workspace::setShared(recording);
    {
        // The block ends the pane before the recorder is taken away, so the model cannot reach
        // another workspace while it still exists.
        Pane pane;
        pane.state.setDestination(QStringLiteral("/home/ann/Pictures"));
        pane.model->openInFileManager();
        pane.model->openItem(QStringLiteral("/home/ann/Pictures/a b.png"));
        pane.model->revealItem(QStringLiteral("/home/ann/Pictures/a b.png"));
        QVERIFY(pane.settle());
        // The display name is the last part of the path in curly quotes.
        QCOMPARE(pane.model->folderDisplayName(), QStringLiteral("“Pictures”"));
    }
    Workspace::setShared(nullptr);
    // The folder is handed over as a URL, files as plain paths with the space left as it is. The
    // list also fixes the order and shows that nothing else was called.
    QCOMPARE(recording->calls, (QStringList{"openUrl file:///home/ann/Pictures",
                                            "openFile /home/ann/Pictures/a b.png",
                                            "reveal /home/ann/Pictures/a b.png"}));
}

// The class with Q_OBJECT is defined in this source file, so the code moc generates for it has to
// be included below, after the definition.
PD_TEST_GUI_MAIN(TestComputerPaneModel)
#include "tst_computerpanemodel.moc"
