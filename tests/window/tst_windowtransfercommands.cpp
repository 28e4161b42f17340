/*
 * Drives WindowTransferCommands through a PhoneWindow and judges it by its effects: the requests
 * the phone received, the preparing flag and count of the transfer service, the batch items, the
 * files on disk and the log. A test fills the storage or scripts the listings, chooses paths
 * through WindowState or passes them directly, and starts a command. It then waits for the whole
 * transfer, or for collectionFinished where only the folder walk matters. Tests that act in the
 * middle of a walk install a ListingGate first, wait until the listing request has arrived, act,
 * and then open the gate.
 */
#include "transfer/preparation/downloadplanner.h"
#include "window/windowtransfercommands.h"

#include "corotest.h"
#include "phonewindow.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <mutex>

// The window's download and upload commands against the fake phone: the
// collection of phone folders (nested, scripted hostile listings, endless
// chains), its cancellation, and the preparation state around it.

namespace {

// A directory reports size 0 and an empty mimeType, whatever size is passed.
QJsonObject entryJson(const QString &name, const QString &path, bool isDirectory, qint64 size = 1)
{
    return {{u"name"_qs, name},
            {u"path"_qs, path},
            {u"size"_qs, isDirectory ? 0 : size},
            {u"mimeType"_qs, isDirectory ? u""_qs : u"text/plain"_qs},
            {u"lastModified"_qs, 0},
            {u"isDirectory"_qs, isDirectory}};
}

// The phone's listing of a folder, made from the storage as the phone would.
QJsonObject storageListing(FakePhoneApi &api, const QString &folder)
{
    QJsonArray entries;
    // QDir leaves hidden files out unless asked, and AllEntries alone would bring in "." and ".."
    // as well.
    const QFileInfoList infos =
        QDir(api.localPath(folder))
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // The path is built from the phone's folder, since the path inside `info` is the local one
    // behind api.localPath.
    for (const QFileInfo &info : infos)
        entries.append(
            entryJson(info.fileName(), folder + u'/' + info.fileName(), info.isDir(), info.size()));
    return {{u"path"_qs, folder}, {u"entries"_qs, entries}};
}

// Holds listings back until released (or the phone stops).
struct ListingGate
{
    // Guards the two fields below, which the test and the route handler both touch.
    std::mutex mutex;
    std::condition_variable changed;
    // Never set back to true: once released, later listings pass without a stop.
    bool closed = true;
    int waiting = 0;

