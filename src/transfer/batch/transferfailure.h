#pragma once

#include "session/client/transferclient.h"

#include <QString>

// What a failed request means for a batch, and the name a batch gives its
// phone in what it keeps on disk.
//
// Strategy: pure functions of the client's error and certificate pin, so the
// runners, the records and the panes judge a failure and name a phone the
// same way.
namespace TransferFailure {

// How a failed request bears on the rest of the batch: only its item, the
// connection (the phone is gone), or the trust between the two (the phone
// withdrew it, or another certificate answered): then nothing more is sent.
enum class Kind { item, connection, trust };

// Whether the error means the phone can no longer be reached.
bool isConnectionError(const ClientError &error);
Kind kindOf(const ClientError &error);
// Why an item failed whose request the phone did not answer within its
// time-out, while the phone itself may still be there.
QString unansweredText();
// The phone as partial files and upload records name it: the pinned
// fingerprint, else the address.
QString phoneIdentity(const TransferClient &client);

} // namespace TransferFailure
