#pragma once

#include "fakephone.h"
#include "fakephonepairing.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What the phone says about itself in the information reply (and so in
// every heartbeat). `fingerprint` and `port` default to the phone's own
// certificate and port; `trusted` is always the phone's verdict on the asking
// client. Keys named in `omit` are left out of the reply.
struct FakePhoneDeviceInfo
{
    QString alias = QStringLiteral("Test Phone");
    QString deviceModel = QStringLiteral("Pixel 8");
    QString deviceType = QStringLiteral("mobile");
    QString platform = QStringLiteral("android");
    QString version = QStringLiteral("2.0");
    QString appVersion = QStringLiteral("1.0.0");
    QString minClientVersion = QStringLiteral("0.0.0");
    std::optional<QString> fingerprint;
    std::optional<int> port;
    QString protocol = QStringLiteral("https");
    QStringList features = {QStringLiteral("download"), QStringLiteral("upload"),
                            QStringLiteral("resume"), QStringLiteral("thumbnail")};
    QStringList omit;
};

// A misbehaviour for the next request(s) to a path (see FakePhoneApi::addFault).
struct FakePhoneFault
{
    int status = 0;     // > 0: answer this status with `body` and serve nothing
    QByteArray body;    // for `status`; empty: {"error":"injected fault"}
    bool stall = false; // answer nothing until the client gives up
    // The upload counts these in the request body it receives (what came
    // before the cut stays in the ".part" file); every other route in the
    // reply body it sends.
    qint64 dropAfterBytes = -1;  // cut the connection there
    qint64 stallAfterBytes = -1; // go silent there
    qint64 trickleBytes = 0;     // reply bodies only: pieces this small...
    int trickleDelayMs = 0;      // ...with this pause between them
    // The answer's head goes out this long after the phone is ready with
    // it (for the upload: after the whole body is in), as from a phone
    // that is busy writing the file out.
    int answerDelayMs = 0;
    // > 0: the answer's head goes out a line at a time, one line per this
    // many ms, and never ends, for as long as the client waits.
    int headLineDelayMs = 0;
};

// One upload request as the phone handled it.
struct FakePhoneUpload
{
    QString clientFingerprint;
    QString sessionId;
    QString fileId;
    QString target;           // phone path of the file; empty when refused early
    qint64 resumeOffset = 0;  // X-Resume-Offset
    qint64 bytesReceived = 0; // body bytes written into the ".part" file
    int status = 0;           // the answer; 0 when the connection ended first
    bool completed = false;   // the ".part" file was moved into place
};

// One session beacon: kind is "download-session", "download-session/end",
// "upload-session" or "upload-session/end".
struct FakePhoneBeacon
{
    QString kind;
    QJsonObject body;
    QString clientFingerprint;
};

// The phone's whole REST and pairing API on a FakePhone, served from a
// folder on this machine that stands for the phone's storage:
//
//     TempFolder storage;
//     FakePhone phone;
//     FakePhoneApi api(phone, storage.path());  // installs every route
//     api.trust(computerFingerprint);           // or api.setTrustEveryone(true)
//     phone.start();
//     ... "/storage/emulated/0/DCIM/a.jpg" is storage.path() + "/DCIM/a.jpg"
//
// Trust: the information and pairing routes answer everyone (the info reply
// says `trusted`); every other route answers a client whose certificate
// fingerprint the phone does not trust with 403. Nobody is trusted at first.
// A confirmed pairing trusts the handshake's client fingerprint.
//
// Files: listings, thumbnails (a fixed small PNG for images, 415 otherwise),
// Range downloads streamed from disk, uploads streamed into "<name>.part"
// (at the offset X-Resume-Offset gives) and moved into place once complete,
// admitted by prepare-upload tokens; check-files, mkdir, rename, delete.
// Paths outside the storage are refused with 400.
//
// Scripting: faults per path (statuses, stalls, drops, trickles, late or
// unending answers, for the next N requests), going silent altogether,
// admission answers per file name, the pairing outcomes (pairing()).
// Observation: the phone's request log (requests(path)), uploads(),
// beacons(), waitForRequest().
//
// The routes share their state with this object and keep it alive, so the
// phone may outlive it; every member is safe to call from any thread while
// the phone serves.
class FakePhoneApi
{
public:
    static inline const QString defaultPhoneRoot = QStringLiteral("/storage/emulated/0");

