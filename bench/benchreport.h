#pragma once

#include <QList>
#include <QString>

// One measured transfer.
struct Sample
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0; // user + system of the client's process
    double rssMiB = 0;
    double gapMs = 0;
    double controlGapMs = 0; // the same ticker on an idle thread
    double firstTenthFps = 0;
    double lastTenthFps = 0;
};

// A client's figures for the large file: medians over the runs, worst gap
// and highest peak.
struct ReportLine
{
    double mbps = 0;
    double cpu = 0;
    double gapMs = 0;
    double rssMiB = 0;
    double controlGapMs = 0;
};

// The results table and the closing line of key=value figures.
struct Report
{
    struct MemoryLine
    {
        QString label;
        double downMiB = 0;
        double upMiB = 0;
        double gapMs = 0;
        double controlGapMs = 0;
    };

    QString largeLabel;
    int runs = 0;
    QString smallLabel;
    int smallCount = 0;
    ReportLine oursDown;
    ReportLine curlDown;
    ReportLine nginxDown;
    ReportLine oursUp;
    ReportLine curlUp;
    QList<MemoryLine> memory;
    Sample smallDown;
    Sample smallUp;

    void print() const;
    bool allFiguresPresent(bool withNginx) const;
};
