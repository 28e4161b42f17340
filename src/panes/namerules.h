#pragma once

#include <QString>

// Whether a name the user typed can name one item in a folder: not blank
// (white space alone), no "/" or NUL, not "." or "..". The name sheets keep
// their confirming button disabled otherwise, and the panes refuse it again.
namespace NameRules {

bool isValidItemName(const QString &name);

} // namespace NameRules
