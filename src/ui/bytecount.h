#pragma once

#include <QLocale>
#include <QString>

// The one byte-count text of the window (file sizes in both panes, sizes in
// the status bar): decimal units as file managers show them (1 KB = 1,000
// bytes), with KB, MB and GB only: "Zero KB", "1 KB" for anything from 1
// byte to 1,499 bytes, "12 KB", "1.5 MB", "2.35 GB", "1,234.57 GB". KB has
// no decimals, MB one, GB two; the locale's separators.
namespace ByteCount {

QString format(qint64 bytes, const QLocale &locale = QLocale());

} // namespace ByteCount
