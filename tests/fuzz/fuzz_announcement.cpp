// The discovery datagram, as the receive thread hands it over: at most one
// receive buffer of bytes from anyone on the network.

#include "devices/deviceannouncement.h"
#include "devices/multicastservice.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto length = std::min<qsizetype>(qsizetype(size), MulticastService::receiveBufferSize);
    const QByteArrayView datagram(reinterpret_cast<const char *>(data), length);

    const auto announcement = DeviceAnnouncement::decode(datagram);
    if (!announcement)
        return 0;
    FUZZ_CHECK(announcement->port >= 1 && announcement->port <= 65535);
    // What we decode, we can send again and read back unchanged.
    const auto again = DeviceAnnouncement::decode(announcement->encode());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *announcement);
    return 0;
}