    // Wakes all waiters, because the listing of a cancelled run and that of the next one may be
    // held together.
    void release()
    {
        std::lock_guard lock(mutex);
        closed = false;
        changed.notify_all();
    }
};

// The handler owns a share of the gate, because a test's own pointer is declared after the window
// and so is destroyed before it. The phone and the api are plain pointers into the window.
void gateListings(PhoneWindow &window, std::shared_ptr<ListingGate> gate)
{
    FakePhone *phone = &window.phone();
    FakePhoneApi *api = &window.api();
    phone->route("GET", u"/api/v2/files"_qs,
                 [gate, phone, api](FakePhoneRequest &in, FakePhoneResponse &out) {
                     {
                         // The inner block drops the lock before the listing is made, so the
                         // storage is read after the wait and one slow answer does not keep others
                         // from the mutex.
                         std::unique_lock lock(gate->mutex);
                         ++gate->waiting;
                         // The condition is tested before any sleep, so an open gate costs no
                         // time. After 20 seconds the listing goes out even if nobody released it,
                         // which bounds the wait.
                         gate->changed.wait_for(lock, std::chrono::seconds(20), [&] {
                             return !gate->closed || phone->isStopping();
                         });
                     }
                     out.sendJson(200, storageListing(*api, in.queryValue(u"path"_qs)));
                 });
}

// Serves listings made up by `script` (folder → entries).
void scriptListings(PhoneWindow &window, std::function<QJsonArray(const QString &)> script)
{
    // The script is copied into the handler and called for later requests, when the caller's
    // locals may be gone, so it has to capture by value.
    window.phone().route(
        "GET", u"/api/v2/files"_qs, [script](FakePhoneRequest &in, FakePhoneResponse &out) {
            const QString folder = in.queryValue(u"path"_qs);
            out.sendJson(200, {{u"path"_qs, folder}, {u"entries"_qs, script(folder)}});
        });
}

// Selections are QSets, whose order is undefined, so the tests compare sorted copies.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Each test builds its own PhoneWindow, so no selection, batch or log line carries over from one
// test or data row to the next.
class TestWindowTransferCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void collectsNestedFolders()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.storage().write(u"DCIM/a.txt"_qs, "a");
        window.storage().write(u"DCIM/.hidden"_qs, "h");
        window.storage().write(u"DCIM/Camera/IMG_1.jpg"_qs, "one");
        window.storage().write(u"DCIM/Camera/sub/IMG_2.jpg"_qs, "two");
        // Known to the pane but not selected, so it must stay out of the batch.
        window.storage().write(u"other.txt"_qs, "o");
        // With DCIM among the pane's files the command already knows that it is a folder: the walk
        // lists DCIM and the two folders below it, and not the folder that holds DCIM.
        window.state().setPhoneFiles(
            {window.entry(u"DCIM"_qs, true), window.entry(u"other.txt"_qs, false)});
        window.state().setPhoneSelectedPaths({window.phonePath(u"DCIM"_qs)});

        window.commands().downloadToComputer();
        // The flag is up as soon as the call returns. The count is that of the selected paths, 1
        // here, and not of the 4 files the walk will find.
        QVERIFY(window.service().isPreparing());
        QCOMPARE(window.service().preparingCount(), 1);
        QVERIFY(window.waitUntilDone());
        QVERIFY(!window.service().isPreparing());

