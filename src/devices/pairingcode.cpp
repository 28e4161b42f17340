#include "devices/pairingcode.h"

#include "devices/certificatemanager.h"

namespace PairingCode {

QString sasPin(const QString &fingerprintA, const QString &fingerprintB)
{
    // Both sides must join the texts in the same order; fingerprints hold only
    // digits, upper-case A-F and ':', where UTF-16 order is byte order.
    const bool swapped = fingerprintB < fingerprintA;
    const QString &first = swapped ? fingerprintB : fingerprintA;
    const QString &second = swapped ? fingerprintA : fingerprintB;
    const QByteArray digest = sha256Bytes((first + QLatin1Char('|') + second).toUtf8());

    quint32 number = 0;
    for (int i = 0; i < 4; ++i)
        number = (number << 8) | static_cast<quint8>(digest.at(i));
    return QStringLiteral("%1").arg(number % 1000000U, 6, 10, QLatin1Char('0'));
}

} // namespace PairingCode
