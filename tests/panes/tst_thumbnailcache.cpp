/*
 * Tests ThumbnailCache against fake phones on the local host and against files in temporary
 * folders. A request returns at once, so a test asks for a thumbnail, waits for the event loop to
 * bring the result, then looks the image up by its key. Three readings tell the story: isInFlight
 * for one key, runningJobs for work not yet finished, and version, which rises by one for each
 * stored image and for each reset. Phone answers are planted before the request that is to receive
 * them. The decode limits are tested directly, without a cache.
 */
#include "panes/views/thumbnailcache.h"
#include "panes/views/thumbnailimages.h"
#include "session/client/transferclient.h"

#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcertificates.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// Used both to plant answers and to count requests, so the two refer to the same endpoint.
const QString thumbnailRoute = QStringLiteral("/api/v2/thumbnail");
// An upper bound, not a pause: the waiting macros go on as soon as their condition holds, and only
// a failing test uses up the ten seconds.
constexpr int waitMs = 10000;

// The format has to be named, because a buffer has no file extension from which QImage could
// choose one.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray imageBytes(QSize size, const char *format = "png", QColor colour = Qt::darkCyan)
{
    // RGB32 has no alpha channel and takes 4 bytes a pixel, the figure behind the byte sums in the
    // decode and cost tests.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encoded(image, format);
}

// The image's size; invalid for no image.
QSize sizeOf(const QImage &image)
{
    // A null QImage reports 0 x 0, while a default QSize is -1 x -1 and invalid. Without this
    // mapping a refused image would not equal the QSize() that the tables use for "none".
    return image.isNull() ? QSize() : image.size();
}

quint32 crc32(const QByteArray &bytes)
{
    // The CRC-32 that PNG uses starts from all ones and is complemented at the end; a decoder that
    // checks the chunk would reject a sum made otherwise.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // Each step shifts one bit out at the low end. 0u - (crc & 1u) is all ones when that bit
        // is set and zero when not, so the polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header states `size`: what a hostile phone sends to make
// the decoder allocate far more than it received.
QByteArray pngClaiming(QSize size)
{
    // Starts from a real 1 x 1 image, so everything but the stated size is well-formed and the
    // pixel data stays tiny.
    QByteArray bytes = imageBytes(QSize(1, 1));
    // The IHDR chunk follows the 8-byte signature: length, type, 13 bytes
    // of data (width and height first), CRC over type and data.
    qToBigEndian<quint32>(quint32(size.width()), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), bytes.data() + 20);
    // Must come after both writes above, since the sum covers them. It runs over 4 bytes of type
    // and 13 of data, 17 from offset 12, and so belongs at 12 + 17 = 29. With a stale sum the file
    // could be refused as damaged, and the size limit would go untested.
    qToBigEndian<quint32>(crc32(bytes.mid(12, 17)), bytes.data() + 29);
    return bytes;
}

void quiet(LogLevel, const QString &, const std::optional<LogContext> &) {}

// One phone on 127.0.0.1 that trusts the computer, and a client pinned to it.
struct Phone
{
    // Leaves client null when the fake phone does not start. A constructor cannot use QVERIFY to
    // end the test, so each test checks client before it goes on.
    explicit Phone(const Ssl::TlsIdentity &computer)
        : api(phone, storage.path())
    {
        // The content is no image on purpose: what a thumbnail request returns is the phone's own
        // 8 x 8 picture, not something decoded from this file.
        storage.write(QStringLiteral("DCIM/a.jpg"), QByteArrayLiteral("the phone makes its own"));
        if (!phone.start())
            return;
        // Has to happen before the first request, as the client identifies itself with this same
        // computer identity.
        api.trust(computer.fingerprint);
        TransferClient::Options options;
        // Captures a copy: the parameter is a reference, and the client may ask for the identity
        // long after the constructor has returned.
        options.identity = [computer] { return computer; };
        options.networkLog = quiet;
        options.securityLog = quiet;
        client = std::make_shared<TransferClient>(phone.baseUrl(), phone.fingerprint(), options);
    }

