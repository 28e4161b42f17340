#pragma once

#include <QByteArray>
#include <QString>

// Local file names as the disk holds them: bytes. Qt decodes them as UTF-8
// and replaces what is not valid UTF-8, so such a name, once turned into a
// QString, no longer names the file. Code that walks the user's folders keeps
// the bytes (QFile::encodeName of what it was given, or the bytes the system
// listed) and asks here before it turns a name into text for the phone.
namespace LocalName {

// Whether the name (or path) survives QFile::decodeName and encodeName
// unchanged, which is what it takes to send it to the phone and open the file
// again by its text form.
bool decodesLosslessly(const QByteArray &nativeName);

// The name for display, with replacement characters where bytes are invalid.
QString displayName(const QByteArray &nativeName);

// The message for an item whose name cannot be sent to the phone.
QString notRepresentableText(const QByteArray &nativeName);

} // namespace LocalName
