#pragma once

#include "wire/transfermanifest.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Phone-shaped bodies and records that the tests of the wire format and of
// the layers above it share.
namespace WireFixtures {

// Bodies of at least `minBytes`, shaped like a phone's: a folder of camera
// pictures, the check of a batch of them, the admission of a batch, and the
// record of a folder transfer.
QByteArray listingBody(qsizetype minBytes);
QByteArray checkFilesBody(qsizetype minBytes);
QByteArray prepareUploadBody(qsizetype minBytes);
QByteArray manifestBody(qsizetype minBytes);

// The example record: a push of "Trip" to 192.168.1.20:53317 begun on
// 1 January 2025, one file done and the other `statusB`.
QByteArray exampleManifestJson(const QByteArray &id = "5B1C3E1A-9D2F-4C7B-8E6A-1F2D3C4B5A69",
                               const QByteArray &statusB = "pending");

// A record of "/home/me/Trip" and the phone at `address`:`port`, begun at the
// reference date, with one file of one byte per status.
TransferManifest manifest(const QString &id, const QString &address, qint64 port,
                          QList<TransferManifest::FileStatus> statuses);

} // namespace WireFixtures
