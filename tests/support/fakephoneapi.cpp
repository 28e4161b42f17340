/*
 * Turns a bare FakePhone into a scripted phone API by registering routes whose handlers read and
 * change one shared state. A request passes a fixed series of gates in route() (silence, injected
 * fault, trust) before its handler runs, and the handler gets the fault as well. Test code works
 * from the other side: setters change the state, and getters return copies of it or of the phone's
 * request log. Handlers run on connection threads while a test calls in from its own, so lists and
 * settings are touched under the state's mutex, while the silent switch is atomic. The constructor
 * must create the pairing before it installs the routes that use it.
 */
#include "fakephoneapi.h"

#include "fakephoneapistate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>

using FakePhoneRoutes::Access;
using State = FakePhoneApi::State;

namespace FakePhoneRoutes {

void sendError(FakePhoneResponse &response, int status, const QString &message)
{
    response.sendJson(status, {{QStringLiteral("error"), message}});
}

// Returns the body's object, or sends a 400 and returns nothing, in which case the caller must
// return without writing a reply of its own. An empty body fails to parse and "[1]" parses but is
// no object, so both get the 400.
std::optional<QJsonObject> jsonBody(const FakePhoneRequest &request, FakePhoneResponse &response)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        sendError(response, 400, QStringLiteral("invalid JSON body"));
        return std::nullopt;
    }
    return document.object();
}

