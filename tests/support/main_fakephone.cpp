// A fake phone to try the program against by hand:
//
//     fakephone --storage FOLDER [--trust-all] [--port N]
//
// Serves the phone's whole REST and pairing API over HTTPS on 127.0.0.1 until
// it is stopped (Ctrl+C or a signal), with FOLDER as the phone's shared
// storage ("/storage/emulated/0"). Prints its port and its certificate's
// fingerprint, and the code of every pairing request, as the phone's screen
// would show it. Pairing requests with the right code are accepted at once;
// --trust-all trusts every client without pairing.

#include "fakephone.h"
#include "fakephoneapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

QString argumentAfter(const QStringList &arguments, const QString &name)
{
    const qsizetype index = arguments.indexOf(name);
    return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
}

int usage()
{
    std::fprintf(stderr, "usage: fakephone --storage FOLDER [--trust-all] [--port N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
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
    FakePhoneApi api(phone, QDir(storage).canonicalPath());
    api.setTrustEveryone(arguments.contains(QStringLiteral("--trust-all")));
    api.pairing().setCodeObserver([](const QString &client, const QString &code) {
        std::printf("pairing request from %s: code %s\n", qPrintable(client.left(20)),
                    qPrintable(code));
        std::fflush(stdout);
    });

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    QString error;
    if (!phone.start(&error)) {
        std::fprintf(stderr, "fakephone: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("port %u\nfingerprint %s\n", unsigned(phone.port()),
                qPrintable(phone.fingerprint()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    phone.stop();
    return 0;
}
