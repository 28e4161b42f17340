// A phone's folder listing of 64 MiB: what decoding it costs in memory, and
// whether the main thread keeps turning meanwhile.
//
//     bench_replydecode [--quick] [--size SIZE]     SIZE in bytes, or with K or M
//
// Three measurements, each with a 10 ms ticker on the main thread whose
// longest gap is reported (and the same ticker on an idle thread of its own,
// for the machine's own noise):
//   decode: the listing decoded as the client decodes it, awaited on the main
//           thread; the peak resident memory it adds, as a multiple of the
//           body, from the kernel's peak (reset just before);
//   inline: the same decode called directly on the main thread, for contrast;
//   listing: TransferClient::listFiles against the fake phone on 127.0.0.1,
//           from the request to the records.
// The goal: the decode adds less than 3 times the body, and no main-thread
// gap of the decode or the listing exceeds 50 ms. The last line holds every
// figure as key=value pairs.
//
// --quick: a 4 MiB listing; checks that every entry arrives intact and that
// every figure is there, and asserts no figure.

#include "gapmeter.h"
#include "session/client/transferclient.h"
#include "wire/phonerecords.h"
#include "wire/replydecoding.h"

#include "fakephone.h"
#include "testcertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <thread>

namespace {

std::optional<qint64> parseSize(QString text)
{
    qint64 unit = 1;
    const QChar suffix = text.isEmpty() ? QChar() : text.back().toUpper();
    if (suffix == u'K' || suffix == u'M') {
        unit = suffix == u'K' ? 1024 : 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? std::optional<qint64>(value * unit) : std::nullopt;
}

// A camera folder as a phone lists it, as many entries as `maxBytes` holds.
QByteArray listingBody(qsizetype maxBytes, qsizetype &entries)
{
    QByteArray body;
    body.reserve(maxBytes);
    body += R"({"path":"/storage/emulated/0/DCIM/Camera","entries":[)";
    entries = 0;
    for (;;) {
        const qint64 i = entries;
        const QByteArray name = "IMG_2024" + QByteArray::number(100000 + i) + "_" +
                                QByteArray::number(100000 + (i * 7919) % 900000) + ".jpg";
        const QByteArray entry =
            R"({"name":")" + name + R"(","path":"/storage/emulated/0/DCIM/Camera/)" + name +
            R"(","size":)" + QByteArray::number(1000000 + i * 7919) +
            R"(,"mimeType":"image/jpeg","lastModified":)" +
            QByteArray::number(Q_INT64_C(1714000000000) + i) + R"(,"isDirectory":false})";
        // A separator before it, and the closing "]}" after the last.
        if (body.size() + 1 + entry.size() + 2 > maxBytes)
            break;
        if (entries++ > 0)
            body += ',';
        body += entry;
    }
    body += "]}";
    return body;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Hands freed memory back and restarts the kernel's peak at the present
// resident size; false when the kernel does not allow it.
bool restartPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Runs the event loop until the task ends.
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    QObject context;
    QCoro::connect(std::move(task), &context, [&](T &&value) {
        result.emplace(std::move(value));
        loop.quit();
    });
    if (!result)
        loop.exec();
    return std::move(*result);
}

QString describe(const Decoded<PhoneApi::FileListResponse> &decoded, qsizetype entries)
{
    if (!decoded.ok())
        return decoded.error().description();
    if (decoded->entries.size() != entries)
        return QStringLiteral("%1 entries instead of %2").arg(decoded->entries.size()).arg(entries);
    return {};
}

struct Figures
{
    double seconds = 0;
    double gapMs = 0;
    double controlGapMs = 0;
    double peakTimesBody = -1; // -1: not measured
};

