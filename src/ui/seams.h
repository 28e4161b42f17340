#pragma once

#include <QString>
#include <QUrl>

#include "platform/async/cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QDBusConnection;
class QWidget;

// The places where the window meets the desktop, each behind a small
// interface that tests replace: alerts, the file manager and browser, and
// waiting. (Time itself is platform/async/clock.h.)

// Shows an alert with one "OK" (window-modal, opened with open(), never a
// nested event loop).
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual void present(QWidget *parent, const QString &title, const QString &text) = 0;
    // An alert that only informs (nothing failed): the information icon.
    virtual void inform(QWidget *parent, const QString &title, const QString &text)
    {
        present(parent, title, text);
    }

    // The process's presenter; tests install their own, and nullptr puts the
    // default back.
    static AlertPresenter &shared();
    static void setShared(std::shared_ptr<AlertPresenter> presenter);
};

// Opens files and addresses with the user's programs and reveals files in
// the file manager (org.freedesktop.FileManager1, else the folder opened).
class Workspace
{
public:
    virtual ~Workspace() = default;
    virtual bool openFile(const QString &path) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
    virtual void reveal(const QString &path) = 0;

    static Workspace &shared();
    static void setShared(std::shared_ptr<Workspace> workspace);
    // The desktop's programs, with the file manager asked over `bus`; the
    // shared one uses the session bus.
    static std::shared_ptr<Workspace> desktop(const QDBusConnection &bus);
};

// Waits, as the window's loops do between ticks; tests make it instant or
// drive it by hand. A wait ends early, from the event loop, when its token is
// cancelled, so a loop whose owner goes does not stay suspended.
class Sleeper
{
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token) = 0;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) { return sleep(duration, {}); }

    static Sleeper &shared();
    static void setShared(std::shared_ptr<Sleeper> sleeper);
};