    QString path(const QString &relative) const { return api.phonePath(relative); }
    // Planted answers are used up one per request, in the order they were added; after that the
    // phone gives its own answer again.
    void answerNext(const QByteArray &body) { api.addFault(thumbnailRoute, {200, body}); }

    // The order of these members matters. The api is built from phone and storage, so both must be
    // declared before it, and destruction runs backwards, letting go of this struct's client
    // before the server and folder it talks to.
    TempFolder storage;
    FakePhone phone;
    FakePhoneApi api;
    // Shared, because requests hand it to the cache; a cache may come and go while this reference
    // keeps the client alive.
    std::shared_ptr<TransferClient> client;
};

} // namespace

class TestThumbnailCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void decodeLimits_data();
    void decodeLimits();

    void phoneFetchesEachKeyOnce();
    void phoneAnswers_data();
    void phoneAnswers();
    void twoPhonesWithEqualPathsKeepApart();
    void resetCancelsAndDropsRunningFetches();

    void localThumbnails_data();
    void localThumbnails();
    void fileChangedInPlaceGetsNewKey();
    void resetDropsLocalImageBeingMade();
    void boundedByCostAndCount_data();
    void boundedByCostAndCount();

    void destroyedWhileFetching();

private:
    std::unique_ptr<ThumbnailCache> makeCache(ThumbnailCache::Options options = {});

    // Made once in initTestCase and shared by the tests; each Phone is told to trust its
    // fingerprint.
    Ssl::TlsIdentity m_computer;
    // Lines logged by the cache that makeCache built last, each as level, message and then
    // key=value pairs.
    QStringList m_log;
};

void TestThumbnailCache::initTestCase()
{
    m_computer = TestCertificates::makeIdentity(QStringLiteral("Computer"));
    QVERIFY(!m_computer.fingerprint.isEmpty());
}

std::unique_ptr<ThumbnailCache> TestThumbnailCache::makeCache(ThumbnailCache::Options options)
{
    // Every new cache starts with an empty log, so a test that builds two can check the lines of
    // the second only.
    m_log.clear();
    // Replaces any networkLog the caller put into the options. Capturing this is sound because the
    // caches are local to the test functions and the test object outlives them.
    options.networkLog = [this](LogLevel level, const QString &message,
                                const std::optional<LogContext> &context) {
        QString line = logLevelText(level) + u' ' + message;
        if (context) {
            for (auto it = context->cbegin(); it != context->cend(); ++it)
                line += u' ' + it.key() + u'=' + it.value().toString();
        }
        m_log.append(line);
    };
    return std::make_unique<ThumbnailCache>(std::move(options));
}

void TestThumbnailCache::decodeLimits_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<ThumbnailImages::Limits>("limits");
    QTest::addColumn<QSize>("expected"); // invalid: refused

    // What the cache holds a phone's answer to.
    const ThumbnailImages::Limits phone = ThumbnailCache::Options().phoneLimits;
    QTest::newRow("small image kept as it is") << imageBytes(QSize(8, 8)) << phone << QSize(8, 8);
    // The longer side is brought to 256 and the other follows: 1024 x 512 is divided by 4, giving
    // 256 x 128.
    QTest::newRow("wide image reduced") << imageBytes(QSize(1024, 512)) << phone << QSize(256, 128);
    // 300 * 256 / 3000 is 25.6, and the fraction is dropped rather than rounded, hence 25.
    QTest::newRow("tall image reduced") << imageBytes(QSize(300, 3000)) << phone << QSize(25, 256);
    QTest::newRow("jpeg reduced while decoding")
        << imageBytes(QSize(2000, 1000), "jpg") << phone << QSize(256, 128);
    QTest::newRow("at the stated-size bound")
        << imageBytes(QSize(4096, 16)) << phone << QSize(256, 1);
    // One pixel beyond the 4096 accepted in the row before, which pins the bound as inclusive.
    QTest::newRow("header states 4097 wide") << pngClaiming(QSize(4097, 10)) << phone << QSize();
    QTest::newRow("header states 20000 x 20000")
        << pngClaiming(QSize(20000, 20000)) << phone << QSize();
    QTest::newRow("header states more than the data holds")
        << pngClaiming(QSize(4096, 4096)) << phone << QSize();
    // BMP is decoded whole before it is reduced: 600 x 600 needs 1.4 MiB.
    QTest::newRow("decoder held to its allocation limit")
        << imageBytes(QSize(600, 600), "bmp") << ThumbnailImages::Limits{QSize(4096, 4096), 1, 256}
        << QSize();
    // The same picture as in the row before; only the allocation limit goes from 1 to 2. 600 * 600
    // * 4 is 1,440,000 bytes, which lies between 1 and 2 MiB.
    QTest::newRow("within the allocation limit")
        << imageBytes(QSize(600, 600), "bmp") << ThumbnailImages::Limits{QSize(4096, 4096), 2, 256}
        << QSize(256, 256);
    QTest::newRow("no image") << QByteArrayLiteral("<html>not found</html>") << phone << QSize();
    QTest::newRow("empty") << QByteArray() << phone << QSize();
}

