/*
 * Checks the phone pane's path, sorting and naming helpers directly, and its model against a fake
 * phone served over HTTP routes. A model test usually writes files into the fake storage, connects
 * the rig, makes the model, calls it and lets the rig settle before comparing. Results are read
 * from several sides: the model, the window state it shares its folder, files and selection with,
 * the recorded log, and the requests the fake phone counted. Faults and one-off error answers are
 * set before the call they are meant to hit, because requests are sent asynchronously.
 */
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonefolders.h"
#include "testenvironment.h"

#include "phonepanerig.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {

// Upper limit for one wait, not a delay: the waiting macros return as soon as their condition
// holds, so the full ten seconds pass only when a test fails.
constexpr int waitMs = 10000;
const QString filesRoute = QStringLiteral("/api/v2/files");

// Without a path the entry lies directly in internal storage. Giving a path makes two entries of
// the same name possible, which the sort test needs for its tie.
PhoneApi::FileEntry entry(const QString &name, bool folder, const QString &path = {})
{
    PhoneApi::FileEntry e;
    e.name = name;
    e.path = path.isEmpty() ? QStringLiteral("/storage/emulated/0/") + name : path;
    e.isDirectory = folder;
    e.size = folder ? 0 : 1234;
    return e;
}

// Flattens each crumb to "text=path" so that one list comparison covers both and a mismatch prints
// readably. The isLast flag is not part of the text, so pathBar() checks it separately.
QStringList crumbTexts(const PhoneFolders::PathBar &bar)
{
    QStringList texts;
    for (const PhoneFolders::Crumb &crumb : bar.crumbs)
        texts.append(crumb.text + u'=' + crumb.path);
    return texts;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data", so the two
// names must stay in step. Model tests build their own rig, so no phone, window or log state
// passes from one to the next.
class TestPhonePaneModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathBar_data();
    void pathBar();
    void sortAndItems();
    void thumbnailsByName();
    void uniqueFolderName_data();
    void uniqueFolderName();

    void listsEachStorageRoot_data();
    void listsEachStorageRoot();
    void historyAndSelection();
    void newestAnswerWins();
    void answerFromPhoneGoneIsDropped();
    void failedReloadKeepsListingUntilRetry();
    void reconnectingSkipsListings();
    void newPhoneStartsClean();
    void samePhoneKeepsWindowState();
    void phoneChangesUnderLivePane();

    void deleteGoesOnAfterFailure();
    void renameAndNewFolder();
    void namesLeavingTheFolderAreRefused_data();
    void namesLeavingTheFolderAreRefused();
    void deleteRequestFromWindow();
};

void TestPhonePaneModel::pathBar_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("atRoot");
    QTest::addColumn<QString>("rootPath");
    QTest::addColumn<QStringList>("crumbs");

    const QString internal = QStringLiteral("/storage/emulated/0");
    // An empty path means no folder is known yet. It counts as being at the internal root, so the
    // bar has a usable root and no crumbs.
    QTest::newRow("before the first listing") << QString() << true << internal << QStringList();
    QTest::newRow("internal root") << internal << true << internal << QStringList();
    QTest::newRow("internal root, slash") << internal + u'/' << true << internal << QStringList();
    QTest::newRow("internal folder")
        << internal + QStringLiteral("/DCIM/Camera") << false << internal
        << QStringList{"DCIM=/storage/emulated/0/DCIM", "Camera=/storage/emulated/0/DCIM/Camera"};
    // The root may be cut off only at the start of the path. Removing it wherever it occurs would
    // leave just "backup" and "x" instead of these five crumbs.
    QTest::newRow("root's name inside the path")
        << internal + QStringLiteral("/backup/storage/emulated/0/x") << false << internal
        << QStringList{"backup=/storage/emulated/0/backup",
                       "storage=/storage/emulated/0/backup/storage",
                       "emulated=/storage/emulated/0/backup/storage/emulated",
                       "0=/storage/emulated/0/backup/storage/emulated/0",
                       "x=/storage/emulated/0/backup/storage/emulated/0/x"};
    QTest::newRow("sdcard root") << QStringLiteral("/sdcard") << true << QStringLiteral("/sdcard")
                                 << QStringList();
    // The doubled and the trailing slash must not produce empty crumbs, and the crumb paths are
    // rebuilt with single slashes: "/sdcard//DCIM" becomes "/sdcard/DCIM".
    QTest::newRow("sdcard folder")
        << QStringLiteral("/sdcard//DCIM/Camera/") << false << QStringLiteral("/sdcard")
        << QStringList{"DCIM=/sdcard/DCIM", "Camera=/sdcard/DCIM/Camera"};
    // A memory card is not a root of its own here: atRoot is false and rootPath stays internal
    // storage. The leading "/storage" gets no crumb, so the card's name is the first one.
    QTest::newRow("memory card root") << QStringLiteral("/storage/1A2B-3C4D") << false << internal
                                      << QStringList{"1A2B-3C4D=/storage/1A2B-3C4D"};
    QTest::newRow("memory card folder")
        << QStringLiteral("/storage/1A2B-3C4D/DCIM") << false << internal
        << QStringList{"1A2B-3C4D=/storage/1A2B-3C4D", "DCIM=/storage/1A2B-3C4D/DCIM"};
    // Outside the known places nothing is cut off, so each part of the path becomes a crumb,
    // starting with "data".
    QTest::newRow("no known root") << QStringLiteral("/data/local") << false << internal
                                   << QStringList{"data=/data", "local=/data/local"};
}

