#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One measured client process.
struct Sample
{
    bool ok = false;
    double seconds = 0;       // process start to exit
    double cpu = 0;           // user + system of the client's process
    double rssMiB = 0;        // its peak resident memory
    double gapMs = 0;         // longest main-thread gap (our batch only)
    double controlGapMs = 0;  // the same ticker on an idle thread
    double firstTenthFps = 0; // files per second, first and last tenth of a batch
    double lastTenthFps = 0;
};

// A run's median with the smallest and the largest run beside it.
struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;
    bool present = false;

    // Of the finite values; absent when there are none.
    static Spread of(const QList<double> &values);
    // "366.0 [350.1..380.2]", "-" when absent.
    QByteArray text(int decimals) const;
};

// One client against one server, run after run.
struct Series
{
    QList<Sample> samples;

    bool isEmpty() const { return samples.isEmpty(); }
    // `units` (megabytes, files) per second of each run; NaN for a failed run.
    QList<double> rates(double units) const;
    QList<double> cpu() const;
    // Last tenth's rate over the first tenth's, per run.
    QList<double> tailRatios() const;
    double maxGapMs() const;
    double maxControlGapMs() const;
    double maxRssMiB() const;
};

// Run by run quotients a[i] / b[i] (NaN where either is missing).
QList<double> pairRatios(const QList<double> &a, const QList<double> &b);

// The results table, the ratios, the goals and a closing line of key=value
// figures (medians).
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
    double largeMegabytes = 0;
    int runs = 0;
    QString smallLabel;
    int smallCount = 0;
    bool withNginx = false;
    QString cipher; // openssl speed's name
    int cipherBlock = 0;

    Series oursNginx;
    Series curlNginx;
    // curl from nginx into /dev/null: what the server can give at most.
    Series ceilingNginx;
    Series oursPhone;
    Series curlPhone;
    Series oursUp;
    Series curlUp;
    Series loopback;
    QList<double> cipherRates; // bytes per CPU second, one core

    Series smallOursNginx;
    Series smallCurlNginx;
    Series smallOursPhone;
    Series smallCurlPhone;
    Series smallOursUp;
    Series smallCurlUp;
    // curl -K with the check-files request before each upload.
    Series smallCurlCheckUp;
    // Our client alone, file after file, against the server of the ratios.
    Series smallLoop;

    QList<MemoryLine> memory;

    void print() const;
    bool allFiguresPresent() const;
};