void TestThumbnailCache::decodeLimits()
{
    QFETCH(QByteArray, data);
    QFETCH(ThumbnailImages::Limits, limits);
    QFETCH(QSize, expected);

    // A refusal shows as a null image, which sizeOf turns into the invalid size of the table.
    QCOMPARE(sizeOf(ThumbnailImages::decode(data, limits)), expected);
}

void TestThumbnailCache::phoneFetchesEachKeyOnce()
{
    Phone phone(m_computer);
    QVERIFY(phone.client);
    auto cache = makeCache();
    QSignalSpy versions(cache.get(), &ThumbnailCache::versionChanged);
    const QString path = phone.path(QStringLiteral("DCIM/a.jpg"));
    const QString key = ThumbnailCache::phoneKey(*phone.client, path);

    cache->requestPhoneThumbnail(path, phone.client);
    QVERIFY(cache->isInFlight(key));
    // Asked again while the first fetch runs: this must join it and not send a second request,
    // which the request count further down confirms.
    cache->requestPhoneThumbnail(path, phone.client);
    QTRY_COMPARE_WITH_TIMEOUT(versions.count(), 1, waitMs);
    QCOMPARE(cache->image(key).size(), QSize(8, 8));
    QVERIFY(!cache->isInFlight(key));
    // One stored image, one step, even though two requests were made for it.
    QCOMPARE(cache->version(), quint64(1));

    // A hit starts nothing.
    cache->requestPhoneThumbnail(path, phone.client);
    QVERIFY(!cache->isInFlight(key));
    QCOMPARE(cache->runningJobs(), 0);
    QCOMPARE(phone.api.requestCount(thumbnailRoute), 1);
    const FakePhoneRequest request = phone.api.requests(thumbnailRoute).constFirst();
    // The phone is asked for 128, yet up to 256 is kept of what it sends; the two numbers are
    // independent.
    QCOMPARE(request.queryValue(QStringLiteral("size")), QStringLiteral("128"));
    QCOMPARE(request.queryValue(QStringLiteral("path")), path);
}

void TestThumbnailCache::phoneAnswers_data()
{
    QTest::addColumn<std::optional<FakePhoneFault>>("answer"); // none: the phone's own
    QTest::addColumn<QSize>("stored");                         // invalid: nothing stored
    QTest::addColumn<QStringList>("log");

    const auto ok = [](const QByteArray &body) {
        return std::optional<FakePhoneFault>(FakePhoneFault{200, body});
    };
    const auto status = [](int code) {
        return std::optional<FakePhoneFault>(FakePhoneFault{code, {}});
    };
    FakePhoneFault drop;
    // Cuts the connection before any of the answer gets through, so the client sees a transport
    // error and no status code.
    drop.dropAfterBytes = 0;
    QByteArray padded = imageBytes(QSize(8, 8));
    // The PNG in front is intact and would decode to 8 x 8; the 5 MiB of zeros behind it make the
    // answer too large, so size alone is the reason for refusal.
    padded.append(5 * 1024 * 1024, '\0');

    QTest::newRow("the phone's image")
        << std::optional<FakePhoneFault>() << QSize(8, 8) << QStringList();
    QTest::newRow("larger than asked: reduced")
        << ok(imageBytes(QSize(3000, 1500))) << QSize(256, 128) << QStringList();
    QTest::newRow("no thumbnail for this type (415)") << status(415) << QSize() << QStringList();
    QTest::newRow("server error") << status(500) << QSize() << QStringList();
    QTest::newRow("no image") << ok(QByteArrayLiteral("{\"ok\":true}")) << QSize() << QStringList();
    QTest::newRow("header states 20000 x 20000")
        << ok(pngClaiming(QSize(20000, 20000))) << QSize() << QStringList();
    QTest::newRow("more data than a thumbnail needs") << ok(padded) << QSize() << QStringList();
    // The one row that expects a log line. Error statuses and unusable bodies are ordinary answers
    // and stay silent. The %1 stands for the key, which is known only once the phone runs.
    QTest::newRow("connection cut")
        << std::optional<FakePhoneFault>(drop) << QSize()
        << QStringList{QStringLiteral("debug Thumbnail load failed key=%1")};
}