void TestPhonePaneModel::pathBar()
{
    QFETCH(QString, path);
    QFETCH(bool, atRoot);
    QFETCH(QString, rootPath);
    QFETCH(QStringList, crumbs);
    const PhoneFolders::PathBar bar = PhoneFolders::pathBar(path);
    QCOMPARE(bar.atRoot, atRoot);
    QCOMPARE(bar.rootPath, rootPath);
    QCOMPARE(crumbTexts(bar), crumbs);
    // At a root there are no crumbs, and first() or last() on an empty list is not allowed, hence
    // the guard.
    if (!bar.crumbs.isEmpty()) {
        QVERIFY(bar.crumbs.last().isLast);
        // The first crumb may carry the flag only when it is also the last one, as for the memory
        // card root with its single crumb.
        QVERIFY(!bar.crumbs.first().isLast || bar.crumbs.size() == 1);
    }
}

// Folders come before files, and names are compared without regard to case: "Banana" lands between
// "apple" and "cherry", where a plain character comparison would put it ahead of "alpha".
void TestPhonePaneModel::sortAndItems()
{
    QList<PhoneApi::FileEntry> entries{
        entry(QStringLiteral("cherry"), false), entry(QStringLiteral("alpha"), false),
        entry(QStringLiteral("zeta"), true),    entry(QStringLiteral("Banana"), false),
        entry(QStringLiteral("apple"), false),  entry(QStringLiteral(".hidden"), false),
        entry(QStringLiteral("Docs"), true)};
    // Same name as an entry already in the list. The expected order keeps the internal one first,
    // as it was put in; ordering ties by path would put "/other/apple" ahead of
    // "/storage/emulated/0/apple".
    entries.append(entry(QStringLiteral("apple"), false, QStringLiteral("/other/apple")));
    PhoneFolders::sortEntries(entries);
    QStringList order;
    for (const PhoneApi::FileEntry &e : entries)
        order.append(e.path);
    QCOMPARE(order, (QStringList{"/storage/emulated/0/Docs", "/storage/emulated/0/zeta",
                                 "/storage/emulated/0/.hidden", "/storage/emulated/0/alpha",
                                 "/storage/emulated/0/apple", "/other/apple",
                                 "/storage/emulated/0/Banana", "/storage/emulated/0/cherry"}));

    PhonePaneRig rig;
    PhonePaneModel &model = rig.makeModel();
    // The listing is handed over directly, so no connection is needed. The items follow the sorted
    // entries: index 0 is Docs, 1 zeta, 2 .hidden and 3 alpha, the two that are looked at below.
    model.applyListing(QStringLiteral("/storage/emulated/0"), entries);
    const QList<FileListItem> items = model.listItems();
    QCOMPARE(items.size(), entries.size());
    QCOMPARE(items[0].id, QStringLiteral("/storage/emulated/0/Docs"));
    QCOMPARE(items[0].icon, QStringLiteral("folder.fill"));
    QVERIFY(items[0].detail.isEmpty());
    QVERIFY(items[0].isDirectory && items[0].iconIsFolder);
    QCOMPARE(items[3].name, QStringLiteral("alpha"));
    QVERIFY(!items[3].detail.isEmpty());
    QVERIFY(!items[3].isDirectory);
}

