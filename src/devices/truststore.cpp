/*
 * Keeps the trusted devices in memory and mirrors them to the settings as a JSON array. add() and
 * revoke() edit a copy of the list and pass it to saveLocked(), which tries to write it and then
 * makes it the current list; loading decodes the array entry by entry. One mutex guards the list
 * and the settings, and the methods ending in Locked expect it to be held. The change signal is
 * sent after the mutex is released, and only when the list differs from the one before.
 */
#include "devices/truststore.h"

#include "foundation/applogger.h"
#include "foundation/usersettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// 1 January 2001, 00:00:00 UTC, in Unix seconds.
constexpr qint64 storedEpochOffsetSeconds = 978307200;

QString aliasesText(const QList<TrustStore::TrustedDevice> &list)
{
    QStringList aliases;
    aliases.reserve(list.size());
    for (const auto &device : list)
        aliases.append(device.alias);
    return aliases.join(QStringLiteral(", "));
}

// Names the devices by alias only; fingerprints stay out of these lines.
LogContext listContext(const QList<TrustStore::TrustedDevice> &list)
{
    return LogContext{{QStringLiteral("count"), list.size()},
                      {QStringLiteral("devices"), aliasesText(list)}};
}

// All or nothing: one missing or mistyped field makes the whole entry unreadable, and no default
// is filled in. Empty texts are accepted.
std::optional<TrustStore::TrustedDevice> decodeDevice(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // An absent key yields an undefined value, which is no string, so missing and mistyped fields
    // both come out as nothing.
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue field = object.value(QLatin1StringView(key));
        return field.isString() ? std::optional(field.toString()) : std::nullopt;
    };
    const auto date = [&](const char *key) -> std::optional<QDateTime> {
        const QJsonValue field = object.value(QLatin1StringView(key));
        // Keeps infinities and NaN away from the rounding in fromStoredDate(), which has no
        // meaningful result for them.
        if (!field.isDouble() || !std::isfinite(field.toDouble()))
            return std::nullopt;
        return TrustStore::fromStoredDate(field.toDouble());
    };
    const auto deviceId = text("deviceId");
    const auto alias = text("alias");
    const auto fingerprint = text("fingerprint");
    const auto platform = text("platform");
    const auto pairedAt = date("pairedAt");
    const auto lastSeen = date("lastSeen");
    if (!deviceId || !alias || !fingerprint || !platform || !pairedAt || !lastSeen)
        return std::nullopt;
    return TrustStore::TrustedDevice{*deviceId, *alias,    *fingerprint,
                                     *platform, *pairedAt, *lastSeen};
}

