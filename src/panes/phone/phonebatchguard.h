#pragma once

#include "foundation/applogger.h"

#include <QPointer>

class DirectTransferService;

// Looks after the batch of the pane's phone when that phone goes away. Only
// a batch that waits for a conflict answer needs it: no one could act on the
// answer. A phone that is gone (another client, or none) ends the batch, its
// partial files kept for a later resume; a phone that stopped answering
// closes the question and fails the batch's files, for a retry once it
// answers again. Each is logged as a warning (category fileOps).
class PhoneBatchGuard
{
public:
    // `transfers` may be null (no batch to look after).
    PhoneBatchGuard(DirectTransferService *transfers, LogFunction log);

    DirectTransferService *transfers() const;

    void phoneGone();
    void phoneSilent();
    // The transfer control's cancel.
    void cancel();

private:
    QPointer<DirectTransferService> m_transfers;
    LogFunction m_log;
};
