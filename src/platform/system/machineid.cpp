#include "platform/system/machineid.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QUuid>

#include <cctype>

namespace MachineId {

namespace {

// This program's key for the keyed hash. Changing it changes every derived id.
constexpr char applicationKey[] = "example.moorhaven.transfer.machine";

} // namespace

QString defaultPath()
{
    return QStringLiteral("/etc/machine-id");
}

std::optional<QByteArray> readMachineId(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(64).trimmed();
    if (text.size() != 32)
        return std::nullopt;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    const QByteArray id = QByteArray::fromHex(text);
    if (id.count('\0') == id.size())
        return std::nullopt;
    return id;
}

QString applicationUuid(const QByteArray &machineId)
{
    QByteArray bytes = QMessageAuthenticationCode::hash(QByteArray(applicationKey), machineId,
                                                        QCryptographicHash::Sha256)
                           .left(16);
    // Mark it as a random (version 4, RFC 4122 variant) UUID: it looks random
    // to anyone without the machine id.
    bytes[6] = char((bytes.at(6) & 0x0F) | 0x40);
    bytes[8] = char((bytes.at(8) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> platformUuid(const QString &path)
{
    const std::optional<QByteArray> id = readMachineId(path);
    if (!id)
        return std::nullopt;
    return applicationUuid(*id);
}

} // namespace MachineId
