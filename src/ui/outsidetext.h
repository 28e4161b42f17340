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

} // namespace OutsideText
