/*
 * Supplies the desktop side of the alert, workspace and waiting interfaces and the process-wide
 * slot each is reached through. A shared() call fills an empty slot with the default made here,
 * and setShared() replaces what the slot holds. Alerts and file manager calls return at once and
 * clean up after themselves when they end.
 */
#include "ui/seams.h"

#include "platform/async/sleep.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

namespace {

class MessageBoxAlertPresenter final : public AlertPresenter
{
public:
    void present(QWidget *parent, const QString &title, const QString &text) override
    {
        show(QMessageBox::Warning, parent, title, text);
    }
    // Overridden because the base class falls back to present(), which would show the warning
    // icon.
    void inform(QWidget *parent, const QString &title, const QString &text) override
    {
        show(QMessageBox::Information, parent, title, text);
    }

private:
    static void show(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                     const QString &text)
    {
        auto *box = new QMessageBox(icon, title, title, QMessageBox::Ok, parent);
        box->setInformativeText(text);
        // Alert texts carry phone names and error messages from outside: no
        // label of the box may read them as markup.
        box->setTextFormat(Qt::PlainText);
        // Only after setInformativeText does the informative label exist to be found.
        const auto labels = box->findChildren<QLabel *>();
        for (QLabel *label : labels)
            label->setTextFormat(Qt::PlainText);
        // No pointer to the box is kept, so closing it is what frees it, with or without a parent.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Window modality blocks the parent's window; with no parent there is none to block, so
        // the whole application is.
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        box->open();
    }
};

class DesktopWorkspace final : public Workspace
{
public:
    explicit DesktopWorkspace(const QDBusConnection &bus)
        : m_bus(bus)
    {
    }

    bool openFile(const QString &path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }

    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }

    void reveal(const QString &path) override
    {
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
        // Without a bus there is nobody to ask, so the folder opens directly.
        if (!m_bus.isConnected()) {
            QDesktopServices::openUrl(folder);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // Asynchronous: a file manager that is slow to start must not hold the
        // window. Without one (no service, an error) the folder opens instead.
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, revealTimeoutMs));
        // The watcher has no parent and frees itself in the handler, on success and error alike.
        // The folder is captured by value because reveal() has returned by then.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [folder](QDBusPendingCallWatcher *finished) {
                             if (finished->isError())
                                 QDesktopServices::openUrl(folder);
                             finished->deleteLater();
                         });
    }

private:
    // A reply that takes longer than these 10 seconds counts as an error, so the folder opens.
    static constexpr int revealTimeoutMs = 10000;
    // A copy refers to the same underlying connection, so the caller's object need not outlive
    // this one.
    QDBusConnection m_bus;
};

class TimerSleeper final : public Sleeper
{
public:
    // The token is taken by value, so it lives in the coroutine's frame while the wait is
    // suspended.
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancellationToken token) override
    {
        co_await sleepFor(duration, std::move(token));
    }
};

// One per process, on the main thread; tests swap them with setShared.
template <typename Seam> std::shared_ptr<Seam> &installed()
{
    // Each interface type gets its own static, empty until the first shared() or setShared().
    static std::shared_ptr<Seam> seam;
    return seam;
}

} // namespace

AlertPresenter &AlertPresenter::shared()
{
    auto &presenter = installed<AlertPresenter>();
    if (!presenter)
        presenter = std::make_shared<MessageBoxAlertPresenter>();
    return *presenter;
}

// Drops the slot's hold on the previous presenter, so a reference from an earlier shared() stays
// valid only while someone else owns that object.
void AlertPresenter::setShared(std::shared_ptr<AlertPresenter> presenter)
{
    installed<AlertPresenter>() = std::move(presenter);
}

Workspace &Workspace::shared()
{
    auto &workspace = installed<Workspace>();
    if (!workspace)
        workspace = desktop(QDBusConnection::sessionBus());
    return *workspace;
}

// After nullptr the next shared() builds a new desktop workspace on the session bus.
void Workspace::setShared(std::shared_ptr<Workspace> workspace)
{
    installed<Workspace>() = std::move(workspace);
}

std::shared_ptr<Workspace> Workspace::desktop(const QDBusConnection &bus)
{
    return std::make_shared<DesktopWorkspace>(bus);
}

Sleeper &Sleeper::shared()
{
    auto &sleeper = installed<Sleeper>();
    if (!sleeper)
        sleeper = std::make_shared<TimerSleeper>();
    return *sleeper;
}

// As with the other slots, replacing the sleeper may destroy the old one, so fetch it through
// shared() again afterwards.
void Sleeper::setShared(std::shared_ptr<Sleeper> sleeper)
{
    installed<Sleeper>() = std::move(sleeper);
}
