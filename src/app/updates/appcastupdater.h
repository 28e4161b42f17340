#pragma once

#include "app/updates/updateframework.h"
#include "foundation/applogger.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <openssl/types.h>

#include "app/updates/updatedialog.h"

// Our update checker: reads the appcast feed that the delegate names over
// HTTPS, trusting the system's certificate authorities (never the phone's
// pinned policy), and compares the newest release with the running version.
// A found release is offered in UpdateDialog, whose install button opens the
// release's page in the browser; nothing is downloaded or run.
//
// The feed is outside input: its size is bounded, its texts stay plain
// text, and a release whose link is not https is refused (the check then
// ends without a verdict). Every check reports one verdict or abort to the
// delegate, then the end of its cycle.
//
// Main thread only. A check in flight when the checker goes ends quietly.
class AppcastUpdater final : public QObject, public UpdateFramework
{
    Q_OBJECT
public:
    struct Options
    {
        // Certificate authorities to trust instead of the system's (tests).
        QList<std::shared_ptr<X509>> authorities;
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
        // The running version; default: the stamped one ("0.0.0" when none).
        std::function<QString()> currentVersion;
        // Shows a found release to the user; default: an UpdateDialog on the
        // active window.
        std::function<void(const UpdateItem &item, const QString &currentVersion)> present;
        LogFunction log; // default: the app logger
    };

    explicit AppcastUpdater(UpdateFrameworkDelegate *delegate, QObject *parent = nullptr);
    AppcastUpdater(UpdateFrameworkDelegate *delegate, Options options, QObject *parent = nullptr);
    ~AppcastUpdater() override;

    void checkForUpdatesInBackground() override;
    void checkForUpdateInformation() override;
    void checkForUpdates() override;

    // The dialog of the last found release while it is open (tests, gallery).
    UpdateDialog *dialog() const { return m_dialog; }

private:
    enum class Mode : quint8 { background, probe, userDriven };

    struct Outcome
    {
        std::optional<UpdateItem> update; // a newer release
        QString error;                    // set when the check ended without a verdict
    };

    void start(Mode mode);
    QCoro::Task<Outcome> fetch();
    void presentDefault(const UpdateItem &item, const QString &currentVersion);

    UpdateFrameworkDelegate *m_delegate;
    Options m_options;
    QPointer<UpdateDialog> m_dialog;
};
