#pragma once

#include "foundation/applogger.h"
#include "platform/files/localfolder.h"
#include "session/client/transferclient.h"
#include "transfer/download/partialdownload.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Where the files of one download run land on this computer: the folders
// below the destination, the partial files they grow in, and the final
// names they take.
//
// Strategy: all local work of an item happens relative to its folder's
// descriptor (LocalFolder), entered below the destination without following
// a link, so no check can be outrun by a link swapped in before the use that
// follows it. The folder of the last item is kept open for the items after
// it while its path still leads to it. A file reaches its final name only
// complete and in one rename (moveIntoPlace): what the user chose to replace
// stays in place until then, a folder goes to the Trash, never away for
// good, and anything that appeared at the target meanwhile makes the file
// take a free name beside it. Only a partial file this engine marked as the
// start of this very file is continued (PartialDownload); where a file
// system keeps no marks, the user's partial-file records keep them. One
// object per run, on the main thread.
class LocalPlacement final
{
public:
    // `transferLog` and `fileOpsLog` receive the lines about names taken
    // and folders moved to the Trash.
    LocalPlacement(QByteArray destination, LogFunction transferLog, LogFunction fileOpsLog);

    const QByteArray &destination() const { return m_destination; }

    // Opens the destination and enters (making where missing) the folder
    // `components` below it, unless it is the folder already open and its
    // path still leads to it. The error when it cannot be entered.
    std::optional<ClientError> enter(const QList<QByteArray> &components);
    // The folder entered last; only after enter() succeeded.
    const LocalFolder &folder() const { return *m_folder; }

    // The partial file of `finalName` in folder(), continued when its mark
    // is `mark`.
    ClientResult<PartialDownload::Opened> openPart(const QByteArray &finalName,
                                                   const PartialDownload::Mark &mark) const;
    // Removes a partial file that can never be continued (it has no mark),
    // when it is still the one that was opened.
    void dropUnmarkedPart(const QByteArray &partName, const LocalFolder::Entry &opened) const;
    // Drops the record that kept the mark of a partial file now complete.
    void forgetPartRecord(const PartialDownloadPlace &place) const;
    // Drops, on a thread of their own, the records of partial files that are gone.
    void pruneRecordsSoon() const;

    // Renames the complete partial file to `target` in folder(). What is
    // there by then is replaced only when it is what the user chose to
    // replace (`replacing`, or anything with `replaceWhatever`): a file in
    // the same rename, a folder by moving it to the Trash first. Anything
    // else makes the file take a free name beside it (`target` then holds
    // it). The error text on failure.
    std::optional<QString> moveIntoPlace(const QByteArray &part, QByteArray &target,
                                         const std::optional<LocalFolder::Entry> &replacing,
                                         bool replaceWhatever) const;

    // A free name beside `name` in folder() for "keep both".
    QByteArray uniqueName(const QByteArray &name) const;

    // A free name beside `existing` for "keep both": "report 2.pdf", "report
    // 3.pdf"... up to 999, then a short random suffix. Native bytes in and out.
    static QByteArray uniqueLocalName(const QByteArray &existing);
    // The same for a name, with `exists` telling which names are taken.
    static QByteArray uniqueLocalName(const QByteArray &name,
                                      const std::function<bool(const QByteArray &)> &exists);

private:
    // Whether the folder open is the one that `components` name now.
    bool isKept(const QList<QByteArray> &components) const;

    QByteArray m_destination;
    const PartialDownloadRecords m_records;
    LogFunction m_transferLog;
    LogFunction m_fileOpsLog;
    std::optional<LocalFolder> m_folder;
    QList<QByteArray> m_folderComponents;
    LocalFolder::Entry m_folderEntry;
};
