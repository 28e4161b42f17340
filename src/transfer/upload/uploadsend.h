#pragma once

#include "session/client/transferclient.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

class BatchRun;

// One file the phone admitted, sent to it.
//
// Strategy: free functions, no state. A 409 answer (the phone not ready for
// the file yet) is met with a growing wait, the run's back-off step times
// the attempt, and the same upload again, up to five times; a stop of the
// run ends the wait. Progress goes to the item through the run.
namespace UploadSend {

// What one admitted file is sent with, again after every 409 answer.
struct Admitted
{
    QByteArray localPath;
    QString sessionId;
    QString fileId;
    QString token;
    QString phoneFolder;
    qint64 resumeOffset = 0;
    QUuid itemId;
    QString fileName;
    // The last components of localPath that a folder walk met: opened
    // without following a link.
    qsizetype walkedComponents = 0;
};

// Sends `upload` as the item at `index` of `run`, which outlives the task.
QCoro::Task<TransferClient::Result<void>> withBackoff(const BatchRun &run, Admitted upload,
                                                      int index);

} // namespace UploadSend
