#pragma once

#include "platform/async/cancellation.h"
#include "session/client/transferclient.h"

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The check-files question of the next file of an upload, asked while the
// file before it is on its way: the phone answers it in the shadow of that
// upload instead of between two uploads.
//
// Strategy: at most one question is under way, named by the item and the
// phone path it was asked for; the upload loop takes it at that item's turn
// and trusts the answer only when it is for that very item and succeeded.
// Which item may be asked about ahead is the loop's call (only it knows
// what the run has changed on the phone). The question has its own
// cancellation, so the run can end it before its end beacon goes out, and
// destroying the object ends a request still under way.
class UploadLookahead final
{
public:
    using CheckResult = TransferClient::Result<TransferClient::CheckFilesResponse>;
    struct Question
    {
        QUuid itemId;
        QString remotePath;
        QCoro::Task<CheckResult> check;
    };

    explicit UploadLookahead(std::shared_ptr<TransferClient> client);

    // Asks about `name` and its ".part" in `folder`, the phone path
    // `remotePath` of the item `itemId`.
    void ask(const QUuid &itemId, const QString &remotePath, const QString &folder,
             const QString &name);
    // The question under way, if any, to be awaited by the caller.
    std::optional<Question> take();
    // Ends the request of the question under way.
    void cancel() { m_cancel.cancel(); }

private:
    static QCoro::Task<CheckResult> checkAhead(std::shared_ptr<TransferClient> client,
                                               QString folder, QStringList names,
                                               CancellationToken token);

    const std::shared_ptr<TransferClient> m_client;
    std::optional<Question> m_question;
    // Destroyed first: ends the request before the question goes.
    CancellationSource m_cancel;
};