std::optional<QByteArray> encodeList(const QList<TrustStore::TrustedDevice> &list)
{
    QJsonArray array;
    for (const auto &device : list) {
        // One invalid date fails the whole list instead of dropping that device unnoticed;
        // saveLocked() then leaves the stored value as it was.
        if (!device.pairedAt.isValid() || !device.lastSeen.isValid())
            return std::nullopt;
        array.append(QJsonObject{
            {QLatin1String("deviceId"), device.deviceId},
            {QLatin1String("alias"), device.alias},
            {QLatin1String("fingerprint"), device.fingerprint},
            {QLatin1String("platform"), device.platform},
            {QLatin1String("pairedAt"), TrustStore::toStoredDate(device.pairedAt)},
            {QLatin1String("lastSeen"), TrustStore::toStoredDate(device.lastSeen)},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

// The first call creates the store. C++ runs the initialisation of a local static once, even when
// several threads arrive together.
TrustStore &TrustStore::shared()
{
    // Never destroyed: background trust checks may still run while the
    // process exits.
    static TrustStore *store = new TrustStore(UserSettings::open());
    return *store;
}

TrustStore::TrustStore(std::unique_ptr<QSettings> settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    QMutexLocker locker(&m_mutex);
    // The result is dropped: during construction nobody can be connected to the signal yet.
    loadLocked();
}

// Defined where QSettings is a complete type, which unique_ptr needs in order to delete it.
TrustStore::~TrustStore() = default;

// The caller gets a snapshot that later changes do not touch. Qt shares the data until one side is
// modified, so the copy under the lock is cheap.
QList<TrustStore::TrustedDevice> TrustStore::trustedDevices() const
{
    QMutexLocker locker(&m_mutex);
    return m_trustedDevices;
}

bool TrustStore::isTrusted(const QString &fingerprint) const
{
    // Without this test a stored entry with an empty fingerprint, which decodeDevice() lets
    // through, would make an empty argument trusted.
    if (fingerprint.isEmpty())
        return false;
    QMutexLocker locker(&m_mutex);
    return std::any_of(
        m_trustedDevices.cbegin(), m_trustedDevices.cend(),
        [&](const TrustedDevice &device) { return device.fingerprint == fingerprint; });
}

// The fingerprint alone identifies an entry. A known one is replaced as a whole, pairing date
// included, and moves to the end of the list; two entries may share a device id.
void TrustStore::add(const TrustedDevice &device)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        // The edit needs a copy: assignLocked() compares the new list with m_trustedDevices, and a
        // list edited in place would always look unchanged, so no signal would follow.
        QList<TrustedDevice> list = m_trustedDevices;
        const bool replaced = list.removeIf([&](const TrustedDevice &entry) {
            return entry.fingerprint == device.fingerprint;
        }) > 0;
        list.append(device);
        changed = saveLocked(list);
        AppLogger::security().info(
            QStringLiteral("Added trusted device"),
            LogContext{{QStringLiteral("alias"), device.alias},
                       {QStringLiteral("fingerprint"), stringPrefix(device.fingerprint, 20)},
                       {QStringLiteral("replaced"), replaced},
                       {QStringLiteral("totalCount"), list.size()}});
    }
    notifyIf(changed);
}

// An unknown fingerprint leaves the list equal, so no signal is sent, though the list is still
// written and the line logged.
void TrustStore::revoke(const QString &fingerprint)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        QList<TrustedDevice> list = m_trustedDevices;
        list.removeIf([&](const TrustedDevice &entry) { return entry.fingerprint == fingerprint; });
        changed = saveLocked(list);
        AppLogger::security().info(QStringLiteral("Revoked trust: ") +
                                   stringPrefix(fingerprint, 20) + QStringLiteral("..."));
    }
    notifyIf(changed);
}

// Makes the stored list the current one: devices held only in memory are dropped, and with nothing
// stored the list becomes empty.
void TrustStore::load()
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        changed = loadLocked();
    }
    notifyIf(changed);
}

// Takes the list as it stands, without merging entries that share a fingerprint.
void TrustStore::save(const QList<TrustedDevice> &list)
{
    bool changed = false;
    {
        QMutexLocker locker(&m_mutex);
        changed = saveLocked(list);
    }
    notifyIf(changed);
}

// Seconds since the start of 2001, with milliseconds as the fraction: 1.5 seconds after that
// moment is 978307201500 ms in Unix time, so 978307201.5 - 978307200 = 1.5. Earlier dates come out
// negative.
double TrustStore::toStoredDate(const QDateTime &date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 -
           static_cast<double>(storedEpochOffsetSeconds);
}

