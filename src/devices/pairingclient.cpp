/*
 * Sends the pair, confirm and cancel requests as JSON POSTs and turns the replies into results or
 * pairing errors. The two coroutines that read a reply follow one path: build the body with
 * identityBody(), wait for the session, check that the client still exists, sort out a refusal for
 * too many requests, read typed fields through ReplyReader, then branch on "status". They are
 * linked by m_exchanges: a pending request stores the certificate fingerprint seen in its
 * handshake, and a confirm succeeds only when that entry exists and matches. So "pending" must
 * come before a confirm for the same host and port; success and cancel remove the entry, the other
 * confirm outcomes leave it.
 */
#include "devices/pairingclient.h"

#include "devices/certificatemanager.h"
#include "devices/pairingcode.h"
#include "devices/pinnedcertdelegate.h"
#include "platform/http/httpsession.h"
#include "platform/system/hardwaremodel.h"
#include "platform/system/hostinfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Replies are a few small JSON fields; anything larger is not the phone.
constexpr qint64 replyLimit = 64 * 1024;

QString platformText()
{
    return QStringLiteral("macos");
}

// The reply fields both pairing replies use. "status" is required; every
// other key is optional, absent when missing or null, and a key of the wrong
// type fails the whole reply.
class ReplyReader
{
public:
    // Writes *error only on failure, and error must not be null. A reader is handed out only once
    // "status" is known to be text, so status() needs no check of its own.
    static std::optional<ReplyReader> parse(const QByteArray &body, QString *error)
    {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            *error = parseError.errorString();
            return std::nullopt;
        }
        // An array such as [] parses without an error, and object() on it would give an empty
        // object; this test names the real cause instead of blaming a missing "status".
        if (!document.isObject()) {
            *error = QStringLiteral("the reply is not a JSON object");
            return std::nullopt;
        }
        ReplyReader reader(document.object());
        const QJsonValue status = reader.m_object.value(QStringLiteral("status"));
        // value() gives an undefined value for a missing key, so this one test covers missing,
        // null and wrongly typed.
        if (!status.isString()) {
            *error = QStringLiteral("\"status\" is missing or not text");
            return std::nullopt;
        }
        return reader;
    }

    QString status() const { return m_object.value(QStringLiteral("status")).toString(); }

    // Returns nothing both for an absent key and for one of the wrong type; only error() tells
    // them apart. A caller therefore reads its fields first and checks error() once before using
    // them.
    std::optional<QString> text(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(key, QStringLiteral("text"));
            return std::nullopt;
        }
        return value.toString();
    }

    std::optional<int> integer(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
        // The range is tested as a double, before the cast, because casting a double that does not
        // fit an int is undefined behaviour. 3.0 passes as 3, while 2.5 and 3000000000 fail the
        // reply. The NaN default above also fails here, since NaN differs from itself.
        if (!value.isDouble() || std::trunc(number) != number ||
            number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
            fail(key, QStringLiteral("an integer"));
            return std::nullopt;
        }
        return static_cast<int>(number);
    }

    // A whole number of any size: one beyond the 64-bit range saturates, for
    // a caller that only clamps it.
    std::optional<qint64> wholeNumber(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
        // Infinity equals its own truncation, so the whole-number test alone would let it through;
        // isfinite() refuses it.
        if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number) {
            fail(key, QStringLiteral("an integer"));
            return std::nullopt;
        }
        // The 64-bit range ends near 9.22e18, and the clamp has to come before the cast for the
        // cast to be defined. For example 1e30 becomes 9000000000000000000, which codeLifetime()
        // then cuts to 600.
        constexpr double limit = 9.0e18; // inside qint64, far beyond any lifetime
        return static_cast<qint64>(std::clamp(number, -limit, limit));
    }

    // Empty when every key read so far had its type.
    QString error() const { return m_error; }

private:
    // Private, so that parse() is the only way to a reader and its check of "status" cannot be
    // skipped.
    explicit ReplyReader(QJsonObject object)
        : m_object(std::move(object))
    {
    }
    void fail(const QString &key, const QString &expected)
    {
        // The first mismatch is kept and never cleared: when "pin" and "expiresIn" are both of the
        // wrong type, error() names the one read first. This is what lets callers check once after
        // the last read.
        if (m_error.isEmpty())
            m_error = QLatin1Char('"') + key + QStringLiteral("\" is not ") + expected;
    }

    QJsonObject m_object;
    QString m_error;
};

// HTTP 429: the phone turns requests away because there were too many.
constexpr int tooManyRequests = 429;

