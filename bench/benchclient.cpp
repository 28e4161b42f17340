// pelicandrop-benchclient: our side of the benchmark as a program of its own,
// started and timed the way curl is (process start to exit, CPU time from the
// kernel's account of the child). It moves one batch through the transfer
// service with the real client:
//
//     pelicandrop-benchclient download|upload URL SERVER_FINGERPRINT KEY.pem CERT.pem FROM TO
//     LISTING
//
// and prints one line of key=value figures (see BenchRoles::runBatch).

#include "benchroles.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchRoles::runBatch(app.arguments().mid(1));
}
