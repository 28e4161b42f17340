// A fake phone to try the program against by hand:
//
//     fakephone [--root FOLDER]
//
// Serves HTTPS on 127.0.0.1 until it is stopped (Ctrl+C or a signal), and
// prints its port and its certificate's fingerprint. With --root, the files
// below FOLDER are served at /files/<relative path>, honouring Range.

#include "fakephone.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString root;
    const QStringList arguments = app.arguments();
    const qsizetype rootIndex = arguments.indexOf(QStringLiteral("--root"));
    if (rootIndex > 0 && rootIndex + 1 < arguments.size())
        root = QDir(arguments.at(rootIndex + 1)).canonicalPath();

    FakePhone phone;
    if (!root.isEmpty()) {
        phone.route(
            "GET", QStringLiteral("/files/*"),
            [root](FakePhoneRequest &request, FakePhoneResponse &response) {
                // Only files below the root: no "..", no links leading out.
                const QString wanted =
                    QFileInfo(root + QLatin1Char('/') + request.path.mid(7)).canonicalFilePath();
                if (wanted.isEmpty() || !wanted.startsWith(root + QLatin1Char('/'))) {
                    response.send(404, R"({"error":"not found"})");
                    return;
                }
                response.sendFile(wanted);
            });
    }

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
