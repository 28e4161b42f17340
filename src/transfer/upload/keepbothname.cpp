/*
 * Finds a name for a file that is to be kept beside one already on the phone, by asking the phone
 * about numbered candidates one at a time. The first one reported as not existing is returned as a
 * full path; a random suffix ends the search if none is.
 */
#include "transfer/upload/keepbothname.h"

#include "transfer/batch/batchrun.h"
#include "wire/phonepath.h"

#include <QStringList>
#include <QUuid>

QCoro::Task<QString> KeepBothName::freePath(const BatchRun &run, QString folder, QString name)
{
    const BatchRun::ClientPtr client = run.client();
    const CancellationToken token = run.token();
    // The extension follows the last dot, unless that dot starts the name or
    // ends it.
    const qsizetype dot = name.lastIndexOf(u'.');
    // "a.tar.gz" becomes "a.tar 2.gz", while ".profile" and "notes." get the number at their end.
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();

    for (int n = 2; n <= 20; ++n) {
        const QString candidate = base + u' ' + QString::number(n) + extension;
        const QStringList candidates{candidate};
        const TransferClient::Result<TransferClient::CheckFilesResponse> check =
            co_await client->checkFiles(folder, candidates, token);
        // The run may have stopped during the wait; the candidate is then returned unconfirmed.
        if (!run.goesOn())
            co_return PhonePath::child(folder, candidate);
        if (!check.ok()) {
            run.logFileOps(LogLevel::debug,
                           QStringLiteral("uniqueRemotePath: check failed, using candidate"),
                           {{QStringLiteral("candidate"), candidate},
                            {QStringLiteral("error"), check.error().description()}});
            co_return PhonePath::child(folder, candidate);
        }
        // A candidate absent from the answer counts as taken.
        const auto entry = check->files.constFind(candidate);
        if (entry != check->files.cend() && !entry->exists)
            co_return PhonePath::child(folder, candidate);
    }
    // Not checked against the phone: six random hex digits make a clash unlikely.
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6);
    co_return PhonePath::child(folder, base + u' ' + suffix + extension);
}
