// Transfer records read back from disk.

#include "fuzzinput.h"
#include "wire/transfermanifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto manifest = TransferManifest::decode(json);
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().description().isEmpty());
        return 0;
    }
    FUZZ_CHECK(manifest->createdAt.isValid());
    FUZZ_CHECK(manifest->completedCount() + manifest->pendingCount() <= manifest->files.size());
    FUZZ_CHECK(!manifest->summary().isEmpty());

    // A record read is a record that could have been written: encoding and
    // reading again changes nothing.
    const auto again = TransferManifest::decode(manifest->encode());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.value() == manifest.value());
    return 0;
}
