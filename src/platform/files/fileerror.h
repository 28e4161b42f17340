#pragma once

#include "platform/result.h"

#include <QString>

// Why work on a local file or folder failed, as a value: a system call that
// failed (its errno and what it was doing), or a path refused before anything
// was done with it (a symbolic link on the way, a path that leaves its
// folder). text() is what a user may see.
class FileError
{
public:
    enum class Kind : quint8 {
        cannotOpen,  // opening a file or folder, or reading what was opened
        cannotWrite, // making a folder, cutting or closing a file
        refused,     // a path that may not be used
    };

    // `what` failed with the errno `error`; the text is "what: <the system's words>".
    static FileError cannotOpen(const char *what, int error);
    static FileError cannotWrite(const char *what, int error);
    // What was opened is not a regular file.
    static FileError notRegularFile();
    // A file read to a length it no longer has.
    static FileError endedEarly();
    // A symbolic link where the path may have none.
    static FileError symbolicLink();
    // A file to send, or a folder on its way, that is a symbolic link where
    // the folder's listing found none.
    static FileError linkNotFollowed();
    // Any other refused path; `text` is user-facing.
    static FileError refused(QString text);

    Kind kind() const { return m_kind; }
    // The errno of the failed call; 0 when none failed.
    int systemError() const { return m_systemError; }
    const QString &text() const { return m_text; }

private:
    FileError(Kind kind, int systemError, QString text)
        : m_kind(kind)
        , m_systemError(systemError)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    int m_systemError;
    QString m_text;
};

// A value or the FileError that kept it from coming.
template <typename T> using FileResult = Result<T, FileError>;