// The lookup goes by the name's extension alone, folders included, and asks
// the phone only on a miss with a client.
void TestPhonePaneModel::thumbnailsByName()
{
    const QString thumbnails = QStringLiteral("/api/v2/thumbnail");
    PhonePaneRig rig;
    // A folder with a video's extension: it shows that the name decides whether a thumbnail is
    // asked for, not the kind of entry.
    QDir().mkpath(rig.phone.storage.filePath(QStringLiteral("clip.mp4")));
    rig.phone.storage.write(QStringLiteral("a.txt"), "x");
    rig.phone.storage.write(QStringLiteral("b.jpg"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.loadFiles();
    QVERIFY(rig.settle());
    const QList<FileListItem> items = model.listItems(); // clip.mp4/, a.txt, b.jpg
    // A text file has no thumbnail. That it was not asked for either shows only in the list of
    // requested paths further down.
    QVERIFY(model.thumbnail(items[1]).isNull());
    // A miss returns a null image at once and sends the request in the background, so the caller
    // has to look again later.
    QVERIFY(model.thumbnail(items[0]).isNull());
    QVERIFY(rig.phone.api->waitForRequest(thumbnails, waitMs));
    QVERIFY(model.thumbnail(items[2]).isNull());
    // The lookup is repeated until the image is there. Looks made while the request is under way
    // must not send another, as the exact list of requests below would then hold b.jpg more than
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(!model.thumbnail(items[2]).isNull(), waitMs);
    QStringList asked;
    // Paths travel percent-encoded in the query, so they are decoded before being compared with
    // plain paths. Sorting them afterwards keeps the check independent of the order of arrival.
    for (const FakePhoneRequest &request : rig.phone.api->requests(thumbnails))
        asked.append(request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded));
    asked.sort();
    QCOMPARE(asked, (QStringList{rig.phone.path(QStringLiteral("b.jpg")),
                                 rig.phone.path(QStringLiteral("clip.mp4"))}));

    // Without a phone: nothing, and nothing asked.
    rig.connection->disconnect();
    // The same item gave an image a moment ago, so the null here comes from the missing phone and
    // not from a picture that was never loaded.
    QVERIFY(model.thumbnail(items[2]).isNull());
}

void TestPhonePaneModel::uniqueFolderName_data()
{
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    // A free name is used as it is. Otherwise numbering starts at 2 and the lowest free number
    // wins: with "New Folder" and "New Folder 3" taken, the answer is "New Folder 2".
    QTest::newRow("free") << QStringList{"Other"} << "New Folder";
    QTest::newRow("taken twice") << QStringList{"New Folder", "New Folder 2"} << "New Folder 3";
    QTest::newRow("gap") << QStringList{"New Folder", "New Folder 3"} << "New Folder 2";
}

void TestPhonePaneModel::uniqueFolderName()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QCOMPARE(PhoneFolders::uniqueFolderName(QStringLiteral("New Folder"), taken), expected);

    // Takes "X" and "X 2" to "X 999", 999 names in all, so that no number up to 999 is left.
    QStringList all{QStringLiteral("X")};
    for (int n = 2; n <= 999; ++n)
        all.append(QStringLiteral("X ") + QString::number(n));
    const QString beyond = PhoneFolders::uniqueFolderName(QStringLiteral("X"), all);
    QVERIFY(!all.contains(beyond));
    // Counting on would give "X 1000", which has six characters. Eight characters mean that
    // another kind of suffix is used once the numbers run out.
    QCOMPARE(beyond.size(), 8);
}

void TestPhonePaneModel::listsEachStorageRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("rootSaysDevice");
    QTest::newRow("internal storage") << QStringLiteral("/storage/emulated/0") << true;
    QTest::newRow("sdcard") << QStringLiteral("/sdcard") << true;
    // False because the path bar treats a card as a folder next to internal storage, so even the
    // card's top folder is not at the root.
    QTest::newRow("memory card") << QStringLiteral("/storage/1A2B-3C4D") << false;
}

// The first listing, asked without a folder, adopts the one the phone names;
// the crumbs follow that root down and open folders below it.
void TestPhonePaneModel::listsEachStorageRoot()
{
    QFETCH(QString, root);
    QFETCH(bool, rootSaysDevice);
    PhonePaneRig rig(root);
    rig.phone.storage.write(QStringLiteral("DCIM/Camera/b.jpg"), "jpg");
    rig.phone.storage.write(QStringLiteral("zeta.txt"), "z");
    rig.phone.storage.write(QStringLiteral("Alpha.txt"), "a");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.loadFiles();
    // Loading is set within the call itself, before any answer can arrive, so the pane can show it
    // right away.
    QVERIFY(model.isLoading());
    QVERIFY(rig.settle());
    QCOMPARE(model.currentPath(), root);
    // The model writes its folder and files through to the window state, and both copies have to
    // agree after a listing.
    QCOMPARE(rig.window.phoneCurrentPath(), std::optional<QString>(root));
    QCOMPARE(rig.names(), (QStringList{"DCIM/", "Alpha.txt", "zeta.txt"}));
    QCOMPARE(rig.window.phoneFiles(), model.files());
    QCOMPARE(model.pathBar().atRoot, rootSaysDevice);

    model.navigate(root + QStringLiteral("/DCIM/Camera"));
    QVERIFY(rig.settle());
    QCOMPARE(rig.names(), QStringList{"b.jpg"});
    const PhoneFolders::PathBar bar = model.pathBar();
    QVERIFY(!bar.atRoot);
    QCOMPARE(bar.crumbs.last().text, QStringLiteral("Camera"));
    // Counted from the end because the number of crumbs differs by root: on /sdcard they are DCIM
    // and Camera, so this is index 0, while on the memory card the card's own crumb comes first
    // and it is index 1.
    const PhoneFolders::Crumb dcim = bar.crumbs.at(bar.crumbs.size() - 2);
    QCOMPARE(dcim.path, root + QStringLiteral("/DCIM"));
    model.navigate(dcim.path);
    QVERIFY(rig.settle());
    QCOMPARE(rig.names(), QStringList{"Camera/"});
    QVERIFY(!model.errorMessage());
    // Going up by a crumb is an ordinary navigation, not a step back: the folder just left is
    // added to the history.
    QCOMPARE(model.pathHistory().last(), root + QStringLiteral("/DCIM/Camera"));
}