QDateTime TrustStore::fromStoredDate(double seconds)
{
    // The way back for 1.5 is (1.5 + 978307200) * 1000 = 978307201500. Floating-point sums can
    // land just beside a whole millisecond, so the result is rounded; cutting it off could lose
    // one.
    const double unixMilliseconds =
        (seconds + static_cast<double>(storedEpochOffsetSeconds)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(std::llround(unixMilliseconds), Qt::UTC);
}

bool TrustStore::loadLocked()
{
    const QByteArray bytes =
        m_settings ? m_settings->value(storageKey()).toByteArray() : QByteArray();
    // Past this test m_settings cannot be null, since the bytes came from it;
    // keepUnreadableLocked() relies on that.
    if (bytes.isEmpty()) {
        AppLogger::security().info(
            QStringLiteral("TrustStore loaded: empty (no data or decode failed)"));
        return assignLocked({});
    }

    // Text that does not parse gives a null document. isArray() is false for it, so it is treated
    // like valid JSON of another shape.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    QList<TrustedDevice> list;
    qsizetype unreadable = 0;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        // A bad entry costs only itself: from a good, a broken and another good entry, two devices
        // are loaded and unreadable is 1.
        for (const QJsonValue &value : array) {
            if (const auto device = decodeDevice(value))
                list.append(*device);
            else
                ++unreadable;
        }
    }

    // A stored empty array is valid and passes without a warning or a copy.
    if (!document.isArray() || unreadable > 0) {
        // The next save replaces the stored value; keep the original bytes
        // where a person can still recover the phones from them.
        keepUnreadableLocked(bytes);
        AppLogger::security().warn(
            QStringLiteral("TrustStore stored list partly unreadable"),
            LogContext{{QStringLiteral("readable"), list.size()},
                       {QStringLiteral("unreadable"), unreadable},
                       {QStringLiteral("wholeListUnreadable"), !document.isArray()}});
    }
    if (list.isEmpty()) {
        AppLogger::security().info(
            QStringLiteral("TrustStore loaded: empty (no data or decode failed)"));
    } else {
        AppLogger::security().info(QStringLiteral("TrustStore loaded"), listContext(list));
    }
    return assignLocked(list);
}

// The result says whether the list in memory changed, not whether it was written. After an
// encoding error, without settings or after a write error the new list still takes effect for this
// process.
bool TrustStore::saveLocked(const QList<TrustedDevice> &list)
{
    const auto bytes = encodeList(list);
    if (!bytes) {
        AppLogger::security().error(QStringLiteral("TrustStore save FAILED: encode error"));
    } else if (!m_settings) {
        AppLogger::security().warn(QStringLiteral("TrustStore not saved: no settings file"),
                                   listContext(list));
    } else {
        m_settings->setValue(storageKey(), *bytes);
        // QSettings would otherwise write at a later time, and the status read next could not tell
        // how this write went.
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError) {
            AppLogger::security().error(
                QStringLiteral("TrustStore save FAILED: write error"),
                LogContext{{QStringLiteral("file"), m_settings->fileName()}});
        } else {
            AppLogger::security().info(QStringLiteral("TrustStore saved"), listContext(list));
        }
    }
    return assignLocked(list);
}

// Order counts in the comparison: adding A again to the list A, B gives B, A, which is a change
// even if A itself is the same.
bool TrustStore::assignLocked(const QList<TrustedDevice> &list)
{
    if (m_trustedDevices == list)
        return false;
    m_trustedDevices = list;
    return true;
}

void TrustStore::keepUnreadableLocked(const QByteArray &bytes)
{
    // An earlier copy that differs stays as it is; a later one goes under
    // the next free numbered key.
    QString key = unreadableStorageKey();
    // The plain key is tried first, then the key with ".2", ".3" and so on. The search stops at
    // the first free key, or returns when a copy with these bytes is met, so loading the same
    // damaged list again adds nothing.
    for (int number = 2; m_settings->contains(key); ++number) {
        if (m_settings->value(key).toByteArray() == bytes)
            return;
        key = unreadableStorageKey() + QLatin1Char('.') + QString::number(number);
    }
    m_settings->setValue(key, bytes);
    // Writes the copy out now, before a later save can replace the original value.
    m_settings->sync();
    AppLogger::security().warn(
        QStringLiteral("TrustStore kept unreadable stored list aside"),
        LogContext{{QStringLiteral("key"), key}, {QStringLiteral("bytes"), bytes.size()}});
}

// Must be called with the mutex released: a directly connected slot runs inside the emit and may
// call trustedDevices(), which locks it again.
void TrustStore::notifyIf(bool changed)
{
    if (changed)
        Q_EMIT trustedDevicesChanged();
}