        // Hidden files come too; each folder is listed once.
        QCOMPARE(sorted(window.itemPaths()),
                 QStringList({u"DCIM/.hidden"_qs, u"DCIM/Camera/IMG_1.jpg"_qs,
                              u"DCIM/Camera/sub/IMG_2.jpg"_qs, u"DCIM/a.txt"_qs}));
        QCOMPARE(sorted(window.listedFolders()),
                 QStringList({u"DCIM"_qs, u"DCIM/Camera"_qs, u"DCIM/Camera/sub"_qs}));
        QCOMPARE(window.local().read(u"dest/DCIM/Camera/sub/IMG_2.jpg"_qs), QByteArray("two"));
        QCOMPARE(window.service().batch().completedCount(), 4);
    }

    void filesOfTheListingNeedNoListing()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.storage().write(u"Download/a.pdf"_qs, "a");
        window.storage().write(u"Download/b.pdf"_qs, "b");
        // Both selected paths are files of the pane's list, so their entries are at hand and no
        // folder is asked for.
        window.state().setPhoneFiles(
            {window.entry(u"Download/a.pdf"_qs, false), window.entry(u"Download/b.pdf"_qs, false)});
        window.state().setPhoneSelectedPaths(
            {window.phonePath(u"Download/a.pdf"_qs), window.phonePath(u"Download/b.pdf"_qs)});
        QSignalSpy counts(&window.service(), &DirectTransferService::preparingCountChanged);
        window.commands().downloadToComputer();
        QVERIFY(window.waitUntilDone());
        // Nothing to wait for: the batch starts at once, after the preparation for 2.
        QCOMPARE(counts.count(), 2);
        QCOMPARE(counts.at(0).at(0).toLongLong(), 2);
        QCOMPARE(counts.at(1).at(0).toLongLong(), 0);
        QCOMPARE(window.listedFolders(), QStringList());
        // Files of one folder land directly in the computer's folder.
        QCOMPARE(sorted(window.itemPaths()), QStringList({u"a.pdf"_qs, u"b.pdf"_qs}));
        QVERIFY(window.local().exists(u"dest/b.pdf"_qs));
    }

    void pathsOfAnotherFolderAreFoundByTheirParent()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.storage().write(u"DCIM/Camera/IMG_1.jpg"_qs, "one");
        window.storage().write(u"Download/x.pdf"_qs, "x");
        // The pane shows another folder now (the paths came from the clipboard).
        window.commands().downloadToComputer(QSet<QString>{window.phonePath(u"DCIM/Camera"_qs),
                                                      window.phonePath(u"Download/x.pdf"_qs)});
        QVERIFY(window.waitUntilDone());
        // Item paths are relative to the folder that holds the whole selection. Here the two paths
        // meet only at the storage root, so DCIM/Camera and Download stay in the names, while two
        // files of one folder give bare names such as a.pdf.
        QCOMPARE(sorted(window.itemPaths()),
                 QStringList({u"DCIM/Camera/IMG_1.jpg"_qs, u"Download/x.pdf"_qs}));
    }

    void refusedSilently()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        // Made before the first call, so that a preparation started by any of the refused calls
        // ahead of the upload would be counted.
        QSignalSpy preparing(&window.service(), &DirectTransferService::isPreparingChanged);
        window.commands().downloadToComputer(); // nothing selected
        window.commands().downloadToComputer(QSet<QString>());
        window.commands().uploadToPhone();
        // This copy keeps the client for the upload below while the window's own pointer is empty.
        auto client = window.client();
        window.client().reset(); // not connected
        window.commands().downloadToComputer(QSet<QString>{window.phonePath(u"a"_qs)});
        window.commands().uploadToPhone(QSet<QString>{window.local().path()});
        window.client() = client;
        // Another preparation runs: an upload's listing, which answers no
        // earlier than the next turn of the event loop.
        QVERIFY(window.service().startUpload({QFile::encodeName(window.local().path())},
                                             window.phonePath(u"Backup"_qs), client));
        window.commands().downloadToComputer(QSet<QString>{window.phonePath(u"a"_qs)});
        window.commands().uploadToPhone(QSet<QString>{window.local().path()});
        // The one change is the start of the upload.
        QCOMPARE(preparing.count(), 1);
        // The service is preparing at this point, for the upload, yet the commands collect
        // nothing: isCollecting speaks of their own walk only.
        QVERIFY(!window.commands().isCollecting());
        QCOMPARE(window.api().requestCount(), 0);
    }

    // The computer pane's folder is gone (deleted, a drive unplugged): no
    // batch whose every file fails to open; the pane looks again and says
    // the folder is missing.
    void missingDestinationStartsNoDownload_data()
    {
        QTest::addColumn<bool>("whileListing");
        QTest::newRow("gone before") << false;
        QTest::newRow("gone while the phone lists") << true;
    }

    void missingDestinationStartsNoDownload()
    {
        QFETCH(bool, whileListing);
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.storage().write(u"DCIM/a.jpg"_qs, "a");
        auto gate = std::make_shared<ListingGate>();
        // Installed for both rows, though in "gone before" no listing may be asked for at all.
        gateListings(window, gate);
        const QString destination = window.state().destination();
        QSignalSpy finished(&window.commands(), &WindowTransferCommands::collectionFinished);
        QSignalSpy refreshes(&window.state(), &WindowState::computerRefreshRequested);

        // With the folder gone up front the command has to give up before it asks the phone, so
        // the request count below is still 0.
        if (!whileListing)
            QVERIFY(QDir(destination).removeRecursively());
        window.commands().downloadToComputer(QSet<QString>{window.phonePath(u"DCIM"_qs)});
        if (whileListing) {
            // The request has arrived and its answer is held, so the folder vanishes after the
            // command has started. Only another look at the destination once the walk is over can
            // catch this.
            QVERIFY(window.api().waitForRequest(u"/api/v2/files"_qs, 10000));
            QVERIFY(QDir(destination).removeRecursively());
            gate->release();
            QVERIFY(finished.wait(20000));
        } else {
            QCOMPARE(window.api().requestCount(), 0);
        }
        QVERIFY(!window.service().isPreparing());
        QVERIFY(!window.service().isTransferring());
        QVERIFY(window.service().batch().items().isEmpty());
        // Exactly one in both rows: the pane is told once, whichever moment the loss is noticed.
        QCOMPARE(refreshes.size(), 1);
        QVERIFY(window.logMessages().contains(
            u"Download not started: destination folder is missing"_qs));
        // The refused download must not bring the folder back, as creating directories for its
        // files would.
        QVERIFY(!QFileInfo::exists(destination));
    }

    void uploadGoesToTheShownFolderOrDownload()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.local().write(u"up/one.txt"_qs, "1");
        QVERIFY(QDir(window.storage().path()).mkdir(u"Download"_qs));
        window.state().setComputerSelectedPaths({window.local().filePath(u"up/one.txt"_qs)});
        // The shown folder is set further down; until then the upload goes to Download.
        window.commands().uploadToPhone();
        QVERIFY(window.waitUntilDone());
        QCOMPARE(window.storage().read(u"Download/one.txt"_qs), QByteArray("1"));
        QCOMPARE(window.folderStarts(), QStringList()); // a file: no folder record

        QVERIFY(QDir(window.storage().path()).mkdir(u"Music"_qs));
        window.state().setPhoneCurrentPath(window.phonePath(u"Music"_qs));
        // The argument replaces the pane's selection, which still holds one.txt. A chosen folder
        // keeps its own name on the phone, so the file arrives as Music/up/one.txt.
        window.commands().uploadToPhone(QSet<QString>{window.local().filePath(u"up"_qs)});
        QVERIFY(window.service().isPreparing()); // the engine lists the folder
        QVERIFY(window.waitUntilDone());
        QCOMPARE(window.storage().read(u"Music/up/one.txt"_qs), QByteArray("1"));
        // One record for the chosen folder, naming it and the target folder, and none for the file
        // inside it.
        QCOMPARE(window.folderStarts(),
                 QStringList(u"push "_qs + window.local().filePath(u"up"_qs) + u" -> "_qs +
                             window.phonePath(u"Music"_qs)));
    }

    // Listings a phone could send to keep the window busy or to smuggle paths.
    void hostileListings_data()
    {
        QTest::addColumn<QString>("script");
        // What must remain. In the rows with one bad entry the good file beside it is still
        // expected, so dropping the whole listing would fail as well.
        QTest::addColumn<QStringList>("items");

        QTest::newRow("lists itself") << u"self"_qs << QStringList{u"R/ok.txt"_qs};
        QTest::newRow("entry ..") << u"dotdot"_qs << QStringList{u"R/ok.txt"_qs};
        QTest::newRow("entry .") << u"dot"_qs << QStringList{u"R/ok.txt"_qs};
        QTest::newRow("empty name") << u"empty"_qs << QStringList{u"R/ok.txt"_qs};
        QTest::newRow("name with a slash") << u"slash"_qs << QStringList{u"R/ok.txt"_qs};
        QTest::newRow("path elsewhere") << u"elsewhere"_qs << QStringList{u"R/ok.txt"_qs};
        // R holds B, and B lists R again next to deep.txt. The way back must not be walked, but
        // deep.txt has to be kept.
        QTest::newRow("cycle back to its parent")
            << u"cycle"_qs << QStringList{u"R/B/deep.txt"_qs, u"R/ok.txt"_qs};
        // Each folder holds one more folder and no file, so there is nothing to download.
        QTest::newRow("endless chain") << u"chain"_qs << QStringList();
    }

    void hostileListings()
    {
        QFETCH(QString, script);
        PhoneWindow window;
        QVERIFY(window.isValid());
        // R exists in the scripted listings alone; this test writes nothing to the storage.
        const QString root = window.phonePath(u"R"_qs);
        const QString ok = root + u"/ok.txt";
        scriptListings(window, [=](const QString &folder) -> QJsonArray {
            // Answers R with R/d, R/d with R/d/d and so on, so that only a depth limit can end the
            // walk.
            if (script == u"chain")
                return {entryJson(u"d"_qs, folder + u"/d", true)};
            // Has to stand before the test for other folders below, which would answer B with
            // escaped.txt.
            if (script == u"cycle" && folder == root + u"/B")
                return {entryJson(u"R"_qs, root, true),
                        entryJson(u"deep.txt"_qs, root + u"/B/deep.txt", false)};
            // A folder the walk should never have entered shows up as a file.
            if (folder != root)
                return {entryJson(u"escaped.txt"_qs, folder + u"/escaped.txt", false)};
            QJsonArray entries{entryJson(u"ok.txt"_qs, ok, false)};
            // Each script adds one entry to the root. If ".." or "." were walked, its path would
            // differ from the root and be answered with escaped.txt; the entries marked as files
            // would turn up among the items themselves.
            if (script == u"self")
                entries.append(entryJson(u"R"_qs, root, true));
            else if (script == u"dotdot")
                entries.append(entryJson(u".."_qs, root + u"/..", true));
            else if (script == u"dot")
                entries.append(entryJson(u"."_qs, root + u"/.", true));
            else if (script == u"empty")
                entries.append(entryJson(QString(), root + u"/", false));
            else if (script == u"slash")
                entries.append(
                    entryJson(u"../../etc/passwd"_qs, root + u"/../../etc/passwd", false));
            else if (script == u"elsewhere")
                entries.append(entryJson(u"secret.txt"_qs, u"/data/secret.txt"_qs, false));
            else if (script == u"cycle")
                entries.append(entryJson(u"B"_qs, root + u"/B", true));
            return entries;
        });
        // The spy must exist before the command starts, or an early signal would go uncounted.
        QSignalSpy finished(&window.commands(), &WindowTransferCommands::collectionFinished);
        window.state().setPhoneFiles({window.entry(u"R"_qs, true)});
        window.commands().downloadToComputer(QSet<QString>{root});
        QVERIFY(finished.wait(20000));
        QFETCH(QStringList, items);
        QCOMPARE(sorted(window.itemPaths()), items);
        // The selected root adds one listing to the maxFolderDepth levels below it.
        QVERIFY(window.listedFolders().size() <= DownloadPlanner::maxFolderDepth + 1);
        // The one row without items: no batch takes over, so the end of the walk has to clear the
        // preparing flag and count itself.
        if (script == u"chain") {
            QVERIFY(!window.service().isPreparing());
            QCOMPARE(window.service().preparingCount(), 0);
            QVERIFY(window.logMessages().contains(u"Folder too deep, left out"_qs));
        }
        // Only the item list matters here, so the batch is not waited for.
        window.service().cancelTransfer();
    }

    void tooManyFilesStartNoBatch_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("filesEach");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("starts");
        // No listing passes 50 on its own; the sum of 3 times 20 does, at the third folder.
        QTest::newRow("files across folders") << 3 << 20 << 50 << false;
        // 60 files against a bound of 60: the bound itself is still allowed.
        QTest::newRow("exactly the bound") << 3 << 20 << 60 << true;
        // There is no file at all, but 60 folders waiting to be listed already pass the bound of
        // 50.
        QTest::newRow("folders waiting") << 60 << 0 << 50 << false;
        // A single listing carries 51 files, one more than allowed.
        QTest::newRow("files of one listing") << 1 << 51 << 50 << false;
    }

    // A selection beyond the bound starts no batch and says why, once its
    // listings show it; nothing stays prepared.
    void tooManyFilesStartNoBatch()
    {
        QFETCH(int, folders);
        QFETCH(int, filesEach);
        QFETCH(int, limit);
        QFETCH(bool, starts);
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.limitBatchFiles(limit);
        const QString root = window.phonePath(u"R"_qs);
        scriptListings(window, [=](const QString &folder) -> QJsonArray {
            QJsonArray entries;
            if (folder == root) {
                for (int f = 0; f < folders; ++f) {
                    const QString name = u"F"_qs + QString::number(f);
                    entries.append(entryJson(name, root + u'/' + name, true));
                }
                return entries;
            }
            // The names repeat in each folder: F0/0.txt and F1/0.txt are two files, told apart by
            // their paths, and both count towards the bound.
            for (int i = 0; i < filesEach; ++i) {
                const QString name = QString::number(i) + u".txt";
                entries.append(entryJson(name, folder + u'/' + name, false));
            }
            return entries;
        });
        QSignalSpy refused(&window.commands(), &WindowTransferCommands::batchRefused);
        QSignalSpy finished(&window.commands(), &WindowTransferCommands::collectionFinished);
        window.commands().downloadToComputer(QSet<QString>{root});
        QVERIFY(finished.wait(20000));
        // True for both outcomes: when collectionFinished arrives, the preparation has either been
        // handed to a batch or been dropped.
        QVERIFY(!window.service().isPreparing());
        QCOMPARE(window.service().preparingCount(), 0);
        if (starts) {
            QCOMPARE(refused.count(), 0);
            QCOMPARE(window.itemPaths().size(), folders * filesEach);
            // The scripted files are not in the storage, so the batch is stopped once its size is
            // known.
            window.service().cancelTransfer();
            return;
        }
        QCOMPARE(refused.count(), 1);
        // Comparing with tooManyFilesText alone would pass even if that text left the bound out,
        // so the next check looks for the number itself.
        QCOMPARE(refused.at(0).at(0).toString(), WindowTransferCommands::tooManyFilesText(limit));
        QVERIFY(refused.at(0).at(0).toString().contains(QString::number(limit)));
        QVERIFY(window.service().batch().items().isEmpty());
        QVERIFY(!window.service().isTransferring());
        QVERIFY(window.logMessages().contains(u"Download not started: too many files"_qs));
    }

    void tooManySelectedFilesStartNoBatch()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        // One less than the three files selected below, all of which the pane already knows, so
        // the refusal needs no listing from the phone.
        window.limitBatchFiles(2);
        QList<TransferClient::FileEntry> files;
        QSet<QString> selected;
        for (const QString &name : {u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs}) {
            window.storage().write(u"Download/"_qs + name, "x");
            files.append(window.entry(u"Download/"_qs + name, false));
            selected.insert(files.last().path);
        }
        window.state().setPhoneFiles(files);
        QSignalSpy refused(&window.commands(), &WindowTransferCommands::batchRefused);
        QSignalSpy finished(&window.commands(), &WindowTransferCommands::collectionFinished);
        window.commands().downloadToComputer(selected);
        // QSignalSpy::wait sees only signals that come after it is called. With nothing to list,
        // this one may be sent before downloadToComputer returns, so the count is polled instead.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(refused.count(), 1);
        QVERIFY(window.service().batch().items().isEmpty());
        QVERIFY(!window.service().isPreparing());
    }

    void tooManyComputerFilesStartNoUpload_data()
    {
        // Below the computer folder; a name ending in "/" is an empty folder.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("starts");
        const QStringList tree{u"up/a.txt"_qs, u"up/b.txt"_qs, u"up/sub/c.txt"_qs,
                               u"up/sub/d.txt"_qs};
        const QStringList folder{u"up"_qs};
        // Neither listing passes 3 alone: "up" has three entries and "sub" two. The four files
        // together do.
        QTest::newRow("files across folders") << tree << folder << 3 << false;
        // The same tree with a bound of 4 is the one row that uploads.
        QTest::newRow("exactly the bound") << tree << folder << 4 << true;
        // Three paths are chosen, which is just within the bound; the two files inside "sub" bring
        // the total to 4.
        QTest::newRow("files and a folder chosen")
            << tree << QStringList{u"up/a.txt"_qs, u"up/b.txt"_qs, u"up/sub"_qs} << 3 << false;
        // A folder whose own listing passes the bound is not listed further.
        QTest::newRow("entries of one folder")
            << QStringList{u"up/a.txt"_qs, u"up/e1/"_qs, u"up/e2/"_qs, u"up/e3/"_qs} << folder << 3
            << false;
    }

    // A computer selection beyond the bound is refused before anything
    // reaches the phone, with the same words as a phone selection.
    void tooManyComputerFilesStartNoUpload()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, chosen);
        QFETCH(int, limit);
        QFETCH(bool, starts);
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.limitBatchFiles(limit);
        QVERIFY(QDir(window.storage().path()).mkdir(u"Download"_qs));
        for (const QString &entry : std::as_const(entries)) {
            if (entry.endsWith(u'/'))
                QVERIFY(QDir(window.local().path()).mkpath(entry));
            else
                window.local().write(entry, "x");
        }
        QSet<QString> selection;
        for (const QString &path : std::as_const(chosen))
            selection.insert(window.local().filePath(path));
        QSignalSpy refused(&window.commands(), &WindowTransferCommands::batchRefused);
        window.commands().uploadToPhone(selection);
        // The call returns before the computer's folders have been counted, so a refusal comes
        // later as a signal and the wait below cannot miss it.
        QVERIFY(window.service().isPreparing());
        if (starts) {
            QVERIFY(window.waitUntilDone());
            QCOMPARE(refused.count(), 0);
            // In the row that starts, the bound equals the number of files, so this asks for all
            // 4.
            QCOMPARE(window.service().batch().completedCount(), limit);
            return;
        }
        QVERIFY(refused.wait(20000));
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(0).toString(), WindowTransferCommands::tooManyFilesText(limit));
        QVERIFY(!window.service().isPreparing());
        QCOMPARE(window.service().preparingCount(), 0);
        QVERIFY(!window.service().isTransferring());
        QVERIFY(window.service().batch().items().isEmpty());
        QVERIFY(window.logMessages().contains(u"Upload not started: too many files"_qs));
        // Nothing moved: the phone never heard of the upload.
        QVERIFY(window.api().requests().isEmpty());
        QCOMPARE(window.storage().files(), QStringList());
    }

    void cancelThenStartAgain()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.storage().write(u"DCIM/a.jpg"_qs, "a");
        auto gate = std::make_shared<ListingGate>();
        gateListings(window, gate);
        QSignalSpy preparing(&window.service(), &DirectTransferService::isPreparingChanged);

        const QSet<QString> selection{window.phonePath(u"DCIM"_qs)};
        window.commands().downloadToComputer(selection);
        // The listing has reached the phone and is held at the gate, so what follows happens in
        // the middle of a walk.
        QVERIFY(window.api().waitForRequest(u"/api/v2/files"_qs, 10000));
        // A second download while preparing does nothing.
        window.commands().downloadToComputer(selection);
        QCOMPARE(window.api().requestCount(u"/api/v2/files"_qs), 1);

        // Works within the call: the flag and the count are down at once, although the phone has
        // not answered yet.
        window.commands().cancelPreparing();
        QVERIFY(!window.service().isPreparing());
        QCOMPARE(window.service().preparingCount(), 0);
        window.commands().downloadToComputer(selection);
        QVERIFY(window.service().isPreparing());
        // The request of the cancelled run may still be held here too, so its late answer can come
        // in while the second run is at work.
        gate->release();
        QVERIFY(window.waitUntilDone());
        // A single item: the answer to the cancelled run has not added the file a second time.
        QCOMPARE(window.itemPaths(), QStringList({u"DCIM/a.jpg"_qs}));
        // The cancelled run never touched the new preparation.
        QCOMPARE(preparing.count(), 4);
        // Changes 0 and 1 are the start and the cancelling of the first run; 2 and 3 are the start
        // of the second and its handover to the batch. A late end of the first run would add to
        // them or shift them.
        QCOMPARE(preparing.at(2).at(0).toBool(), true);
        QCOMPARE(preparing.at(3).at(0).toBool(), false);
    }

    void closingTheWindowStopsTheCollection()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        window.storage().write(u"DCIM/a.jpg"_qs, "a");
        auto gate = std::make_shared<ListingGate>();
        gateListings(window, gate);
        window.commands().downloadToComputer(QSet<QString>{window.phonePath(u"DCIM"_qs)});
        QVERIFY(window.api().waitForRequest(u"/api/v2/files"_qs, 10000));
        // Has to come before the release: the other way round, the listing could be handled while
        // the commands still exist.
        window.destroyCommands();
        // The gate stays open from here on, so the direct listing below is not held either.
        gate->release();
        // One more round trip to the phone: a late answer would have come by now.
        auto listed =
            TestSupport::runTask(window.client()->listFiles(window.phonePath(u"DCIM"_qs)));
        QVERIFY(listed && listed->ok());
        QVERIFY(window.service().batch().items().isEmpty());
        QVERIFY(!window.service().isTransferring());
    }

    void refusedStartLeavesNoPreparation()
    {
        PhoneWindow window;
        QVERIFY(window.isValid());
        // A batch with a failed file, to be retried later.
        window.service().startDownload({window.entry(u"gone.txt"_qs, false)},
                                       window.phonePath(QString()), window.state().destination(),
                                       window.client());
        // Nothing writes gone.txt to the storage, so its download fails and leaves retryFailed
        // something to do.
        QVERIFY(window.waitUntilDone());
        QCOMPARE(window.service().batch().failedCount(), 1);

        window.storage().write(u"DCIM/a.jpg"_qs, "a");
        auto gate = std::make_shared<ListingGate>();
        gateListings(window, gate);
        QSignalSpy finished(&window.commands(), &WindowTransferCommands::collectionFinished);
        window.commands().downloadToComputer(QSet<QString>{window.phonePath(u"DCIM"_qs)});
        // The collection must be under way before the retry; once a transfer runs, the question
        // would be whether the download starts at all.
        QVERIFY(window.api().waitForRequest(u"/api/v2/files"_qs, 10000));
        // The retry starts a batch while the collection runs, and it stays
        // running.
        FakePhoneFault stall;
        // The fault has to be in place before retryFailed, or the retried file could fail again
        // and end the batch before the collection is done.
        stall.stall = true;
        window.api().addFault(u"/api/v2/download/*"_qs, stall, -1);
        // A running preparation does not hold the retry back, so the service is taken when the
        // collection comes to start its own batch.
        window.service().retryFailed();
        QVERIFY(window.service().isTransferring());
        gate->release();
        // The signal tells that the walk has ended, and comes even though the service turns the
        // new batch away.
        QVERIFY(finished.wait(20000));
        QVERIFY(window.logMessages().contains(
            u"startDownload ignored — transfer already in progress"_qs));
        // A preparation left standing after the refused start would block later downloads and
        // uploads, since both do nothing while one runs.
        QVERIFY(!window.service().isPreparing());
        QCOMPARE(window.service().preparingCount(), 0);
        // The stalled retry is still running and is ended here.
        window.service().cancelTransfer();
    }
};

PD_TEST_MAIN(TestWindowTransferCommands)
#include "tst_windowtransfercommands.moc"
