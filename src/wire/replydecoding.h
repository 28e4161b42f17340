#pragma once

#include "wire/phonerecords.h"

#include <QByteArray>

#include <QCoro/QCoroTask>

// The awaitable forms of the decoders of replies that grow with a folder or a
// batch. Decoding a listing of tens of megabytes takes the better part of a
// second, so a body above maxInlineDecodeBytes is decoded on a pooled worker
// thread while the caller's event loop goes on; a smaller one, which takes a
// few milliseconds at most, is decoded at once on the caller's thread. The
// result is the same either way.
namespace PhoneApi {

inline constexpr qsizetype maxInlineDecodeBytes = 256 * 1024;

QCoro::Task<Decoded<FileListResponse>> decodeFileListResponseAsync(QByteArray body);
QCoro::Task<Decoded<CheckFilesResponse>> decodeCheckFilesResponseAsync(QByteArray body);
QCoro::Task<Decoded<PrepareUploadResponse>> decodePrepareUploadResponseAsync(QByteArray body);

} // namespace PhoneApi
