#pragma once

#include "devices/multicastservice.h"
#include "devices/pairingclient.h"
#include "foundation/applogger.h"
#include "platform/async/taskhandle.h"
#include "session/client/transferclient.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppState;
class QTimer;

// Pairing this computer with one phone: the information request that checks
// the phone's app version, the pair request that yields the code to compare,
// the confirm that the phone's user approves or rejects, and the trust that
// a confirmed pairing stores.
//
// Strategy: a small state machine. One PairingStep says where the flow
// stands, so "a code is shown", "the phone is asked" and "the phone said no"
// can never hold at once; every transition goes through setStep(), and every
// question about the step is one exhaustive switch. One timer limits each
// request of the requesting step; the confirm has no limit, since the phone
// answers once its user has decided. Every pair, confirm and cancel starts a
// new generation, so a late answer of an earlier step changes nothing.
//
// The flow stores trust only for the certificate the shown code was computed
// from. What follows a pairing (the connection, its alert, the hold-back of a
// phone that did not answer) belongs to the connection, which listens to the
// past-tense signals below.
class PairingFlow final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PairingStep step READ step NOTIFY stepChanged)
    Q_PROPERTY(int expiresIn READ expiresIn NOTIFY expiresInChanged)

public:
    using DiscoveredDevice = MulticastService::DiscoveredDevice;
    using LogSink = std::function<void(LogCategory, LogLevel, const QString &,
                                       const std::optional<LogContext> &)>;

    enum class PairingStep : quint8 {
        idle,             // no pairing; an error of the last one may remain
        requesting,       // the version check and the pair request are under way
        showingCode,      // the code is shown for the user to compare
        awaitingApproval, // the code was confirmed; the phone's user decides
        rejected,         // the phone refused; shown until acknowledged
    };
    Q_ENUM(PairingStep)

    struct Environment
    {
        // The limit of each request of the requesting step.
        std::chrono::milliseconds requestTimeout{10000};
        // A client for the phone's information request, pinned to nothing.
        std::function<std::shared_ptr<TransferClient>(const DiscoveredDevice &)> makeClient;
        std::function<QDateTime()> now;
        // A line for the status messages.
        std::function<void(const QString &)> report;
        LogSink log;
    };

    explicit PairingFlow(Environment environment, QObject *parent = nullptr);
    ~PairingFlow() override;

    void setAppState(AppState *appState);

    PairingStep step() const { return m_step; }
    // The phone of the current or the last pairing.
    const std::optional<DiscoveredDevice> &device() const { return m_device; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &pin() const { return m_pin; }
    // The life of the shown code, in seconds.
    int expiresIn() const { return m_expiresIn; }

    // Read from the step.
    bool isInProgress() const;
    bool isShowingCode() const;
    bool isAwaitingApproval() const { return m_step == PairingStep::awaitingApproval; }
    bool wasRejected() const { return m_step == PairingStep::rejected; }

    // Starts a new pairing; one under way is abandoned.
    void pair(const DiscoveredDevice &phone);
    // Sends the code; only while it is shown.
    void confirm(const QString &pin);
    // Abandons the pairing and tells the phone.
    void cancel();
    // The user has seen the rejection.
    void acknowledgeRejection();

Q_SIGNALS:
    void stepChanged();
    void deviceChanged();
    void errorChanged();
    void pinChanged();
    void expiresInChanged();

    void pairingStarted(const MulticastService::DiscoveredDevice &phone);
    void codeReceived(const MulticastService::DiscoveredDevice &phone);
    // Trust is stored; the connection follows.
    void pairingSucceeded(const MulticastService::DiscoveredDevice &phone);
    // The phone said it is paired already, and this computer trusts the
    // phone too; the connection's own trust check still decides. A phone
    // this computer does not trust ends the pairing with an error instead.
    void alreadyPairedReported(const MulticastService::DiscoveredDevice &phone);
    void pairingRejected(const MulticastService::DiscoveredDevice &phone);
    void pairingTimedOut(const MulticastService::DiscoveredDevice &phone);
    // The phone could not be reached.
    void pairingFailed(const MulticastService::DiscoveredDevice &phone, const QString &reason);
    void pairingCancelled();

private:
    using Challenge = PairingClient::Challenge;
    using InfoResult = ClientResult<TransferClient::DeviceInfoReply>;

    QCoro::Task<> runPairRequest(DiscoveredDevice phone, quint64 generation,
                                 CancellationToken token);
    QCoro::Task<> runPairConfirm(DiscoveredDevice phone, QPointer<PairingClient> client,
                                 QString pin, quint64 generation, CancellationToken token);
    static QCoro::Task<> sendCancel(QPointer<PairingClient> client, QString host, int port,
                                    CancellationToken token);
    bool isCurrent(quint64 generation) const { return generation == m_generation; }
    void requestTimedOut();
    bool acceptInfo(const DiscoveredDevice &phone, const InfoResult &info);
    void handleRequestResult(const DiscoveredDevice &phone, const QString &infoFingerprint,
                             const PairingResult<Challenge> &result);
    void handleRequestError(const PairingError &error, const DiscoveredDevice &phone,
                            const QString &infoFingerprint);
    void requestFailed(bool timedOut, const QString &text, const DiscoveredDevice &phone);
    void handleConfirmResult(const DiscoveredDevice &phone, const PairingResult<QString> &result);
    void handleConfirmError(const PairingError &error, const DiscoveredDevice &phone);
    void handleConfirmFailure(const QString &text, const DiscoveredDevice &phone);

    void setStep(PairingStep step);
    void setDevice(std::optional<DiscoveredDevice> device);
    void setError(std::optional<QString> error);
    void setPin(std::optional<QString> pin);
    void setExpiresIn(int seconds);
    void log(LogCategory category, LogLevel level, const QString &message,
             const LogContext &context = {}) const;

    const Environment m_environment;
    QPointer<AppState> m_appState;

    PairingStep m_step = PairingStep::idle;
    std::optional<DiscoveredDevice> m_device;
    std::optional<QString> m_error;
    std::optional<QString> m_pin;
    int m_expiresIn = PairingClient::defaultExpiresIn;

    // The pair request or confirm under way, and its generation.
    TaskHandle m_task;
    quint64 m_generation = 0;
    QTimer *m_requestTimer = nullptr;
    // The phone fingerprint the shown code was computed from.
    std::optional<QString> m_fingerprint;
    std::vector<TaskHandle> m_cancelRequests;
};
