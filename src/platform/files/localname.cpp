/*
 * Tells whether a name's bytes survive conversion to text, and words the message for those that do
 * not.
 */
#include "platform/files/localname.h"

#include <QCoreApplication>
#include <QFile>

namespace LocalName {

bool decodesLosslessly(const QByteArray &nativeName)
{
    // A lone byte 0xFF decodes to U+FFFD, which encodes as three bytes, so the comparison fails.
    return QFile::encodeName(QFile::decodeName(nativeName)) == nativeName;
}

QString displayName(const QByteArray &nativeName)
{
    return QFile::decodeName(nativeName);
}

QString notRepresentableText(const QByteArray &nativeName)
{
    return QCoreApplication::translate(
               "LocalName",
               "The name “%1” is not valid UTF-8 text, so the phone cannot store it. Rename "
               "the file and try again.")
        .arg(displayName(nativeName));
}

} // namespace LocalName