void TestThumbnailCache::phoneAnswers()
{
    QFETCH(std::optional<FakePhoneFault>, answer);
    QFETCH(QSize, stored);
    QFETCH(QStringList, log);

    Phone phone(m_computer);
    QVERIFY(phone.client);
    if (answer)
        phone.api.addFault(thumbnailRoute, *answer);
    auto cache = makeCache();
    const QString path = phone.path(QStringLiteral("DCIM/a.jpg"));
    const QString key = ThumbnailCache::phoneKey(*phone.client, path);

    cache->requestPhoneThumbnail(path, phone.client);
    // Waits for the key and not for the version, because a failed fetch leaves the version at 0.
    QTRY_VERIFY_WITH_TIMEOUT(!cache->isInFlight(key), waitMs);
    QCOMPARE(sizeOf(cache->image(key)), stored);
    QCOMPARE(cache->version(), quint64(stored.isValid() ? 1 : 0));
    QStringList expectedLog;
    for (const QString &line : std::as_const(log))
        expectedLog.append(line.arg(key));
    QCOMPARE(m_log, expectedLog);
    // A stored image would be a hit, so the second half applies only to the rows that stored
    // nothing.
    if (stored.isValid())
        return;

    // The key is free again: the next lookup fetches anew.
    cache->requestPhoneThumbnail(path, phone.client);
    QTRY_VERIFY_WITH_TIMEOUT(!cache->isInFlight(key), waitMs);
    // One failed fetch and one new one. A total of 2 also shows that the failure was not retried
    // behind the scenes. The planted answer is used up by now, so the phone's own 8 x 8 image
    // arrives.
    QCOMPARE(phone.api.requestCount(thumbnailRoute), 2);
    QCOMPARE(cache->image(key).size(), QSize(8, 8));
    QCOMPARE(cache->version(), quint64(1));
}

void TestThumbnailCache::twoPhonesWithEqualPathsKeepApart()
{
    Phone first(m_computer);
    Phone second(m_computer);
    QVERIFY(first.client && second.client);
    // Gives the second phone a different size, so that a mixed-up entry would show.
    second.answerNext(imageBytes(QSize(16, 16)));
    auto cache = makeCache();
    const QString path = first.path(QStringLiteral("DCIM/a.jpg"));
    // The test means something only if both phones use the very same path; the keys must then
    // differ by the client.
    QCOMPARE(second.path(QStringLiteral("DCIM/a.jpg")), path);

    cache->requestPhoneThumbnail(path, first.client);
    cache->requestPhoneThumbnail(path, second.client);
    QTRY_COMPARE_WITH_TIMEOUT(cache->version(), quint64(2), waitMs);
    QCOMPARE(cache->image(ThumbnailCache::phoneKey(*first.client, path)).size(), QSize(8, 8));
    QCOMPARE(cache->image(ThumbnailCache::phoneKey(*second.client, path)).size(), QSize(16, 16));
    QCOMPARE(first.api.requestCount(thumbnailRoute), 1);
    QCOMPARE(second.api.requestCount(thumbnailRoute), 1);
}