// Follows the two history lists step by step. Both work as stacks with the newest entry last, and
// currentPath() moves within the call, before the folder's listing arrives.
void TestPhonePaneModel::historyAndSelection()
{
    PhonePaneRig rig;
    for (const char *folder : {"A/a.txt", "B/b.txt", "C/c.txt", "D/d.txt"})
        rig.phone.storage.write(QString::fromLatin1(folder), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    const auto at = [&rig](const char *name) { return rig.phone.path(QString::fromLatin1(name)); };

    // No folder is known yet, so what goes onto the history is an empty path. It stands for the
    // phone's default folder and is why QString() leads the lists below.
    model.navigate(at("A"));
    QVERIFY(rig.settle());
    rig.window.setPhoneSelectedPaths({at("A/a.txt")});
    model.navigate(at("B"));
    // Checked without settling first: the selection is dropped as navigation starts, since its
    // paths belong to the folder being left.
    QVERIFY(rig.window.phoneSelectedPaths().isEmpty());
    model.navigate(at("C"));
    model.goBack();
    model.goBack();
    QVERIFY(rig.settle());
    QCOMPARE(model.currentPath(), at("A"));
    QCOMPARE(rig.names(), QStringList{"a.txt"});
    // From C with history "", A, B, two steps back push C and then B here and leave only the empty
    // path behind. goForward() takes from the end, so it returns to B first.
    QCOMPARE(model.forwardHistory(), (QStringList{at("C"), at("B")}));
    QCOMPARE(model.pathHistory(), QStringList{QString()});
    model.goForward();
    QCOMPARE(model.currentPath(), at("B"));
    model.navigate(at("D"));
    // Navigating somewhere new discards the way forward: C was still on it and can no longer be
    // reached with goForward().
    QVERIFY(model.forwardHistory().isEmpty());
    QCOMPARE(model.pathHistory(), (QStringList{QString(), at("A"), at("B")}));

    // A listing keeps only the selected paths it still holds.
    QVERIFY(rig.settle());
    rig.phone.storage.write(QStringLiteral("D/e.txt"), "e");
    // The selection is set straight on the window, so it can name e.txt although no listing has
    // shown it. The file is gone again before the refresh, which must therefore drop it and keep
    // d.txt.
    rig.window.setPhoneSelectedPaths({at("D/d.txt"), at("D/e.txt")});
    QFile::remove(rig.phone.storage.filePath(QStringLiteral("D/e.txt")));
    rig.window.requestPhoneRefresh();
    QVERIFY(rig.settle());
    QCOMPARE(rig.window.phoneSelectedPaths(), QSet<QString>{at("D/d.txt")});

    // Opening a file does nothing; a folder navigates.
    model.goBack();
    QVERIFY(rig.settle());
    // B holds only b.txt, so the first item is a file and the current path must stay at B.
    model.openFolder(model.listItems().constFirst());
    QCOMPARE(model.currentPath(), at("B"));
    model.navigate(rig.phone.path(QString()));
    QVERIFY(rig.settle());
    // In the storage's top folder the first item is folder A, because folders sort first by name.
    model.openFolder(model.listItems().constFirst());
    QCOMPARE(model.currentPath(), at("A"));
}

// Two navigations in a row: the first folder's answer comes last and is
// dropped; the folder shown is the one navigated to last.
void TestPhonePaneModel::newestAnswerWins()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("Slow/s1.txt"), "x");
    rig.phone.storage.write(QStringLiteral("Slow/s2.txt"), "x");
    rig.phone.storage.write(QStringLiteral("Fast/f.txt"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    FakePhoneFault trickle;
    // The answer leaves in pieces of eight bytes, 15 ms apart, which gives the second navigation
    // time to overtake it. The two files in Slow make that answer longer still.
    trickle.trickleBytes = 8;
    trickle.trickleDelayMs = 15;
    rig.phone.api->addFault(filesRoute, trickle);

    model.navigate(rig.phone.path(QStringLiteral("Slow")));
    // The phone must have the request for Slow before the next navigation. Otherwise the request
    // for Fast might arrive first and be the one slowed down.
    QVERIFY(rig.phone.api->waitForRequest(filesRoute, waitMs));
    model.navigate(rig.phone.path(QStringLiteral("Fast")));
    // The log line is the sign that the late answer did arrive and was turned away. Checking the
    // names any earlier would prove nothing, as Fast is shown before that too.
    QTRY_VERIFY_WITH_TIMEOUT(
        !rig.logsStartingWith(QStringLiteral("Phone listing answer dropped")).isEmpty(), waitMs);
    QVERIFY(!model.isLoading());
    QCOMPARE(rig.names(), QStringList{"f.txt"});
    QCOMPARE(model.currentPath(), rig.phone.path(QStringLiteral("Fast")));
    const RecordedLog::Line dropped =
        rig.logsStartingWith(QStringLiteral("Phone listing answer dropped")).constFirst();
    QCOMPARE(dropped.context.value(QStringLiteral("reason")).toString(),
             QStringLiteral("superseded"));
    QCOMPARE(dropped.context.value(QStringLiteral("path")).toString(),
             rig.phone.path(QStringLiteral("Slow")));
}

// The phone goes away while its listing is on the way: the late answer
// shows nothing and the pane stops loading.
void TestPhonePaneModel::answerFromPhoneGoneIsDropped()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.loadFiles();
    QVERIFY(rig.settle());
    // Written after the first listing so that the late answer differs from what is shown: if it
    // were applied, b.txt would appear in the names below.
    rig.phone.storage.write(QStringLiteral("b.txt"), "x");
    FakePhoneFault trickle;
    trickle.trickleBytes = 8;
    trickle.trickleDelayMs = 15;
    rig.phone.api->addFault(filesRoute, trickle);
    const int before = rig.phone.api->requestCount(filesRoute);
    model.loadFiles();
    // The request has to reach the phone before the connection is cut, otherwise there would be no
    // answer on the way to drop.
    QTRY_COMPARE_WITH_TIMEOUT(rig.phone.api->requestCount(filesRoute), before + 1, waitMs);
    rig.connection->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), waitMs);
    QCOMPARE(rig.names(), QStringList{"a.txt"});
    // Losing the phone is not a failed listing, so the pane keeps a.txt and shows no error.
    QVERIFY(!model.errorMessage());
}