// The lock-out text when the phone gives none.
QString tooManyAttempts()
{
    return QStringLiteral("Too many attempts");
}

// The words a refusing phone gives: its "message", else its "error" text, of
// a JSON object; tooManyAttempts() otherwise.
QString refusalMessage(const QByteArray &body)
{
    // A body that is not JSON, or not an object, gives an empty object here, so the loop finds
    // nothing and the default text is returned.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const QString &key : {QStringLiteral("message"), QStringLiteral("error")}) {
        const QJsonValue value = object.value(key);
        // Trimming serves only the test; the text is returned with its spaces. {"message": " ",
        // "error": "Slow down"} yields "Slow down", and an "error" that is an object instead of
        // text is passed over.
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString();
    }
    return tooManyAttempts();
}

// A refusal for too many attempts that names no status this client reads
// (a known "status" decides, whatever the HTTP status): without this it
// would read as a broken reply, and the user would be told the phone cannot
// be reached.
bool refusedForTooMany(const std::optional<ReplyReader> &reply, const HttpResponse &response,
                       std::initializer_list<const char16_t *> knownStatuses)
{
    if (response.status != tooManyRequests)
        return false;
    // A 429 whose body could not be read has no status to go by, so the HTTP status alone decides.
    if (!reply)
        return true;
    const QString status = reply->status();
    // Each caller lists the statuses its own branches handle. A new branch needs its status in
    // that list too, or a 429 carrying it ends as lockedOut before the branch is reached. With
    // "locked_out" listed, a 429 that says so returns false here and is handled by its branch.
    return std::none_of(knownStatuses.begin(), knownStatuses.end(),
                        [&status](const char16_t *known) { return status == known; });
}

// A free function, because it is called after the client is destroyed, when no member may be
// touched.
UrlError clientGone()
{
    return UrlError(UrlErrorCode::cancelled, UrlErrorReason::sessionClosed,
                    QStringLiteral("pairing client destroyed"));
}

} // namespace

int PairingClient::codeLifetime(std::optional<qint64> expiresIn)
{
    if (!expiresIn || *expiresIn <= 0)
        return defaultExpiresIn;
    // The minimum is taken in 64 bits before narrowing, so the cast cannot overflow: 5000000000
    // becomes 600, 45 stays 45, and 0 has already become 20 above.
    return static_cast<int>(std::min<qint64>(*expiresIn, maxExpiresIn));
}

PairingClient::PairingClient(QObject *parent)
    : PairingClient(Options{}, parent)
{
}

PairingClient::PairingClient(Options options, QObject *parent)
    : QObject(parent)
    , m_log(options.log ? options.log : logFunction(AppLogger::security()))
{
    CertificateManager &certificates =
        options.certificateManager ? *options.certificateManager : CertificateManager::shared();
    const CertificateManager::IdentityResult identity = certificates.identity();

    // No pin is given, so the delegate has no expected phone certificate to hold the handshake to;
    // the comparison is made later, in confirmPairing(). Without an identity the client is still
    // built, with none to present.
    m_tlsDelegate = std::make_shared<PinnedCertDelegate>(
        std::nullopt,
        identity.ok() ? std::optional<Ssl::TlsIdentity>(identity.identity) : std::nullopt);
    HttpSession::Config config;
    config.tls = m_tlsDelegate;
    config.connectTimeout = options.connectTimeout;
    config.idleTimeout = options.idleTimeout;
    m_session = std::make_unique<HttpSession>(config);

    // These values are read once and sent with every request and confirm, so a renamed computer
    // shows up only in a client created later.
    m_fingerprint = certificates.ownFingerprint();
    m_alias = options.alias.value_or(HostInfo::computerName());
    m_deviceModel = options.deviceModel.value_or(HardwareModel::name());
    // When the machine has no readable UUID, a random one takes its place. It is not stored, so
    // the next client then announces a different deviceId.
    m_deviceId =
        machineUUID().value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());

    log(LogLevel::info, QStringLiteral("PairingClient initialized"),
        {{QStringLiteral("alias"), m_alias},
         {QStringLiteral("model"), m_deviceModel},
         {QStringLiteral("fingerprint"), stringPrefix(m_fingerprint, 20)},
         {QStringLiteral("deviceId"), stringPrefix(m_deviceId, 8)}});
}

// Defined here because the header only forward-declares HttpSession, and destroying the unique_ptr
// needs the complete type.
PairingClient::~PairingClient() = default;

