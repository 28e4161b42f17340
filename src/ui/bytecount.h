#pragma once

#include <QLocale>
#include <QString>

// The one byte-count text of the window (file sizes in both panes, sizes in
// the status bar). Below 1,000 bytes the count itself, as the desktop's file
// managers show it: "0 bytes", "1 byte", "6 bytes", "999 bytes". From there
// decimal units (1 KB = 1,000 bytes), with KB, MB and GB only: "1 KB" up to
// 1,499 bytes, "12 KB", "1.5 MB", "2.35 GB", "1,234.57 GB". KB has no
// decimals, MB at most one, GB at most two, trailing zeros dropped ("1 MB",
// "2.3 GB"); halves round up (1,500 bytes is "2 KB", 1,550,000 is "1.6 MB"),
// and a value that rounds to 1,000 of a unit is shown in the next one
// (999,500 bytes is "1 MB"). The locale's separators.
namespace ByteCount {

QString format(qint64 bytes, const QLocale &locale = QLocale());
// A transfer speed: format() and "/s" ("1 byte/s", "512 bytes/s", "4.2 MB/s").
QString speed(qint64 bytesPerSecond, const QLocale &locale = QLocale());

} // namespace ByteCount
