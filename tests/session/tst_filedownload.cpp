#include "session/transferclient.h"

#include "corotest.h"
#include "phonetransferfixture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <QSet>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr qint64 chunk = 64 * 1024;
constexpr qint64 fileLength = 5 * chunk / 2; // two and a half chunks

// What the phone does with one download request.
struct Step
{
    enum class Kind { serve, raw, stall };
    Kind kind = Kind::serve;
    // The request this step answers: the one whose range starts here; -1:
    // the next request that no step names.
    qint64 at = -1;
    // serve: the file, as FakePhoneResponse::sendFile serves it...
    bool honourRange = true;
    bool includeTotal = true;
    qint64 cap = 0;          // > 0: no piece longer than this (a phone that caps ranges)
    qint64 extra = 0;        // > 0: this many bytes more than asked (a phone that ignores the end)
    qint64 dropAfter = -1;   // cut the connection after this many body bytes
    qint64 trickleBytes = 0; // the body in pieces this small, with a pause between
    // raw: this answer instead.
    int status = 0;
    QByteArray contentRange;
    QByteArray body;
    // Either kind: once `holdAfter` body bytes are out (0: before the
    // head), wait until the request at `holdUntil` has been answered, then
    // go on.
    qint64 holdUntil = -1;
    qint64 holdAfter = 0;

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
    static Step longer(qint64 extra)
    {
        Step step;
        step.extra = extra;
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
    Step startingAt(qint64 offset) const
    {
        Step step = *this;
        step.at = offset;
        return step;
    }
    Step heldUntil(qint64 otherOffset, qint64 afterBytes = 0) const
    {
        Step step = *this;
        step.holdUntil = otherOffset;
        step.holdAfter = afterBytes;
        return step;
    }
    bool servedByHand() const { return cap > 0 || extra > 0 || holdUntil >= 0; }
};

// "bytes=a-b" → (a, b); b is -1 for "bytes=a-".
std::pair<qint64, qint64> requestedRange(const QByteArray &header)
{
    const QByteArray range = header.mid(6);
    const qsizetype dash = range.indexOf('-');
    const QByteArray last = range.mid(dash + 1);
    return {range.left(dash).toLongLong(), last.isEmpty() ? -1 : last.toLongLong()};
}

// The phone's download route, answering each request with the step that
// names its range's start, else with the next unnamed step of the script
// (serving the file normally once the script is used up). Requests run on
// connections of their own, so a step may hold its answer until another
// request has been answered: that fixes the order in which replies arrive.
class ScriptedDownloads
{
public:
    void install(FakePhone &phone, FakePhoneApi &api)
    {
        {
            std::lock_guard lock(m_mutex);
            m_answered.clear();
            m_released = false;
        }
        phone.route("GET", QStringLiteral("/api/v2/download/*"),
                    [this, &api](FakePhoneRequest &in, FakePhoneResponse &out) {
                        QString path = in.path.mid(QStringLiteral("/api/v2/download/").size());
                        if (!path.startsWith(u'/'))
                            path.prepend(u'/');
                        const qint64 first = requestedRange(in.header("Range")).first;
                        respond(next(first), api.localPath(path), in, out);
                        {
                            std::lock_guard lock(m_mutex);
                            m_answered.insert(first);
                        }
                        m_changed.notify_all();
                    });
    }
    void script(QList<Step> steps)
    {
        std::lock_guard lock(m_mutex);
        m_steps = std::move(steps);
    }
    // Ends every hold: the phone is about to stop.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    Step next(qint64 first)
    {
        std::lock_guard lock(m_mutex);
        for (qsizetype i = 0; i < m_steps.size(); ++i) {
            if (m_steps.at(i).at == first)
                return m_steps.takeAt(i);
        }
        for (qsizetype i = 0; i < m_steps.size(); ++i) {
            if (m_steps.at(i).at < 0)
                return m_steps.takeAt(i);
        }
        return Step::serve();
    }

