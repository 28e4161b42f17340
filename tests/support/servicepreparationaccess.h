#pragma once

#include "transfer/directtransferservice.h"

// Raises or clears an engine's preparation as a listing of its own would,
// for tests that need a busy window without a folder being listed.
struct ServicePreparationAccess
{
    static void setPreparing(DirectTransferService &service, bool preparing)
    {
        service.setPreparing(preparing);
    }
};