// A failed reload sets the error next to the old listing instead of emptying the pane, and logs
// one error line with the folder and the same text the pane shows.
void TestPhonePaneModel::failedReloadKeepsListingUntilRetry()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.loadFiles();
    QVERIFY(rig.settle());
    rig.phone.api->answerNext(filesRoute, 500);
    model.loadFiles();
    QVERIFY(rig.settle());
    QVERIFY(model.errorMessage());
    QCOMPARE(rig.names(), QStringList{"a.txt"});
    const QList<RecordedLog::Line> failed =
        rig.logsStartingWith(QStringLiteral("Phone loadFiles failed"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0].level, LogLevel::error);
    QCOMPARE(failed[0].context.value(QStringLiteral("path")).toString(), rig.phone.path({}));
    QCOMPARE(failed[0].context.value(QStringLiteral("error")).toString(), *model.errorMessage());

    // Retry clears the error as it starts and shows the listing again.
    QSignalSpy errors(&model, &PhonePaneModel::errorMessageChanged);
    model.loadFiles();
    QVERIFY(!model.errorMessage());
    QVERIFY(rig.settle());
    QVERIFY(!model.errorMessage());
    // The spy was made after the failure, so the single change is the clearing at the start of the
    // retry. A successful answer must not signal again.
    QCOMPARE(errors.size(), 1);
}

