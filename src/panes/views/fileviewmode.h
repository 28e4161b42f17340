#pragma once

#include <QString>

#include <optional>

// How a pane shows its folder. Each pane keeps its own, starting with list;
// it is not stored between runs.
enum class FileViewMode { list, grid };

// "list" and "grid".
QString fileViewModeRawValue(FileViewMode mode);
// The mode for exactly "list" or "grid"; any other text gives none.
std::optional<FileViewMode> fileViewModeFromRawValue(const QString &raw);