// Finds the first queued fault whose pattern fits the path and uses up one of its turns. Searching
// and counting down happen under one lock, so two requests arriving together can't both take the
// last turn.
static std::optional<FakePhoneFault> takeFault(State &state, const QString &path)
{
    std::lock_guard lock(state.mutex);
    for (qsizetype i = 0; i < state.faults.size(); ++i) {
        State::FaultEntry &entry = state.faults[i];
        if (!FakePhoneApi::pathMatches(entry.path, path))
            continue;
        // Copied before the entry may be removed, since removeAt() would leave the reference
        // dangling.
        const FakePhoneFault fault = entry.fault;
        // With times at 2, the first request leaves 1 and the second reaches 0 and removes the
        // entry. A negative count skips the decrement, so that entry stays until clearFaults().
        if (entry.times > 0 && --entry.times == 0)
            state.faults.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

// Wraps a handler in the gates shared by the routes registered through here. The closure owns a
// reference to the state, which therefore lives as long as the route does.
void route(FakePhone &phone, const std::shared_ptr<State> &state, const QByteArray &method,
           const QString &path, Access access, Handler handler, bool streamBody)
{
    phone.route(
        method, path,
        [state, access, handler = std::move(handler), streamBody](FakePhoneRequest &request,
                                                                  FakePhoneResponse &response) {
            // Checked before a fault is taken, so requests that stall during silence use up none
            // of the queued faults.
            if (state->silent.load()) {
                response.stall();
                return;
            }
            // Taken before the trust check, so a request that then gets the 403 has still spent
            // one turn of its fault. Without a match the default fault applies, whose values
            // change nothing.
            const FakePhoneFault fault = takeFault(*state, request.path).value_or(FakePhoneFault{});
            // A stall wins over a status when a fault sets both.
            if (fault.stall) {
                response.stall();
                return;
            }
            if (fault.status > 0) {
                response.send(fault.status, fault.body.isEmpty()
                                                ? QByteArrayLiteral(R"({"error":"injected fault"})")
                                                : fault.body);
                return;
            }
            if (access == Access::trustedOnly && !state->isTrusted(request.clientFingerprint)) {
                sendError(response, 403, QStringLiteral("not trusted"));
                return;
            }
            // Set before the handler runs, so that its first write is already subject to them.
            response.faults.trickleBytes = fault.trickleBytes;
            response.faults.trickleDelayMs = fault.trickleDelayMs;
            response.faults.headDelayMs = fault.answerDelayMs;
            response.faults.headLineDelayMs = fault.headLineDelayMs;
            if (!streamBody) {
                // A route that streams its request body counts these there.
                response.faults.dropAfterBytes = fault.dropAfterBytes;
                response.faults.stallAfterBytes = fault.stallAfterBytes;
            }
            // The fault is passed on because a streaming handler has to apply the drop and stall
            // offsets to the request body itself.
            handler(*state, request, response, fault);
        },
        FakePhone::RouteOptions{streamBody});
}

} // namespace FakePhoneRoutes

namespace {

// Builds the reply from a copy of the settings, so a setDeviceInfo() on another thread can't mix
// old and new values in one answer.
void serveInfo(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
               const FakePhoneFault &)
{
    const bool trusted = state.isTrusted(request.clientFingerprint);
    FakePhoneDeviceInfo info;
    {
        std::lock_guard lock(state.mutex);
        info = state.info;
    }
    QJsonObject reply{
        {QStringLiteral("alias"), info.alias},
        {QStringLiteral("deviceModel"), info.deviceModel},
        {QStringLiteral("deviceType"), info.deviceType},
        {QStringLiteral("platform"), info.platform},
        {QStringLiteral("version"), info.version},
        {QStringLiteral("appVersion"), info.appVersion},
        {QStringLiteral("minClientVersion"), info.minClientVersion},
        {QStringLiteral("fingerprint"), info.fingerprint.value_or(state.phone->fingerprint())},
        {QStringLiteral("port"), info.port.value_or(state.phone->port())},
        {QStringLiteral("protocol"), info.protocol},
        {QStringLiteral("features"), QJsonArray::fromStringList(info.features)},
        {QStringLiteral("trusted"), trusted},
    };
    // Removal comes last, so a key filled in by the phone itself, such as "trusted" or "port", can
    // be left out too.
    for (const QString &key : std::as_const(info.omit))
        reply.remove(key);
    response.sendJson(200, reply);
}

// Makes a handler that records the posted object under the given kind. A body that is no JSON
// object gets the 400 and leaves no record.
FakePhoneRoutes::Handler beacon(const QString &kind)
{
    return [kind](State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                  const FakePhoneFault &) {
        const std::optional<QJsonObject> body = FakePhoneRoutes::jsonBody(request, response);
        if (!body)
            return;
        {
            std::lock_guard lock(state.mutex);
            // Recorded before the reply goes out, so a client that has its 200 can count on
            // beacons() already holding the entry.
            state.beacons.append({kind, *body, request.clientFingerprint});
        }
        response.sendJson(200, {{QStringLiteral("status"), QStringLiteral("ok")}});
    };
}

using PairingCall = FakePhonePairingReply (FakePhonePairing::*)(const QString &,
                                                                const QJsonObject &);

// Adapts a pairing method to a route: the method gets the fingerprint from the TLS handshake, not
// one claimed in the body, and its reply is sent as it is.
FakePhoneRoutes::Handler pairingRoute(PairingCall call)
{
    return [call](State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                  const FakePhoneFault &) {
        const std::optional<QJsonObject> body = FakePhoneRoutes::jsonBody(request, response);
        if (!body)
            return;
        // Called without holding the state's mutex, because the pairing's hook that records trust
        // locks it itself.
        const FakePhonePairingReply reply =
            (state.pairing.get()->*call)(request.clientFingerprint, *body);
        response.sendJson(reply.status, reply.body);
    };
}

} // namespace

FakePhoneApi::FakePhoneApi(FakePhone &phone, const QString &storageFolder, const QString &phoneRoot)
    : m_phone(phone)
    , m_state(std::make_shared<State>(phone, storageFolder, phoneRoot))
{
    // The hooks hold the state weakly: it owns the pairing that holds them.
    const std::weak_ptr<State> weak = m_state;
    // A plain pointer, so the phone must still exist whenever a hook runs.
    FakePhone *phonePointer = &phone;
    m_state->pairing = std::make_unique<FakePhonePairing>(FakePhonePairing::Hooks{
        [phonePointer] { return phonePointer->fingerprint(); },
        [weak](const QString &fingerprint) {
            // If the state is already gone, the client counts as untrusted, and the hook below
            // likewise records nothing.
            const std::shared_ptr<State> state = weak.lock();
            return state && state->isTrusted(fingerprint);
        },
        [weak](const QString &fingerprint) {
            if (const std::shared_ptr<State> state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->trusted.insert(fingerprint);
            }
        },
        [phonePointer] { return phonePointer->isStopping(); },
    });
    // Comes last because the pairing routes dereference the state's pairing without a check.
    install();
}

FakePhoneApi::~FakePhoneApi()
{
    // A confirm held for the phone's user must not outlive the test's
    // interest in it: it would keep the phone's stop waiting.
    m_state->pairing->shutdown();
}

void FakePhoneApi::install()
{
    using FakePhoneRoutes::route;
    FakePhone &phone = m_phone;
    route(phone, m_state, "GET", QStringLiteral("/api/v2/info"), Access::everyone, serveInfo);
    route(phone, m_state, "POST", QStringLiteral("/api/v2/pair-request"), Access::everyone,
          pairingRoute(&FakePhonePairing::handleRequest));
    route(phone, m_state, "POST", QStringLiteral("/api/v2/pair-confirm"), Access::everyone,
          pairingRoute(&FakePhonePairing::handleConfirm));
    route(phone, m_state, "POST", QStringLiteral("/api/v2/pair-cancel"), Access::everyone,
          [](State &state, FakePhoneRequest &request, FakePhoneResponse &response,
             const FakePhoneFault &) {
              // The body ("{}") says nothing; the handshake says who cancels.
              const FakePhonePairingReply reply =
                  state.pairing->handleCancel(request.clientFingerprint);
              response.sendJson(reply.status, reply.body);
          });
    for (const char *kind :
         {"download-session", "download-session/end", "upload-session", "upload-session/end"}) {
        // One name serves as both the path's tail and the recorded kind, so "upload-session/end"
        // is posted to "/api/v2/upload-session/end".
        const QString name = QLatin1String(kind);
        route(phone, m_state, "POST", QStringLiteral("/api/v2/") + name, Access::trustedOnly,
              beacon(name));
    }
    FakePhoneRoutes::installFileRoutes(phone, m_state);
    FakePhoneRoutes::installUploadRoutes(phone, m_state);
    // Everything else is unknown, yet still silent or faulty when told to.
    route(phone, m_state, "*", QStringLiteral("/*"), Access::everyone,
          [](State &, FakePhoneRequest &, FakePhoneResponse &response, const FakePhoneFault &) {
              FakePhoneRoutes::sendError(response, 404, QStringLiteral("not found"));
          });
}

QString FakePhoneApi::storageFolder() const
{
    return m_state->storage.folder();
}

QString FakePhoneApi::phoneRoot() const
{
    return m_state->storage.phoneRoot();
}

// With the default root, "DCIM/a.jpg" gives "/storage/emulated/0/DCIM/a.jpg". The empty case
// avoids a trailing slash, and `relative` must not start with one, or it would be doubled.
QString FakePhoneApi::phonePath(const QString &relative) const
{
    return relative.isEmpty() ? phoneRoot() : phoneRoot() + QLatin1Char('/') + relative;
}

QString FakePhoneApi::localPath(const QString &phonePath) const
{
    return m_state->storage.localPath(phonePath).value_or(QString());
}

void FakePhoneApi::setDefaultFolder(const QString &phonePath)
{
    std::lock_guard lock(m_state->mutex);
    m_state->defaultFolder = phonePath;
}

// A second call for the same path replaces the first reply.
void FakePhoneApi::setListing(const QString &phonePath, const QByteArray &reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->listings.insert(phonePath, reply);
}

void FakePhoneApi::setDefaultUploadFolder(const QString &phonePath)
{
    std::lock_guard lock(m_state->mutex);
    m_state->defaultUploadFolder = phonePath;
}

void FakePhoneApi::setDownloadOptions(FakePhoneResponse::FileOptions options)
{
    std::lock_guard lock(m_state->mutex);
    m_state->downloadOptions = options;
}

FakePhoneDeviceInfo FakePhoneApi::deviceInfo() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->info;
}

