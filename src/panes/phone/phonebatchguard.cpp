#include "panes/phone/phonebatchguard.h"

#include "transfer/directtransferservice.h"

PhoneBatchGuard::PhoneBatchGuard(DirectTransferService *transfers, LogFunction log)
    : m_transfers(transfers)
    , m_log(std::move(log))
{
}

DirectTransferService *PhoneBatchGuard::transfers() const
{
    return m_transfers;
}

void PhoneBatchGuard::phoneGone()
{
    if (!m_transfers || !m_transfers->conflict().fileName())
        return;
    m_log(LogLevel::warn, QStringLiteral("Phone gone while a conflict question was pending"),
          LogContext{{QStringLiteral("file"), *m_transfers->conflict().fileName()}});
    m_transfers->cancelTransfer();
}

void PhoneBatchGuard::phoneSilent()
{
    if (!m_transfers || !m_transfers->conflict().fileName())
        return;
    m_log(LogLevel::warn,
          QStringLiteral("Phone stopped answering while a conflict question was pending"),
          LogContext{{QStringLiteral("file"), *m_transfers->conflict().fileName()}});
    // An answer could not be acted on: the batch ends with its files failed,
    // for the retry once the phone answers again.
    m_transfers->abandonConflictForLostPhone();
}

void PhoneBatchGuard::cancel()
{
    if (m_transfers)
        m_transfers->cancelTransfer();
}
