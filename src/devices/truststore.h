#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QSettings;

// The phones this computer has paired with, kept as one JSON array (UTF-8
// bytes) in the user settings and published as trustedDevices().
//
// Strategy: one mutex guards the list and the settings object, and every
// operation reads, changes and writes the whole list under it, so the trust
// check can run on a background task while the main thread adds or revokes.
// trustedDevicesChanged() fires after the lock is released and only when the
// list really changed; callers on the main thread (all of them but the trust
// check) therefore see it on the main thread.
//
// Stored bytes that cannot be read are never lost: before anything can
// overwrite them they are copied aside under unreadableStorageKey(), and the
// entries that still decode stay trusted. A store without settings (the
// settings file was refused, see UserSettings) keeps its list for this run
// only and writes nothing.
class TrustStore : public QObject
{
    Q_OBJECT
public:
    // One paired phone. Its identity is the fingerprint, the field the store
    // keeps unique.
    struct TrustedDevice
    {
        QString deviceId;
        QString alias;
        QString fingerprint; // upper-case hex byte pairs of the certificate's SHA-256, ":"-joined
        QString platform;
        QDateTime pairedAt;
        QDateTime lastSeen;

        QString id() const { return fingerprint; }
        friend bool operator==(const TrustedDevice &, const TrustedDevice &) = default;
    };

    static QString storageKey() { return QStringLiteral("pelicandrop_trusted_devices"); }
    static QString unreadableStorageKey() { return storageKey() + QStringLiteral(".unreadable"); }

    // The process's store, kept in the user settings of "Pelicandrop". Made and
    // loaded on first use.
    static TrustStore &shared();

    // A store kept in the given settings (tests use their own file), or in
    // memory alone when there are none. Loads at once.
    explicit TrustStore(std::unique_ptr<QSettings> settings, QObject *parent = nullptr);
    ~TrustStore() override;

    // Safe from any thread.
    QList<TrustedDevice> trustedDevices() const;
    // Exact text equality, no folding or trimming. An empty fingerprint is
    // never trusted: it means no certificate was seen. Safe from any thread.
    bool isTrusted(const QString &fingerprint) const;

    // Records a paired phone; an entry with the same fingerprint is replaced
    // and the new one goes to the end.
    void add(const TrustedDevice &device);
    // Forgets every entry with this fingerprint. Saves even when none matched.
    void revoke(const QString &fingerprint);

    // Reads the stored list again and publishes it.
    void load();
    // Stores and publishes the whole list.
    void save(const QList<TrustedDevice> &list);

    // Seconds since 1 January 2001 UTC, the stored form of a date.
    static double toStoredDate(const QDateTime &date);
    static QDateTime fromStoredDate(double seconds);

Q_SIGNALS:
    void trustedDevicesChanged();

private:
    bool loadLocked();
    bool saveLocked(const QList<TrustedDevice> &list);
    bool assignLocked(const QList<TrustedDevice> &list);
    void keepUnreadableLocked(const QByteArray &bytes);
    void notifyIf(bool changed);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QList<TrustedDevice> m_trustedDevices;
};
