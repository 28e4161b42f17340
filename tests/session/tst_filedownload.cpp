/*
 * Tests TransferClient::downloadFile against a fake phone that answers download requests from a
 * script. A test queues Steps in ScriptedDownloads, runs the download and compares the outcome
 * text, the Range headers the phone received, the reported progress and the bytes left in the
 * ".part" file. init() gives every test row a new fixture, client and source file, while the
 * script object lives on and is emptied there. The phone's handler takes one Step per request and
 * falls back to normal serving, so a script lists only the answers up to the last unusual one.
 */
#include "session/client/transferclient.h"
#include "session/client/transferclientnotifications.h"

#include "corotest.h"
#include "phonetransferfixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <mutex>

namespace {

constexpr qint64 chunk = 64 * 1024;
// 163840 bytes, so a full download takes pieces of 65536, 65536 and 32768 bytes. The short last
// piece matters to the rows that send no total.
constexpr qint64 fileLength = 5 * chunk / 2; // two and a half chunks

// What the phone does with one download request.
struct Step
{
    // `serve` uses the fields of the first group, `raw` those of the second, and `stall` uses
    // neither. The default is a normal, complete answer.
    enum class Kind { serve, raw, stall };
    Kind kind = Kind::serve;
    // serve: the file, as FakePhoneResponse::sendFile serves it...
    bool honourRange = true;
    bool includeTotal = true;
    qint64 cap = 0;          // > 0: no piece longer than this (a phone that caps ranges)
    // Negative means no cut, so a default Step leaves the connection alone.
    qint64 dropAfter = -1;   // cut the connection after this many body bytes
    qint64 trickleBytes = 0; // the body in pieces this small, with a pause between
    // raw: this answer instead.
    int status = 0;
    QByteArray contentRange;
    QByteArray body;

    static Step serve() { return {}; }
    static Step noTotal()
    {
        Step step;
        step.includeTotal = false;
        return step;
    }
    static Step whole()
    {
        Step step;
        step.honourRange = false;
        return step;
    }
    static Step capped(qint64 cap)
    {
        Step step;
        step.cap = cap;
        return step;
    }
    static Step dropAt(qint64 bytes)
    {
        Step step;
        step.dropAfter = bytes;
        return step;
    }
    static Step trickle()
    {
        Step step;
        // A 65536-byte piece in steps of 256 bytes with the 50 ms pause set in respond() takes
        // about 12.8 s, which leaves ample time to cancel in the middle of it.
        step.trickleBytes = 256;
        return step;
    }
    static Step answer(int status, QByteArray contentRange = {}, QByteArray body = {})
    {
        Step step;
        step.kind = Kind::raw;
        step.status = status;
        step.contentRange = std::move(contentRange);
        step.body = std::move(body);
        return step;
    }
};

// "bytes=a-b" → (a, b); b is -1 for "bytes=a-".
std::pair<qint64, qint64> requestedRange(const QByteArray &header)
{
    // Skips "bytes=", which is six characters: "bytes=65536-131071" gives (65536, 131071).
    const QByteArray range = header.mid(6);
    const qsizetype dash = range.indexOf('-');
    const QByteArray last = range.mid(dash + 1);
    return {range.left(dash).toLongLong(), last.isEmpty() ? -1 : last.toLongLong()};
}

// The phone's download route, answering request n with step n of a script
// (serving the file normally once the script is used up).
class ScriptedDownloads
{
public:
    void install(FakePhone &phone, FakePhoneApi &api)
    {
        // The handler keeps references to this object and to `api`, so both must live as long as
        // the phone can call it. The test class holds the script for its whole life, and cleanup()
        // stops the phone after each test.
        phone.route("GET", QStringLiteral("/api/v2/download/*"),
                    [this, &api](FakePhoneRequest &in, FakePhoneResponse &out) {
                        QString path = in.path.mid(QStringLiteral("/api/v2/download/").size());
                        // localPath() is given a path that starts with a slash, whether or not one
                        // was left after the prefix was cut off.
                        if (!path.startsWith(u'/'))
                            path.prepend(u'/');
                        respond(api.localPath(path), in, out);
                    });
    }
    void script(QList<Step> steps)
    {
        // Shares its lock with next(), so the steps can be replaced while a request is answered on
        // another thread. What was left of the old script is dropped.
        std::lock_guard lock(m_mutex);
        m_steps = std::move(steps);
    }

private:
    Step next()
    {
        std::lock_guard lock(m_mutex);
        // Takes the step out of the list, so a step answers exactly one request. An empty script
        // serves normally, which is also how a repeated download gets through after a scripted
        // failure.
        return m_steps.isEmpty() ? Step::serve() : m_steps.takeFirst();
    }

