#pragma once

#include <QColor>
#include <QDateTime>
#include <QMetaType>
#include <QPalette>
#include <QString>

#include <optional>

// The outcome of the update checks as the window shows it. An available
// update carries its display version; two statuses are equal when the case
// is the same and, for an available update, the version text too. noSource:
// no update feed is set, so no check is made and the window shows no badge.
struct UpdateStatus
{
    enum class Kind : quint8 { updateAvailable, checking, upToDate, unreachable, noSource };

    Kind kind = Kind::checking;
    QString version; // updateAvailable only

    static UpdateStatus updateAvailable(QString version)
    {
        return {Kind::updateAvailable, version};
    }
    static UpdateStatus checking() { return {Kind::checking, {}}; }
    static UpdateStatus upToDate() { return {Kind::upToDate, {}}; }
    static UpdateStatus unreachable() { return {Kind::unreachable, {}}; }
    static UpdateStatus noSource() { return {Kind::noSource, {}}; }

    // The case name, with the version for an available update:
    // "updateAvailable(1.2.0)", "checking", "upToDate", "unreachable",
    // "noSource".
    QString text() const;

    friend bool operator==(const UpdateStatus &a, const UpdateStatus &b)
    {
        return a.kind == b.kind && (a.kind != Kind::updateAvailable || a.version == b.version);
    }
};
Q_DECLARE_METATYPE(UpdateStatus)

// What the update status badge shows for a status: pure functions, so that a
// test reads them without pixels.
namespace UpdateBadgeLook {

// Whether the badge is shown at all: not without an update source.
bool isShown(const UpdateStatus &status);
QString label(const UpdateStatus &status);
QString symbolName(const UpdateStatus &status);
// Teal for an available update, orange when no check could be made, the
// palette's secondary text otherwise.
QColor tint(const UpdateStatus &status, const QPalette &palette);
// The tooltip. `appVersion` is the running version ("?" when unknown), the
// suffix that of relativeCheckTime().
QString helpText(const UpdateStatus &status, const QString &appVersion,
                 const QString &checkTimeSuffix);
// " · checked just now", " · checked 5m ago", "3h ago", "2d ago"; empty
// without a date. Minutes are truncated toward zero; a date in the future
// reads "just now".
QString relativeCheckTime(const std::optional<QDateTime> &lastChecked, const QDateTime &now);
// The running version as the badge names it: the stamped version, else "?".
QString appVersion();

} // namespace UpdateBadgeLook