void TestThumbnailCache::resetCancelsAndDropsRunningFetches()
{
    Phone phone(m_computer);
    QVERIFY(phone.client);
    // The first answer comes slowly; the one after the reset at once, and
    // looks different.
    FakePhoneFault slow;
    // Four bytes every 50 ms keep the first answer under way long enough for the reset to fall in
    // the middle of it.
    slow.trickleBytes = 4;
    slow.trickleDelayMs = 50;
    phone.api.addFault(thumbnailRoute, slow);
    phone.answerNext(imageBytes(QSize(16, 16)));
    auto cache = makeCache();
    const QString path = phone.path(QStringLiteral("DCIM/a.jpg"));
    const QString key = ThumbnailCache::phoneKey(*phone.client, path);

    cache->requestPhoneThumbnail(path, phone.client);
    // The reset must wait until the phone has the first request. Otherwise the slow answer might
    // still be unused and go to the second request.
    QVERIFY(phone.api.waitForRequest(thumbnailRoute, waitMs));
    cache->reset();
    QVERIFY(!cache->isInFlight(key));
    // No image was stored; this step comes from the reset itself, so that anyone watching the
    // version looks again.
    QCOMPARE(cache->version(), quint64(1));

    cache->requestPhoneThumbnail(path, phone.client);
    QVERIFY(cache->isInFlight(key));
    // Waiting for the key would be too early: a cancelled job no longer counts as in flight but
    // may still be finishing. With no jobs left, a late result has had its chance to do damage.
    QTRY_COMPARE_WITH_TIMEOUT(cache->runningJobs(), 0, waitMs);
    QCOMPARE(cache->image(key).size(), QSize(16, 16));
    // One step for the reset and one for the new image; the cancelled fetch adds none.
    QCOMPARE(cache->version(), quint64(2));
    // The fetch the reset ended is no failure to log.
    QCOMPARE(m_log, QStringList());
}

void TestThumbnailCache::localThumbnails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    // The freedesktop cache's entry: "" none, "fresh", "stale" (made of an
    // older version of the file), "foreign" (names another file).
    QTest::addColumn<QString>("entry");
    QTest::addColumn<qint64>("listedSizeChange"); // the listing is this far off
    QTest::addColumn<QSize>("expected");          // invalid: none

    const QByteArray wide = imageBytes(QSize(600, 300));
    const QByteArray video = QByteArrayLiteral("....ftypisom not decodable here");
    // Local images are held to 240 on the longer side, not to the 256 of a phone's answer: 600 x
    // 300 becomes 240 x 120.
    QTest::newRow("png") << QStringLiteral("wide.png") << wide << QString() << 0ll
                         << QSize(240, 120);
    QTest::newRow("jpeg, upper-case extension")
        << QStringLiteral("photo.JPG") << imageBytes(QSize(1000, 2000), "jpg") << QString() << 0ll
        << QSize(120, 240);
    QTest::newRow("small image kept as it is")
        << QStringLiteral("icon.bmp") << imageBytes(QSize(32, 32), "bmp") << QString() << 0ll
        << QSize(32, 32);
    QTest::newRow("file changed since the listing")
        << QStringLiteral("wide.png") << wide << QString() << 1ll << QSize();
    QTest::newRow("image that does not decode")
        << QStringLiteral("broken.png") << QByteArrayLiteral("not a png") << QString() << 0ll
        << QSize();
    // The entry written by the test is 256 x 144 and is itself reduced: 144 * 240 / 256 = 135.
    QTest::newRow("image without a decoder, from the file manager's cache")
        << QStringLiteral("camera.heic") << QByteArrayLiteral("....ftypheic")
        << QStringLiteral("fresh") << 0ll << QSize(240, 135);
    QTest::newRow("video without an entry")
        << QStringLiteral("clip.mp4") << video << QString() << 0ll << QSize();
    QTest::newRow("video with an entry")
        << QStringLiteral("clip.mp4") << video << QStringLiteral("fresh") << 0ll << QSize(240, 135);
    QTest::newRow("video with an entry of an older version")
        << QStringLiteral("clip.mp4") << video << QStringLiteral("stale") << 0ll << QSize();
    QTest::newRow("video with an entry of another file")
        << QStringLiteral("clip.mp4") << video << QStringLiteral("foreign") << 0ll << QSize();
}

