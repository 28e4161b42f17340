#pragma once

#include <QSet>
#include <QString>

// Cleaning of the names sent to the phone with an upload: the characters that
// the phone's file systems refuse become "-", and stray spaces go.
//
// A name that would clean to nothing, "." or ".." (" ", " ..") becomes
// kUnnamedUploadName instead: such a name would make the item's phone path
// the destination folder itself or its parent, which a "replace" answer
// would then delete on the phone.

inline constexpr char16_t kUnnamedUploadName[] = u"unnamed";

// The characters that become "-": : * ? " < > |
const QSet<char32_t> &forbiddenUploadNameCharacters();

// "-" when `scalar` is in `forbidden`, else the scalar itself.
QString sanitizeNameCharacter(char32_t scalar, const QSet<char32_t> &forbidden);

// Cleans one file name or path component: trims space separators and tabs at
// both ends, turns U+A789 MODIFIER LETTER COLON into " -", every forbidden
// character into "-", and runs of spaces into one space. Leading dots,
// control characters and the length are kept.
QString sanitizeUploadName(const QString &name);
