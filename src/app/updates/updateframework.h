#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// What the update controller needs of an update checker, so that the
// checker can be replaced (tests drive a fake one). The checker reads the
// feed that its delegate names, decides, and reports through the delegate;
// the user-driven check also shows the checker's own interface for a found
// update. Nothing a checker fetches is ever run: installing means opening
// the release's page.

// A release the checker found newer than the running program.
struct UpdateItem
{
    QString displayVersion;
    QString title;
    QUrl link;
    QString notes;
};

// The checker's questions and reports. Any of them may come from any thread
// (ours calls on the main thread); the implementation hops to the main
// thread itself.
class UpdateFrameworkDelegate
{
public:
    virtual ~UpdateFrameworkDelegate() = default;
    // The feed to read; nothing when none is set.
    virtual std::optional<QString> feedUrl() const = 0;
    virtual void validUpdateFound(const UpdateItem &item) = 0;
    virtual void noUpdateFound() = 0;
    // The check ended without a verdict; `error` is for the log.
    virtual void checkAborted(const QString &error) = 0;
    // Every check ends with this, after its verdict or abort.
    virtual void updateCycleFinished() = 0;
};

class UpdateFramework
{
public:
    virtual ~UpdateFramework() = default;

    // A check that reports to the delegate and shows nothing.
    virtual void checkForUpdatesInBackground() = 0;
    // A silent probe: reports whether an update exists, shows nothing.
    virtual void checkForUpdateInformation() = 0;
    // The user's check: reports to the delegate and shows the checker's own
    // interface for a found update.
    virtual void checkForUpdates() = 0;
};

// Makes the checker, started at once, reporting to `delegate` (which outlives it).
using UpdateFrameworkFactory =
    std::function<std::unique_ptr<UpdateFramework>(UpdateFrameworkDelegate *delegate)>;