// While the connection is being restored, listings are skipped; navigation
// still moves; when it is restored, the last folder navigated to is listed.
void TestPhonePaneModel::reconnectingSkipsListings()
{
    PhonePaneRig rig(FakePhoneApi::defaultPhoneRoot, std::chrono::milliseconds(150));
    rig.phone.storage.write(QStringLiteral("A/a.txt"), "x");
    rig.phone.storage.write(QStringLiteral("B/b.txt"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.navigate(rig.phone.path(QStringLiteral("A")));
    QVERIFY(rig.settle());

    // Starts at -1 because 0 is the result hoped for: the wait below can then tell a handler that
    // has not run from one that counted no listings.
    int listingsWhileAway = -1;
    bool flagsCleared = false;
    // The checks run inside the signal itself, while the link is known to be reconnecting. From
    // the test's main flow that short state could be over before it was noticed.
    QObject::connect(rig.link.get(), &PhoneLink::isReconnectingChanged, &model,
                     [&](bool reconnecting) {
                         if (!reconnecting)
                             return;
                         flagsCleared = !model.isLoading() && !model.errorMessage();
                         const int before = rig.phone.api->requestCount(filesRoute);
                         // Two ways to ask for a listing, by navigation and by the window's
                         // refresh. Neither may reach the phone, yet the navigation still has to
                         // set B as the current folder.
                         model.navigate(rig.phone.path(QStringLiteral("B")));
                         rig.window.requestPhoneRefresh();
                         listingsWhileAway = rig.phone.api->requestCount(filesRoute) - before;
                         // Lets the info route answer again, so the link can recover. It comes
                         // last because the requests above must be made while the phone is still
                         // failing.
                         rig.phone.api->clearFaults();
                     });
    FakePhoneFault refused;
    refused.status = 500;
    // Failing info requests are what make the link start reconnecting. They go on failing until
    // the handler above clears the faults.
    rig.phone.api->addFault(QStringLiteral("/api/v2/info"), refused, -1);
    QTRY_VERIFY_WITH_TIMEOUT(listingsWhileAway >= 0 && !rig.link->isReconnecting(), waitMs);
    QVERIFY(flagsCleared);
    QCOMPARE(listingsWhileAway, 0);
    QVERIFY(!rig.logsStartingWith(QStringLiteral("PhonePaneView.loadFiles skipped — reconnecting"))
                 .isEmpty());
    // The test does not ask for this listing: the model itself has to load once the link is back,
    // and it must take B, not A, which was shown before.
    QTRY_COMPARE_WITH_TIMEOUT(rig.names(), QStringList{"b.txt"}, waitMs);
    QCOMPARE(model.currentPath(), rig.phone.path(QStringLiteral("B")));
}

// A pane built for another phone does not start from the last one's
// selection, folder or listing, nor with its thumbnails.
void TestPhonePaneModel::newPhoneStartsClean()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("DCIM/a.jpg"), "jpg");
    // Both phones use the same storage root, so paths cannot tell them apart. The new pane has to
    // go by the phone's identity to know that the old state is not its own.
    RigPhone other(FakePhoneApi::defaultPhoneRoot, QStringLiteral("Other Phone"));
    QVERIFY(other.started);
    other.storage.write(QStringLiteral("Music/song.mp3"), "mp3");
    QVERIFY(rig.connect());
    PhonePaneModel &first = rig.makeModel();
    first.navigate(rig.phone.path(QStringLiteral("DCIM")));
    QVERIFY(rig.settle());
    rig.window.setPhoneSelectedPaths({rig.phone.path(QStringLiteral("DCIM/a.jpg"))});
    // This first look only starts the fetch. The next line waits for the picture to be in the
    // shared cache, so that there is something to clear later.
    QVERIFY(first.thumbnail(first.listItems().constFirst()).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(rig.thumbnails.count(), 1, waitMs);

    // The pane goes before the other phone connects, so the cleaning up is left to the
    // construction of the next model and not to a live pane.
    rig.dropModel();
    rig.connection->disconnect();
    QVERIFY(rig.connect(&other));
    const quint64 version = rig.thumbnails.version();
    PhonePaneModel &second = rig.makeModel();
    QVERIFY(rig.window.phoneSelectedPaths().isEmpty());
    QCOMPARE(rig.window.phoneCurrentPath(), std::nullopt);
    QVERIFY(rig.window.phoneFiles().isEmpty());
    QCOMPARE(rig.thumbnails.count(), 0);
    // Emptying the cache has to raise its version as well, which is how users of the cache can
    // tell that pictures they hold are out of date.
    QVERIFY(rig.thumbnails.version() > version);
    second.loadFiles();
    QVERIFY(rig.settle());
    QCOMPARE(rig.names(), QStringList{"Music/"});
    QCOMPARE(rig.window.phoneCurrentPath(), std::optional<QString>(other.path(QString())));
}

// The same phone again: the window's fields stay as the last pane left them
// until the new pane's first listing.
void TestPhonePaneModel::samePhoneKeepsWindowState()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "x");
    rig.phone.storage.write(QStringLiteral("b.txt"), "x");
    QVERIFY(rig.connect());
    rig.makeModel().loadFiles();
    QVERIFY(rig.settle());
    const QSet<QString> selected{rig.phone.path(QStringLiteral("a.txt"))};
    rig.window.setPhoneSelectedPaths(selected);
    rig.dropModel();
    rig.connection->disconnect();
    QVERIFY(rig.connect());
    rig.makeModel();
    // Checked before loadFiles(), so these values can only be the ones left in the window. The
    // listing afterwards still holds a.txt, and so the selection survives it too.
    QCOMPARE(rig.window.phoneSelectedPaths(), selected);
    QCOMPARE(rig.window.phoneFiles().size(), 2);
    rig.model->loadFiles();
    QVERIFY(rig.settle());
    QCOMPARE(rig.window.phoneSelectedPaths(), selected);
}