void FakePhoneApi::setDeviceInfo(const FakePhoneDeviceInfo &info)
{
    std::lock_guard lock(m_state->mutex);
    m_state->info = info;
}

void FakePhoneApi::trust(const QString &clientFingerprint)
{
    std::lock_guard lock(m_state->mutex);
    m_state->trusted.insert(clientFingerprint);
}

void FakePhoneApi::setTrustEveryone(bool everyone)
{
    std::lock_guard lock(m_state->mutex);
    m_state->trustEveryone = everyone;
}

// Both kinds of trust end under one lock, so no other holder of it sees only one of them
// withdrawn.
void FakePhoneApi::withdrawTrust()
{
    std::lock_guard lock(m_state->mutex);
    m_state->trusted.clear();
    m_state->trustEveryone = false;
}

// Leaves the trust-everyone switch as it is.
void FakePhoneApi::withdrawTrust(const QString &clientFingerprint)
{
    std::lock_guard lock(m_state->mutex);
    m_state->trusted.remove(clientFingerprint);
}

bool FakePhoneApi::isTrusted(const QString &clientFingerprint) const
{
    return m_state->isTrusted(clientFingerprint);
}

// Lists only fingerprints added one by one, not clients let in by trust-everyone. Sorting makes
// the result independent of the set's own order.
QStringList FakePhoneApi::trustedFingerprints() const
{
    std::lock_guard lock(m_state->mutex);
    QStringList list(m_state->trusted.cbegin(), m_state->trusted.cend());
    list.sort();
    return list;
}

