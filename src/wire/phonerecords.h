#pragma once

#include "wire/decodeerror.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The records that the phone's REST API answers with, and their strict
// decoders. A record is a plain value; decoding checks every field's JSON type,
// reads 64-bit integers exactly and refuses negative sizes, ignores keys it does
// not know, and treats null like absence. Names and paths from the phone are
// kept as the phone sent them: they are outside input, and whoever turns one
// into a local path must check it first.
namespace PhoneApi {

// Largest bodies the decoders accept: information and folder-creation replies
// are a few hundred bytes; listings and per-file answers grow with the folder
// or the batch.
inline constexpr qsizetype maxSmallReplyBytes = 1024 * 1024;
inline constexpr qsizetype maxLargeReplyBytes = 64 * 1024 * 1024;

// The phone's self-description: the reply of the information request and of
// the heartbeat. Only alias and deviceModel are required.
struct DeviceInfo
{
    QString alias;
    QString deviceModel;
    std::optional<QString> deviceType;
    std::optional<QString> platform;
    std::optional<QString> version;
    std::optional<QString> appVersion;
    std::optional<QString> minClientVersion;
    std::optional<QString> fingerprint; // informative only: trust uses the handshake's
    std::optional<qint64> port;
    std::optional<QString> protocol;
    std::optional<QStringList> features;
    std::optional<bool> trusted; // whether the phone still trusts us; absent when it does not say

    friend bool operator==(const DeviceInfo &, const DeviceInfo &) = default;
};

// One file or folder on the phone; its identity is its path.
struct FileEntry
{
    QString name;
    QString path;
    qint64 size = 0;
    QString mimeType;
    qint64 lastModified = 0; // in the phone's own unit
    bool isDirectory = false;

    friend bool operator==(const FileEntry &, const FileEntry &) = default;
};

struct FileListResponse
{
    QString path; // the folder listed (the phone's default when none was asked for)
    QList<FileEntry> entries;

    friend bool operator==(const FileListResponse &, const FileListResponse &) = default;
};

struct MkdirResponse
{
    QString status;
    QString path;

    friend bool operator==(const MkdirResponse &, const MkdirResponse &) = default;
};

struct FileExistsInfo
{
    bool exists = false;
    qint64 size = 0;         // 0 when the phone leaves it out
    qint64 lastModified = 0; // 0 when the phone leaves it out

    friend bool operator==(const FileExistsInfo &, const FileExistsInfo &) = default;
};

struct CheckFilesResponse
{
    QMap<QString, FileExistsInfo> files; // by the relative path asked for

    friend bool operator==(const CheckFilesResponse &, const CheckFilesResponse &) = default;
};

struct FileUploadStatus
{
    QString status; // "accepted" admits the file
    std::optional<QString> token;

    friend bool operator==(const FileUploadStatus &, const FileUploadStatus &) = default;
};

struct PrepareUploadResponse
{
    QString sessionId;
    QMap<QString, FileUploadStatus> files; // by the file id of the request

    friend bool operator==(const PrepareUploadResponse &, const PrepareUploadResponse &) = default;
};

// Each decoder takes a whole reply body; an empty body fails as notJson.
Decoded<DeviceInfo> decodeDeviceInfo(const QByteArray &body);
Decoded<FileListResponse> decodeFileListResponse(const QByteArray &body);
Decoded<MkdirResponse> decodeMkdirResponse(const QByteArray &body);
Decoded<CheckFilesResponse> decodeCheckFilesResponse(const QByteArray &body);
Decoded<PrepareUploadResponse> decodePrepareUploadResponse(const QByteArray &body);

} // namespace PhoneApi
