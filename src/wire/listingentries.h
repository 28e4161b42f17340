#pragma once

#include "wire/phonerecords.h"

#include <QList>
#include <QString>
#include <QStringView>

// Which entries of a phone's listing stand for what they say. An entry is
// taken only when its name is one plain name (not empty, not "." or "..",
// without "/" or NUL, at most maxNameBytes in UTF-8) and its path is the
// listed folder, "/" and that name. Everything downstream (the pane's rows,
// the copy's walk, the places files land) then follows the names the user
// sees: an entry shown as "Trip" whose path leads elsewhere, or a name of
// megabytes, is left out before anyone reads it.
namespace ListingEntries {

// The longest name a Linux file system takes, in bytes.
inline constexpr qsizetype maxNameBytes = 255;

bool isPlainName(QStringView name);

struct Refused
{
    qsizetype count = 0;
    // The first one's name, cut short for a log line.
    QString example;
};

// Keeps the entries of `entries` that belong to `folder`, in their order;
// says what it left out.
Refused keepEntriesOf(const QString &folder, QList<PhoneApi::FileEntry> &entries);

} // namespace ListingEntries
