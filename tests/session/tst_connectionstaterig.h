/*
 * Turns the signals of a ConnectionState into short "name=value" lines that a test can compare
 * with an expected list. The constructor prepares the stores and starts the phone; make() then
 * creates the state and has record() attach the handlers, so make() must come before
 * connectTrusted(). A handler reads the current value back from its sender and appends one line to
 * `events`. Log messages go to `logLines` and reach `events` only when watched. Known
 * fingerprints, ids and the pairing code become labels on the way, so expected lists can be plain
 * constants, which sameEvents() compares.
 */
#pragma once

// The fixture of the connection-state tests: an application state on files
// of the test's own (no process-wide services, discovery not started), a fake
// phone on 127.0.0.1 that trusts this computer, and a connection state with
// intervals in milliseconds whose every published change, trust change and
// change of the discovered list lands in one ordered event log.

#include "devices/appstate.h"
#include "devices/certificatemanager.h"
#include "devices/pinnedcertdelegate.h"
#include "devices/truststore.h"
#include "session/connection/connectionstate.h"

#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testcomputer.h"

#include <QMetaEnum>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

class ConnectionRig
{
public:
    // One message as the state logged it. A message that came without a context is stored with a
    // default-constructed LogContext, so the two cases look the same here.
    struct LogLine
    {
        LogCategory category;
        LogLevel level;
        QString message;
        LogContext context;
    };

    ConnectionRig()
    {
        certificates = TestComputer::certificates(folder);
        trustStore = TestComputer::trustStore(folder);
        // The application state is built from references to the certificate manager and the trust
        // store, so both must exist first. The member order below also destroys it before them.
        appState =
            std::make_unique<AppState>(TestComputer::appStateOptions(*certificates, *trustStore));

        api = std::make_unique<FakePhoneApi>(phone, storage.path());
        // The phone is told to trust this computer before it starts to listen, so the first
        // request already meets the finished trust setup.
        api->trust(computerFingerprint());
        started = phone.start();
    }

    ~ConnectionRig()
    {
        // The state goes first: its handlers write to `events` and use `api` and `phone`. The
        // members declared after `state` would otherwise be destroyed before it, and a signal sent
        // during its destruction would reach a dead list.
        state.reset();
        api->pairing().shutdown();
        phone.stop();
    }

    // Tests that need other values call this, change the result and pass it to make(). The log
    // callback captures the rig, so the options must not be used after the rig is gone.
    ConnectionState::Options options()
    {
        ConnectionState::Options options;
        options.heartbeatInterval = 30ms;
        options.connectionTimeout = 5s;
        options.connectionCooldown = 15s;
        // A clock that stands still makes times exact in the log: a cooldown that ends 15 s after
        // this moment always prints as "+15s", however slow the test runs.
        options.now = [] { return fixedNow(); };
        // The client's network and security logs are dropped here, so `logLines` holds just what
        // arrives through `options.log` below.
        options.client.networkLog = [](LogLevel, const QString &,
                                       const std::optional<LogContext> &) {};
        options.client.securityLog = options.client.networkLog;
        options.client.timeouts.heartbeatLimit = 1s;
        options.log = [this](LogCategory category, LogLevel level, const QString &message,
                             const std::optional<LogContext> &context) {
            logLines.append({category, level, message, context.value_or(LogContext())});
            // The whole message must equal a watched one; a part of it is not enough. The line
            // joins `events` at its place among the signals, which lets a test check the order of
            // a log message and a change.
            if (watchedLogs.contains(message))
                events.append(QStringLiteral("log: ") + message);
            // Called after the message is stored, so a hook that looks at `logLines` already finds
            // it there.
            if (onLog)
                onLog(message);
        };
        return options;
    }

    // Makes the state (with `options` when given) and starts recording.
    ConnectionState &make(std::optional<ConnectionState::Options> given = std::nullopt)
    {
        state = std::make_unique<ConnectionState>(given ? *given : options());
        // Recording starts after the application state is set, so changes signalled during that
        // call are not in `events`. A second make() replaces the state, and the reference returned
        // earlier then dangles.
        state->setAppState(appState.get());
        record();
        return *state;
    }

