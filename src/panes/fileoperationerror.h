#pragma once

#include <QString>
#include <QStringList>

// What a pane tells the user when one of its file operations (rename, new
// folder, move to the Trash on the computer, delete on the phone) fails: a
// title that names the operation and the item, and the reason in words. Pure
// functions, so a test reads the texts without a window; the pane shows them
// in an alert.
struct FileOperationError
{
    QString title;
    QString message;

    friend bool operator==(const FileOperationError &, const FileOperationError &) = default;

    // The reason for a system error number, in words ("An item named … already
    // exists here."); `name` is the name the operation wanted to use.
    static QString reason(int code, const QString &name);

    static FileOperationError rename(const QString &oldName, const QString &newName, int code);
    // The folder could not be opened at all: `why` says what went wrong.
    static FileOperationError rename(const QString &oldName, const QString &why);
    static FileOperationError newFolder(const QString &name, int code);
    static FileOperationError newFolder(const QString &name, const QString &why);
    // One line per item that stayed ("name: why"); the title names the item
    // when there is one.
    static FileOperationError trash(const QStringList &names, const QStringList &reasons);
    // The same for items the phone did not delete.
    static FileOperationError deletion(const QStringList &names, const QStringList &reasons);
};
