/*
 * Translates an UpdateStatus into the string written to the log and into what the badge shows:
 * visibility, label, symbol, colour and tooltip. The functions keep no state, so the badge can ask
 * again at each refresh or repaint. The switches name every kind and have no default, which lets
 * compilers warn when a new kind is left out; the return after each one serves only values outside
 * the enumeration.
 */
#include "app/updates/updatestatus.h"

#include "app/updates/updatetexts.h"
#include "platform/release/appversion.h"
#include "ui/style.h"

QString UpdateStatus::text() const
{
    switch (kind) {
    case Kind::updateAvailable:
        return QStringLiteral("updateAvailable(") + version + QLatin1Char(')');
    case Kind::checking:
        return QStringLiteral("checking");
    case Kind::upToDate:
        return QStringLiteral("upToDate");
    case Kind::unreachable:
        return QStringLiteral("unreachable");
    case Kind::noSource:
        return QStringLiteral("noSource");
    }
    return {};
}

namespace UpdateBadgeLook {

// A failed check keeps its badge, so the user can click it to try again.
bool isShown(const UpdateStatus &status)
{
    return status.kind != UpdateStatus::Kind::noSource;
}

// The version is not part of the label: going from one available version to another changes the
// tooltip but not the label, and so starts no fade.
QString label(const UpdateStatus &status)
{
    switch (status.kind) {
    case UpdateStatus::Kind::updateAvailable:
        return UpdateTexts::badgeUpdateAvailable();
    case UpdateStatus::Kind::checking:
        return UpdateTexts::badgeChecking();
    case UpdateStatus::Kind::upToDate:
        return UpdateTexts::badgeUpToDate();
    case UpdateStatus::Kind::unreachable:
        return UpdateTexts::badgeUnreachable();
    case UpdateStatus::Kind::noSource:
        return {};
    }
    return {};
}

// The badge passes the name to Symbols::paint, so a new name must be one that it can draw.
QString symbolName(const UpdateStatus &status)
{
    switch (status.kind) {
    case UpdateStatus::Kind::updateAvailable:
        return QStringLiteral("arrow.down.circle.fill");
    case UpdateStatus::Kind::checking:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case UpdateStatus::Kind::upToDate:
        return QStringLiteral("checkmark.circle");
    case UpdateStatus::Kind::unreachable:
        return QStringLiteral("exclamationmark.triangle");
    case UpdateStatus::Kind::noSource:
        return {};
    }
    return {};
}

// The two fixed colours stay the same under every palette; the others follow the palette passed
// in.
QColor tint(const UpdateStatus &status, const QPalette &palette)
{
    switch (status.kind) {
    case UpdateStatus::Kind::updateAvailable:
        return QColor::fromRgbF(0.05f, 0.58f, 0.53f);
    case UpdateStatus::Kind::unreachable:
        return QColor::fromRgbF(0.82f, 0.53f, 0.0f);
    case UpdateStatus::Kind::checking:
    case UpdateStatus::Kind::upToDate:
    case UpdateStatus::Kind::noSource:
        return Style::secondaryText(palette);
    }
    return Style::secondaryText(palette);
}

// Only the upToDate text uses `appVersion` and the suffix, as in "Version 1.2.0 · checked 5m ago";
// the other tooltips show no check time.
QString helpText(const UpdateStatus &status, const QString &appVersion,
                 const QString &checkTimeSuffix)
{
    switch (status.kind) {
    case UpdateStatus::Kind::updateAvailable:
        return UpdateTexts::helpUpdateAvailable(status.version);
    case UpdateStatus::Kind::checking:
        return UpdateTexts::helpChecking();
    case UpdateStatus::Kind::upToDate:
        return UpdateTexts::helpUpToDate(appVersion, checkTimeSuffix);
    case UpdateStatus::Kind::unreachable:
        return UpdateTexts::helpUnreachable();
    case UpdateStatus::Kind::noSource:
        return {};
    }
    return {};
}

QString relativeCheckTime(const std::optional<QDateTime> &lastChecked, const QDateTime &now)
{
    // An empty suffix leaves the tooltip at "Version 1.2.0", with no dangling separator.
    if (!lastChecked || !lastChecked->isValid())
        return {};
    // Truncation toward zero, as integer division of the seconds does.
    const qint64 minutes = lastChecked->secsTo(now) / 60;
    const QString prefix = QStringLiteral(" \u00B7 checked ");
    // Also catches negative values: a check time five minutes ahead of `now` gives -5.
    if (minutes < 1)
        return prefix + QStringLiteral("just now");
    if (minutes < 60)
        return prefix + QString::number(minutes) + QStringLiteral("m ago");
    // Below 1440 minutes, which is one day. 119 minutes give 119 / 60 = 1, so "1h ago"; 1439 give
    // "23h ago".
    if (minutes < 1440)
        return prefix + QString::number(minutes / 60) + QStringLiteral("h ago");
    // Whole days only: 1440 minutes read "1d ago", and so do 2879.
    return prefix + QString::number(minutes / 1440) + QStringLiteral("d ago");
}

QString appVersion()
{
    const auto version = AppVersion::shortVersionString();
    return version ? *version : QStringLiteral("?");
}

} // namespace UpdateBadgeLook
