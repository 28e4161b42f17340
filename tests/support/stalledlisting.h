#pragma once

#include "transfer/directtransferservice.h"

#include "fakephoneapi.h"

#include <memory>

// Keeps `service` preparing as any listing does: a download of `count` phone
// folders whose listing `api` never answers. The listing ends with the
// service, or with its cancelPreparation().
inline void startStalledListing(DirectTransferService &service, FakePhoneApi &api,
                                std::shared_ptr<TransferClient> client, int count = 1)
{
    FakePhoneFault stall;
    stall.stall = true;
    api.addFault(QStringLiteral("/api/v2/files"), stall, count);
    DirectTransferService::SelectionDownload selection;
    for (int i = 0; i < count; ++i)
        selection.paths.append(api.phonePath(QStringLiteral("Listed %1").arg(i)));
    selection.maxFiles = 1000;
    selection.destination = [] { return std::optional<QString>(); };
    service.startDownloadOfSelection(std::move(selection), std::move(client),
                                     [](const DirectTransferService::SelectionEnd &) {});
}
