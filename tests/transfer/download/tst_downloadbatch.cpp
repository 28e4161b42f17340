/*
 * Runs whole download batches against a fake phone and checks what they leave behind: item states,
 * files on disk, log lines, and the beacons the phone received. A test lists phone files through
 * PhoneFixture, hooks into the service's signals, calls startDownload and turns the event loop
 * until the batch is idle. The hooks come before the start, since they answer conflict questions
 * or change the disk while a file is coming in. Fixtures belong to one test run, but the Trash and
 * the environment are shared by the whole process, so tests that touch these clear or restore
 * them.
 */
#include "transfer/directtransferservice.h"

#include "platform/files/safepath.h"

#include "everybatch.h"
#include "phonefixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using Choice = DirectTransferService::ConflictChoice;

namespace {

// The span of one Range request, 4 MiB. Tests size their files by it: chunkSize + 5000 bytes needs
// a second request, which leaves a moment between the two where a test can step in. The value must
// match the engine's own, as resumesFromAPartialFile compares the Range header exactly.
constexpr qint64 chunkSize = 4194304;

// Plays the phone pane: answers every conflict question from the event
// loop, as a sheet would, and records the names it was asked about.
class PaneAnswerer : public QObject
{
public:
    // Must be built before startDownload, or the first question could pass unseen. The service is
    // held by reference and has to outlive this object; in the tests the answerer is declared
    // after the fixture and so goes first.
    PaneAnswerer(DirectTransferService &service, Choice choice, bool applyToAll)
    {
        // The answerer is the context of the connection and of the timer below, so an answer still
        // queued when it is destroyed is dropped.
        connectEveryBatch(service, this, &ConflictQuestion::fileNameChanged,
                [this, &service, choice, applyToAll](const std::optional<QString> &name) {
                    // The name is also empty when a question closes. That change asks nothing, and
                    // recording or answering it would add a false entry to `asked`.
                    if (!name)
                        return;
                    // A folder in the way is named as one.
                    asked.append(*name + (service.conflict().targetIsFolder() ? "/" : ""));
                    // The zero timer lets the signal's emission return before the answer is given,
                    // so resolveConflict does not run inside the service's own call that raised
                    // the question.
                    QTimer::singleShot(0, this, [&service, choice, applyToAll] {
                        service.resolveConflict(choice, applyToAll);
                    });
                });
    }
    // Names in the order they were asked, a folder with a slash at its end: "a.txt/". With
    // applyToAll the first answer serves the later conflicts, so one name is expected here even
    // when two targets exist.
    QStringList asked;
};

QString endBeacon(bool completed)
{
    // Compared as text with what the fixture recorded, so spacing and key spelling count.
    return completed ? QStringLiteral("download-session/end {\"completed\":true}")
                     : QStringLiteral("download-session/end {\"completed\":false}");
}

// A file of the user's Trash (this test process has a home of its own).
QString trashedFile(const QString &relative)
{
    // Reads the variable at each call, so it follows a test that points XDG_DATA_HOME elsewhere.
    // An empty `relative` gives the Trash's files folder itself, which conflictChoices uses to
    // clear it.
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/") + relative;
}

// Gives "<missing>" for a file that cannot be opened, so that a comparison tells it from an empty
// file, which gives an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file below `folder` as "relative=content", sorted.
QStringList contents(TempFolder &folder)
{
    // Covers the test's whole local folder, not just "dest": a file that landed in "elsewhere"
    // would show up as an extra entry. Folders without files do not appear, so an empty
    // "elsewhere" needs no mention in the expected lists.
    QStringList result;
    for (const QString &file : folder.files())
        result.append(file + u'=' + QString::fromUtf8(folder.read(file)));
    return result;
}

} // namespace

