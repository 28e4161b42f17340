/*
 * Turns a view mode into its text and back; the reverse lookup compares against the forward one,
 * so each spelling is written only once.
 */
#include "panes/views/fileviewmode.h"

QString fileViewModeRawValue(FileViewMode mode)
{
    switch (mode) {
    case FileViewMode::list:
        return QStringLiteral("list");
    case FileViewMode::grid:
        return QStringLiteral("grid");
    }
    Q_UNREACHABLE();
}

std::optional<FileViewMode> fileViewModeFromRawValue(const QString &raw)
{
    for (FileViewMode mode : {FileViewMode::list, FileViewMode::grid}) {
        if (raw == fileViewModeRawValue(mode))
            return mode;
    }
    return std::nullopt;
}
