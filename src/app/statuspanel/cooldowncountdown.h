#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ConnectionState;
class QTimer;

// One phone's countdown after a failed attempt: the whole seconds left of
// its entry in PhoneProbes::cooldownEnds, counted down once a
// second, with the entry removed when it runs out.
//
// It reacts to changes of the entry only: a row made while an entry already
// stands shows no countdown (the phone's button shows; the connection itself
// does not look at the entry). Every change (a new failure, the removal)
// restarts the count from the entry.
class CooldownCountdown final : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Wall time, as the connection's entries are; default: now in UTC.
        std::function<QDateTime()> now;
        std::chrono::milliseconds tickInterval{1000};
    };

    CooldownCountdown(ConnectionState *connection, QString deviceId, Options options,
                      QObject *parent = nullptr);

    int seconds() const { return m_seconds; }
    bool isTicking() const;
    // One tick of the timer: tests call it to step without waiting.
    void tick();

Q_SIGNALS:
    void secondsChanged(int seconds);

private:
    std::optional<QDateTime> entry() const;
    void entryChanged();
    void restart();
    void update();

    QPointer<ConnectionState> m_connection;
    const QString m_deviceId;
    const Options m_options;
    std::optional<QDateTime> m_lastEntry;
    int m_seconds = 0;
    QTimer *m_timer = nullptr;
};
