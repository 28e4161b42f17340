#pragma once

#include "app/diagnostics/diagnosticreport.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AlertPresenter;
class AppState;
class SaveLocationChooser;
class Workspace;

// The Help menu's "Export Diagnostic Report…": generates the report, asks
// where to save it and saves it there, then shows it in the file manager.
// A report that can't be made and a save that fails each show an alert; a
// cancelled dialog just drops the report. The private folder with the
// archive is removed in every case.
//
// Saving replaces an existing file only once the new one is complete (it is
// written beside it and renamed over it), so a failed save never costs the
// user the file that was there.
//
// The object lives from the menu command until the dialog is answered, then
// deletes itself. Main thread.
class DiagnosticReportExport final : public QObject
{
    Q_OBJECT
public:
    enum class Outcome : quint8 { saved, cancelled, generationFailed, saveFailed };
    Q_ENUM(Outcome)

    struct Options
    {
        std::optional<DiagnosticReport::Sources> sources; // default: the user's
        SaveLocationChooser *chooser = nullptr;           // default: the shared one
        AlertPresenter *alerts = nullptr;                 // default: the shared one
        Workspace *workspace = nullptr;                   // default: the shared one
        QString saveFolder;                               // default: the Downloads folder
    };

    // The menu command. Returns the running export (tests follow it through
    // finished()); it deletes itself when done.
    static DiagnosticReportExport *exportDiagnosticReport(AppState *state, QWidget *parent);
    static DiagnosticReportExport *exportDiagnosticReport(AppState *state, QWidget *parent,
                                                          Options options);

    // The archive's private folder while the export runs.
    QString workingFolder() const;

Q_SIGNALS:
    void finished(DiagnosticReportExport::Outcome outcome);

private:
    DiagnosticReportExport(QWidget *parent, Options options);
    void start(AppState *state);
    void save(const QString &destination);
    void finish(Outcome outcome);

    QPointer<QWidget> m_parent;
    Options m_options;
    std::unique_ptr<DiagnosticReport::GeneratedReport> m_report;
};
