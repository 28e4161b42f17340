/*
 * Holds the wording of the update alerts, the found-update dialog and the status badge as
 * functions that return finished strings. Fixed texts are plain literals; the others join in the
 * versions, suffix or label they are given, unchecked except in upToDateText(). UpdaterController
 * takes its alert texts from here, and UpdateBadgeLook its labels and tooltips.
 */
#pragma once

#include <QString>

// What the user reads of the update check, in one place. The apostrophes of
// "Couldn’t", "couldn’t" and "doesn’t" are typographic (U+2019), the one of
// "You're" is plain.
namespace UpdateTexts {

// Update alerts.
inline QString cannotCheckTitle()
{
    return QStringLiteral("Couldn\u2019t Check for Updates");
}
// The information that "Check for Updates…" gives while no feed is set.
inline QString noUpdateSourceTitle()
{
    return QStringLiteral("No Update Source");
}
// Explains a state rather than a failure, which is why the controller shows it in the information
// style.
inline QString noUpdateSource()
{
    return QStringLiteral("No update source is set, so Pelicandrop doesn\u2019t check for updates.");
}
inline QString serviceUnreachable()
{
    return QStringLiteral("We couldn\u2019t reach the update service. Check your internet "
                          "connection and try again later.");
}
inline QString upToDateTitle()
{
    return QStringLiteral("You're Up to Date");
}
inline QString upToDateText(const QString &version)
{
    // An unknown version arrives as an empty string; this sentence avoids a gap after the
    // program's name.
    if (version.isEmpty())
        return QStringLiteral("You have the newest version available.");
    return QStringLiteral("Pelicandrop ") + version +
           QStringLiteral(" is currently the newest version available.");
}

// The dialog of a found update.
inline QString updateDialogTitle()
{
    return QStringLiteral("Software Update");
}
inline QString updateDialogHeading()
{
    return QStringLiteral("A new version of Pelicandrop is available");
}
// Both versions go in as given, so the caller must have a text for each: "1.3.0" and "1.2.0" read
// "Pelicandrop 1.3.0 is available (you have 1.2.0)."
inline QString updateDialogText(const QString &newVersion, const QString &currentVersion)
{
    return QStringLiteral("Pelicandrop ") + newVersion +
           QStringLiteral(" is available (you have ") + currentVersion +
           QStringLiteral("). Its release page tells how to install it.");
}
inline QString releaseNotesHeading()
{
    return QStringLiteral("Release Notes:");
}
inline QString openReleasePage()
{
    return QStringLiteral("Open Release Page");
}
inline QString remindLater()
{
    return QStringLiteral("Remind Me Later");
}

// The update status badge.
inline QString badgeUpdateAvailable()
{
    return QStringLiteral("Update available");
}
inline QString badgeChecking()
{
    return QStringLiteral("Checking\u2026");
}
inline QString badgeUpToDate()
{
    return QStringLiteral("Latest version");
}
// The badge is sized to its label, so a longer text here widens it in the bottom bar.
inline QString badgeUnreachable()
{
    return QStringLiteral("Unable to check for updates");
}
inline QString helpUpdateAvailable(const QString &version)
{
    return QStringLiteral("Version ") + version +
           QStringLiteral(" is available. Click to install.");
}
inline QString helpChecking()
{
    return QStringLiteral("Checking for updates\u2026");
}
// The suffix brings its own leading space and dot, so nothing is put between the two; an empty one
// leaves just the version.
inline QString helpUpToDate(const QString &version, const QString &suffix)
{
    return QStringLiteral("Version ") + version + suffix;
}
inline QString helpUnreachable()
{
    return QStringLiteral("Check your internet connection and try again.");
}
// Joins both parts into one sentence pair for screen readers, such as "Update status: Latest
// version. Version 1.2.0 · checked 5m ago".
inline QString badgeAccessibleName(const QString &label, const QString &help)
{
    return QStringLiteral("Update status: ") + label + QStringLiteral(". ") + help;
}

} // namespace UpdateTexts
