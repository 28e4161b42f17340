// A fake phone to try the program against by hand:
//
//     fakephone --storage FOLDER [--trust-all] [--port N] [--with PROGRAM]
//
// Serves the phone's whole REST and pairing API over HTTPS on 127.0.0.1 until
// it is stopped (Ctrl+C or a signal), with FOLDER as the phone's shared
// storage ("/storage/emulated/0"). Prints its port and its certificate's
// fingerprint, and the code of every pairing request, as the phone's screen
// would show it. Pairing requests with the right code are accepted at once;
// --trust-all trusts every client without pairing.
//
// With --with, the phone first moves into a private network namespace of
// its own (loopback only), announces itself there by multicast as a phone
// would, and starts PROGRAM (the desktop program) inside the same namespace;
// it stops when PROGRAM ends. Nothing reaches the real network.

#include "fakeannouncer.h"
#include "fakephone.h"
#include "fakephoneapi.h"
#include "privatenetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QString argumentAfter(const QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
}

int usage()
{
    std::fprintf(stderr,
                 "usage: fakephone --storage FOLDER [--trust-all] [--port N] [--with PROGRAM]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The namespace is entered while this process still has a single thread.
    bool withProgram = false;
    for (int i = 1; i < argc; ++i)
        withProgram = withProgram || std::strcmp(argv[i], "--with") == 0;
    if (withProgram) {
        if (const QString error = PrivateNetwork::enter(); !error.isEmpty()) {
            std::fprintf(stderr, "fakephone: no private network namespace: %s\n",
                         qPrintable(error));
            return 1;
        }
    }

    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString program = argumentAfter(arguments, QStringLiteral("--with"));
    if (withProgram && program.isEmpty())
        return usage();
    const QString storage = argumentAfter(arguments, QStringLiteral("--storage"));
    if (storage.isEmpty() || !QFileInfo(storage).isDir())
        return usage();
    quint16 port = 0;
    if (arguments.contains(QStringLiteral("--port"))) {
        bool ok = false;
        const uint value = argumentAfter(arguments, QStringLiteral("--port")).toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return usage();
        port = quint16(value);
    }

    FakePhone phone;
    phone.setListenPort(port);
    // In the namespace the phone is reached where it announces itself from.
    if (withProgram)
        phone.setListenAddress(0x7f000002);
    FakePhoneApi api(phone, QDir(storage).canonicalPath());
    api.setTrustEveryone(arguments.contains(QStringLiteral("--trust-all")));
    api.pairing().setCodeObserver([](const QString &client, const QString &code) {
        std::printf("pairing request from %s: code %s\n", qPrintable(client.left(20)),
                    qPrintable(code));
        std::fflush(stdout);
    });

    // Without a program to wait for, a signal ends the phone (sigwait below).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (!withProgram)
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    QString error;
    if (!phone.start(&error)) {
        std::fprintf(stderr, "fakephone: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("port %u\nfingerprint %s\n", unsigned(phone.port()),
                qPrintable(phone.fingerprint()));
    std::fflush(stdout);

    if (withProgram) {
        // Announced as a phone would, every two seconds, inside the namespace.
        FakeAnnouncer::Endpoint endpoint;
        endpoint.source = QStringLiteral("127.0.0.2");
        auto announcer = new FakeAnnouncer(endpoint, &app);
        announcer->setField(QStringLiteral("port"), int(phone.port()));
        announcer->setField(QStringLiteral("fingerprint"), phone.fingerprint());
        if (!announcer->isReady() || !announcer->listen()) {
            std::fprintf(stderr, "fakephone: %s\n", qPrintable(announcer->errorString()));
            return 1;
        }
        auto timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, announcer, [announcer] { announcer->announce(); });
        timer->start(2000);
        announcer->announce();

        auto child = new QProcess(&app);
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(child, &QProcess::finished, &app, [&app, &phone] {
            phone.stop();
            app.quit();
        });
        child->start(program, {});
        if (!child->waitForStarted()) {
            std::fprintf(stderr, "fakephone: cannot start %s\n", qPrintable(program));
            return 1;
        }
        return app.exec();
    }

    int received = 0;
    sigwait(&signals, &received);
    phone.stop();
    return 0;
}