    void hold(const Step &step)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20),
                           [&] { return m_released || m_answered.contains(step.holdUntil); });
    }

    void respond(const Step &step, const QString &file, FakePhoneRequest &in,
                 FakePhoneResponse &out)
    {
        switch (step.kind) {
        case Step::Kind::stall:
            out.stall();
            return;
        case Step::Kind::raw:
            if (step.holdUntil >= 0)
                hold(step);
            if (!step.contentRange.isEmpty())
                out.setHeader("Content-Range", step.contentRange);
            out.send(step.status, step.body, "application/octet-stream");
            return;
        case Step::Kind::serve:
            break;
        }
        out.faults.dropAfterBytes = step.dropAfter;
        out.faults.trickleBytes = step.trickleBytes;
        out.faults.trickleDelayMs = step.trickleBytes > 0 ? 50 : 0;
        if (!step.servedByHand()) {
            out.sendFile(file, {step.honourRange, step.includeTotal});
            return;
        }
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly)) {
            out.send(500);
            return;
        }
        auto [first, last] = requestedRange(in.header("Range"));
        int status = 206;
        if (step.honourRange && first >= source.size()) {
            out.setHeader("Content-Range", "bytes */" + QByteArray::number(source.size()));
            out.send(416);
            return;
        }
        if (step.honourRange) {
            if (step.cap > 0)
                last = qMin(last, first + step.cap - 1);
            last = qMin(last + step.extra, source.size() - 1);
            out.setHeader("Content-Range",
                          "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) +
                              '/' + (step.includeTotal ? QByteArray::number(source.size()) : "*"));
        } else {
            status = 200;
            first = 0;
            last = source.size() - 1;
        }
        if (!source.seek(first)) {
            out.send(500);
            return;
        }
        const QByteArray body = source.read(last - first + 1);
        const qint64 before = step.holdUntil >= 0 ? qMin(step.holdAfter, body.size()) : 0;
        if (step.holdUntil >= 0 && before == 0)
            hold(step);
        if (!out.writeHead(status, body.size()) || !out.writeBody(body.constData(), before))
            return;
        if (step.holdUntil >= 0 && before > 0)
            hold(step);
        out.writeBody(body.constData() + before, body.size() - before);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<Step> m_steps;
    QSet<qint64> m_answered;
    bool m_released = false;
};

// The Range header asking for [first, end); a whole chunk by default.
QByteArray rangeOf(qint64 first, qint64 end = -1)
{
    return "bytes=" + QByteArray::number(first) + '-' +
           QByteArray::number((end < 0 ? first + chunk : end) - 1);
}

