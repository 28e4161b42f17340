#pragma once

// Shared between the fake phone API's route files; not for tests.

#include "fakephoneapi.h"
#include "fakephonestorage.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <atomic>
#include <memory>
#include <mutex>

struct FakePhoneApi::State
{
    struct FaultEntry
    {
        QString path;
        FakePhoneFault fault;
        int times = 1;
    };
    // What prepare-upload admitted: one file of one upload session.
    struct Ticket
    {
        QString fileName;
        qint64 size = 0;
        QString token;
    };

    State(FakePhone &phone, const QString &folder, const QString &phoneRoot)
        : phone(&phone)
        , storage(folder, phoneRoot)
        , defaultFolder(storage.phoneRoot())
        , defaultUploadFolder(storage.phoneRoot() + QStringLiteral("/Download"))
    {
    }

    // The phone runs every handler, so it is alive whenever one runs.
    FakePhone *const phone;
    const FakePhoneStorage storage;
    std::unique_ptr<FakePhonePairing> pairing;
    std::atomic<bool> silent{false};

    mutable std::mutex mutex; // guards everything below
    QString defaultFolder;
    QString defaultUploadFolder;
    QMap<QString, QByteArray> listings; // crafted listing replies, by folder
    FakePhoneResponse::FileOptions downloadOptions;
    FakePhoneDeviceInfo info;
    QSet<QString> trusted;
    bool trustEveryone = false;
    QList<FaultEntry> faults;
    QMap<QString, FakePhoneApi::Admission> admissions;
    QMap<QString, Ticket> tickets; // by ticketKey()
    QList<FakePhoneUpload> uploads;
    QList<FakePhoneBeacon> beacons;

    static QString ticketKey(const QString &sessionId, const QString &fileId)
    {
        return sessionId + QLatin1Char('\n') + fileId;
    }

    bool isTrusted(const QString &fingerprint) const
    {
        std::lock_guard lock(mutex);
        return !fingerprint.isEmpty() && (trustEveryone || trusted.contains(fingerprint));
    }
};

// Helpers of the route files.
namespace FakePhoneRoutes {

void sendError(FakePhoneResponse &response, int status, const QString &message);
// The request body as a JSON object; answers 400 and gives none otherwise.
std::optional<QJsonObject> jsonBody(const FakePhoneRequest &request, FakePhoneResponse &response);

using Handler = std::function<void(FakePhoneApi::State &, FakePhoneRequest &, FakePhoneResponse &,
                                   const FakePhoneFault &)>;

void installFileRoutes(FakePhone &phone, const std::shared_ptr<FakePhoneApi::State> &state);
void installUploadRoutes(FakePhone &phone, const std::shared_ptr<FakePhoneApi::State> &state);

enum class Access { everyone, trustedOnly };
// Routes `handler` behind the common gate: silence, scripted faults, trust.
void route(FakePhone &phone, const std::shared_ptr<FakePhoneApi::State> &state,
           const QByteArray &method, const QString &path, Access access, Handler handler,
           bool streamBody = false);

} // namespace FakePhoneRoutes