QUrl PairingClient::endpoint(const QString &host, int port, const QString &path)
{
    // Built from parts, never from joined text, so that a host cannot smuggle
    // in a path, a user name or another port.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // StrictMode leaves the host empty when the text is not a valid host; the url.host() test
    // below turns that into an invalid URL.
    url.setHost(host, QUrl::StrictMode);
    // A port outside 1 to 65535 never leaves this function: it is set as 0 here, and the test
    // below returns an empty URL for it.
    url.setPort(port >= 1 && port <= 65535 ? port : 0);
    url.setPath(path);
    if (host.isEmpty() || port < 1 || port > 65535 || url.host().isEmpty())
        return {};
    return url;
}

std::optional<QString> PairingClient::exchangeFingerprint(const QString &host, int port) const
{
    const auto found = m_exchanges.constFind(exchangeKey(host, port));
    if (found == m_exchanges.cend())
        return std::nullopt;
    return *found;
}

QString PairingClient::exchangeKey(const QString &host, int port)
{
    // The host is used exactly as given, with no case folding or name lookup. Request, confirm and
    // cancel must therefore get the same spelling: "Phone.local" and "phone.local" are two
    // different exchanges.
    return host + QLatin1Char(':') + QString::number(port);
}

QByteArray PairingClient::identityBody(const std::optional<QString> &pin) const
{
    QJsonObject body{{QStringLiteral("fingerprint"), m_fingerprint},
                     {QStringLiteral("alias"), m_alias},
                     {QStringLiteral("deviceModel"), m_deviceModel},
                     {QStringLiteral("platform"), platformText()},
                     {QStringLiteral("deviceId"), m_deviceId}};
    // The pair request leaves the key out altogether instead of sending null; otherwise its body
    // has the same fields as that of the confirm.
    if (pin)
        body.insert(QStringLiteral("pin"), *pin);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void PairingClient::log(LogLevel level, const QString &message, const LogContext &context) const
{
    m_log(level, message, context.isEmpty() ? std::nullopt : std::optional<LogContext>(context));
}

// The parameters are taken by value because they are read again after the wait, when a caller's
// references might be gone.
QCoro::Task<PairingResult<PairingClient::Challenge>>
PairingClient::requestPairing(QString host, int port, CancellationToken token)
{
    log(LogLevel::info, QStringLiteral("Requesting pairing"),
        {{QStringLiteral("host"), host}, {QStringLiteral("port"), port}});

    HttpRequest request =
        HttpRequest::post(endpoint(host, port, requestPath), QByteArrayLiteral("application/json"),
                          HttpRequestBody::fromBytes(identityBody(std::nullopt)));
    request.target = HttpResponseTarget::memory(replyLimit);
    // Must be taken before the wait: it turns null if the client is destroyed meanwhile. Until it
    // is checked after the co_await, no member may be used, not even for logging.
    QPointer<PairingClient> self(this);
    const HttpResult result = co_await m_session->send(std::move(request), token);
    if (!self)
        co_return clientGone();
    if (!result.ok())
        co_return result.error();
    const HttpResponse &response = result.response();
    log(LogLevel::debug, QStringLiteral("Pair-request response"),
        {{QStringLiteral("status"), response.status}, {QStringLiteral("host"), host}});

    QString decodeError;
    // Apart from 429, no HTTP status is tested below; the JSON "status" decides the outcome.
    auto reply = ReplyReader::parse(response.body, &decodeError);
    if (refusedForTooMany(reply, response, {u"pending", u"already_paired", u"locked_out"})) {
        const QString said = refusalMessage(response.body);
        log(LogLevel::warn, QStringLiteral("Pair-request: refused, too many attempts"),
            {{QStringLiteral("host"), host}, {QStringLiteral("message"), said}});
        co_return PairingError::lockedOut(said);
    }
    if (!reply)
        co_return PairingFailure::decoding(decodeError);
    // Every optional field is read before error() is looked at. "fingerprint" is read only for its
    // type: a number there fails the reply although the value is dropped.
    const std::optional<QString> pin = reply->text(QStringLiteral("pin"));
    const std::optional<QString> message = reply->text(QStringLiteral("message"));
    (void)reply->text(QStringLiteral("fingerprint"));
    const std::optional<qint64> expiresIn = reply->wholeNumber(QStringLiteral("expiresIn"));
    if (!reply->error().isEmpty())
        co_return PairingFailure::decoding(reply->error());
    const QString status = reply->status();

    if (status == QStringLiteral("pending")) {
        // Taken from the handshake, not from the reply's "fingerprint" field, so the code is tied
        // to the certificate that was really presented.
        const QString observed = response.serverFingerprint;
        if (observed.isEmpty()) {
            log(LogLevel::error,
                QStringLiteral("Pair-request: TLS delegate did not observe server fingerprint"));
            co_return PairingError::networkError(
                QStringLiteral("TLS handshake did not yield a server fingerprint"));
        }
        const QString code = PairingCode::sasPin(m_fingerprint, observed);
        // Whether the phone's code agrees is worth a line; the code itself is
        // not: the log is no place for what the user compares on screen.
        log(LogLevel::info, QStringLiteral("Pair-request: SAS PIN computed locally"),
            {{QStringLiteral("host"), host},
             {QStringLiteral("serverFp"), stringPrefix(observed, 20)},
             {QStringLiteral("localPinMatches"),
              pin == code ? QStringLiteral("yes") : QStringLiteral("NO — possible MITM")}});
        // Replaces an earlier entry for the same host and port, so only the latest request's
        // certificate counts. It is stored before the code is returned, so a confirm that follows
        // finds it.
        m_exchanges.insert(exchangeKey(host, port), observed);
        co_return Challenge{code, codeLifetime(expiresIn)};
    }
    if (status == QStringLiteral("already_paired")) {
        log(LogLevel::info, QStringLiteral("Pair-request: already paired"),
            {{QStringLiteral("host"), host}});
        co_return PairingError::alreadyPaired();
    }
    if (status == QStringLiteral("locked_out")) {
        log(LogLevel::warn, QStringLiteral("Pair-request: locked out"),
            {{QStringLiteral("host"), host},
             {QStringLiteral("message"), message.value_or(QString())}});
        // A missing or null "message" gets the default text; an empty one is kept as it came,
        // unlike in refusalMessage().
        co_return PairingError::lockedOut(message.value_or(tooManyAttempts()));
    }
    log(LogLevel::error, QStringLiteral("Pair-request: unexpected status"),
        {{QStringLiteral("host"), host}, {QStringLiteral("status"), status}});
    co_return PairingError::networkError(QStringLiteral("Unexpected status: ") + status);
}

QCoro::Task<PairingResult<QString>>
PairingClient::confirmPairing(QString host, int port, QString pin, CancellationToken token)
{
    log(LogLevel::info, QStringLiteral("Confirming pairing"),
        {{QStringLiteral("host"), host}, {QStringLiteral("port"), port}});

    HttpRequest request =
        HttpRequest::post(endpoint(host, port, confirmPath), QByteArrayLiteral("application/json"),
                          HttpRequestBody::fromBytes(identityBody(pin)));
    request.target = HttpResponseTarget::memory(replyLimit);
    // The client may be destroyed while the phone's user is still deciding, so the same guard as
    // in requestPairing() is needed here.
    QPointer<PairingClient> self(this);
    const HttpResult result = co_await m_session->send(std::move(request), token);
    if (!self)
        co_return clientGone();
    if (!result.ok())
        co_return result.error();
    const HttpResponse &response = result.response();
    log(LogLevel::debug, QStringLiteral("Pair-confirm response"),
        {{QStringLiteral("status"), response.status}, {QStringLiteral("host"), host}});

    QString decodeError;
    auto reply = ReplyReader::parse(response.body, &decodeError);
    if (refusedForTooMany(reply, response,
                          {u"paired", u"invalid_pin", u"expired", u"rejected", u"locked_out",
                           u"wrong_device"})) {
        const QString said = refusalMessage(response.body);
        log(LogLevel::warn, QStringLiteral("Pair-confirm: refused, too many attempts"),
            {{QStringLiteral("host"), host}, {QStringLiteral("message"), said}});
        co_return PairingError::lockedOut(said);
    }
    if (!reply)
        co_return PairingFailure::decoding(decodeError);
    const std::optional<QString> fingerprint = reply->text(QStringLiteral("fingerprint"));
    const std::optional<int> remaining = reply->integer(QStringLiteral("remainingAttempts"));
    const std::optional<QString> message = reply->text(QStringLiteral("message"));
    if (!reply->error().isEmpty())
        co_return PairingFailure::decoding(reply->error());
    const QString status = reply->status();
    const LogContext hostContext{{QStringLiteral("host"), host}};

    // The code the user saw was computed from the exchange's certificate; a
    // confirm answered over a handshake with any other certificate did not
    // come from that phone, whatever it says.
    const std::optional<QString> expected = exchangeFingerprint(host, port);
    // The exchange is looked up after the wait, so a cancel or a newer request made meanwhile
    // counts. The test comes before any status is read: even "invalid_pin" over another
    // certificate ends as wrongDevice. With no exchange it is skipped, so "expired" or "rejected"
    // still reach the caller.
    if (expected && response.serverFingerprint != *expected) {
        log(LogLevel::error, QStringLiteral("Pair-confirm: wrong device"), hostContext);
        co_return PairingError::wrongDevice();
    }

    if (status == QStringLiteral("paired")) {
        if (!fingerprint) {
            log(LogLevel::error, QStringLiteral("Pair-confirm: paired but no fingerprint"),
                hostContext);
            co_return PairingError::networkError(
                QStringLiteral("Paired but no fingerprint returned"));
        }
        // Here a missing exchange is refused too. Past this point the fingerprint behind the code,
        // the one from this handshake and the one in the reply are equal. The comparison is of
        // exact text, so letter case and separators must agree as well.
        if (!expected || *fingerprint != *expected) {
            log(LogLevel::error, QStringLiteral("Pair-confirm: wrong device"), hostContext);
            co_return PairingError::wrongDevice();
        }
        // An exchange is good for one success: a second confirm finds no entry and needs a new
        // pair request first.
        m_exchanges.remove(exchangeKey(host, port));
        log(LogLevel::info, QStringLiteral("Pairing succeeded"),
            {{QStringLiteral("host"), host},
             {QStringLiteral("androidFingerprint"), stringPrefix(*fingerprint, 20)}});
        co_return *fingerprint;
    }
    if (status == QStringLiteral("invalid_pin")) {
        // A reply without "remainingAttempts" is reported as 0 attempts left.
        const int left = remaining.value_or(0);
        log(LogLevel::warn, QStringLiteral("Pair-confirm: invalid PIN"),
            {{QStringLiteral("host"), host}, {QStringLiteral("remaining"), left}});
        co_return PairingError::invalidPin(left);
    }
    if (status == QStringLiteral("expired")) {
        log(LogLevel::warn, QStringLiteral("Pair-confirm: PIN expired"), hostContext);
        // The exchange stays stored; the next "pending" reply from this host and port overwrites
        // it.
        co_return PairingError::expired();
    }
    if (status == QStringLiteral("rejected")) {
        log(LogLevel::warn, QStringLiteral("Pair-confirm: rejected by phone user"), hostContext);
        co_return PairingError::rejected();
    }
    if (status == QStringLiteral("locked_out")) {
        log(LogLevel::warn, QStringLiteral("Pair-confirm: locked out"),
            {{QStringLiteral("host"), host},
             {QStringLiteral("message"), message.value_or(QString())}});
        co_return PairingError::lockedOut(message.value_or(tooManyAttempts()));
    }
    if (status == QStringLiteral("wrong_device")) {
        log(LogLevel::error, QStringLiteral("Pair-confirm: wrong device"), hostContext);
        co_return PairingError::wrongDevice();
    }
    log(LogLevel::error, QStringLiteral("Pair-confirm: unexpected status"),
        {{QStringLiteral("host"), host}, {QStringLiteral("status"), status}});
    co_return PairingError::networkError(QStringLiteral("Unexpected status: ") + status);
}

QCoro::Task<> PairingClient::cancelPairing(QString host, int port, CancellationToken token)
{
    // A cancelled exchange cannot be confirmed any more, whatever the phone
    // does with the cancel.
    m_exchanges.remove(exchangeKey(host, port));

    // The exchange is removed before the wait, not after the reply. A confirm still under way then
    // finds no entry when its "paired" arrives, and ends as wrongDevice.
    HttpRequest request =
        HttpRequest::post(endpoint(host, port, cancelPath), QByteArrayLiteral("application/json"),
                          HttpRequestBody::fromBytes(QByteArrayLiteral("{}")));
    request.target = HttpResponseTarget::memory(replyLimit);
    QPointer<PairingClient> self(this);
    const HttpResult result = co_await m_session->send(std::move(request), token);
    if (!self)
        co_return;
    // Only the session's result is looked at, not the phone's HTTP status or body, so the info
    // line means that a reply came, not that the phone agreed.
    if (result.ok()) {
        log(LogLevel::info, QStringLiteral("Pairing cancel sent"),
            {{QStringLiteral("host"), host}});
    } else {
        log(LogLevel::debug, QStringLiteral("Pairing cancel failed (non-critical): ") +
                                 result.error().description());
    }
}
