#pragma once

#include "foundation/applogger.h"
#include "platform/cancellation.h"
#include "platform/taskhandle.h"
#include "session/transferclient.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DirectTransferService;
class WindowState;

// The window's two transfer commands. A download first collects the files of
// every selected phone folder by listing it on the phone, folder after
// folder, while the engine shows the preparation; then it hands the engine
// the files, the deepest folder holding the whole selection (so the chosen
// folders keep their shape below the computer's folder), the computer pane's
// folder and the client. An upload goes to the engine at once: the engine
// lists this computer's folders itself.
//
// The phone's listings are outside input: an entry counts only when its path
// is the listed folder, "/" and a plain name (ListingEntries, applied by the
// client to every listing, the pane's own included), each folder is
// listed once per run, and the walk goes no deeper than maxFolderDepth, so a
// phone that lists a folder inside itself, or an endless chain, cannot keep
// the window preparing for ever. A listing is let go entry by entry as the
// walk takes it, and a selection of more files than the bound ends the
// walk at once without a batch, so no listing can fill the memory.
//
// The collection belongs to this object: destroying it (with its window)
// cancels the run, and a run that was cancelled or replaced changes nothing
// after its next wait. Main thread only.
class WindowTransferCommands final : public QObject
{
    Q_OBJECT
public:
    using FileEntry = TransferClient::FileEntry;

    static constexpr int maxFolderDepth = 64;
    // The most files one download takes; the walk also holds no more
    // folders than this waiting to be listed.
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

    bool isCollecting() const
    {
        return m_collectTask.isRunning() && !m_collectTask.isCancellationRequested();
    }

    // "/a/b" → "/a", "/a" → "/", "/" → "/", "a" → "".
    static QString parentPath(const QString &path);
    // The deepest folder that holds the parent folder of every path; "" when
    // there is none.
    static QString commonParentPath(const QStringList &paths);
    // Why a download of more than `limit` files does not start.
    static QString tooManyFilesText(qsizetype limit);

Q_SIGNALS:
    // A collection ended (a batch started, or nothing to download).
    void collectionFinished();
    // The selection was too large to copy in one batch; `message` says so.
    void batchRefused(const QString &message);

private:
    struct Run;

    QCoro::Task<> collectAndDownload(std::shared_ptr<Run> run);
    QCoro::Task<> collectFiles(Run *run, QString top);
    // `keep`: the listing is kept for later paths of the same folder.
    QCoro::Task<std::optional<QList<FileEntry>>> listDirectory(Run *run, QString folder, bool keep);
    void endPreparation();
    // Whether the computer pane's folder, where downloads go, is a folder;
    // when not, the pane is asked to look again and show that it is gone.
    bool destinationIsThere();
    void log(LogLevel level, const QString &message, const LogContext &context = {}) const;

    QPointer<WindowState> m_state;
    QPointer<DirectTransferService> m_service;
    Options m_options;
    TaskHandle m_collectTask;
    // Each download start adds one; a run acts only while it is the latest.
    quint64 m_generation = 0;
};
