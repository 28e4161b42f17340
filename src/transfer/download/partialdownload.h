#pragma once

#include "platform/files/localfolder.h"
#include "platform/files/localtransferfile.h"
#include "session/client/clientresult.h"
#include "transfer/records/partialdownloadrecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The ".part" file of one download, and how a later attempt knows it.
//
// Strategy: every partial file the engine makes carries a mark, an extended
// attribute naming the phone and phone path (by a digest of the two) and the
// listed size of the file it holds the start of. The mark is kept short
// enough to sit in the file's own inode (on ext4 a longer one costs every
// file a block of its own and a write of it); the longer mark of earlier
// builds, which names both in full, is still read. Only a partial file with
// the mark of this very file is continued; a ".part" without it (the user's
// own "clip.bin.part", another program's) is never touched, and the download
// takes a free name of its own beside it ("clip.bin.2.part", ...). A partial file that carries our mark for
// this phone path but another size is ours and stale: it is started afresh.
//
// A partial file is written by one download at a time: the one that holds
// its lock (LocalTransferFile::lockForWriting) for as long as it has the file
// open. Another window, or another running copy of the program, that finds
// the partial file of the same phone file locked writes, cuts and renames
// nothing: its download fails with busyText().
//
// Where the file system keeps no extended attributes (FAT and exFAT media,
// some network shares, ramfs), the same mark is kept in the program's own
// records instead (PartialDownloadRecords), for that very file: its folder,
// its name and its inode. A mark on the file wins over a record. Only where
// neither can be written is the partial file left unmarked; the caller
// removes such a file when its download fails, as nothing could continue it.
namespace PartialDownload {

// What a mark says.
struct Mark
{
    QString phone;      // the phone's certificate fingerprint, or its address
    QString remotePath; // the file's path on the phone
    qint64 size = 0;    // the file's size as the phone listed it

    // What a mark read back from a file tells: which phone file (the digest
    // of the phone and its path) and the size it was listed with.
    struct Read
    {
        QByteArray file;
        qint64 size = 0;
        bool operator==(const Read &) const = default;
    };

    // The digest that stands for the phone and the path.
    QByteArray fileDigest() const;
    QByteArray encoded() const;
    // A mark in the current form or in the longer form of earlier builds;
    // nothing for anything else.
    static std::optional<Read> decode(const QByteArray &bytes);
};

// The extended attribute that holds the mark.
inline constexpr const char *attributeName = "user.pelicandrop.partial";

// How many names are tried for a partial file before giving up.
inline constexpr int maxCandidates = 32;

// The n-th name for the partial file of `finalName` (n from 1): "x.part",
// then "x.2.part", "x.3.part"...
QByteArray candidateName(const QByteArray &finalName, int n);

// Why a download does not go on: another one writes the same partial file.
QString busyText();

struct Opened
{
    QByteArray name;          // in the target's folder
    LocalTransferFile file;   // open for writing, and locked
    qint64 offset = 0;        // bytes to keep, the file's length: 0, or 1 up to below the size
    bool marked = false;      // false: neither the file nor the records keep its mark
    LocalFolder::Entry entry; // the file opened, as the folder lists it
    // Set when the mark is kept in the records: the record to drop once the
    // file is complete.
    std::optional<PartialDownloadPlace> record;
};

// Finds this file's partial file in `folder`, or makes a new one with a free
// name, locks it and marks it (on the file, or else in `records`). A partial
// file of ours is resumed when it holds at least one byte and less than the
// size; otherwise it is emptied and reused.
ClientResult<Opened> open(const LocalFolder &folder, const QByteArray &finalName, const Mark &mark,
                          const PartialDownloadRecords &records);

// Whether the open file carries `mark`.
bool carries(const LocalTransferFile &file, const Mark &mark);

} // namespace PartialDownload