    static QDateTime fixedNow() { return QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC); }

    QString computerFingerprint() const { return certificates->ownFingerprint(); }

    // The phone as discovery lists it, announcing its own certificate's fingerprint.
    MulticastService::DiscoveredDevice device(const QString &alias = QStringLiteral("Test Phone"),
                                              const FakePhone *on = nullptr) const
    {
        // Without `on` the rig's own phone is announced; a test with a second phone passes it to
        // get that phone's fingerprint and port.
        const FakePhone &announcing = on ? *on : phone;
        MulticastService::DiscoveredDevice device;
        device.alias = alias;
        device.deviceModel = QStringLiteral("Pixel 8");
        device.platform = QStringLiteral("android");
        device.fingerprint = announcing.fingerprint();
        device.address = QStringLiteral("127.0.0.1");
        device.port = announcing.port();
        return device;
    }

    void trustPhone(const QString &fingerprint, const QString &alias = QStringLiteral("Test Phone"))
    {
        TrustStore::TrustedDevice trusted;
        // The id takes the first five characters of the fingerprint, so "ab12c..." becomes
        // "id-ab12c". Two fingerprints with the same start would get the same id.
        trusted.deviceId = QStringLiteral("id-") + fingerprint.left(5);
        trusted.alias = alias;
        trusted.fingerprint = fingerprint;
        trusted.platform = QStringLiteral("android");
        trusted.pairedAt = fixedNow();
        trusted.lastSeen = fixedNow();
        trustStore->add(trusted);
    }

    // Connects to the fake phone (trusted here first) and clears the log.
    bool connectTrusted()
    {
        // Needs make() to have run, since `state` is used at once. Trust is stored before
        // connecting so that the phone is a known device when the connection starts.
        trustPhone(phone.fingerprint());
        state->connect(device());
        const bool connected = QTest::qWaitFor([this] { return state->isConnected(); }, 10000);
        // Only `events` is emptied, and also when the ten seconds ran out; `logLines` keeps the
        // messages of the connection. Callers have to check the result.
        events.clear();
        return connected;
    }

    // A name for a fingerprint in the log.
    QString label(const QString &fingerprint) const
    {
        if (fingerprint == phone.fingerprint())
            return QStringLiteral("phone");
        // The rig's own phone is matched before this list, and the first matching entry wins. A
        // test adds a pair here to give a second phone a readable name.
        for (const auto &[name, value] : namedFingerprints) {
            if (value == fingerprint)
                return name;
        }
        return QStringLiteral("unknown");
    }

    QString idLabel(const QString &id) const
    {
        // An id other than the phone's is returned as it is, so an unexpected device shows up in
        // the log under its real id.
        return id == device().id() ? QStringLiteral("phone") : id;
    }

    QList<LogLine> logsNamed(const QString &message) const
    {
        QList<LogLine> found;
        for (const LogLine &line : logLines) {
            if (line.message == message)
                found.append(line);
        }
        return found;
    }

    TempFolder folder;
    TempFolder storage;
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<TrustStore> trustStore;
    std::unique_ptr<AppState> appState;
    FakePhone phone;
    std::unique_ptr<FakePhoneApi> api;
    // The result of phone.start(), kept in a field because a constructor cannot return it; a test
    // can check it before relying on the phone.
    bool started = false;
    std::unique_ptr<ConnectionState> state;

    QStringList events;
    QList<LogLine> logLines;
    QStringList watchedLogs;
    std::function<void(const QString &)> onLog;
    QList<std::pair<QString, QString>> namedFingerprints;

