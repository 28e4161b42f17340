/*
 * Builds the title and message shown when a file operation fails. The factories for rename and new
 * folder come in pairs: one takes a system error number and words it through reason(), the other
 * takes a ready explanation and only tidies it with sentence(). Trash and deletion share
 * itemsThatStayed(), which handles one item or several. Names from the disk pass through quoted()
 * before they enter a text.
 */
#include "panes/fileoperationerror.h"

#include "ui/outsidetext.h"

#include <cerrno>
#include <cstring>

namespace {

// A name from the disk, quoted, as it is and with nothing in it that could
// reorder or hide the text around it.
QString quoted(const QString &name)
{
    return u'“' + OutsideText::shown(name) + u'”';
}

// A reason as a sentence: capital first, full stop last.
QString sentence(QString text)
{
    // An empty reason stays empty: there is no first letter to raise, and a lone full stop would
    // say nothing. Otherwise "disk is busy" becomes "Disk is busy."
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

// Items an operation left as they were: the title names the one item, or
// counts them, and the message gives each one's reason.
FileOperationError itemsThatStayed(const QString &verb, const QString &where,
                                   const QStringList &names, const QStringList &reasons)
{
    FileOperationError error;
    if (names.size() == 1) {
        error.title = QStringLiteral("Can't ") + verb + u' ' + quoted(names.constFirst()) + where;
        // value() gives an empty string when there are fewer reasons than names, so the message is
        // then empty instead of the index running out of range.
        error.message = sentence(reasons.value(0));
        return error;
    }
    // Three names passed by trash() give "Can't move 3 items to the Trash".
    error.title = QStringLiteral("Can't ") + verb + u' ' + QString::number(names.size()) +
                  QStringLiteral(" items") + where;
    QStringList lines;
    // Names and reasons are matched by position, so callers must pass both lists in the same
    // order.
    for (qsizetype i = 0; i < names.size(); ++i)
        lines.append(quoted(names[i]) + QStringLiteral(": ") + sentence(reasons.value(i)));
    error.message = lines.join(u'\n');
    return error;
}

} // namespace

// The name appears only in the text for a name already taken; the other texts do without it.
QString FileOperationError::reason(int code, const QString &name)
{
    switch (code) {
    case EEXIST:
    // Renaming onto a folder that has contents may be reported with either of these codes.
    case ENOTEMPTY:
        return QStringLiteral("An item named ") + quoted(name) +
               QStringLiteral(" already exists here. Choose another name.");
    case ENAMETOOLONG:
        return QStringLiteral("The name is too long. Choose a shorter name.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Your account doesn't have permission to change this folder.");
    case EROFS:
        return QStringLiteral("This folder is on a disk that can't be written to.");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("The disk is full.");
    case ENOENT:
        return QStringLiteral("The item is no longer there.");
    default:
        break;
    }
    // strerror() answers in the locale's encoding and may reuse its buffer, so the text is
    // converted to a QString at once.
    return sentence(QString::fromLocal8Bit(std::strerror(code)));
}

FileOperationError FileOperationError::rename(const QString &oldName, const QString &newName,
                                              int code)
{
    // The title has the old name and the reason the new one, since the new name is the one that
    // can clash or be too long.
    return {QStringLiteral("Can't rename ") + quoted(oldName), reason(code, newName)};
}

FileOperationError FileOperationError::rename(const QString &oldName, const QString &why)
{
    return {QStringLiteral("Can't rename ") + quoted(oldName), sentence(why)};
}

FileOperationError FileOperationError::newFolder(const QString &name, int code)
{
    return {QStringLiteral("Can't create the folder ") + quoted(name), reason(code, name)};
}

FileOperationError FileOperationError::newFolder(const QString &name, const QString &why)
{
    return {QStringLiteral("Can't create the folder ") + quoted(name), sentence(why)};
}

FileOperationError FileOperationError::trash(const QStringList &names, const QStringList &reasons)
{
    // The second text starts with a space because it is appended straight after the closing quote
    // or the word "items".
    return itemsThatStayed(QStringLiteral("move"), QStringLiteral(" to the Trash"), names, reasons);
}

FileOperationError FileOperationError::deletion(const QStringList &names,
                                                const QStringList &reasons)
{
    return itemsThatStayed(QStringLiteral("delete"), QString(), names, reasons);
}
