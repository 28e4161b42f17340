// Every record decoded from a phone's reply body. Each decoder sees the same
// bytes: a body meant for one is hostile input for the others.

#include "fuzzinput.h"
#include "wire/phonerecords.h"

using namespace PhoneApi;

namespace {

// The cap rule runs one way: a body longer than cap must fail as tooLarge, while one of exactly
// cap bytes may decode or fail for another reason. A failure of either sort needs a non-empty
// description.
template <typename T> void checkCap(const Decoded<T> &decoded, qsizetype size, qsizetype cap)
{
    if (size > cap)
        FUZZ_CHECK(!decoded && decoded.error().kind == DecodeError::Kind::tooLarge);
    if (!decoded)
        FUZZ_CHECK(!decoded.error().description().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // QByteArray copies the input, so the decoders below share one body.
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

    const auto info = decodeDeviceInfo(body);
    checkCap(info, body.size(), maxSmallReplyBytes);

    const auto listing = decodeFileListResponse(body);
    checkCap(listing, body.size(), maxLargeReplyBytes);
    // Entries exist only after a successful decode; a refused body was already judged by checkCap.
    // An empty list passes.
    if (listing) {
        for (const FileEntry &entry : listing->entries)
            FUZZ_CHECK(entry.size >= 0);
    }

    const auto folder = decodeMkdirResponse(body);
    checkCap(folder, body.size(), maxSmallReplyBytes);

    const auto check = decodeCheckFilesResponse(body);
    checkCap(check, body.size(), maxLargeReplyBytes);
    if (check) {
        for (const FileExistsInfo &file : check->files)
            FUZZ_CHECK(file.size >= 0);
    }

    const auto upload = decodePrepareUploadResponse(body);
    checkCap(upload, body.size(), maxLargeReplyBytes);
    return 0;
}
