#pragma once

#include "app/diagnostics/savelocation.h"
#include "foundation/applogger.h"
#include "ui/seams.h"

#include <QStringList>
#include <QUrl>

#include <memory>

// Stand-ins for the desktop in the tests of the report and the updates:
// each records what it was asked as one line of a shared event log.

struct EventLog
{
    QStringList lines;
};

class RecordingAlerts final : public AlertPresenter
{
public:
    explicit RecordingAlerts(std::shared_ptr<EventLog> log)
        : m_log(std::move(log))
    {
    }
    void present(QWidget *, const QString &title, const QString &text) override
    {
        m_log->lines.append(QStringLiteral("alert: ") + title + QStringLiteral(" / ") + text);
    }
    void inform(QWidget *, const QString &title, const QString &text) override
    {
        m_log->lines.append(QStringLiteral("info: ") + title + QStringLiteral(" / ") + text);
    }

private:
    std::shared_ptr<EventLog> m_log;
};

class RecordingWorkspace final : public Workspace
{
public:
    explicit RecordingWorkspace(std::shared_ptr<EventLog> log)
        : m_log(std::move(log))
    {
    }
    bool openFile(const QString &path) override
    {
        m_log->lines.append(QStringLiteral("open file: ") + path);
        return true;
    }
    bool openUrl(const QUrl &url) override
    {
        m_log->lines.append(QStringLiteral("open url: ") + url.toString());
        return true;
    }
    void reveal(const QString &path) override
    {
        m_log->lines.append(QStringLiteral("reveal: ") + path);
    }

private:
    std::shared_ptr<EventLog> m_log;
};

// Answers the save dialog with a fixed path (or a cancel) and records the
// request.
class ScriptedSaveLocation final : public SaveLocationChooser
{
public:
    explicit ScriptedSaveLocation(std::shared_ptr<EventLog> log)
        : m_log(std::move(log))
    {
    }
    std::optional<QString> answer;
    Request lastRequest;

    void choose(QWidget *, const Request &request, Done done) override
    {
        lastRequest = request;
        m_log->lines.append(QStringLiteral("save dialog: ") + request.title);
        done(answer);
    }

private:
    std::shared_ptr<EventLog> m_log;
};

// A LogFunction that writes "level: message" lines into the event log.
inline LogFunction recordingLog(std::shared_ptr<EventLog> log)
{
    return [log](LogLevel level, const QString &message, const std::optional<LogContext> &) {
        log->lines.append(QStringLiteral("log ") + logLevelText(level) + QStringLiteral(": ") +
                          message);
    };
}
