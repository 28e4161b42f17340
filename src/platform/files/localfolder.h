#pragma once

#include "platform/files/fileerror.h"
#include "platform/files/localtransferfile.h"
#include "platform/files/uniquefd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// A local folder held open by descriptor, and the work a download does in it.
//
// Strategy: every name is looked up, opened, created, removed or renamed
// relative to the descriptor (the *at() calls), never by a path built from
// text, and no call follows a symbolic link below the folder. Once a folder
// is open, renaming or replacing any folder above it, or swapping a link in
// on the way, changes nothing about where the work lands: a check and the
// use that follows it see the same folder.
//
// Names are single components as the disk names them (bytes).
class LocalFolder
{
public:
    enum class Kind { none, file, folder, other };

    // What a name in the folder is, as lstat() sees it.
    struct Entry
    {
        Kind kind = Kind::none;
        qint64 size = 0;
        dev_t device = 0;
        ino_t inode = 0;
        // A symbolic link (kind other).
        bool isLink = false;

        bool exists() const { return kind != Kind::none; }
        bool isSameAs(const Entry &other) const
        {
            return exists() && kind == other.kind && device == other.device &&
                   inode == other.inode;
        }
    };

    LocalFolder() = default;

    // The folder the user chose; it may itself be (or lie below) a link.
    static FileResult<LocalFolder> open(const QByteArray &nativePath);

    bool isOpen() const { return m_fd.isOpen(); }

    // Enters `names` one after the other, making the missing ones; a link or
    // anything but a folder on the way is refused.
    FileResult<LocalFolder> descend(const QList<QByteArray> &names) const;

    Entry entry(const QByteArray &name) const;
    // A regular file of the folder, opened for reading and writing. With
    // `create` it must not exist yet (O_EXCL); without, it must be a regular
    // file already. Never through a link. `opened`, when given, receives
    // what was opened, as entry() would tell it.
    FileResult<LocalTransferFile> openFile(const QByteArray &name, bool create,
                                             Entry *opened = nullptr) const;
    // Removes a file (never a folder); errno on failure, 0 on success.
    int removeFile(const QByteArray &name) const;
    // Renames within the folder; RENAME_NOREPLACE unless `replace`. EEXIST
    // when something is in the way and `replace` is not set.
    int rename(const QByteArray &from, const QByteArray &to, bool replace) const;
    // Moves the folder `name` to the Trash, provided it is still the folder
    // `expected` (checked right before). Why not, when it is not or the Trash
    // cannot take it.
    std::optional<QString> moveFolderToTrash(const QByteArray &name, const Entry &expected) const;

    // Where the folder is now, for messages and the Trash; empty when unknown.
    QByteArray currentPath() const;

private:
    explicit LocalFolder(int fd)
        : m_fd(fd)
    {
    }

    UniqueFd m_fd;
};