bool FakePhoneApi::pathMatches(const QString &pattern, const QString &path)
{
    if (pattern.isEmpty() || pattern == path)
        return true;
    return pattern.endsWith(QLatin1Char('*')) && path.startsWith(pattern.chopped(1));
}

void FakePhoneApi::addFault(const QString &path, const FakePhoneFault &fault, int times)
{
    // A zero must not be queued: takeFault() counts down only positive values, so the entry would
    // never run out.
    if (times == 0)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->faults.append({path, fault, times});
}

// The status must be above 0, since route() reads 0 as no scripted answer.
void FakePhoneApi::answerNext(const QString &path, int status, int times)
{
    FakePhoneFault fault;
    fault.status = status;
    addFault(path, fault, times);
}

void FakePhoneApi::dropNext(const QString &path, qint64 afterBytes, int times)
{
    FakePhoneFault fault;
    fault.dropAfterBytes = afterBytes;
    addFault(path, fault, times);
}

// Queues one single-use drop per offset. Faults are taken in the order they were added, so the
// first matching request is cut at the first returned offset, the second at the next, unless
// earlier faults for that path are still waiting.
QList<qint64> FakePhoneApi::dropAtSeededOffsets(const QString &path, quint32 seed, int count,
                                                qint64 maxOffset)
{
    QRandomGenerator generator(seed);
    QList<qint64> offsets;
    for (int i = 0; i < count; ++i) {
        // The upper bound is exclusive: a maxOffset of 100 gives 0 to 99. Zero or less would leave
        // no range to draw from, so the drop then comes at offset 0.
        const qint64 offset = maxOffset > 0 ? generator.bounded(maxOffset) : 0;
        offsets.append(offset);
        dropNext(path, offset);
    }
    return offsets;
}

void FakePhoneApi::clearFaults()
{
    std::lock_guard lock(m_state->mutex);
    m_state->faults.clear();
}

void FakePhoneApi::setSilent(bool silent)
{
    // Read once at the start of each request, so one that has already passed that check carries on
    // normally.
    m_state->silent.store(silent);
}

void FakePhoneApi::setAdmission(const QString &fileName, const Admission &admission)
{
    std::lock_guard lock(m_state->mutex);
    m_state->admissions.insert(fileName, admission);
}

FakePhonePairing &FakePhoneApi::pairing()
{
    return *m_state->pairing;
}

// Uses the phone's fingerprint at the time of the call, so ask again after setIdentity().
QString FakePhoneApi::pairingCode(const QString &clientFingerprint) const
{
    return fakePhonePairingCode(m_phone.fingerprint(), clientFingerprint);
}

// Filters a copy, so the phone's own log keeps its entries.
QList<FakePhoneRequest> FakePhoneApi::requests(const QString &path) const
{
    QList<FakePhoneRequest> all = m_phone.requests();
    all.removeIf(
        [&path](const FakePhoneRequest &request) { return !pathMatches(path, request.path); });
    return all;
}

int FakePhoneApi::requestCount(const QString &path) const
{
    return int(requests(path).size());
}

// A matching request already in the log satisfies the wait at once. On the application's main
// thread, events are processed during the wait, so slots and timers of the caller may run before
// this returns.
std::optional<FakePhoneRequest> FakePhoneApi::waitForRequest(const QString &path,
                                                             int timeoutMs) const
{
    const auto match = [&path](const FakePhoneRequest &request) {
        return pathMatches(path, request.path);
    };
    const bool pumpEvents = QCoreApplication::instance() &&
                            QThread::currentThread() == QCoreApplication::instance()->thread();
    // Other threads simply block, as the main event loop doesn't depend on them.
    if (!pumpEvents)
        return m_phone.waitForRequest(match, timeoutMs);
    // A client on this thread needs its event loop to send the request at
    // all: wait in short slices and let it run in between.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The slice shrinks to the time left: with 4 ms remaining it waits 4, not 10. The log is
        // searched before the deadline is tested, so even a timeout of 0 looks once.
        const int slice = int(qMin<qint64>(10, deadline.remainingTime()));
        if (std::optional<FakePhoneRequest> found = m_phone.waitForRequest(match, slice))
            return found;
        if (deadline.hasExpired())
            return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Returns a copy taken under the lock, so later uploads don't show up in a list already fetched.
QList<FakePhoneUpload> FakePhoneApi::uploads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->uploads;
}

QList<FakePhoneBeacon> FakePhoneApi::beacons() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->beacons;
}
