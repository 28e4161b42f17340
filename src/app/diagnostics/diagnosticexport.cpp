/*
 * Carries one report export from the menu command to its outcome. The static function creates the
 * object and queues start, which generates the report and opens the save dialog; the answer leads
 * to save or straight to finish. Failures also end in finish, which drops the report, emits the
 * outcome and schedules the object's deletion. The report has to live until the copy is done,
 * because its private folder holds the archive.
 */
#include "app/diagnostics/diagnosticexport.h"

#include "app/diagnostics/diagnostictexts.h"
#include "app/diagnostics/savelocation.h"
#include "devices/appstate.h"
#include "ui/seams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace {

// Copies the archive into place through a temporary file beside the
// destination; the error text, or nothing.
std::optional<QString> copyInto(const QString &source, const QString &destination)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return input.errorString();
    // Returning before commit drops the temporary file and leaves the destination as it was.
    QSaveFile output(destination);
    if (!output.open(QIODevice::WriteOnly))
        return output.errorString();
    // A fixed buffer keeps memory use independent of the archive's size: 600 KiB pass as 256, 256
    // and 88 KiB, and then a read of 0 ends the loop.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = input.read(buffer.data(), buffer.size());
        if (read < 0)
            return input.errorString();
        if (read == 0)
            break;
        if (output.write(buffer.constData(), read) != read)
            return output.errorString();
    }
    if (!output.commit())
        return output.errorString();
    return std::nullopt;
}

} // namespace

DiagnosticReportExport *DiagnosticReportExport::exportDiagnosticReport(AppState *state,
                                                                       QWidget *parent)
{
    return exportDiagnosticReport(state, parent, Options{});
}

DiagnosticReportExport *
DiagnosticReportExport::exportDiagnosticReport(AppState *state, QWidget *parent, Options options)
{
    // The object has no parent and frees itself in finish. As the timer's context it also cancels
    // start if it is deleted first, and a state that is gone by then arrives as null, which the
    // report allows for.
    auto *run = new DiagnosticReportExport(parent, std::move(options));
    // After the caller has connected to finished().
    QTimer::singleShot(0, run, [run, state = QPointer<AppState>(state)] { run->start(state); });
    return run;
}

DiagnosticReportExport::DiagnosticReportExport(QWidget *parent, Options options)
    : m_parent(parent)
    , m_options(std::move(options))
{
    // start and save dereference the sources without a check, so they must be filled in here.
    if (!m_options.sources)
        m_options.sources = DiagnosticReport::Sources::standard();
    if (m_options.saveFolder.isEmpty())
        m_options.saveFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString DiagnosticReportExport::workingFolder() const
{
    return m_report ? m_report->folderPath() : QString();
}

void DiagnosticReportExport::start(AppState *state)
{
    AlertPresenter &alerts = m_options.alerts ? *m_options.alerts : AlertPresenter::shared();
    m_report = DiagnosticReport::generate(state, *m_options.sources);
    // generate has already logged the reason, so the alert needs only its fixed text.
    if (!m_report) {
        alerts.present(m_parent, DiagnosticTexts::reportFailedTitle(),
                       DiagnosticTexts::reportFailedText());
        finish(Outcome::generationFailed);
        return;
    }
    SaveLocationChooser &chooser =
        m_options.chooser ? *m_options.chooser : SaveLocationChooser::shared();
    SaveLocationChooser::Request request;
    request.title = DiagnosticTexts::saveReportTitle();
    request.suggestedPath = QDir(m_options.saveFolder).filePath(m_report->fileName());
    request.nameFilter = DiagnosticTexts::zipFilter();
    request.defaultSuffix = QStringLiteral("zip");
    chooser.choose(m_parent, request,
                   [self = QPointer<DiagnosticReportExport>(this)](std::optional<QString> path) {
                       // The answer may come after this object is gone. No path and an empty path
                       // both count as cancelled.
                       if (!self)
                           return;
                       if (path && !path->isEmpty())
                           self->save(*path);
                       else
                           self->finish(Outcome::cancelled);
                   });
}

void DiagnosticReportExport::save(const QString &destination)
{
    const LogFunction &log = m_options.sources->log;
    const std::optional<QString> error = copyInto(m_report->archivePath(), destination);
    if (error) {
        log(LogLevel::error, QStringLiteral("Failed to save diagnostic report"),
            LogContext{{QStringLiteral("error"), *error}});
        AlertPresenter &alerts = m_options.alerts ? *m_options.alerts : AlertPresenter::shared();
        alerts.present(m_parent, DiagnosticTexts::saveFailedTitle(),
                       DiagnosticTexts::saveFailedText(QFileInfo(destination).fileName(), *error));
        finish(Outcome::saveFailed);
        return;
    }
    Workspace &workspace = m_options.workspace ? *m_options.workspace : Workspace::shared();
    workspace.reveal(destination);
    // The log gets the file name only, not the folder the user chose.
    log(LogLevel::info, QStringLiteral("Diagnostic report saved"),
        LogContext{{QStringLiteral("path"), QFileInfo(destination).fileName()}});
    finish(Outcome::saved);
}

void DiagnosticReportExport::finish(Outcome outcome)
{
    // The private folder and the archive in it go now.
    m_report.reset();
    // Receivers already see an empty workingFolder(). Deletion is deferred because finish runs
    // inside this object's own methods.
    Q_EMIT finished(outcome);
    deleteLater();
}
