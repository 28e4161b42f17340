#pragma once

#include <QString>

// What the user reads of the diagnostic report, in one place. The apostrophe
// of "Couldn’t" is typographic (U+2019).
namespace DiagnosticTexts {

inline QString reportFailedTitle()
{
    return QStringLiteral("Report Generation Failed");
}
inline QString reportFailedText()
{
    return QStringLiteral("Could not generate the diagnostic report. Check the logs for details.");
}
inline QString saveReportTitle()
{
    return QStringLiteral("Save Diagnostic Report");
}
inline QString saveFailedTitle()
{
    return QStringLiteral("Couldn\u2019t Save Diagnostic Report");
}
inline QString saveFailedText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("\u201C") + fileName + QStringLiteral("\u201D could not be saved: ") +
           reason;
}
inline QString zipFilter()
{
    return QStringLiteral("ZIP archives (*.zip)");
}

} // namespace DiagnosticTexts