// Another phone connects while the pane stays: everything of the first
// goes, and the new phone's default folder is listed.
void TestPhonePaneModel::phoneChangesUnderLivePane()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("A/a.txt"), "x");
    RigPhone other(FakePhoneApi::defaultPhoneRoot, QStringLiteral("Other Phone"));
    QVERIFY(other.started);
    other.storage.write(QStringLiteral("other.txt"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.loadFiles();
    QVERIFY(rig.settle());
    model.navigate(rig.phone.path(QStringLiteral("A")));
    QVERIFY(rig.settle());
    // Going back puts A on the forward history, which gives the change of phone something to clear
    // there.
    model.goBack();
    QVERIFY(rig.settle());
    rig.window.setPhoneSelectedPaths({rig.phone.path(QStringLiteral("A"))});

    // Connects without disconnecting or dropping the model first. The wait that follows also shows
    // that the model lists the new phone by itself, as loadFiles() is not called again.
    QVERIFY(rig.connect(&other));
    QTRY_COMPARE_WITH_TIMEOUT(rig.names(), QStringList{"other.txt"}, waitMs);
    QVERIFY(rig.settle());
    QVERIFY(model.pathHistory().isEmpty());
    QVERIFY(model.forwardHistory().isEmpty());
    QVERIFY(rig.window.phoneSelectedPaths().isEmpty());
    QCOMPARE(model.currentPath(), other.path(QString()));
    QCOMPARE(rig.window.servedPhoneIdentity(), other.phone.fingerprint());
}

// Three items, the first of which the phone refuses: one log line, the
// others deleted, the selection emptied and the folder listed again.
void TestPhonePaneModel::deleteGoesOnAfterFailure()
{
    PhonePaneRig rig;
    for (const char *name : {"a.txt", "b.txt", "c.txt", "keep.txt"})
        rig.phone.storage.write(QString::fromLatin1(name), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.loadFiles();
    QVERIFY(rig.settle());
    const QString a = rig.phone.path(QStringLiteral("a.txt"));
    // The selection is a QSet and has no order, yet the refused item must be a.txt. The model
    // therefore has to delete in a settled order, with a.txt ahead of the other two.
    rig.window.setPhoneSelectedPaths(
        {a, rig.phone.path(QStringLiteral("b.txt")), rig.phone.path(QStringLiteral("c.txt"))});
    rig.phone.api->answerNext(QStringLiteral("/api/v2/delete"), 500);
    QSignalSpy deleting(&model, &PhonePaneModel::isDeletingChanged);
    model.deleteSelectedItems();
    QVERIFY(model.isDeleting());
    QTRY_VERIFY_WITH_TIMEOUT(!model.isDeleting(), waitMs);
    QVERIFY(rig.settle());
    QCOMPARE(rig.names(), (QStringList{"a.txt", "keep.txt"}));
    QVERIFY(rig.window.phoneSelectedPaths().isEmpty());
    // One change to true and one to false: the flag stays set across the three deletions and does
    // not flicker between them.
    QCOMPARE(deleting.size(), 2);
    const QList<RecordedLog::Line> failed = rig.logsStartingWith(QStringLiteral("Delete failed"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0].level, LogLevel::error);
    QVERIFY(failed[0].message.startsWith(QStringLiteral("Delete failed for ") + a +
                                         QStringLiteral(": ")));
    // One request for each selected item: the refused one is neither tried again nor a reason to
    // stop.
    QCOMPARE(rig.phone.api->requestCount(QStringLiteral("/api/v2/delete")), 3);
}

// Creating picks a free name from the current listing, while renaming works on a single selected
// item. Each is tried once with a refusing phone and at least once with a willing one.
void TestPhonePaneModel::renameAndNewFolder()
{
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("Download/report.txt"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();

    // Before the first listing: into Download, the name unchanged.
    model.createFolder(QStringLiteral("New Folder"));
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo(rig.phone.storage.filePath(QStringLiteral("Download/New Folder"))).isDir(),
        waitMs);
    QVERIFY(rig.settle());

    model.navigate(rig.phone.path(QStringLiteral("Download")));
    QVERIFY(rig.settle());
    // Made behind the model's back, so a refresh is needed before the name counts as taken. With
    // "New Folder" and "New Folder 2" listed, the next one becomes "New Folder 3".
    QDir().mkpath(rig.phone.storage.filePath(QStringLiteral("Download/New Folder 2")));
    rig.window.requestPhoneRefresh();
    QVERIFY(rig.settle());
    model.createFolder(QStringLiteral("New Folder"));
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.names(), (QStringList{"New Folder/", "New Folder 2/", "New Folder 3/", "report.txt"}),
        waitMs);

    // A refused folder: logged, nothing reloaded.
    rig.phone.api->answerNext(QStringLiteral("/api/v2/mkdir"), 500);
    model.createFolder(QStringLiteral("Other"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.logsStartingWith(QStringLiteral("Create folder failed: ")).size(),
                              1, waitMs);

    const QString report = rig.phone.path(QStringLiteral("Download/report.txt"));
    rig.window.setPhoneSelectedPaths(
        {report, rig.phone.path(QStringLiteral("Download/New Folder"))});
    // Only a single selected item can be renamed, so with two there is no name to suggest.
    QVERIFY(model.renameSuggestion().isEmpty());
    rig.window.setPhoneSelectedPaths({report});
    QCOMPARE(model.renameSuggestion(), QStringLiteral("report.txt"));

    // A refused rename keeps the selection.
    rig.phone.api->answerNext(QStringLiteral("/api/v2/rename"), 500);
    model.renameSelectedItem(QStringLiteral("final.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.logsStartingWith(QStringLiteral("Rename failed: ")).size(), 1,
                              waitMs);
    QCOMPARE(rig.window.phoneSelectedPaths(), QSet<QString>{report});
    QCOMPARE(rig.logsStartingWith(QStringLiteral("Rename failed: "))[0].level, LogLevel::error);

    model.renameSelectedItem(QStringLiteral("final.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.names().contains(QStringLiteral("final.txt")), waitMs);
    // The selected path went away with the old name, so the selection is emptied and not left
    // pointing at a file that no longer exists.
    QVERIFY(rig.window.phoneSelectedPaths().isEmpty());
}

void TestPhonePaneModel::namesLeavingTheFolderAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../x";
    QTest::newRow("sub folder") << "a/b";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("blank") << "   ";
}

// Names that hold a slash, are ".." or consist of blanks are turned down before a request is made,
// by both renaming and creating. The proof lies in the phone's request counts, not in an error
// shown.
void TestPhonePaneModel::namesLeavingTheFolderAreRefused()
{
    QFETCH(QString, name);
    PhonePaneRig rig;
    rig.phone.storage.write(QStringLiteral("a.txt"), "x");
    QVERIFY(rig.connect());
    PhonePaneModel &model = rig.makeModel();
    model.loadFiles();
    QVERIFY(rig.settle());
    rig.window.setPhoneSelectedPaths({rig.phone.path(QStringLiteral("a.txt"))});
    model.renameSelectedItem(name);
    model.createFolder(name);
    // A valid request sent after them is the first the phone sees.
    model.createFolder(QStringLiteral("fine"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.names().contains(QStringLiteral("fine/")), waitMs);
    QCOMPARE(rig.phone.api->requestCount(QStringLiteral("/api/v2/rename")), 0);
    // The one request is the one for "fine". A count of two would mean that the refused name had
    // been sent as well.
    QCOMPARE(rig.phone.api->requestCount(QStringLiteral("/api/v2/mkdir")), 1);
}

// The window's delete request only makes the model ask for confirmation, with the number of
// selected items, and deletes nothing itself. No phone is connected and no listing loaded, so the
// count comes from the selection alone.
void TestPhonePaneModel::deleteRequestFromWindow()
{
    PhonePaneRig rig;
    PhonePaneModel &model = rig.makeModel();
    QSignalSpy asked(&model, &PhonePaneModel::deleteConfirmationRequested);
    rig.window.requestPhoneDelete();
    // With nothing selected there is nothing to confirm, so the question is not asked.
    QCOMPARE(asked.size(), 0);
    rig.window.setPhoneSelectedPaths({QStringLiteral("/a"), QStringLiteral("/b")});
    rig.window.requestPhoneDelete();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0][0].toInt(), 2);
    // Nothing to do without a phone.
    model.deleteSelectedItems();
    QVERIFY(!model.isDeleting());
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it, as the next line does.
PD_TEST_GUI_MAIN(TestPhonePaneModel)
#include "tst_phonepanemodel.moc"