void TestThumbnailCache::localThumbnails()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, entry);
    QFETCH(qint64, listedSizeChange);
    QFETCH(QSize, expected);

    TempFolder folder;
    const QString path = folder.write(name, content);
    const QFileInfo info(path);
    // The entry as a file manager writes it: named by the MD5 of the file's
    // URI, stamped with that URI and the file's modification time.
    const QString cacheFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/thumbnails/large");
    QVERIFY(QDir().mkpath(cacheFolder));
    // The path goes in without percent-encoding, so names in the table should keep to characters
    // that a URI leaves as they are; otherwise the hash names a different entry.
    const QByteArray uri = "file://" + QFile::encodeName(path);
    const QString entryPath =
        cacheFolder + u'/' +
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
        QStringLiteral(".png");
    // Clears what an earlier run may have left under the same path, which would give a thumbnail
    // to a row that expects none.
    QFile::remove(entryPath);
    if (!entry.isEmpty()) {
        QImage thumbnail(256, 144, QImage::Format_RGB32);
        thumbnail.fill(Qt::darkGreen);
        // The stamp is in whole seconds, as text. The stale row sets it back by 60.
        const qint64 mtime = info.lastModified().toSecsSinceEpoch();
        thumbnail.setText(QStringLiteral("Thumb::MTime"),
                          QString::number(entry == QLatin1String("stale") ? mtime - 60 : mtime));
        thumbnail.setText(QStringLiteral("Thumb::URI"),
                          entry == QLatin1String("foreign")
                              ? QStringLiteral("file:///elsewhere/clip.mp4")
                              : QString::fromLatin1(uri));
        QVERIFY(thumbnail.save(entryPath, "png"));
    }

    auto cache = makeCache();
    const qint64 listedSize = info.size() + listedSizeChange;
    // Built from the listed size, even where the file differs: the key belongs to what the listing
    // showed, and the job finds the mismatch when it looks at the file.
    const QString key = ThumbnailCache::localKey(path, listedSize, info.lastModified());
    cache->requestLocalThumbnail(path, listedSize, info.lastModified());
    // Holds for files that end without a thumbnail too, since that is settled by the job and not
    // by the request.
    QVERIFY(cache->isInFlight(key));
    QTRY_VERIFY_WITH_TIMEOUT(!cache->isInFlight(key), waitMs);
    QCOMPARE(sizeOf(cache->image(key)), expected);
    QCOMPARE(cache->version(), quint64(expected.isValid() ? 1 : 0));
    QCOMPARE(cache->runningJobs(), 0);
}

void TestThumbnailCache::fileChangedInPlaceGetsNewKey()
{
    TempFolder folder;
    const QString path =
        folder.write(QStringLiteral("photo.bmp"), imageBytes(QSize(100, 50), "bmp"));
    auto cache = makeCache();
    // QFileInfo keeps what it has once read, so this object goes on describing the old file after
    // the rewrite; a second one is needed to see the new state.
    const QFileInfo before(path);
    cache->requestLocalThumbnail(before);
    QTRY_COMPARE_WITH_TIMEOUT(cache->version(), quint64(1), waitMs);
    QCOMPARE(cache->image(ThumbnailCache::localKey(before)).size(), QSize(100, 50));

    // Rewritten in place with the same size (BMP is not compressed); only
    // the time tells.
    {
        // The inner scope closes the file before its state is read again below.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(imageBytes(QSize(100, 50), "bmp", Qt::red));
        // Written out first: a flush at close would set the time to now.
        QVERIFY(file.flush());
        QVERIFY(
            file.setFileTime(before.lastModified().addSecs(5), QFileDevice::FileModificationTime));
    }
    const QFileInfo after(path);
    // Makes sure the size cannot be what tells the two versions apart.
    QCOMPARE(after.size(), before.size());
    const QString newKey = ThumbnailCache::localKey(after);
    QVERIFY(newKey != ThumbnailCache::localKey(before));
    QVERIFY(cache->image(newKey).isNull());
    cache->requestLocalThumbnail(after);
    QTRY_COMPARE_WITH_TIMEOUT(cache->version(), quint64(2), waitMs);
    // The first version was dark cyan, so red proves that the image was made from the new content.
    QCOMPARE(cache->image(newKey).pixelColor(0, 0), QColor(Qt::red));
}

