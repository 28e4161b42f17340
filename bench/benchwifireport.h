#pragma once

#include "benchreport.h"

#include <QString>

// The table of the transfers over the home-Wi-Fi-like link: each row's
// median with its spread, the ratios run by run, what the download's Range
// pieces cost, the goal, and a closing line of key=value medians.
struct LinkReport
{
    QString largeLabel;
    double largeMegabytes = 0;
    int pieces = 0;     // Range requests of a large download
    QString pieceLabel; // the size each asks for
    double roundTripMs = 0;
    int megabits = 0;
    int runs = 0;
    QString smallLabel;
    int smallCount = 0;
    double smallMegabytes = 0;

    Series oursDown;        // the batch, in Range pieces
    Series oursOneRequest;  // the same HTTP layer, one GET
    Series oursHttpPieces;  // the same HTTP layer, the batch's Range pieces
    Series curlDown;        // curl, one GET into a file
    Series curlPieces;      // curl, the batch's Range pieces into /dev/null
    Series ceilingLink;     // curl into /dev/null through the link
    Series ceilingLoopback; // curl into /dev/null on the server's loopback
    Series oursUp;
    Series curlUp;
    Series smallOursDown;
    Series smallCurlDown;
    Series smallOursUp;
    Series smallCurlUp; // curl -K, check-files + admission + upload per file
    // Our upload while the link loses packets: how, and how many per run.
    QString lossyLabel;
    double lossyMegabytes = 0;
    QString lossKind;
    QList<qint64> lossyDrops;
    Series lossyOursUp;

    void print() const;
    bool allFiguresPresent() const;
};