    FakePhoneApi(FakePhone &phone, const QString &storageFolder,
                 const QString &phoneRoot = defaultPhoneRoot);
    ~FakePhoneApi();
    FakePhoneApi(const FakePhoneApi &) = delete;
    FakePhoneApi &operator=(const FakePhoneApi &) = delete;

    // Storage.
    QString storageFolder() const;
    QString phoneRoot() const;
    // The phone path of a path relative to the storage root ("" = the root).
    QString phonePath(const QString &relative) const;
    // The local file of a phone path; empty when it lies outside the storage.
    QString localPath(const QString &phonePath) const;
    // Listed for "/api/v2/files" without a path; default: the root.
    void setDefaultFolder(const QString &phonePath);
    // A crafted listing: "/api/v2/files" for `phonePath` (exactly as the
    // request names it; "" for a request without a path) answers `reply`
    // as it is, whatever the storage holds. A hostile phone's names and
    // paths, or a listing larger than any folder of the test's.
    void setListing(const QString &phonePath, const QByteArray &reply);
    // Where an upload without X-Destination-Dir goes (created on demand);
    // default: "<root>/Download".
    void setDefaultUploadFolder(const QString &phonePath);
    // Reply options of the download route (honourRange, includeTotal).
    void setDownloadOptions(FakePhoneResponse::FileOptions options);

    // Self-description.
    FakePhoneDeviceInfo deviceInfo() const;
    void setDeviceInfo(const FakePhoneDeviceInfo &info);

    // Trust.
    void trust(const QString &clientFingerprint);
    void setTrustEveryone(bool everyone);
    // The phone forgets every client it trusted (trust-everyone ends too).
    void withdrawTrust();
    void withdrawTrust(const QString &clientFingerprint);
    bool isTrusted(const QString &clientFingerprint) const;
    QStringList trustedFingerprints() const;

    // Faults. `path` is matched as the phone's routes are: exactly, or as a
    // prefix when it ends in "*" ("/api/v2/download/*"). Each request takes
    // the first fault that matches it; `times` < 0 keeps it for every request.
    // Faults come before the trust check, so a 401 or 403 can be scripted.
    void addFault(const QString &path, const FakePhoneFault &fault, int times = 1);
    void answerNext(const QString &path, int status, int times = 1);
    void dropNext(const QString &path, qint64 afterBytes, int times = 1);
    // `count` drops at offsets drawn from `seed` below `maxOffset`, in the
    // order they will happen; the same seed gives the same offsets.
    QList<qint64> dropAtSeededOffsets(const QString &path, quint32 seed, int count,
                                      qint64 maxOffset);
    void clearFaults();
    // Silent: every request (of every route) stalls until its client gives
    // up; off again, the phone answers as before.
    void setSilent(bool silent);

    // Upload admission: prepare-upload answers this for a file of that name
    // (default: "accepted" with a token; invalid names are "rejected").
    struct Admission
    {
        QString status = QStringLiteral("accepted");
        bool withToken = true;
    };
    void setAdmission(const QString &fileName, const Admission &admission);

    // Pairing.
    FakePhonePairing &pairing();
    // The code the phone computes for a client: what a correct confirm sends.
    QString pairingCode(const QString &clientFingerprint) const;

    // Observation.
    // The logged requests whose path matches `path` (a route pattern);
    // every request when empty.
    QList<FakePhoneRequest> requests(const QString &path = {}) const;
    int requestCount(const QString &path = {}) const;
    // Waits for a logged request matching `path`, keeping this thread's
    // event loop running (so a client on it makes progress meanwhile).
    std::optional<FakePhoneRequest> waitForRequest(const QString &path, int timeoutMs) const;
    // Every upload that reached the upload itself (not those a fault or the
    // trust check answered), in order.
    QList<FakePhoneUpload> uploads() const;
    QList<FakePhoneBeacon> beacons() const;

    static bool pathMatches(const QString &pattern, const QString &path);

    struct State;

private:
    void install();

    FakePhone &m_phone;
    std::shared_ptr<State> m_state;
};
