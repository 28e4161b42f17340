#pragma once

#include <QString>

// What the computer pane can tell about a folder before it lists it. On
// Linux only what is true: it exists or not, and the user's account may read
// it or not (EACCES/EPERM from opendir). An empty folder is just empty.
struct FolderAccessState
{
    enum class Kind { accessible, notFound, denied };
    Kind kind = Kind::accessible;

    static FolderAccessState accessible() { return {}; }
    static FolderAccessState notFound() { return {Kind::notFound}; }
    static FolderAccessState denied() { return {Kind::denied}; }
    bool isDenied() const { return kind == Kind::denied; }

    friend bool operator==(const FolderAccessState &, const FolderAccessState &) = default;
};

// Probes a folder; never fails. Safe to call on any thread.
FolderAccessState probeFolderAccess(const QString &folder);