private:
    static QString text(bool value)
    {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Pass a QString or an optional here: a plain string literal would convert to bool and pick
    // the overload above.
    static QString text(const std::optional<QString> &value)
    {
        return value ? *value : QStringLiteral("none");
    }

    void add(const QString &name, const QString &value)
    {
        events.append(name + QLatin1Char('=') + value);
    }

    void record()
    {
        ConnectionState *s = state.get();
        // The state is both sender and context object, so the connection ends with it. The
        // handlers take no arguments and ask the state for its value, which means a line shows the
        // value at the time the handler runs.
        auto on = [this, s](auto signal, std::function<void()> write) {
            QObject::connect(s, signal, s, std::move(write));
        };
        on(&ConnectionState::connectedDeviceChanged, [this, s] {
            add(QStringLiteral("connectedDevice"),
                s->connectedDevice() ? s->connectedDevice()->alias : QStringLiteral("none"));
        });
        on(&ConnectionState::connectedDeviceAppVersionChanged,
           [this, s] { add(QStringLiteral("appVersion"), s->connectedDeviceAppVersion()); });
        on(&ConnectionState::transferClientChanged, [this, s] {
            const auto &client = s->transferClient();
            add(QStringLiteral("transferClient"),
                client ? QStringLiteral("pinned to ") +
                             label(client->tlsDelegate()->expectedFingerprint().value_or(QString()))
                       : QStringLiteral("none"));
        });
        on(&ConnectionState::isConnectingChanged,
           [this, s] { add(QStringLiteral("isConnecting"), text(s->isConnecting())); });
        on(&ConnectionState::connectingDeviceIdChanged, [this, s] {
            add(QStringLiteral("connectingDeviceId"), s->connectingDeviceId()
                                                          ? idLabel(*s->connectingDeviceId())
                                                          : QStringLiteral("none"));
        });
        QObject::connect(&s->heartbeat(), &Heartbeat::healthChanged, s, [this, s] {
            // Indexed by the number behind the enum value, so the names must stay in the enum's
            // order, and a new value needs a name here.
            static const char *names[] = {"good", "warning", "critical"};
            add(QStringLiteral("health"), QString::fromLatin1(names[int(s->heartbeat().health())]));
        });
        QObject::connect(&s->heartbeat(), &Heartbeat::isReconnectingChanged, s, [this, s] {
            add(QStringLiteral("isReconnecting"), text(s->heartbeat().isReconnecting()));
        });
        PairingFlow *p = &s->pairing();
        auto onPairing = [this, p](auto signal, std::function<void()> write) {
            QObject::connect(p, signal, p, std::move(write));
        };
        onPairing(&PairingFlow::stepChanged, [this, p] {
            add(QStringLiteral("pairingStep"),
                QString::fromLatin1(QMetaEnum::fromType<PairingFlow::PairingStep>().valueToKey(
                    int(p->step()))));
        });
        onPairing(&PairingFlow::deviceChanged, [this, p] {
            add(QStringLiteral("pairingDevice"),
                p->device() ? p->device()->alias : QStringLiteral("none"));
        });
        onPairing(&PairingFlow::errorChanged,
                  [this, p] { add(QStringLiteral("pairingError"), text(p->error())); });
        onPairing(&PairingFlow::pinChanged, [this, p] {
            // Only the code the fake phone holds for this computer is replaced by "<code>".
            // Another PIN is printed as it is, so a wrong one makes the comparison fail visibly.
            const std::optional<QString> pin = p->pin();
            add(QStringLiteral("pairingPin"), pin && *pin == api->pairingCode(computerFingerprint())
                                                  ? QStringLiteral("<code>")
                                                  : text(pin));
        });
        onPairing(&PairingFlow::expiresInChanged, [this, p] {
            add(QStringLiteral("pairingExpiresIn"), QString::number(p->expiresIn()));
        });
        on(&ConnectionState::statusMessagesChanged, [this, s] {
            // Logs the newest message. On an empty list the index is -1, for which value() returns
            // an empty string instead of failing, so clearing the messages logs "status=".
            add(QStringLiteral("status"),
                s->statusMessages().value(-1 + s->statusMessages().size()));
        });
        QObject::connect(&s->probes(), &PhoneProbes::versionErrorsChanged, s, [this, s] {
            QStringList entries;
            // The local copy keeps begin and end on the same map. QMap goes through its keys in
            // sorted order, so several entries come out in a stable order.
            const QMap<QString, QString> errors = s->probes().versionErrors();
            for (auto it = errors.cbegin(); it != errors.cend(); ++it)
                entries.append(idLabel(it.key()) + QStringLiteral(": ") + it.value());
            add(QStringLiteral("versionErrors"), entries.join(QStringLiteral("; ")));
        });
        on(&ConnectionState::connectionErrorChanged, [this, s] {
            // Indexed by the alert's kind, so the order must match that enum. A timeout for the
            // default device logs "connectionError=timeout Test Phone".
            static const char *names[] = {"security", "timeout", "unreachable"};
            const auto &alert = s->connectionError();
            add(QStringLiteral("connectionError"),
                alert ? QString::fromLatin1(names[int(alert->kind)]) + QLatin1Char(' ') +
                            alert->deviceAlias
                      : QStringLiteral("none"));
        });
        QObject::connect(&s->probes(), &PhoneProbes::cooldownEndsChanged, s, [this, s] {
            QStringList entries;
            const QMap<QString, QDateTime> cooldowns = s->probes().cooldownEnds();
            for (auto it = cooldowns.cbegin(); it != cooldowns.cend(); ++it) {
                // The end is printed as seconds from the fixed time: with the default 15 s
                // cooldown, an end at 12:00:15 gives "phone +15s".
                entries.append(idLabel(it.key()) + QStringLiteral(" +") +
                               QString::number(fixedNow().secsTo(it.value())) +
                               QStringLiteral("s"));
            }
            add(QStringLiteral("cooldown"), entries.join(QStringLiteral("; ")));
        });
        // The sender outlives the state here, so the state as context object matters: after a
        // second make() the old handler is gone and a trust change is not logged twice.
        QObject::connect(trustStore.get(), &TrustStore::trustedDevicesChanged, s, [this] {
            QStringList labels;
            for (const TrustStore::TrustedDevice &device : trustStore->trustedDevices())
                labels.append(label(device.fingerprint));
            add(QStringLiteral("trusted"), labels.join(QLatin1Char(',')));
        });
        QObject::connect(
            &appState->multicastService(), &MulticastService::discoveredDevicesChanged, s, [this] {
                QStringList aliases;
                for (const auto &device : appState->multicastService().discoveredDevices())
                    aliases.append(device.alias);
                add(QStringLiteral("discovered"), aliases.join(QLatin1Char(',')));
            });
    }
};

// Lists compared line by line, so a failure shows where the flows diverge.
inline bool sameEvents(const QStringList &actual, const QStringList &expected)
{
    if (actual == expected)
        return true;
    // noquote() keeps the line breaks real; a quoted QString would print them as escapes on one
    // long line.
    qWarning().noquote() << "actual events:\n  " + actual.join(QStringLiteral("\n  "));
    qWarning().noquote() << "expected events:\n  " + expected.join(QStringLiteral("\n  "));
    return false;
}
