// Scenes of the folder access banner and the file sheets.

#include "gallery.h"

#include "panes/computer/folderaccessbanner.h"
#include "panes/filesheets.h"

#include <QLineEdit>

namespace {

// The state is handed in as a value and no folder is opened, so the pictures don't depend on the
// rights or folders of the machine. The widget has no parent and belongs to the caller.
std::unique_ptr<QWidget> banner(const FolderAccessState &state)
{
    auto widget = std::make_unique<FolderAccessBanner>();
    widget->setState(state, QStringLiteral("Downloads"));
    return widget;
}

} // namespace

GALLERY_SCENE("banner-denied", 560, 440)
{
    return banner(FolderAccessState::denied());
}

// The same state at 300 instead of 560 wide, with more height for text that wraps.
GALLERY_SCENE("banner-denied-narrow", 300, 520)
{
    return banner(FolderAccessState::denied());
}

GALLERY_SCENE("banner-not-found", 560, 300)
{
    return banner(FolderAccessState::notFound());
}

GALLERY_SCENE("sheet-new-folder", 350, 160)
{
    return std::make_unique<NameSheet>(NameSheet::Kind::newFolder, QStringLiteral("New Folder"));
}

GALLERY_SCENE("sheet-new-folder-invalid-name", 350, 160)
{
    // A slash can't be part of a file name, so the sheet opens with a name it has to reject,
    // without typing.
    auto sheet = std::make_unique<NameSheet>(NameSheet::Kind::newFolder, QStringLiteral("a/b"));
    return sheet;
}

GALLERY_SCENE("sheet-rename-long-name", 350, 160)
{
    return std::make_unique<NameSheet>(
        NameSheet::Kind::rename,
        QStringLiteral("birthday party — the whole evening, uncut and unedited (final).mp4"));
}

GALLERY_SCENE("sheet-conflict-file", 380, 260)
{
    return std::make_unique<ConflictSheet>(QStringLiteral("IMG_20240612_183455.jpg"), false);
}

GALLERY_SCENE("sheet-conflict-folder-long-name", 380, 260)
{
    // Joined by underscores, the name offers no space to break a line at; the next scene has a
    // long name with spaces. The last argument, true here, marks a folder.
    return std::make_unique<ConflictSheet>(
        QStringLiteral("Holiday_2024_Portugal_Lisbon_Porto_Algarve_all_cameras_merged_and_sorted"),
        true);
}

GALLERY_SCENE("sheet-conflict-long-name-with-spaces", 380, 260)
{
    return std::make_unique<ConflictSheet>(
        QStringLiteral("birthday party — the whole evening, uncut and unedited, with the speeches "
                       "and the fireworks at the end.mp4"),
        false);
}