// Progress values as the download reported them.
struct ProgressLog
{
    QList<qint64> values;
    TransferClient::DownloadProgress callback()
    {
        return [this](qint64 bytes) { values.append(bytes); };
    }
};

} // namespace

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
        std::optional<TransferClient::Result<void>> result =
            TestSupport::runTask(std::move(task), 30000);
        if (!result)
            return UrlError(UrlErrorCode::unknown, UrlErrorReason::transport,
                            QStringLiteral("the test gave up waiting"));
        return std::move(*result);
    }
    // The ranges the phone was asked for, by their start: two requests run
    // at once, so the order of arrival is not fixed.
    QList<QByteArray> rangesAsked() const
    {
        QList<QByteArray> ranges;
        for (const FakePhoneRequest &request :
             m_fixture->api->requests(QStringLiteral("/api/v2/download/*")))
            ranges.append(request.header("Range"));
        std::sort(ranges.begin(), ranges.end(), [](const QByteArray &a, const QByteArray &b) {
            return requestedRange(a) < requestedRange(b);
        });
        return ranges;
    }
    void writePart(const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(partPath()).path()));
        QFile file(partPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QByteArray part() const
    {
        QFile file(partPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<PhoneTransferFixture>();
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        m_script.script({});
        m_script.install(*m_fixture->phone, *m_fixture->api);
        m_client = m_fixture->client(chunk);
        m_content = TempFolder::pattern(fileLength, 3);
        m_fixture->storage.write(QStringLiteral("DCIM/clip.bin"), m_content);
    }

    void cleanup()
    {
        m_script.release();
        m_client.reset();
        m_fixture->stop();
        m_fixture.reset();
    }

    // Whatever way the phone serves the file, and in whatever order the
    // replies of the two requests under way arrive, the same bytes arrive,
    // no range past the known length is asked for, and progress only rises,
    // once per piece, and ends at the file's length.
    void arrivesByteIdentical_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QList<Step>>("script");
        QTest::addColumn<QList<QByteArray>>("ranges");
        QTest::addColumn<QList<qint64>>("progress");

        const QString name = QStringLiteral("DCIM/clip.bin");
        const QList<QByteArray> three{rangeOf(0), rangeOf(chunk), rangeOf(2 * chunk)};
        const QList<QByteArray> toTotal{rangeOf(0), rangeOf(chunk), rangeOf(2 * chunk, fileLength)};
        const QList<qint64> perChunk{chunk, 2 * chunk, fileLength, fileLength};
        QTest::newRow("known total") << name << fileLength << QList<Step>{} << toTotal << perChunk;
        QTest::newRow("the later piece arrives first")
            << name << fileLength
            << QList<Step>{Step::serve().startingAt(chunk).heldUntil(2 * chunk)} << toTotal
            << perChunk;
        QTest::newRow("the later piece arrives while the earlier streams")
            << name << fileLength
            << QList<Step>{Step::serve().startingAt(chunk).heldUntil(2 * chunk, chunk / 3)}
            << toTotal << perChunk;
        QTest::newRow("no total: the short piece ends it")
            << name << fileLength << QList<Step>{Step::noTotal(), Step::noTotal(), Step::noTotal()}
            << three << perChunk;
        QTest::newRow("no total, whole chunks: the range past the end ends it")
            << name << 2 * chunk << QList<Step>{Step::noTotal(), Step::noTotal(), Step::noTotal()}
            << three << QList<qint64>{chunk, 2 * chunk, 2 * chunk};
        QTest::newRow("empty file") << name << qint64(0) << QList<Step>{}
                                    << QList<QByteArray>{rangeOf(0)} << QList<qint64>{0};
        QTest::newRow("range ignored: the whole file at once")
            << name << fileLength << QList<Step>{Step::whole()} << QList<QByteArray>{rangeOf(0)}
            << QList<qint64>{fileLength, fileLength};
        QTest::newRow("range ignored after a piece, beside another: the whole answer replaces it")
            << name << fileLength
            << QList<Step>{Step::whole().startingAt(chunk).heldUntil(2 * chunk)} << toTotal
            << QList<qint64>{chunk, fileLength, fileLength};
        QTest::newRow("range ignored by both requests under way")
            << name << fileLength
            << QList<Step>{Step::whole().startingAt(chunk).heldUntil(2 * chunk),
                           Step::whole().startingAt(2 * chunk)}
            << toTotal << QList<qint64>{chunk, fileLength, fileLength};
        QTest::newRow("phone sends smaller pieces than asked: the rest of each range follows")
            << name << 2 * chunk << QList<Step>(4, Step::capped(chunk / 2))
            << QList<QByteArray>{rangeOf(0), rangeOf(chunk / 2, chunk), rangeOf(chunk),
                                 rangeOf(3 * chunk / 2, 2 * chunk)}
            << QList<qint64>{chunk / 2, chunk, 3 * chunk / 2, 2 * chunk, 2 * chunk};
        QTest::newRow("phone sends more than asked: counted up to the next range")
            << name << fileLength << QList<Step>{Step::longer(chunk / 4).startingAt(chunk)}
            << toTotal << perChunk;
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

        const QByteArray content = TempFolder::pattern(length, 5);
        m_fixture->storage.write(name, content);
        m_script.script(script);
        ProgressLog reported;
        QCOMPARE(outcomeText(download(0, &reported, phonePath(name))), QStringLiteral("ok"));

        QCOMPARE(PhoneTransferFixture::fileSha256(partPath()),
                 PhoneTransferFixture::sha256(content));
        QCOMPARE(rangesAsked(), ranges);
        QCOMPARE(reported.values, progress);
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

        const QByteArray c = TempFolder::pattern(fileLength, 3);
        const QByteArray junk(5000, 'x');
        QTest::newRow("one byte") << c.left(1) << qint64(1) << qint64(1);
        QTest::newRow("inside the first chunk") << c.left(40000) << qint64(40000) << qint64(40000);
        QTest::newRow("at a chunk boundary") << c.left(chunk) << chunk << chunk;
        QTest::newRow("last byte missing")
            << c.left(fileLength - 1) << fileLength - 1 << fileLength - 1;
        QTest::newRow("longer than the offset: the rest is cut")
            << c.left(70000) + junk << qint64(70000) << qint64(70000);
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
        QCOMPARE(rangesAsked().value(0), rangeOf(firstOffset));
        QVERIFY(!reported.values.isEmpty());
        QVERIFY(reported.values.first() > firstOffset);
        QVERIFY(std::is_sorted(reported.values.cbegin(), reported.values.cend()));
        QCOMPARE(reported.values.last(), fileLength);
    }

    // A connection cut in the middle of a piece fails the download; the
    // ".part" keeps the pieces before it, and the next call completes it.
    void droppedConnectionKeepsThePartForTheNextCall()
    {
        m_script.script({Step::dropAt(chunk / 2).startingAt(chunk)});
        const TransferClient::Result<void> first = download(0);
        QCOMPARE(outcomeText(first), QStringLiteral("url -1005 transport"));
        QCOMPARE(part(), m_content.left(chunk));
        QVERIFY(m_fixture->logLines().filter(QStringLiteral("Download stalled")).size() == 1);

        QCOMPARE(outcomeText(download(chunk)), QStringLiteral("ok"));
        QCOMPARE(PhoneTransferFixture::fileSha256(partPath()),
                 PhoneTransferFixture::sha256(m_content));
        // (The phone may see the request that ran beside the cut one only
        // now, so the ranges asked tell the two calls apart less well.)
        QCOMPARE(m_fixture->logLines().filter(QStringLiteral("Range-chunk download starting")),
                 (QStringList{QStringLiteral("Range-chunk download starting chunk=65536 "
                                             "file=clip.bin resumeFrom=0"),
                              QStringLiteral("Range-chunk download starting chunk=65536 "
                                             "file=clip.bin resumeFrom=65536")}));
    }

    // One of the two requests under way fails: the other is ended and
    // waited for, and the ".part" keeps exactly the pieces checked before
    // the failure, with nothing that either request wrote past them; the
    // next call completes the file.
    void failureBesideAnotherRequestKeepsTheCheckedPrefix_data()
    {
        QTest::addColumn<QList<Step>>("script");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<qint64>("kept");

        const qint64 later = 2 * chunk;
        const Step streaming = Step::serve().startingAt(chunk).heldUntil(later, chunk / 3);
        const QByteArray stray(chunk / 2, 'x');
        QTest::newRow("later refused while the earlier streams")
            << QList<Step>{streaming, Step::answer(404, {}, "{}").startingAt(later)} << "http 404"
            << later;
        QTest::newRow("later cut off while the earlier streams")
            << QList<Step>{streaming, Step::dropAt(chunk / 4).startingAt(later)}
            << "url -1005 transport" << later;
        QTest::newRow("later not the piece asked for while the earlier streams")
            << QList<Step>{streaming,
                           Step::answer(206, "bytes 0-32767/" + QByteArray::number(fileLength),
                                        stray)
                               .startingAt(later)}
            << "url -1011 transport" << later;
        QTest::newRow("earlier cut off after the later arrived")
            << QList<Step>{Step::dropAt(chunk / 2).startingAt(chunk).heldUntil(later, chunk / 3)}
            << "url -1005 transport" << chunk;
        QTest::newRow("earlier refused after the later arrived")
            << QList<Step>{Step::answer(500, {}, "{}").startingAt(chunk).heldUntil(later)}
            << "http 500" << chunk;
        QTest::newRow("earlier not the piece asked for after the later arrived")
            << QList<Step>{Step::answer(206, "bytes 0-32767/" + QByteArray::number(fileLength),
                                        stray)
                               .startingAt(chunk)
                               .heldUntil(later)}
            << "url -1011 transport" << chunk;
    }

    void failureBesideAnotherRequestKeepsTheCheckedPrefix()
    {
        QFETCH(QList<Step>, script);
        QFETCH(QString, outcome);
        QFETCH(qint64, kept);

        m_script.script(script);
        ProgressLog reported;
        QCOMPARE(outcomeText(download(0, &reported)), outcome);
        QCOMPARE(part(), m_content.left(kept));
        QCOMPARE(reported.values.constLast(), kept);

        QCOMPARE(outcomeText(download(kept)), QStringLiteral("ok"));
        QCOMPARE(PhoneTransferFixture::fileSha256(partPath()),
                 PhoneTransferFixture::sha256(m_content));
    }

    // An answer to the second request that is not the piece asked for fails
    // the download: nothing of it stays in the ".part", and nothing past the
    // request that ran beside it is asked for.
    void wrongPiecesFail_data()
    {
        QTest::addColumn<Step>("answer");
        QTest::addColumn<QString>("outcome");

        const QByteArray c = TempFolder::pattern(fileLength, 3);
        const QByteArray total = '/' + QByteArray::number(fileLength);
        const QString bad = QStringLiteral("url -1011 transport");
        QTest::newRow("starts elsewhere")
            << Step::answer(206, "bytes 0-65535" + total, c.left(chunk)) << bad;
        QTest::newRow("shorter than its range")
            << Step::answer(206, "bytes 65536-131071" + total, c.mid(chunk, 1000)) << bad;
        QTest::newRow("longer than its range")
            << Step::answer(206, "bytes 65536-66535" + total, c.mid(chunk, 2000)) << bad;
        QTest::newRow("range past the total")
            << Step::answer(206, "bytes 65536-131071/100000", c.mid(chunk, chunk)) << bad;
        QTest::newRow("range that does not read")
            << Step::answer(206, "bytes */" + QByteArray::number(fileLength), c.mid(chunk, chunk))
            << bad;
        QTest::newRow("empty below the known total") << Step::answer(206) << bad;
        QTest::newRow("range not satisfiable")
            << Step::answer(416, "bytes */" + QByteArray::number(fileLength)) << "http 416";
        QTest::newRow("not found") << Step::answer(404, {}, "{}") << "http 404";
        QTest::newRow("forbidden") << Step::answer(403, {}, "{}") << "http 403";
    }

    void wrongPiecesFail()
    {
        QFETCH(Step, answer);
        QFETCH(QString, outcome);

        m_script.script({answer.startingAt(chunk)});
        QCOMPARE(outcomeText(download(0)), outcome);
        QCOMPARE(part(), m_content.left(chunk));
        // The request beside it may have been ended before it reached the phone.
        const QList<QByteArray> ranges = rangesAsked();
        QCOMPARE(ranges.mid(0, 2), (QList<QByteArray>{rangeOf(0), rangeOf(chunk)}));
        QCOMPARE(ranges.mid(2), ranges.size() == 3
                                    ? QList<QByteArray>{rangeOf(2 * chunk, fileLength)}
                                    : QList<QByteArray>{});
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
        const Step refused = Step::answer(401).startingAt(chunk);
        QTest::newRow("once") << QList<Step>{refused} << "ok" << QStringList{fromZero, fromChunk};
        QTest::newRow("twice") << QList<Step>{refused, refused} << "http 401"
                               << QStringList{fromZero, fromChunk};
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
        QCOMPARE(m_fixture->logLines().filter(QStringLiteral("Rebuilding")).size(), 1);
        if (outcome == QLatin1String("ok"))
            QCOMPARE(part(), m_content);
        else
            QCOMPARE(part(), m_content.left(chunk));
    }

    // A cancel ends the download within the piece under way, as does the
    // end of the client: no further request, no progress after it, and only
    // the checked pieces kept, with nothing the requests under way wrote past
    // them; the next call completes the file.
    void cancelStopsWithinOneChunk_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<qint64>("kept");
        const QString cancelled = QStringLiteral("url -999 cancelled by the caller");
        QTest::newRow("cancel during the first piece, written straight to the file")
            << "first" << cancelled << qint64(0);
        QTest::newRow("cancel between pieces") << "between" << cancelled << chunk;
        QTest::newRow("cancel during two pieces") << "during" << cancelled << chunk;
        QTest::newRow("client destroyed during two pieces")
            << "destroyed"
            << QStringLiteral("url -999 ") + UrlError::reasonText(UrlErrorReason::sessionClosed)
            << chunk;
    }

    void cancelStopsWithinOneChunk()
    {
        QFETCH(QString, how);
        QFETCH(QString, outcome);
        QFETCH(qint64, kept);
        const bool between = how == QLatin1String("between");
        const bool first = how == QLatin1String("first");

        m_script.script(first ? QList<Step>{Step::trickle()}
                              : QList<Step>{Step::serve(), Step::trickle(), Step::trickle()});
        CancellationSource source;
        QList<qint64> reported;
        auto ended = std::make_shared<std::optional<QString>>();
        QCoro::connect(m_client->downloadFile(
                           phonePath(), localFolder(), QFile::encodeName(partPath()), 0, true,
                           [&](qint64 bytes) {
                               reported.append(bytes);
                               if (between)
                                   source.cancel();
                           },
                           source.token()),
                       this, [ended](const TransferClient::Result<void> &result) {
                           ended->emplace(outcomeText(result));
                       });
        if (first) {
            QTRY_VERIFY(PhoneTransferFixture::fileSize(partPath()) > 0);
            source.cancel();
        } else if (!between) {
            QTRY_COMPARE(rangesAsked().size(), 3);
            if (how == QLatin1String("destroyed"))
                m_client.reset();
            else
                source.cancel();
        }
        QTRY_VERIFY(ended->has_value());

        QCOMPARE(**ended, outcome);
        QCOMPARE(reported, kept > 0 ? QList<qint64>{kept} : QList<qint64>{});
        QCOMPARE(part(), m_content.left(kept));
        QCOMPARE(rangesAsked().size(), first || between ? 1 : 3);

        m_script.script({});
        if (!m_client)
            m_client = m_fixture->client(chunk);
        QCOMPARE(outcomeText(download(kept)), QStringLiteral("ok"));
        QCOMPARE(PhoneTransferFixture::fileSha256(partPath()),
                 PhoneTransferFixture::sha256(m_content));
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
        QVERIFY(QDir().mkpath(m_fixture->local.filePath(QStringLiteral("in"))));
        if (layout == QLatin1String("file link")) {
            QVERIFY(QFile::link(victim, partPath()));
        } else if (layout == QLatin1String("folder link")) {
            QVERIFY(QFile::link(outside.path(), m_fixture->local.filePath(QStringLiteral("via"))));
            target = QFile::encodeName(m_fixture->local.filePath(QStringLiteral("via/victim.bin")));
        } else {
            target = QFile::encodeName(m_fixture->local.path()) + "/in/../../victim.bin";
        }

        auto task = m_client->downloadFile(phonePath(), localFolder(), target, 0, true, nullptr);
        const std::optional<TransferClient::Result<void>> result =
            TestSupport::runTask(std::move(task));
        QVERIFY(result.has_value());
        QCOMPARE(outcomeText(*result), QStringLiteral("refused"));
        QCOMPARE(outside.read(QStringLiteral("victim.bin")), QByteArray("keep me"));
        QCOMPARE(m_fixture->api->requestCount(QStringLiteral("/api/v2/download/*")), 0);
    }
};

PD_TEST_MAIN(TestFileDownload)
#include "tst_filedownload.moc"
