#pragma once

#include "foundation/applogger.h"
#include "session/client/transferclient.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class DirectTransferService;
class WindowState;

// The window's two transfer commands. A download hands the engine the phone
// pane's selection, the pane's listing and the client; the engine lists the
// selected phone folders while it shows the preparation, then asks here
// whether the computer pane's folder is still there and starts the batch. An
// upload goes to the engine at once: the engine lists this computer's
// folders itself. Either way, a selection of more files than the bound ends
// without a batch, and the window says why.
//
// Destroying this object (with its window) stops a listing it started.
// Main thread only.
class WindowTransferCommands final : public QObject
{
    Q_OBJECT
public:
    using FileEntry = TransferClient::FileEntry;

    // The most files one download or upload takes; a download's walk also
    // holds no more folders than this waiting to be listed.
    static constexpr qsizetype defaultMaxBatchFiles = 200'000;
    static inline const QString defaultUploadFolder =
        QStringLiteral("/storage/emulated/0/Download");

    struct Options
    {
        // The connected phone's client; nothing while none is connected.
        std::function<std::shared_ptr<TransferClient>()> client;
        // Default: the shared "transfer" logger.
        LogFunction log;
        // A download of one phone folder (its path, and the computer folder
        // it goes to) has started.
        std::function<void(const QString &phoneFolder, const QString &localFolder)>
            folderPullStarted;
        // An upload of one computer folder (its path, and the phone folder
        // it goes into) has started.
        std::function<void(const QString &localFolder, const QString &phoneFolder)>
            folderPushStarted;
        qsizetype maxBatchFiles = defaultMaxBatchFiles;
    };

    WindowTransferCommands(WindowState *state, DirectTransferService *service, Options options,
                           QObject *parent = nullptr);
    ~WindowTransferCommands() override;

    // Without paths: the pane's selection. Refused silently without a
    // connected phone, during a batch or a preparation, or with no paths; a
    // download is refused too while the computer pane's folder is missing
    // (the pane then shows that).
    void downloadToComputer(const std::optional<QSet<QString>> &paths = std::nullopt);
    void uploadToPhone(const std::optional<QSet<QString>> &paths = std::nullopt);
    // The status bar's "Cancel" of a download being prepared.
    void cancelPreparing();

    bool isCollecting() const;

    // Why a copy of more than `limit` files does not start.
    static QString tooManyFilesText(qsizetype limit);

Q_SIGNALS:
    // A collection ended (a batch started, or nothing to download).
    void collectionFinished();
    // The selection was too large to copy in one batch; `message` says so.
    void batchRefused(const QString &message);

private:
    // Whether the computer pane's folder, where downloads go, is a folder;
    // when not, the pane is asked to look again and show that it is gone.
    bool destinationIsThere();
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;

    QPointer<WindowState> m_state;
    QPointer<DirectTransferService> m_service;
    Options m_options;
};
