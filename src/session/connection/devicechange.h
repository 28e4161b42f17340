#pragma once

#include "devices/multicastservice.h"

#include <optional>

// Whether a published phone really changed: every field, not only the
// identity (address and port), since a phone that comes back under a new
// alias is a change the views must see.
inline bool sameDevice(const std::optional<MulticastService::DiscoveredDevice> &a,
                       const std::optional<MulticastService::DiscoveredDevice> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->alias == b->alias && a->deviceModel == b->deviceModel && a->platform == b->platform &&
           a->fingerprint == b->fingerprint && a->address == b->address && a->port == b->port &&
           a->features == b->features && a->lastSeen == b->lastSeen;
}