    void respond(const QString &file, FakePhoneRequest &in, FakePhoneResponse &out)
    {
        const Step step = next();
        switch (step.kind) {
        case Step::Kind::stall:
            out.stall();
            return;
        case Step::Kind::raw:
            // Without a given range the header is left out altogether, which is not the same to a
            // client as an empty one.
            if (!step.contentRange.isEmpty())
                out.setHeader("Content-Range", step.contentRange);
            out.send(step.status, step.body, "application/octet-stream");
            return;
        case Step::Kind::serve:
            break;
        }
        // Set before the cap is looked at, so a cut or a trickle also applies to an answer built
        // by hand below.
        out.faults.dropAfterBytes = step.dropAfter;
        out.faults.trickleBytes = step.trickleBytes;
        out.faults.trickleDelayMs = step.trickleBytes > 0 ? 50 : 0;
        if (step.cap <= 0) {
            out.sendFile(file, {step.honourRange, step.includeTotal});
            return;
        }
        QFile source(file);
        const auto [first, asked] = requestedRange(in.header("Range"));
        if (!source.open(QIODevice::ReadOnly) || !source.seek(first)) {
            out.send(500);
            return;
        }
        // The smallest of three ends wins. For "bytes=0-65535" with a cap of 32768 and a file of
        // 131072 bytes, that is min(65535, 32767, 131071) = 32767. The request must name its end,
        // because an open range arrives here as -1.
        const qint64 last = qMin(qMin(asked, first + step.cap - 1), source.size() - 1);
        const QByteArray piece = source.read(last - first + 1);
        // The header names the range really sent together with the full size, so the client can
        // tell that a short piece is not the end of the file.
        out.setHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                           QByteArray::number(last) + '/' +
                                           QByteArray::number(source.size()));
        out.send(206, piece, "application/octet-stream");
    }

    std::mutex m_mutex;
    QList<Step> m_steps;
};

QByteArray rangeOf(qint64 first)
{
    // Range ends are inclusive, hence the -1: rangeOf(65536) is "bytes=65536-131071". The end is
    // not cut to the file's length, as the client is expected to ask for whole chunks.
    return "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(first + chunk - 1);
}

// Progress values as the download reported them.
struct ProgressLog
{
    QList<qint64> values;
    TransferClient::DownloadProgress callback()
    {
        // The callback points at this log, so the log must outlive the download. A local one works
        // with download(), which waits for the result.
        return [this](qint64 bytes) { values.append(bytes); };
    }
};

} // namespace

// The macro specialises a Qt template and so stands outside the unnamed namespace. It lets QTest
// columns carry a Step.
Q_DECLARE_METATYPE(Step)

