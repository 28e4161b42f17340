#pragma once

#include <QString>

// Text from outside (names and paths from the phone, its alias, error texts)
// as the window shows it: the characters that would act instead of show
// become visible. A right-to-left override would otherwise turn
// "\u202Egnp.exe" into what reads as "exe.png"; embeddings, isolates, marks,
// a zero-width space and control characters alike could hide or reorder
// what a name really is. Each becomes U+FFFD "�", so the name reads in the
// order it is stored and nothing of it is hidden. For display only: the
// text itself (a path, a file name) is used as it came.
namespace OutsideText {

QString shown(const QString &text);
// Whether shown() leaves `text` as it is.
bool isShownAsIs(const QString &text);

// shown(), for a place inside a sentence of ours ("1/3 name — 40%", a quoted
// name in a question). A text with a right-to-left letter or an Arabic digit
// is wrapped in a left-to-right isolate (U+2066 … U+2069): it reads as it
// does in the file lists (which lay every name out left to right), and it
// cannot pull the punctuation and numbers around it into its run ("1/3
// <Hebrew name> — 40%" would otherwise show the 40% before the name). Other
// text cannot move its neighbours and stays as it is.
QString isolated(const QString &text);

} // namespace OutsideText