// Qt Test runs each slot with a matching _data slot once per row, and every run builds a new
// PhoneFixture. QVERIFY and QCOMPARE return from the function they stand in; inside a lambda that
// is the lambda, so the test goes on, though the failure is recorded.
class TestDownloadBatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The plain path through a batch: a small file, one that takes more than one piece and sits in
    // folders yet to be made, and an empty one. It pins the full sequence of log messages and
    // beacons, so a message added to or dropped from the engine shows here first.
    void batchArrivesByteIdentical()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        // 4194304 + 1000003 = 5194307 bytes, one whole piece and an uneven rest, so a mistake at
        // the seam between pieces would change the content.
        const QByteArray big = TempFolder::pattern(chunkSize + 1000003);
        const QList<TransferClient::FileEntry> files = {
            fixture.phoneFile(QStringLiteral("a.txt"), "alpha"),
            fixture.phoneFile(QStringLiteral("sub/deep/big.bin"), big),
            fixture.phoneFile(QStringLiteral("empty.dat"), {}),
        };
        DirectTransferService &service = fixture.service();
        service.startDownload(files, fixture.phoneRoot(), fixture.destination(), fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        // States carry the bare file name, so "sub/deep/big.bin" appears as "big.bin"; the path is
        // checked on disk below.
        QCOMPARE(fixture.itemStates(),
                 (QStringList{"a.txt:completed", "big.bin:completed", "empty.dat:completed"}));
        QCOMPARE(readFile(fixture.destinationFile("a.txt")), QByteArray("alpha"));
        QVERIFY(readFile(fixture.destinationFile("sub/deep/big.bin")) == big);
        // The exact list also proves that no ".part" file was left behind.
        QCOMPARE(fixture.local().files(),
                 (QStringList{"dest/a.txt", "dest/empty.dat", "dest/sub/deep/big.bin"}));
        QCOMPARE(service.batch().transferredBytes(), service.batch().totalBytes());
        // The speed has to fall back to zero once the batch ends, rather than keep its last
        // reading.
        QCOMPARE(service.batch().bytesPerSecond(), 0);
        QVERIFY(service.batch().allItemsFinished());
        // The total is what the listing promised: 5 bytes of "alpha", 5194307 of the big file and
        // none for the empty one, 5194312 together.
        QCOMPARE(fixture.beacons(),
                 (QStringList{QStringLiteral("download-session {\"fileCount\":3,\"totalBytes\":%1}")
                                  .arg(5 + big.size()),
                              endBeacon(true)}));
        // The rename comes before "Download completed": a file counts as done once it has its
        // final name. The empty file goes through the same three steps.
        const QStringList perFile{"Downloading", "Renaming .part to final", "Download completed"};
        const QStringList expectedMessages =
            QStringList{"Starting download", "executeDownloads started"} + perFile + perFile +
            perFile + QStringList{"Download batch complete"};
        QCOMPARE(fixture.logMessages(), expectedMessages);
        // The index in the log counts from 1, while at(1) is the second match, so big.bin shows as
        // index=2.
        QCOMPARE(fixture.logLines().filter("Downloading").at(1),
                 QStringLiteral("info transfer Downloading file=big.bin index=2 size=%1 total=3")
                     .arg(big.size()));
        QCOMPARE(fixture.logLines().last(),
                 QStringLiteral("info transfer Download batch complete completed=3 failed=0 "
                                "skipped=0"));
    }

    // A batch without files still opens and closes its session, and closes it as completed because
    // nothing failed. allItemsFinished() is false for it all the same, as an empty batch has no
    // finished items, so that method alone cannot tell that a batch is over.
    void emptyBatchEndsCompleted()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.service().startDownload({}, fixture.phoneRoot(), fixture.destination(),
                                        fixture.client());
        QVERIFY(fixture.waitUntilIdle());
        QCOMPARE(
            fixture.beacons(),
            (QStringList{"download-session {\"fileCount\":0,\"totalBytes\":0}", endBeacon(true)}));
        QVERIFY(!fixture.service().batch().allItemsFinished());
        QVERIFY(!fixture.logMessages().contains("Downloading"));
        QCOMPARE(fixture.logLines().last(),
                 QStringLiteral("info transfer Download batch complete completed=0 failed=0 "
                                "skipped=0"));
    }

    // Each of the three choices is tried with and without "apply to all", with files at both
    // targets. The last two rows put a folder at a.txt and leave b.txt free, so one question is
    // expected there even though the answer is not for all.
    void conflictChoices_data()
    {
        QTest::addColumn<Choice>("choice");
        QTest::addColumn<bool>("applyToAll");
        QTest::addColumn<bool>("folderInTheWay");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("files");

        const QStringList both{"a.txt", "b.txt"};
        const QStringList first{"a.txt"};
        const QStringList completed{"a.txt:completed", "b.txt:completed"};
        const QStringList replaced{"dest/a.txt=new a", "dest/b.txt=new b"};
        // Keeping both puts a number before the suffix, "a 2.txt". These names come first in the
        // sorted list because a space sorts before a dot.
        const QStringList keptBoth{"dest/a 2.txt=new a", "dest/a.txt=old a", "dest/b 2.txt=new b",
                                   "dest/b.txt=old b"};
        const QStringList untouched{"dest/a.txt=old a", "dest/b.txt=old b"};
        const QStringList skipped{"a.txt:skipped", "b.txt:skipped"};

        QTest::newRow("replace, asked each time")
            << Choice::replace << false << false << both << completed << replaced;
        QTest::newRow("replace for all")
            << Choice::replace << true << false << first << completed << replaced;
        QTest::newRow("keep both, asked each time")
            << Choice::keepBoth << false << false << both << completed << keptBoth;
        QTest::newRow("keep both for all")
            << Choice::keepBoth << true << false << first << completed << keptBoth;
        QTest::newRow("skip, asked each time")
            << Choice::skip << false << false << both << skipped << untouched;
        QTest::newRow("skip for all")
            << Choice::skip << true << false << first << skipped << untouched;
        // The folder goes to the Trash, where the user can take it back.
        QTest::newRow("replace a folder")
            << Choice::replace << false << true << QStringList{"a.txt/"} << completed << replaced;
        // The folder stays where it is with its content, and the new file gets the numbered name
        // beside it.
        QTest::newRow("keep both beside a folder")
            << Choice::keepBoth << false << true << QStringList{"a.txt/"} << completed
            << QStringList{"dest/a 2.txt=new a", "dest/a.txt/inner=old a", "dest/b.txt=new b"};
    }

    // Runs one row with PaneAnswerer in the place of the user, then compares the questions asked,
    // the item states, the files and the Trash.
    void conflictChoices()
    {
        QFETCH(Choice, choice);
        QFETCH(bool, applyToAll);
        QFETCH(bool, folderInTheWay);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, states);
        QFETCH(QStringList, files);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        // The Trash outlives a row. Without this, "keep both beside a folder" would still find the
        // a.txt/inner that the row before it had moved there, and the check for "<missing>" would
        // fail.
        QDir(trashedFile({})).removeRecursively();
        const QList<TransferClient::FileEntry> entries = {
            fixture.phoneFile(QStringLiteral("a.txt"), "new a"),
            fixture.phoneFile(QStringLiteral("b.txt"), "new b"),
        };
        if (folderInTheWay) {
            fixture.local().write(QStringLiteral("dest/a.txt/inner"), "old a");
        } else {
            fixture.local().write(QStringLiteral("dest/a.txt"), "old a");
            fixture.local().write(QStringLiteral("dest/b.txt"), "old b");
        }
        DirectTransferService &service = fixture.service();
        PaneAnswerer pane(service, choice, applyToAll);
        service.startDownload(entries, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QCOMPARE(pane.asked, asked);
        QCOMPARE(fixture.itemStates(), states);
        QCOMPARE(contents(fixture.local()), files);
        // The folder's content must have moved to the Trash in the one row that replaces a folder;
        // in the others nothing may be found under this name.
        QCOMPARE(readFile(trashedFile(QStringLiteral("a.txt/inner"))),
                 folderInTheWay && choice == Choice::replace ? QByteArray("old a")
                                                             : QByteArray("<missing>"));
        QVERIFY(!service.conflict().fileName());
        // The line is written for each existing target, answered or not.
        QCOMPARE(fixture.logMessages().count("File exists, asking user"), folderInTheWay ? 1 : 2);
        // Counts answers, not conflicts. In "replace for all" two targets exist, so "File exists"
        // is logged twice, but one answer settles both and is logged once.
        QCOMPARE(fixture.logMessages().count("Conflict resolved"), asked.size());
        // A skipped file is no failure, so even a batch with both items skipped ends as completed.
        QCOMPARE(fixture.beacons().last(), endBeacon(true));
    }

    // The phone's file has 100000 bytes, and the sizes sit at the edges of the rule: a partial
    // file is continued when it has some bytes but fewer than the whole. At 99999 one byte is left
    // to fetch; at 0, 100000 and 100005 the download starts over.
    void resumesFromAPartialFile_data()
    {
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<bool>("resumes");
        QTest::addColumn<PhoneFixture::MarkForm>("form");

        const auto current = PhoneFixture::MarkForm::current;
        QTest::newRow("one byte short: resumed") << qint64(99999) << true << current;
        QTest::newRow("full size: fetched anew") << qint64(100000) << false << current;
        QTest::newRow("empty: fetched anew") << qint64(0) << false << current;
        QTest::newRow("longer: fetched anew") << qint64(100005) << false << current;
        // A partial file an earlier build left behind is still ours.
        const auto earlier = PhoneFixture::MarkForm::earlier;
        QTest::newRow("earlier mark, one byte short: resumed") << qint64(99999) << true << earlier;
        QTest::newRow("earlier mark, longer: fetched anew") << qint64(100005) << false << earlier;
    }

    // Puts a partial file marked as the engine's own in place and checks three things: where the
    // first request starts, what the window is shown, and that the finished file has the phone's
    // bytes. For the oversized part the content check also shows that no old tail remains after
    // the new bytes.
    void resumesFromAPartialFile()
    {
        QFETCH(qint64, partSize);
        QFETCH(bool, resumes);
        QFETCH(PhoneFixture::MarkForm, form);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const QByteArray content = TempFolder::pattern(100000, 7);
        const auto entry = fixture.phoneFile(QStringLiteral("photo.jpg"), content);
        // A usable partial file holds the file's first bytes; an unusable
        // one holds other bytes, which must not survive. Both are ours.
        fixture.writeOwnPartial(QStringLiteral("dest/photo.jpg.part"),
                                resumes ? content.left(partSize) : TempFolder::pattern(partSize, 99),
                                entry, form);
        DirectTransferService &service = fixture.service();
        // Collects the byte counts the window would show, leaving out repeats, so a status change
        // without progress adds no entry and positions in the list can be checked.
        QList<qint64> seen;
        connectEveryBatch(service, this, &TransferBatch::itemChanged, [&](int index) {
            const qint64 bytes = service.batch().items().at(index).bytesTransferred;
            if (seen.isEmpty() || seen.last() != bytes)
                seen.append(bytes);
        });
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QCOMPARE(fixture.itemStates(), QStringList{"photo.jpg:completed"});
        QVERIFY(readFile(fixture.destinationFile("photo.jpg")) == content);
        QCOMPARE(fixture.local().files(), QStringList{"dest/photo.jpg"});
        const QList<FakePhoneRequest> requests =
            fixture.api().requests(QStringLiteral("/api/v2/download/*"));
        QVERIFY(!requests.isEmpty());
        // For a resumed file the first range is bytes=99999-4294302, for a fresh one
        // bytes=0-4194303. The end is the start plus a full piece less one, and is not cut down to
        // the file's size of 100000.
        const qint64 from = resumes ? partSize : 0;
        QCOMPARE(requests.first().header("Range"), "bytes=" + QByteArray::number(from) + '-' +
                                                       QByteArray::number(from + chunkSize - 1));
        QCOMPARE(fixture.logMessages().contains("Resuming from .part"), resumes);
        // seen.value(1) gives 0 when there is no second entry, so a missing report fails the
        // comparison instead of reading past the list.
        if (resumes) {
            // Shown before the first progress report.
            QCOMPARE(seen.value(1), partSize);
            QVERIFY(fixture.logLines().contains(
                "info transfer Resuming from .part partSize=99999 totalSize=100000"));
        }
    }

    // A ".part" this engine did not start (the user's own file, another
    // program's, ours for another phone file) is never continued nor
    // touched: the download takes a free name of its own for its partial file.
    void foreignPartialFileIsLeftAlone_data()
    {
        // Says how the ".part" file in the way is made. "nobody", "other path" and "other path,
        // earlier" are keywords the test looks for; any other text is written to the file as its
        // mark, word for word.
        QTest::addColumn<QString>("owner");

        QTest::newRow("the user's own file") << "nobody";
        QTest::newRow("ours, for another phone file") << "other path";
        QTest::newRow("ours in the earlier form, for another phone file") << "other path, earlier";
        // Marks that only look like ours: cut short, with a digest of
        // another length, or with no size.
        QTest::newRow("a mark cut short") << "pdp2";
        QTest::newRow("a short digest") << "pdp2 AAAA 100000";
        QTest::newRow("no size") << "pdp2 AAAAAAAAAAAAAAAAAAAAAA x";
        QTest::newRow("the earlier tag alone") << "pelicandrop-partial 1";
    }

    // Whoever the ".part" belongs to, the outcome must be the same: the download completes, their
    // file keeps its bytes, and the phone's file is fetched from its start.
    void foreignPartialFileIsLeftAlone()
    {
        QFETCH(QString, owner);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const QByteArray content = TempFolder::pattern(100000, 7);
        const auto entry = fixture.phoneFile(QStringLiteral("clip.bin"), content);
        // Shorter than the file, so it would pass for its start.
        const QByteArray theirs = TempFolder::pattern(5000, 3);
        // Same name and size as the wanted file, with a different path. The path alone must
        // therefore keep the engine from taking the partial file as a start for this download.
        TransferClient::FileEntry other = entry;
        other.path = fixture.phoneRoot() + QStringLiteral("/Other/clip.bin");
        if (owner == u"nobody") {
            fixture.local().write(QStringLiteral("dest/clip.bin.part"), theirs);
        } else if (owner == u"other path") {
            fixture.writeOwnPartial(QStringLiteral("dest/clip.bin.part"), theirs, other);
        } else if (owner == u"other path, earlier") {
            fixture.writeOwnPartial(QStringLiteral("dest/clip.bin.part"), theirs, other,
                                    PhoneFixture::MarkForm::earlier);
        } else {
            fixture.writeMarkedPartial(QStringLiteral("dest/clip.bin.part"), theirs, owner.toUtf8());
        }

        DirectTransferService &service = fixture.service();
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QCOMPARE(fixture.itemStates(), QStringList{"clip.bin:completed"});
        QVERIFY(readFile(fixture.destinationFile("clip.bin")) == content);
        QVERIFY(readFile(fixture.destinationFile("clip.bin.part")) == theirs);
        // Two files remain, the finished one and theirs: the partial file the download made under
        // a name of its own is gone once it has been renamed.
        QCOMPARE(fixture.local().files(), (QStringList{"dest/clip.bin", "dest/clip.bin.part"}));
        const QList<FakePhoneRequest> requests =
            fixture.api().requests(QStringLiteral("/api/v2/download/*"));
        QVERIFY(!requests.isEmpty());
        // Had their 5000 bytes been taken for the start of the file, the first range would begin
        // at 5000.
        QVERIFY(requests.first().header("Range").startsWith("bytes=0-"));
        QVERIFY(!fixture.logMessages().contains("Resuming from .part"));
    }

    // The folder a download was checked into is the folder it lands in: a
    // link swapped into the path while the file comes in is never followed.
    void folderSwappedForALinkIsNotFollowed()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        // One full piece plus 5000 bytes, so that when the first piece is reported there is still
        // data to come for the swap to affect.
        const QByteArray big = TempFolder::pattern(chunkSize + 5000, 5);
        const auto entry = fixture.phoneFile(QStringLiteral("sub/a.bin"), big);
        const QString elsewhere = fixture.local().filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        DirectTransferService &service = fixture.service();
        bool swapped = false;
        connectEveryBatch(service, this, &TransferBatch::itemChanged, [&](int index) {
            const TransferItem &item = service.batch().items().at(index);
            // Waits for the first report of at least one whole piece, by which time "sub" exists
            // and the file is being written. The flag keeps later reports from trying the rename
            // again.
            if (swapped || item.bytesTransferred < chunkSize)
                return;
            swapped = true;
            QVERIFY(QDir().rename(fixture.destinationFile("sub"), fixture.destinationFile("moved")));
            QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(),
                               QFile::encodeName(fixture.destinationFile("sub")).constData()),
                     0);
        });
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QVERIFY(swapped);
        QCOMPARE(fixture.itemStates(), QStringList{"a.bin:completed"});
        // The file follows the folder it was started in, now called "moved", and is also given its
        // final name there. The path "sub" by then leads to "elsewhere", which must stay empty.
        QVERIFY(readFile(fixture.destinationFile("moved/a.bin")) == big);
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    }

    // The items of one folder share it while its path still leads to it; a
    // folder moved, removed or replaced between two items is not written to
    // again: the next item goes where its path leads now, as the first did.
    void folderChangedBetweenItems_data()
    {
        // What happens to "sub" once a.txt is complete and before b.txt is written there. c.txt
        // lies outside "sub" and shows that the batch carries on whatever became of the folder.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("files");

        const QStringList done{"a.txt:completed", "b.txt:completed", "c.txt:completed"};
        QTest::newRow("unchanged") << "none" << done
                                   << QStringList{"dest/c.txt=c", "dest/sub/a.txt=a",
                                                  "dest/sub/b.txt=b"};
        // a.txt went along with the moved folder. The path "sub" no longer exists, so it is made
        // again for b.txt.
        QTest::newRow("moved") << "move" << done
                               << QStringList{"dest/c.txt=c", "dest/moved/a.txt=a",
                                              "dest/sub/b.txt=b"};
        // a.txt was deleted together with its folder, yet its item stays completed: later changes
        // on disk do not alter a finished item.
        QTest::newRow("removed") << "remove" << done
                                 << QStringList{"dest/c.txt=c", "dest/sub/b.txt=b"};
        QTest::newRow("replaced by another folder")
            << "replace" << done
            << QStringList{"dest/c.txt=c", "dest/moved/a.txt=a", "dest/sub/b.txt=b"};
        // Only b.txt fails, as its path now goes through a link. A refused path concerns that one
        // item, unlike a lost connection, so c.txt is still fetched.
        QTest::newRow("replaced by a link")
            << "link"
            << QStringList{"a.txt:completed",
                           "b.txt:failed:" +
                               SafePath::refusalText(SafePath::Refusal::SymbolicLink),
                           "c.txt:completed"}
            << QStringList{"dest/c.txt=c", "dest/moved/a.txt=a"};
    }

    void folderChangedBetweenItems()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, states);
        QFETCH(QStringList, files);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const QList<TransferClient::FileEntry> entries = {
            fixture.phoneFile(QStringLiteral("sub/a.txt"), "a"),
            fixture.phoneFile(QStringLiteral("sub/b.txt"), "b"),
            fixture.phoneFile(QStringLiteral("c.txt"), "c"),
        };
        const QString elsewhere = fixture.local().filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString sub = fixture.destinationFile("sub");
        const QString moved = fixture.destinationFile("moved");
        DirectTransferService &service = fixture.service();
        bool changed = false;
        // The first change that shows item 0 as completed marks the gap between the two items of
        // "sub". Acting on a later one could be too late, with b.txt already under way.
        connectEveryBatch(service, this, &TransferBatch::itemChanged, [&](int index) {
            if (changed || index != 0 ||
                service.batch().items().at(0).status != TransferItem::Status::completed)
                return;
            changed = true;
            // Three of the changes begin with the same rename, which has to come first: it frees
            // the name "sub" for the new folder or the link made below. "move" stops here and
            // leaves the name unused.
            if (change == "move" || change == "replace" || change == "link")
                QVERIFY(QDir().rename(sub, moved));
            if (change == "remove")
                QVERIFY(QDir(sub).removeRecursively());
            if (change == "replace")
                QVERIFY(QDir().mkpath(sub));
            if (change == "link")
                QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(),
                                   QFile::encodeName(sub).constData()),
                         0);
        });
        service.startDownload(entries, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QVERIFY(changed);
        // Removes the link itself and not the folder it points to. The listing below is then of
        // what the download wrote, as the expected lists name no link.
        if (change == "link")
            QVERIFY(QFile::remove(sub));
        QCOMPARE(fixture.itemStates(), states);
        QCOMPARE(contents(fixture.local()), files);
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    }

    // A folder the user chose to replace goes to the Trash or stays: when the
    // Trash cannot take it, the item fails and nothing is deleted.
    void folderTheTrashCannotTakeIsKept()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const auto entry = fixture.phoneFile(QStringLiteral("a.txt"), "new a");
        fixture.local().write(QStringLiteral("dest/a.txt/inner"), "old a");
        // No Trash can be made below a plain file.
        const QString blocker = fixture.local().write(QStringLiteral("no-trash"), "file");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        // A path below a plain file cannot be created, not even by root, so moving the folder to
        // the Trash is bound to fail.
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/data")));
        // The variable belongs to the whole process, and trashedFile() and later tests depend on
        // it. The guard puts it back even when a check below returns early.
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });

        DirectTransferService &service = fixture.service();
        PaneAnswerer pane(service, Choice::replace, false);
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QCOMPARE(pane.asked, QStringList{"a.txt/"});
        QCOMPARE(fixture.itemStates(),
                 QStringList{"a.txt:failed:The folder \"a.txt\" could not be moved to the "
                             "Trash, so nothing was replaced."});
        // The user's file must still be at its old place with its old content, although "replace"
        // was the answer.
        QCOMPARE(readFile(fixture.destinationFile("a.txt/inner")), QByteArray("old a"));
    }

    // A cancel while a file is fetched: the window's view ends at once, the
    // partial file stays for a later attempt, and the stopped batch marks
    // and logs nothing for its item.
    void cancelMidFileKeepsThePartialFile()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        // Two whole pieces and 10 bytes more, so the file is far from complete when the second
        // request stalls.
        const QByteArray big = TempFolder::pattern(2 * chunkSize + 10);
        const QList<TransferClient::FileEntry> entries = {
            fixture.phoneFile(QStringLiteral("big.bin"), big),
            fixture.phoneFile(QStringLiteral("next.txt"), "next"),
        };
        // The first chunk passes; the second goes silent part way.
        const QString route = QStringLiteral("/api/v2/download/*");
        // Faults are used up one per request, in the order added. A default one does no harm, and
        // serves here to let the first piece through before the stalling one takes effect.
        fixture.api().addFault(route, FakePhoneFault{});
        FakePhoneFault stall;
        stall.stallAfterBytes = 1000;
        fixture.api().addFault(route, stall);

        DirectTransferService &service = fixture.service();
        service.startDownload(entries, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        // Both conditions are needed before the cancel: the window shows the first piece, and the
        // second request has reached the phone. Otherwise the cancel could fall between two
        // requests and not in the middle of one.
        QTRY_COMPARE_WITH_TIMEOUT(service.batch().items().first().bytesTransferred, chunkSize,
                                  20000);
        QVERIFY(fixture.api().waitForRequest(route, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.api().requestCount(route), 2, 10000);

        service.cancelTransfer();
        // Checked with no event loop in between: cancelTransfer itself has to end the window's
        // view, without waiting for the stalled request to give up.
        QVERIFY(!service.isTransferring());
        QCOMPARE(fixture.itemStates(),
                 (QStringList{"big.bin:cancelled:Cancelled", "next.txt:cancelled:Cancelled"}));
        // The stopped download loop ends some time after the cancel, and this line is the sign
        // that it has. The states are then compared a second time, since a loop that ends late
        // must not write over what the cancel had set.
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.logMessages().contains("Download loop ended, gen mismatch"), 20000);

        QCOMPARE(fixture.itemStates(),
                 (QStringList{"big.bin:cancelled:Cancelled", "next.txt:cancelled:Cancelled"}));
        QVERIFY(!fixture.logMessages().contains("Download failed"));
        QCOMPARE(fixture.local().files(), QStringList{"dest/big.bin.part"});
        // At least the finished first piece, 4194304 bytes, is kept. Whether anything of the
        // stalled piece is there too is left open.
        QVERIFY(QFileInfo(fixture.destinationFile("big.bin.part")).size() >= chunkSize);
        // Still the two requests for big.bin: nothing was fetched for next.txt after the cancel.
        QCOMPARE(fixture.api().requestCount(route), 2);
        // The cancelled batch sends two end beacons, both with completed false. They arrive on
        // their own time, so the test waits for the count before it compares them.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.beacons().filter("end").size(), 2, 10000);
        QCOMPARE(fixture.beacons().filter("end"),
                 (QStringList{endBeacon(false), endBeacon(false)}));
    }

    // After a cancel the stopped file shows the bytes its partial file keeps,
    // although the window had not yet had the last report before the cancel.
    void cancelShowsWhatThePartialFileKeeps()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        DirectTransferService::Options options;
        // The second report of the run waits longer than the test.
        options.progressInterval = std::chrono::hours(1);
        // Sets the fixture's service up anew with these options, so it has to come before the
        // reference to the service is taken below.
        fixture.makeService(options);
        const auto entry =
            fixture.phoneFile(QStringLiteral("big.bin"), TempFolder::pattern(2 * chunkSize + 5000));
        // Two whole pieces, then the third goes silent part way.
        const QString route = QStringLiteral("/api/v2/download/*");
        fixture.api().addFault(route, FakePhoneFault{});
        fixture.api().addFault(route, FakePhoneFault{});
        FakePhoneFault stall;
        stall.stallAfterBytes = 1000;
        fixture.api().addFault(route, stall);

        DirectTransferService &service = fixture.service();
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        const QString part = fixture.destinationFile(QStringLiteral("big.bin.part"));
        // The third request shows that two pieces are finished, which makes the partial file
        // exactly 2 x 4194304 = 8388608 bytes at this point.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.api().requestCount(route), 3, 20000);
        QCOMPARE(QFileInfo(part).size(), 2 * chunkSize);
        // Makes sure the window really lags behind the file. Without that, the last comparison of
        // this test would hold even if the cancel did not bring the count up to date.
        QVERIFY(service.batch().items().first().bytesTransferred < 2 * chunkSize);

        service.cancelTransfer();
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.logMessages().contains("Download loop ended, gen mismatch"), 20000);
        // The whole pieces stay for next time.
        QCOMPARE(QFileInfo(part).size(), 2 * chunkSize);
        QCOMPARE(fixture.itemStates(), QStringList{"big.bin:cancelled:Cancelled"});
        // The next gathered report is an hour away, so the full 8388608 here must come from the
        // cancel.
        QCOMPARE(service.batch().items().first().bytesTransferred, 2 * chunkSize);
    }

    // Batch A waits for an answer when the user cancels and starts batch B.
    // The question goes with A; an answer given afterwards is no answer to
    // A (whose file stays) and remembers nothing for B, which asks anew.
    void newerBatchMakesTheOldAnswerInert()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const auto a = fixture.phoneFile(QStringLiteral("a.txt"), "phone a");
        const QList<TransferClient::FileEntry> second = {
            fixture.phoneFile(QStringLiteral("c.txt"), "phone c"),
            fixture.phoneFile(QStringLiteral("d.txt"), "phone d"),
        };
        fixture.local().write(QStringLiteral("dest/a.txt"), "mine a");
        fixture.local().write(QStringLiteral("dest/d.txt"), "mine d");
        DirectTransferService &service = fixture.service();
        QSignalSpy questions(&service.conflict(), &ConflictQuestion::fileNameChanged);

        service.startDownload({a}, fixture.phoneRoot(), fixture.destination(), fixture.client());
        // The cancel has to meet an open question, so the test waits until batch A asks about
        // a.txt.
        QTRY_COMPARE_WITH_TIMEOUT(service.conflict().fileName(), std::optional<QString>("a.txt"),
                                  10000);
        service.cancelTransfer();
        QVERIFY(!service.conflict().fileName());
        // The cancel, the new start and the late answer follow each other without a return to the
        // event loop, so the answer comes before batch B has had a chance to ask its own question.
        service.startDownload(second, fixture.phoneRoot(), fixture.destination(), fixture.client());
        service.resolveConflict(Choice::replace, true); // too late for A

        // c.txt has no conflict, so d.txt is the first thing B can ask about. Had the late
        // "replace for all" been remembered, no question would come and the user's d.txt would be
        // overwritten.
        QTRY_COMPARE_WITH_TIMEOUT(service.conflict().fileName(), std::optional<QString>("d.txt"),
                                  10000);
        service.resolveConflict(Choice::skip, false);
        QVERIFY(fixture.waitUntilIdle());
        // The idle state above speaks for batch B. This waits for A's stopped loop as well, so
        // that anything it still did would be seen in the files below.
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.logMessages().contains("Download loop ended, gen mismatch"), 10000);

        QCOMPARE(fixture.itemStates(), (QStringList{"c.txt:completed", "d.txt:skipped"}));
        QCOMPARE(contents(fixture.local()),
                 (QStringList{"dest/a.txt=mine a", "dest/c.txt=phone c", "dest/d.txt=mine d"}));
        // The late answer is logged too, with "?" for the file because no question was open at
        // that moment. The answer to B's question names d.txt.
        QCOMPARE(fixture.logLines().filter("Conflict resolved"),
                 (QStringList{"info fileOps Conflict resolved applyToAll=true choice=replace "
                              "file=?",
                              "info fileOps Conflict resolved applyToAll=false choice=skip "
                              "file=d.txt"}));
    }

    void hostilePhonePathsStayInside_data()
    {
        // `base` is the folder the download starts from, and `path` and `name` are what the phone
        // claims for the file. An empty `error` means that the download is expected to succeed.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("files");

        const QString root = FakePhoneApi::defaultPhoneRoot;
        const QString outside = SafePath::refusalText(SafePath::Refusal::ParentFolder);
        QTest::newRow("current folder") << root << root + "/."
                                        << "." << outside << QStringList{};
        // Relative to the base this is sub/../../x.txt, which climbs one level above the
        // destination.
        QTest::newRow("parent folder") << root << root + "/sub/../../x.txt"
                                       << "x.txt" << outside << QStringList{};
        // A "." in the middle would lead nowhere else, but it is refused all the same, with the
        // same text as "..".
        QTest::newRow("current folder inside") << root << root + "/a/./b.txt"
                                               << "b.txt" << outside << QStringList{};
        // The base is the file's own path, so nothing remains to name a file below the
        // destination.
        QTest::newRow("nothing left")
            << root + "/a.txt" << root + "/a.txt"
            << "" << SafePath::refusalText(SafePath::Refusal::EmptyPath) << QStringList{};
        QTest::newRow("only slashes")
            << "/other"
            << "//"
            << "" << SafePath::refusalText(SafePath::Refusal::EmptyPath) << QStringList{};
        QTest::newRow("NUL") << root << root + QStringLiteral("/a") + QChar(0) + "b.txt"
                             << "ab.txt" << SafePath::refusalText(SafePath::Refusal::NulCharacter)
                             << QStringList{};
        QTest::newRow("through a link in the destination")
            << root << root + "/link/in.txt"
            << "in.txt" << SafePath::refusalText(SafePath::Refusal::SymbolicLink) << QStringList{};
        QTest::newRow("a link at the file's own name")
            << root << root + "/link"
            << "link" << SafePath::refusalText(SafePath::Refusal::SymbolicLink) << QStringList{};
        QTest::newRow("absolute path outside the base lands below the destination")
            << "/other" << root + "/in.txt"
            << "in.txt" << QString() << QStringList{"dest/storage/emulated/0/in.txt=inside"};
        // A phone that shows one name and means another path: the item
        // fails before anything is fetched.
        const QString misnamed = QStringLiteral(
            "The phone named this file differently from its path, so it was not downloaded.");
        // The path exists on the phone and would be accepted under its own name; the name alone is
        // the reason for the refusal.
        QTest::newRow("name other than the path's last component")
            << root << root + "/in.txt"
            << "holiday.jpg" << misnamed << QStringList{};
        // "/a" is no base of "/ab/...": the path is taken whole, below the
        // destination, never as "b/...".
        QTest::newRow("base that is only a text prefix")
            << root + "/i" << root + "/in.txt"
            << "in.txt" << QString() << QStringList{"dest/storage/emulated/0/in.txt=inside"};
    }

    void hostilePhonePathsStayInside()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(QStringList, files);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        // Both files exist on the phone, so the rows that use these paths are refused for the path
        // and not because there was nothing to fetch.
        fixture.phoneFile(QStringLiteral("in.txt"), "inside");
        fixture.phoneFile(QStringLiteral("link/in.txt"), "inside");
        const QString elsewhere = fixture.local().filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(),
                           QFile::encodeName(fixture.destinationFile("link")).constData()),
                 0);

        // Filled in by hand, as phoneFile() would list a file that the phone really has. The size
        // of 6 is the length of "inside", which the successful rows need to complete.
        TransferClient::FileEntry entry;
        entry.name = name;
        entry.path = path;
        entry.size = 6;
        DirectTransferService &service = fixture.service();
        service.startDownload({entry}, base, fixture.destination(), fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        // The link is no result of the download and goes before the listing. A file written
        // through it would still be found, as "elsewhere/in.txt".
        QFile::remove(fixture.destinationFile("link"));
        QCOMPARE(contents(fixture.local()), files);
        if (error.isEmpty()) {
            QCOMPARE(fixture.itemStates(), QStringList{name + ":completed"});
        } else {
            QCOMPARE(fixture.itemStates(), QStringList{name + ":failed:" + error});
            // The refusal comes before any request, so a bad path costs no traffic.
            QCOMPARE(fixture.api().requestCount(QStringLiteral("/api/v2/download/*")), 0);
            QCOMPARE(fixture.beacons().last(), endBeacon(false));
        }
    }

    // Whatever ends a download early, "replace" has not cost the user the
    // file that was there.
    void failedDownloadKeepsTheReplacedFile_data()
    {
        // "status" and "drop" name faults of the fake phone; "short" needs none, as there the
        // listing is what disagrees with the content.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<qint64>("partSize"); // -1: whatever the download left

        QTest::newRow("error status") << "status" << qint64(-1);
        QTest::newRow("connection dropped") << "drop" << qint64(-1);
        // Kept whole for a later attempt, never taken for the complete file.
        QTest::newRow("fewer bytes than listed") << "short" << qint64(50000);
    }

    void failedDownloadKeepsTheReplacedFile()
    {
        QFETCH(QString, failure);
        QFETCH(qint64, partSize);

        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        TransferClient::FileEntry entry =
            fixture.phoneFile(QStringLiteral("a.txt"), TempFolder::pattern(50000));
        const QString route = QStringLiteral("/api/v2/download/*");
        // Three ways to end early: the phone answers with status 500, the connection is cut, or
        // the listing claims 50010 bytes for a file of 50000. In the last case the transfer itself
        // succeeds, and the missing 10 bytes are what must keep it from being accepted.
        if (failure == QLatin1String("status"))
            fixture.api().answerNext(route, 500);
        else if (failure == QLatin1String("drop"))
            fixture.api().dropNext(route, 20000);
        else
            entry.size += 10;
        fixture.local().write(QStringLiteral("dest/a.txt"), "original");

        DirectTransferService &service = fixture.service();
        PaneAnswerer pane(service, Choice::replace, false);
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        QCOMPARE(pane.asked, QStringList{"a.txt"});
        QCOMPARE(service.batch().items().first().status, TransferItem::Status::failed);
        QVERIFY(service.batch().hasFailedWithError());
        // The question was answered with "replace" before the download ended. The old file must
        // still be whole, so the answer may take effect only once the new file is complete.
        QCOMPARE(readFile(fixture.destinationFile("a.txt")), QByteArray("original"));
        if (partSize >= 0)
            QCOMPARE(QFileInfo(fixture.destinationFile("a.txt.part")).size(), partSize);
        // One failure, one log line.
        QCOMPARE(fixture.logMessages().filter("Download failed").size(), 1);
        QCOMPARE(fixture.beacons().last(), endBeacon(false));
    }

    // A lost connection is taken as the end for the whole batch: the file being fetched fails with
    // the network error, and those after it fail as "Connection lost" without being tried. A file
    // finished earlier keeps its state.
    void connectionErrorFailsTheRest()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const QList<TransferClient::FileEntry> entries = {
            fixture.phoneFile(QStringLiteral("a.txt"), "alpha"),
            fixture.phoneFile(QStringLiteral("b.bin"), TempFolder::pattern(60000)),
            fixture.phoneFile(QStringLiteral("c.txt"), "gamma"),
            fixture.phoneFile(QStringLiteral("d.txt"), "delta"),
        };
        // The route names b.bin alone, so a.txt is served normally before it.
        fixture.api().dropNext("/api/v2/download/" + entries[1].path, 30000);
        DirectTransferService &service = fixture.service();
        service.startDownload(entries, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        const QString lost = UrlError::describe(UrlErrorCode::networkConnectionLost);
        QCOMPARE(fixture.itemStates(),
                 (QStringList{"a.txt:completed", "b.bin:failed:" + lost,
                              "c.txt:failed:Connection lost", "d.txt:failed:Connection lost"}));
        // What had arrived of b.bin stays as a partial file for a later attempt.
        QCOMPARE(fixture.local().files(), (QStringList{"dest/a.txt", "dest/b.bin.part"}));
        // One request for a.txt and one for b.bin: the broken one is not repeated within the
        // batch, and c.txt and d.txt cause none.
        QCOMPARE(fixture.api().requestCount(QStringLiteral("/api/v2/download/*")), 2);
        QCOMPARE(fixture.beacons().last(), endBeacon(false));
        QVERIFY(fixture.logLines().contains("error transfer Download failed error=" + lost +
                                            " file=b.bin"));
    }

    // Nobody was asked about a file that appeared at the target while the
    // download ran: it stays, and the download takes a free name beside it.
    void fileAppearingDuringTheDownloadIsKept()
    {
        PhoneFixture fixture;
        QVERIFY(fixture.isValid());
        const QByteArray big = TempFolder::pattern(chunkSize + 5000);
        const auto entry = fixture.phoneFile(QStringLiteral("a.bin"), big);
        DirectTransferService &service = fixture.service();
        // The file appears once the first of two pieces is in, long after the engine looked for a
        // conflict at the start. The exists() check keeps later reports from writing it again.
        connectEveryBatch(service, this, &TransferBatch::itemChanged, [&](int index) {
            const TransferItem &item = service.batch().items().at(index);
            if (item.status == TransferItem::Status::transferring &&
                item.bytesTransferred >= chunkSize && !fixture.local().exists("dest/a.bin"))
                fixture.local().write(QStringLiteral("dest/a.bin"), "appeared");
        });
        service.startDownload({entry}, fixture.phoneRoot(), fixture.destination(),
                              fixture.client());
        QVERIFY(fixture.waitUntilIdle());

        // The item keeps the phone's name in its state, although the file on disk is called "a
        // 2.bin". The log line below is where the new name shows.
        QCOMPARE(fixture.itemStates(), QStringList{"a.bin:completed"});
        QCOMPARE(readFile(fixture.destinationFile("a.bin")), QByteArray("appeared"));
        QVERIFY(readFile(fixture.destinationFile("a 2.bin")) == big);
        QVERIFY(fixture.logLines().contains(
            "info transfer Target appeared during download, keeping both file=a 2.bin"));
    }
};

// The macro isolates the user folders before it creates the application object. trashedFile()
// relies on that: without it, the tests would clear and fill the real user's Trash.
PD_TEST_MAIN(TestDownloadBatch)
#include "tst_downloadbatch.moc"