void TestThumbnailCache::resetDropsLocalImageBeingMade()
{
    TempFolder folder;
    const QFileInfo info(folder.write(QStringLiteral("photo.png"), imageBytes(QSize(64, 64))));
    auto cache = makeCache();
    cache->requestLocalThumbnail(info);
    // In the same turn of the event loop: the image may be made already, but
    // it has not been stored.
    cache->reset();
    // Lets the job run out, so a result that ignored the reset would have arrived by now.
    QTRY_COMPARE_WITH_TIMEOUT(cache->runningJobs(), 0, waitMs);
    QVERIFY(cache->image(ThumbnailCache::localKey(info)).isNull());
    QVERIFY(!cache->isInFlight(ThumbnailCache::localKey(info)));
    QCOMPARE(cache->version(), quint64(1));
}

void TestThumbnailCache::boundedByCostAndCount_data()
{
    QTest::addColumn<qint64>("maxCostBytes");
    QTest::addColumn<int>("maxCount");
    QTest::addColumn<int>("kept");

    // Each image is 100 x 100 at 4 bytes a pixel: 40,000 bytes.
    QTest::newRow("bytes bind") << qint64(100'000) << 500 << 2;
    QTest::newRow("count binds") << qint64(64 * 1024 * 1024) << 3 << 3;
    QTest::newRow("room for all") << qint64(64 * 1024 * 1024) << 500 << 5;
}

void TestThumbnailCache::boundedByCostAndCount()
{
    QFETCH(qint64, maxCostBytes);
    QFETCH(int, maxCount);
    QFETCH(int, kept);

    ThumbnailCache::Options options;
    options.maxCostBytes = maxCostBytes;
    options.maxCount = maxCount;
    auto cache = makeCache(options);
    TempFolder folder;
    QStringList keys;
    for (int i = 0; i < 5; ++i) {
        const QFileInfo info(
            folder.write(QStringLiteral("p%1.png").arg(i), imageBytes(QSize(100, 100))));
        keys.append(ThumbnailCache::localKey(info));
        cache->requestLocalThumbnail(info);
        // Waits for each image to be stored before asking for the next, which fixes their order of
        // age. Dropping an old image does not move the version, so it stays equal to the number
        // stored.
        QTRY_COMPARE_WITH_TIMEOUT(cache->version(), quint64(i + 1), waitMs);
    }
    // With 2 kept of 5, the loop below expects keys 0 to 2 to be gone and 3 and 4 to be present.
    QCOMPARE(cache->count(), kept);
    QVERIFY(cache->totalCost() <= maxCostBytes);
    // The oldest go first.
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(!cache->image(keys.at(i)).isNull(), i >= keys.size() - kept);
}

void TestThumbnailCache::destroyedWhileFetching()
{
    Phone phone(m_computer);
    QVERIFY(phone.client);
    const QString path = phone.path(QStringLiteral("DCIM/a.jpg"));
    auto gone = makeCache();
    gone->requestPhoneThumbnail(path, phone.client);
    QVERIFY(phone.api.waitForRequest(thumbnailRoute, waitMs));
    // This is the smart pointer's reset: it destroys the cache, while the fetch is known to have
    // reached the phone. ThumbnailCache::reset is not called here.
    gone.reset();

    // The same client goes on serving others.
    auto cache = makeCache();
    cache->requestPhoneThumbnail(path, phone.client);
    QTRY_COMPARE_WITH_TIMEOUT(cache->version(), quint64(1), waitMs);
}

PD_TEST_MAIN_IMPL(TestThumbnailCache, QGuiApplication)

#include "tst_thumbnailcache.moc"
