#pragma once

#include "platform/async/cancellation.h"

#include <QtGlobal>

#include <QCoro/QCoroTask>

class TransferClient;

// The batch beacons: they tell the phone that a batch of downloads or
// uploads starts (with its file count and total bytes) or ends.
//
// Strategy: each beacon is one JSON POST through the client's postJSON
// routine, so it shares its retry and trust rules. A beacon never fails the
// batch: its failure is only a debug line. Should the client go away while a
// beacon is in flight, the beacon ends without touching it.
namespace BatchBeacons {

QCoro::Task<> startDownloadSession(TransferClient &client, qint64 fileCount, qint64 totalBytes,
                                   CancellationToken token = {});
QCoro::Task<> endDownloadSession(TransferClient &client, bool completed,
                                 CancellationToken token = {});
QCoro::Task<> startUploadSession(TransferClient &client, qint64 fileCount, qint64 totalBytes,
                                 CancellationToken token = {});
QCoro::Task<> endUploadSession(TransferClient &client, bool completed,
                               CancellationToken token = {});

} // namespace BatchBeacons