class TestFileDownload : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PhoneTransferFixture> m_fixture;
    ScriptedDownloads m_script;
    std::unique_ptr<TransferClient> m_client;
    QByteArray m_content;

    QString phonePath(const QString &relative = QStringLiteral("DCIM/clip.bin")) const
    {
        return m_fixture->api->phonePath(relative);
    }
    QString partPath() const
    {
        return m_fixture->local.filePath(QStringLiteral("in/clip.bin.part"));
    }
    QByteArray localFolder() const { return QFile::encodeName(m_fixture->local.path()); }

    TransferClient::Result<void> download(qint64 resumeFrom, ProgressLog *progress = nullptr,
                                          const QString &remote = {}, CancellationToken token = {})
    {
        auto task = m_client->downloadFile(remote.isEmpty() ? phonePath() : remote, localFolder(),
                                           QFile::encodeName(partPath()), resumeFrom, true,
                                           progress ? progress->callback() : nullptr, token);
        // runTask() gives up after 30 s and then returns nothing. That becomes an ordinary error
        // below, so the caller's comparison fails with a readable text.
        std::optional<TransferClient::Result<void>> result =
            TestSupport::runTask(std::move(task), 30000);
        if (!result)
            return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                            QStringLiteral("the test gave up waiting"));
        return std::move(*result);
    }
    QList<QByteArray> rangesAsked() const
    {
        // Lists the headers of all downloads since init(), in the order the phone recorded them. A
        // test with two downloads has to skip those of the first.
        QList<QByteArray> ranges;
        for (const FakePhoneRequest &request :
             m_fixture->api->requests(QStringLiteral("/api/v2/download/*")))
            ranges.append(request.header("Range"));
        return ranges;
    }
    void writePart(const QByteArray &bytes)
    {
        // A failed check leaves only this helper; the calling test function goes on, though it is
        // already marked as failed.
        QVERIFY(QDir().mkpath(QFileInfo(partPath()).path()));
        QFile file(partPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QByteArray part() const
    {
        QFile file(partPath());
        // "missing" keeps a file that cannot be opened apart from one that exists and is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<PhoneTransferFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        // The script object outlives the fixture, so steps a failed test did not use up are
        // cleared before the next row.
        m_script.script({});
        m_script.install(*m_fixture->phone, *m_fixture->api);
        // The client gets the same chunk size that rangeOf() counts with; the expected ranges hold
        // only while the two agree.
        m_client = m_fixture->client(chunk);
        m_content = TempFolder::pattern(fileLength, 3);
        m_fixture->storage.write(QStringLiteral("DCIM/clip.bin"), m_content);
    }

    void cleanup()
    {
        // The client came from the fixture, so it is released before the phone stops and the
        // fixture goes.
        m_client.reset();
        m_fixture->stop();
        m_fixture.reset();
    }

    // Whatever way the phone serves the file, the same bytes arrive, in
    // Range requests that follow each other, with progress that only rises
    // and ends at the file's length.
    void arrivesByteIdentical_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QList<Step>>("script");
        QTest::addColumn<QList<QByteArray>>("ranges");
        QTest::addColumn<QList<qint64>>("progress");

        const QString name = QStringLiteral("DCIM/clip.bin");
        // The third range asks for bytes 131072 to 196607 although the file ends at 163839; the
        // phone answers with what there is.
        const QList<QByteArray> three{rangeOf(0), rangeOf(chunk), rangeOf(2 * chunk)};
        // The full length appears twice: once for the last piece and once more when the download
        // finishes.
        const QList<qint64> perChunk{chunk, 2 * chunk, fileLength, fileLength};
        QTest::newRow("known total") << name << fileLength << QList<Step>{} << three << perChunk;
        QTest::newRow("no total: the short piece ends it")
            << name << fileLength << QList<Step>{Step::noTotal(), Step::noTotal(), Step::noTotal()}
            << three << perChunk;
        // Both pieces are full, so neither shows the end of the file. A third request at 131072 is
        // needed; it brings no data, and so just the closing value is added to the progress.
        QTest::newRow("no total, whole chunks: the range past the end ends it")
            << name << 2 * chunk << QList<Step>{Step::noTotal(), Step::noTotal(), Step::noTotal()}
            << three << QList<qint64>{chunk, 2 * chunk, 2 * chunk};
        QTest::newRow("empty file") << name << qint64(0) << QList<Step>{}
                                    << QList<QByteArray>{rangeOf(0)} << QList<qint64>{0};
        QTest::newRow("range ignored: the whole file at once")
            << name << fileLength << QList<Step>{Step::whole()} << QList<QByteArray>{rangeOf(0)}
            << QList<qint64>{fileLength, fileLength};
        // The second answer holds the whole file although 65536 bytes are already there. Progress
        // must go to 163840; appending would give 229376 bytes and a damaged file.
        QTest::newRow("range ignored after a piece: rewritten from the start")
            << name << fileLength << QList<Step>{Step::serve(), Step::whole()}
            << QList<QByteArray>{rangeOf(0), rangeOf(chunk)}
            << QList<qint64>{chunk, fileLength, fileLength};
        // Each request has to start where the last piece really ended: 0, then 32768, then 65536.
        // A client that stepped by whole chunks would skip half of each.
        QTest::newRow("phone sends smaller pieces than asked")
            << name << 2 * chunk << QList<Step>{Step::capped(chunk / 2), Step::capped(chunk / 2)}
            << QList<QByteArray>{rangeOf(0), rangeOf(chunk / 2), rangeOf(chunk)}
            << QList<qint64>{chunk / 2, chunk, 2 * chunk, 2 * chunk};
        // In a URL, "?" and "#" would end the path and "%" would begin an escape, so unencoded
        // they would make the client ask for another file.
        QTest::newRow("name that needs encoding")
            << QStringLiteral("Camera Roll/a b#%é?;x.bin") << qint64(1000) << QList<Step>{}
            << QList<QByteArray>{rangeOf(0)} << QList<qint64>{1000, 1000};
    }

    void arrivesByteIdentical()
    {
        QFETCH(QString, name);
        QFETCH(qint64, length);
        QFETCH(QList<Step>, script);
        QFETCH(QList<QByteArray>, ranges);
        QFETCH(QList<qint64>, progress);

        // Replaces the file init() wrote under the same name, with another length in some rows and
        // another seed than the 3 used there.
        const QByteArray content = TempFolder::pattern(length, 5);
        m_fixture->storage.write(name, content);
        m_script.script(script);
        ProgressLog reported;
        QCOMPARE(outcomeText(download(0, &reported, phonePath(name))), QStringLiteral("ok"));

        QCOMPARE(PhoneTransferFixture::fileSha256(partPath()),
                 PhoneTransferFixture::sha256(content));
        QCOMPARE(rangesAsked(), ranges);
        QCOMPARE(reported.values, progress);
        // Offsets and lengths refer to the file's own bytes, so the client must refuse compression
        // on every request it sends.
        for (const FakePhoneRequest &request : m_fixture->api->requests())
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }

    // A ".part" file is continued from the offset the caller gives, as far
    // as the file really holds those bytes.
    void resumesFromThePartFile_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<qint64>("resumeFrom");
        QTest::addColumn<qint64>("firstOffset");

        // The data function runs before init(), so `m_content` cannot be used here. The length and
        // the seed must match those in init(), or the resumed file would be a mix of two contents.
        const QByteArray c = TempFolder::pattern(fileLength, 3);
        const QByteArray junk(5000, 'x');
        QTest::newRow("one byte") << c.left(1) << qint64(1) << qint64(1);
        QTest::newRow("inside the first chunk") << c.left(40000) << qint64(40000) << qint64(40000);
        QTest::newRow("at a chunk boundary") << c.left(chunk) << chunk << chunk;
        QTest::newRow("last byte missing")
            << c.left(fileLength - 1) << fileLength - 1 << fileLength - 1;
        // The file holds 75000 bytes, of which 70000 count. The first request is
        // "bytes=70000-135535", and the 5000 junk bytes must not survive.
        QTest::newRow("longer than the offset: the rest is cut")
            << c.left(70000) + junk << qint64(70000) << qint64(70000);
        // Going on at 50000 would leave a gap of 20000 bytes, so the real length of 30000 decides.
        QTest::newRow("shorter than the offset: resumes from its end")
            << c.left(30000) << qint64(50000) << qint64(30000);
        QTest::newRow("offset 0 starts afresh") << junk + junk << qint64(0) << qint64(0);
    }

    void resumesFromThePartFile()
    {
        QFETCH(QByteArray, existing);
        QFETCH(qint64, resumeFrom);
        QFETCH(qint64, firstOffset);

        writePart(existing);
        ProgressLog reported;
        QCOMPARE(outcomeText(download(resumeFrom, &reported)), QStringLiteral("ok"));

        QCOMPARE(PhoneTransferFixture::fileSha256(partPath()),
                 PhoneTransferFixture::sha256(m_content));
        // value(0) returns an empty header when no request was made, so the check fails instead of
        // reading past the list.
        QCOMPARE(rangesAsked().value(0), rangeOf(firstOffset));
        QVERIFY(!reported.values.isEmpty());
        // Progress counts the bytes that were already in the file, so the first value lies above
        // the resume offset and does not start again from zero.
        QVERIFY(reported.values.first() > firstOffset);
        QVERIFY(std::is_sorted(reported.values.cbegin(), reported.values.cend()));
        QCOMPARE(reported.values.last(), fileLength);
    }

    // A connection cut in the middle of a piece fails the download; the
    // ".part" keeps the pieces before it, and the next call completes it.
    void droppedConnectionKeepsThePartForTheNextCall()
    {
        // The second piece breaks off after 32768 of its 65536 bytes. None of them may stay, so
        // the ".part" is expected to end exactly at the first chunk.
        m_script.script({Step::serve(), Step::dropAt(chunk / 2)});
        const TransferClient::Result<void> first = download(0);
        QCOMPARE(outcomeText(first), QStringLiteral("url -1005 transport"));
        QCOMPARE(part(), m_content.left(chunk));
        QVERIFY(m_fixture->logLines().filter(QStringLiteral("Download stalled")).size() == 1);

        // The script is used up by now, so the phone serves the rest normally.
        QCOMPARE(outcomeText(download(chunk)), QStringLiteral("ok"));
        QCOMPARE(PhoneTransferFixture::fileSha256(partPath()),
                 PhoneTransferFixture::sha256(m_content));
        // Skips the two requests of the first call. The broken piece is asked for again in full,
        // followed by the last one.
        QCOMPARE(rangesAsked().mid(2), (QList<QByteArray>{rangeOf(chunk), rangeOf(2 * chunk)}));
    }

    // An answer to the second request that is not the piece asked for fails
    // the download: nothing of it stays in the ".part" and nothing more is asked.
    void wrongPiecesFail_data()
    {
        QTest::addColumn<Step>("answer");
        QTest::addColumn<QString>("outcome");

        const QByteArray c = TempFolder::pattern(fileLength, 3);
        const QByteArray total = '/' + QByteArray::number(fileLength);
        const QString bad = QStringLiteral("url -1011 transport");
        // This answer is consistent in itself, 65536 bytes for 0-65535; only its start is wrong.
        // It shows that the client compares the range with its request and not just with the body.
        QTest::newRow("starts elsewhere")
            << Step::answer(206, "bytes 0-65535" + total, c.left(chunk)) << bad;
        QTest::newRow("shorter than its range")
            << Step::answer(206, "bytes 65536-131071" + total, c.mid(chunk, 1000)) << bad;
        // The range covers 1000 bytes but the body has 2000. In the row before it is the other way
        // round, with 1000 bytes for a range of 65536.
        QTest::newRow("longer than its range")
            << Step::answer(206, "bytes 65536-66535" + total, c.mid(chunk, 2000)) << bad;
        // The range ends at 131071 while the stated total is 100000, so the header contradicts
        // itself even though the body has the right length.
        QTest::newRow("range past the total")
            << Step::answer(206, "bytes 65536-131071/100000", c.mid(chunk, chunk)) << bad;
        QTest::newRow("range that does not read")
            << Step::answer(206, "bytes */" + QByteArray::number(fileLength), c.mid(chunk, chunk))
            << bad;
        // The first piece already told the total of 163840, so an empty answer at 65536 cannot
        // mean the end of the file.
        QTest::newRow("empty below the known total") << Step::answer(206) << bad;
        QTest::newRow("range not satisfiable")
            << Step::answer(416, "bytes */" + QByteArray::number(fileLength)) << "http 416";
        QTest::newRow("not found") << Step::answer(404, {}, "{}") << "http 404";
    }

    void wrongPiecesFail()
    {
        QFETCH(Step, answer);
        QFETCH(QString, outcome);

        // The first piece is served properly, so the ".part" holds exactly one checked chunk that
        // the wrong answer must leave untouched.
        m_script.script({Step::serve(), answer});
        QCOMPARE(outcomeText(download(0)), outcome);
        QCOMPARE(part(), m_content.left(chunk));
        QCOMPARE(rangesAsked(), (QList<QByteArray>{rangeOf(0), rangeOf(chunk)}));
    }

    // A 403 to a Range request: the phone no longer trusts this computer.
    // The download says so, as every other request does, and the ".part"
    // keeps the pieces that came before.
    void forbiddenRangeRevokesTrust()
    {
        m_script.script({Step::serve(), Step::answer(403, {}, "{}")});
        // Both spies must exist before the download starts, since a QSignalSpy records only what
        // is emitted after it was made.
        QSignalSpy relayed(&TransferClientNotifications::instance(),
                           &TransferClientNotifications::trustRevoked);
        QSignalSpy own(m_client.get(), &TransferClient::trustRevoked);

        const TransferClient::Result<void> result = download(0);
        QVERIFY(!result.ok());
        QVERIFY(result.error().isTrustRevoked());
        QCOMPARE(result.error().description(),
                 QStringLiteral("Device removed this computer from paired devices"));
        QCOMPARE(relayed.count(), 1);
        // The shared notification object carries the client as its argument, which tells a
        // listener whose trust was lost. Exactly one signal is expected on each of the two ways.
        QCOMPARE(relayed.first().first().value<TransferClient *>(), m_client.get());
        QCOMPARE(own.count(), 1);
        QCOMPARE(part(), m_content.left(chunk));
        QCOMPARE(rangesAsked(), (QList<QByteArray>{rangeOf(0), rangeOf(chunk)}));
    }

    // A first 401 rebuilds the sessions and goes on from where it stood; a
    // second one fails.
    void unauthorizedIsMetOnceOnNewSessions_data()
    {
        QTest::addColumn<QList<Step>>("script");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("starts");

        const QString fromZero = QStringLiteral("Range-chunk download starting chunk=65536 "
                                                "file=clip.bin resumeFrom=0");
        const QString fromChunk = QStringLiteral("Range-chunk download starting chunk=65536 "
                                                 "file=clip.bin resumeFrom=65536");
        QTest::newRow("once") << QList<Step>{Step::serve(), Step::answer(401)} << "ok"
                              << QStringList{fromZero, fromChunk};
        // The first 401 leads to the restart at 65536, and the second 401 meets that restarted
        // download. So the start lines are the same as in the row above, and only the outcome
        // differs.
        QTest::newRow("twice") << QList<Step>{Step::serve(), Step::answer(401), Step::answer(401)}
                               << "http 401" << QStringList{fromZero, fromChunk};
    }

    void unauthorizedIsMetOnceOnNewSessions()
    {
        QFETCH(QList<Step>, script);
        QFETCH(QString, outcome);
        QFETCH(QStringList, starts);

        m_script.script(script);
        QCOMPARE(outcomeText(download(0)), outcome);
        QCOMPARE(m_fixture->logLines().filter(QStringLiteral("Range-chunk download starting")),
                 starts);
        // One rebuild is expected in both rows; a second 401 must not start another, or a phone
        // that keeps refusing would be asked without end.
        QCOMPARE(m_fixture->logLines().filter(QStringLiteral("Rebuilding")).size(), 1);
        if (outcome == QLatin1String("ok"))
            QCOMPARE(part(), m_content);
        else
            QCOMPARE(part(), m_content.left(chunk));
    }

    // A cancel ends the download within the piece under way: no further
    // request, no progress after it, and only the checked pieces kept.
    void cancelStopsWithinOneChunk_data()
    {
        QTest::addColumn<bool>("duringRequest");
        QTest::newRow("between pieces") << false;
        QTest::newRow("during a piece") << true;
    }

    void cancelStopsWithinOneChunk()
    {
        QFETCH(bool, duringRequest);

        // The slow second step matters only to the row that cancels during a piece; in the other
        // row the second request must not be sent at all.
        m_script.script({Step::serve(), Step::trickle()});
        CancellationSource source;
        QList<qint64> reported;
        // Held by the completion handler as well, so the result still has a place to go if a
        // failed check ends this function early.
        auto outcome = std::make_shared<std::optional<QString>>();
        // Started without waiting, unlike download(), so that the test can cancel while the
        // transfer is under way.
        QCoro::connect(m_client->downloadFile(
                           phonePath(), localFolder(), QFile::encodeName(partPath()), 0, true,
                           [&](qint64 bytes) {
                               reported.append(bytes);
                               // Cancels from inside the progress report of the first piece, that
                               // is, after the piece was kept and before the next request.
                               if (!duringRequest)
                                   source.cancel();
                           },
                           source.token()),
                       this, [outcome](const TransferClient::Result<void> &result) {
                           outcome->emplace(outcomeText(result));
                       });
        if (duringRequest) {
            // Waits until the phone has recorded the second request, so the cancel lands in a
            // running transfer and not between two pieces.
            QTRY_COMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/download/*")), 2);
            source.cancel();
        }
        QTRY_VERIFY(outcome->has_value());

        QCOMPARE(**outcome, QStringLiteral("url -999 cancelled by the caller"));
        // One value only: a download that ended by cancel adds neither the unfinished piece nor a
        // closing report.
        QCOMPARE(reported, QList<qint64>{chunk});
        QCOMPARE(part(), m_content.left(chunk));
        QCOMPARE(rangesAsked().size(), duringRequest ? 2 : 1);
    }

    // The ".part" is written only below the destination and through no
    // symbolic link; a refused path sends nothing and writes nothing.
    void refusesPathsOutsideTheDestination_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("the part file is a link") << "file link";
        QTest::newRow("a folder on the way is a link") << "folder link";
        QTest::newRow("the path climbs out") << "parent";
    }

    void refusesPathsOutsideTheDestination()
    {
        QFETCH(QString, layout);

        TempFolder outside;
        const QString victim = outside.write(QStringLiteral("victim.bin"), "keep me");
        QByteArray target = QFile::encodeName(partPath());
        // The folder has to exist for the link to be created in it, and so that the ".." path
        // below leads through a real folder.
        QVERIFY(QDir().mkpath(m_fixture->local.filePath(QStringLiteral("in"))));
        if (layout == QLatin1String("file link")) {
            QVERIFY(QFile::link(victim, partPath()));
        } else if (layout == QLatin1String("folder link")) {
            // The text of this path lies below the destination, but the folder "via" leads out of
            // it. Comparing path prefixes alone would let it through.
            QVERIFY(QFile::link(outside.path(), m_fixture->local.filePath(QStringLiteral("via"))));
            target = QFile::encodeName(m_fixture->local.filePath(QStringLiteral("via/victim.bin")));
        } else {
            // Joined by hand so that the ".." parts reach the client unchanged. "in/.." is the
            // destination itself, and the second ".." leaves it.
            target = QFile::encodeName(m_fixture->local.path()) + "/in/../../victim.bin";
        }

        // Called directly, because download() always writes to partPath() and the target varies
        // here.
        auto task = m_client->downloadFile(phonePath(), localFolder(), target, 0, true, nullptr);
        const std::optional<TransferClient::Result<void>> result =
            TestSupport::runTask(std::move(task));
        QVERIFY(result.has_value());
        QCOMPARE(outcomeText(*result), QStringLiteral("refused"));
        QCOMPARE(outside.read(QStringLiteral("victim.bin")), QByteArray("keep me"));
        // The refusal has to come before the network is used, so the phone must not have seen a
        // single download request.
        QCOMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/download/*")), 0);
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output is included after it,
// where the full definition is known.
PD_TEST_MAIN(TestFileDownload)
#include "tst_filedownload.moc"
