/*
 * Turns reply bodies into records, or into the first decoding problem. Each public decoder calls
 * decodeReply() with its size limit and a lambda; decodeReply() checks the body, makes a reader on
 * the top-level object and lets the lambda fill the record. Readers report to the one error slot
 * that decodeReply() owns, and a half-filled record is dropped there when the slot is set. The
 * file listing departs from this: its ranges are read in parallel with a slot each, and the slots
 * are merged in order afterwards.
 */
#include "wire/phonerecords.h"

#include "platform/async/parallelranges.h"
#include "wire/objectreader.h"

#include <vector>

namespace PhoneApi {

namespace {

using Sign = ObjectReader::Sign;

QString replySubject()
{
    return QStringLiteral("The phone's reply");
}

// Parses the body and hands its top-level object to read(); the first problem
// anywhere becomes the result.
template <typename T, typename ReadFunction>
Decoded<T> decodeReply(const QByteArray &body, qsizetype maxBytes, ReadFunction read)
{
    // The slot and the text below live until the record is complete: the reader refers to the
    // slot, and its nodes need the text. Both are gone on return, so a record must own its values.
    std::optional<DecodeError> error;
    const std::optional<JsonText> text =
        ObjectReader::parseObject(body, maxBytes, replySubject(), error);
    if (!text)
        return *error;
    ObjectReader reader(text->root(), {}, replySubject(), error);
    // The slot is passed beside the reader so that a decoder can make nested readers that report
    // to the same place.
    T record = read(reader, error);
    if (error)
        return *error;
    return record;
}

// The order of the reads decides which problem is reported when an entry has several: with no name
// and a negative size, the missing name is. After a failure the later fields hold defaults, so a
// caller checks failed() before using the entry.
FileEntry readFileEntry(ObjectReader &r)
{
    FileEntry entry;
    entry.name = r.requiredString(u"name");
    entry.path = r.requiredString(u"path");
    entry.size = r.requiredInteger(u"size", Sign::nonNegative);
    entry.mimeType = r.requiredString(u"mimeType");
    entry.lastModified = r.requiredInteger(u"lastModified");
    entry.isDirectory = r.requiredBool(u"isDirectory");
    return entry;
}

FileExistsInfo readFileExistsInfo(ObjectReader &r)
{
    FileExistsInfo info;
    info.exists = r.requiredBool(u"exists");
    // An absent or null size also becomes 0, so a 0 alone does not show whether the phone sent
    // one.
    info.size = r.optionalInteger(u"size", Sign::nonNegative).value_or(0);
    info.lastModified = r.optionalInteger(u"lastModified").value_or(0);
    return info;
}

FileUploadStatus readFileUploadStatus(ObjectReader &r)
{
    FileUploadStatus status;
    status.status = r.requiredString(u"status");
    // The token is not tied to the status: an "accepted" file without a token still decodes, and
    // the user of the record has to handle that.
    status.token = r.optionalString(u"token");
    return status;
}

// A JSON object used as a map: every member decodes as one record. Of
// repeated keys the last one counts.
template <typename T, typename ReadFunction>
QMap<QString, T> readMap(ObjectReader &parent, QStringView key, std::optional<DecodeError> &error,
                         ReadFunction read)
{
    QMap<QString, T> map;
    const std::optional<JsonNode> object = parent.requiredObject(key);
    if (!object)
        return map;
    for (const JsonNode::Member &member : object->members()) {
        const QString name = member.key();
        // The key stands in brackets in the place: a bad member "a.txt" of "files" is reported
        // under "files[a.txt]", so the dot in it is not taken for nesting.
        const QString place = parent.pathOf(key) + QLatin1Char('[') + name + QLatin1Char(']');
        ObjectReader reader(member.value(), place, replySubject(), error);
        T value = read(reader);
        // The slot is shared with the parent, so one bad member fails the whole reply and the
        // records gathered so far are given up.
        if (reader.failed())
            return {};
        map.insert(name, std::move(value));
    }
    return map;
}

} // namespace

Decoded<DeviceInfo> decodeDeviceInfo(const QByteArray &body)
{
    return decodeReply<DeviceInfo>(
        body, maxSmallReplyBytes, [](ObjectReader &r, std::optional<DecodeError> &) {
            DeviceInfo info;
            info.alias = r.requiredString(u"alias");
            info.deviceModel = r.requiredString(u"deviceModel");
            info.deviceType = r.optionalString(u"deviceType");
            info.platform = r.optionalString(u"platform");
            info.version = r.optionalString(u"version");
            info.appVersion = r.optionalString(u"appVersion");
            info.minClientVersion = r.optionalString(u"minClientVersion");
            info.fingerprint = r.optionalString(u"fingerprint");
            info.port = r.optionalInteger(u"port");
            info.protocol = r.optionalString(u"protocol");
            info.features = r.optionalStringList(u"features");
            info.trusted = r.optionalBool(u"trusted");
            return info;
        });
}

Decoded<FileListResponse> decodeFileListResponse(const QByteArray &body)
{
    return decodeReply<FileListResponse>(
        body, maxLargeReplyBytes, [](ObjectReader &r, std::optional<DecodeError> &error) {
            FileListResponse listing;
            listing.path = r.requiredString(u"path");
            const std::optional<JsonNode> entries = r.requiredArray(u"entries");
            if (!entries)
                return listing;
            // The entries are read on a few threads at once (ParallelRanges),
            // each range from its first element until its end or its first
            // problem. The ranges are in order, so the first range with a
            // problem holds the listing's first.
            const qsizetype count = entries->elementCount();
            const int ranges = ParallelRanges::rangesFor(count);
            std::vector<JsonNode::Elements::Iterator> starts;
            starts.reserve(size_t(ranges));
            // Never a step past the last range's first element.
            auto element = entries->elements().begin();
            for (qsizetype index = 0;; ++index, ++element) {
                // Range k starts at element count * k / ranges, rounded down: 10 elements in 3
                // ranges start at 0, 3 and 6. The job below takes starts[range] to be the element
                // at its begin, so this formula must match the way ParallelRanges::run() splits
                // the count.
                if (index == count * qsizetype(starts.size()) / ranges) {
                    starts.push_back(element);
                    if (int(starts.size()) == ranges)
                        break;
                }
            }
            listing.entries.resize(count);
            // The list gets its full size and its data pointer is taken once, before the threads
            // start: a call to data() from a thread could detach the list. Each thread then writes
            // only to the indexes of its own range.
            FileEntry *out = listing.entries.data();
            // One slot for each range, because a reader both checks and sets its slot; a slot
            // shared by the threads would be a data race.
            std::vector<std::optional<DecodeError>> problems(static_cast<size_t>(ranges));
            // The closure holds locals by reference and the slots are read straight afterwards, so
            // this relies on run() returning only when every range is done.
            ParallelRanges::run(count, [&](int range, qsizetype begin, qsizetype end) {
                auto at = starts[size_t(range)];
                for (qsizetype i = begin; i < end; ++i, ++at) {
                    // All threads share r, but only as the const parent from which an element's
                    // place is spelled out for an error.
                    ObjectReader entry(*at, r, u"entries", i, replySubject(),
                                       problems[size_t(range)]);
                    out[i] = readFileEntry(entry);
                    // The rest of this range keeps default entries. They are not seen, since the
                    // problem makes decodeReply() drop the listing.
                    if (entry.failed())
                        break;
                }
            });
            // A problem found before the entries stays the first.
            for (std::optional<DecodeError> &problem : problems) {
                // With problems in ranges 1 and 2, the one from range 1 is taken, even if range 2
                // met its own earlier in time.
                if (problem && !error) {
                    error = std::move(problem);
                    break;
                }
            }
            return listing;
        });
}

Decoded<MkdirResponse> decodeMkdirResponse(const QByteArray &body)
{
    return decodeReply<MkdirResponse>(body, maxSmallReplyBytes,
                                      [](ObjectReader &r, std::optional<DecodeError> &) {
                                          MkdirResponse reply;
                                          reply.status = r.requiredString(u"status");
                                          reply.path = r.requiredString(u"path");
                                          return reply;
                                      });
}

Decoded<CheckFilesResponse> decodeCheckFilesResponse(const QByteArray &body)
{
    return decodeReply<CheckFilesResponse>(
        body, maxLargeReplyBytes, [](ObjectReader &r, std::optional<DecodeError> &error) {
            CheckFilesResponse reply;
            reply.files = readMap<FileExistsInfo>(r, u"files", error, readFileExistsInfo);
            return reply;
        });
}

Decoded<PrepareUploadResponse> decodePrepareUploadResponse(const QByteArray &body)
{
    return decodeReply<PrepareUploadResponse>(
        body, maxLargeReplyBytes, [](ObjectReader &r, std::optional<DecodeError> &error) {
            PrepareUploadResponse reply;
            reply.sessionId = r.requiredString(u"sessionId");
            // If sessionId has already failed, the map comes back empty and the error about
            // sessionId stands.
            reply.files = readMap<FileUploadStatus>(r, u"files", error, readFileUploadStatus);
            return reply;
        });
}

} // namespace PhoneApi