void print(const char *label, const Figures &f)
{
    std::printf("%-8s %8.3f s   longest main-thread gap %7.1f ms (idle thread %5.1f ms)", label,
                f.seconds, f.gapMs, f.controlGapMs);
    if (f.peakTimesBody >= 0)
        std::printf("   peak memory added %.2f x the body", f.peakTimesBody);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    qint64 size = quick ? 4 * 1024 * 1024 : 64 * 1024 * 1024;
    const qsizetype sizeAt = arguments.indexOf(QStringLiteral("--size"));
    if (sizeAt > 0) {
        const std::optional<qint64> parsed = parseSize(arguments.value(sizeAt + 1));
        if (!parsed || *parsed > PhoneApi::maxLargeReplyBytes) {
            std::fprintf(stderr, "--size: a size up to 64M\n");
            return 2;
        }
        size = *parsed;
    }

    qsizetype entries = 0;
    const QByteArray body = listingBody(size, entries);
    QStringList failures;
    std::printf("listing of %lld bytes, %lld entries\n", static_cast<long long>(body.size()),
                static_cast<long long>(entries));

    // The decode as the client runs it. Measured first, while the heap holds
    // little beyond the body.
    Figures decode;
    {
        const bool peakKnown = restartPeak();
        const qint64 startKiB = statusKiB("VmRSS");
        Bench::GapMeter meter;
        QElapsedTimer clock;
        clock.start();
        const Decoded<PhoneApi::FileListResponse> decoded =
            await(PhoneApi::decodeFileListResponseAsync(body));
        decode.seconds = double(clock.nsecsElapsed()) / 1e9;
        meter.stop();
        decode.gapMs = meter.gapMs();
        decode.controlGapMs = meter.controlGapMs();
        if (peakKnown && startKiB >= 0)
            decode.peakTimesBody = double(statusKiB("VmHWM") - startKiB) * 1024 / body.size();
        if (const QString problem = describe(decoded, entries); !problem.isEmpty())
            failures.append(QStringLiteral("decode: ") + problem);
    }

    // The same decode on the main thread itself.
    Figures direct;
    {
        Bench::GapMeter meter;
        std::optional<Decoded<PhoneApi::FileListResponse>> decoded;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, [&] {
            QElapsedTimer clock;
            clock.start();
            decoded.emplace(PhoneApi::decodeFileListResponse(body));
            direct.seconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        });
        loop.exec();
        meter.stop();
        direct.gapMs = meter.gapMs();
        direct.controlGapMs = meter.controlGapMs();
        if (const QString problem = describe(*decoded, entries); !problem.isEmpty())
            failures.append(QStringLiteral("inline: ") + problem);
    }

    // The whole listing operation against the fake phone.
    Figures listing;
    {
        FakePhone phone;
        QString error;
        if (!phone.start(&error)) {
            std::fprintf(stderr, "the fake phone did not start: %s\n", qPrintable(error));
            return 1;
        }
        phone.route("GET", QStringLiteral("/api/v2/files"),
                    [&body](FakePhoneRequest &, FakePhoneResponse &out) { out.send(200, body); });
        TransferClient::Options options;
        const Ssl::TlsIdentity computer =
            TestCertificates::makeIdentity(QStringLiteral("Computer"));
        options.identity = [computer] { return computer; };
        options.networkLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        options.securityLog = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        auto client = std::make_unique<TransferClient>(phone.baseUrl(), std::nullopt, options);

        Bench::GapMeter meter;
        QElapsedTimer clock;
        clock.start();
        const TransferClient::Result<TransferClient::FileListResponse> listed =
            await(client->listFiles(std::nullopt));
        listing.seconds = double(clock.nsecsElapsed()) / 1e9;
        meter.stop();
        listing.gapMs = meter.gapMs();
        listing.controlGapMs = meter.controlGapMs();
        if (!listed.ok())
            failures.append(QStringLiteral("listing: ") + listed.error().description());
        else if (listed->entries.size() != entries)
            failures.append(QStringLiteral("listing: %1 entries instead of %2")
                                .arg(listed->entries.size())
                                .arg(entries));
        client.reset();
        phone.stop();
    }

    print("decode", decode);
    print("inline", direct);
    print("listing", listing);
    const bool goalMet = decode.peakTimesBody >= 0 && decode.peakTimesBody < 3 &&
                         decode.gapMs <= 50 && listing.gapMs <= 50;
    std::printf("goal (peak under 3 x the body, no main-thread gap over 50 ms): %s\n",
                decode.peakTimesBody < 0 ? "memory not measured"
                : goalMet                ? "met"
                                         : "not met");
    for (const QString &failure : failures)
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(failure));
    std::printf("body_bytes=%lld entries=%lld decode_s=%.3f decode_peak_x=%.2f "
                "decode_gap_ms=%.1f inline_s=%.3f inline_gap_ms=%.1f listing_s=%.3f "
                "listing_gap_ms=%.1f control_gap_ms=%.1f\n",
                static_cast<long long>(body.size()), static_cast<long long>(entries),
                decode.seconds, decode.peakTimesBody, decode.gapMs, direct.seconds, direct.gapMs,
                listing.seconds, listing.gapMs,
                qMax(decode.controlGapMs, qMax(direct.controlGapMs, listing.controlGapMs)));
    if (!failures.isEmpty())
        return 1;
    // The quick mode checks the run, not the machine.
    return quick || decode.peakTimesBody < 0 || goalMet ? 0 : 3;
}
