/*
 * Reads the candidate files in order, reduces each one's bytes to clean text and stops at the
 * first that leaves some, with a fixed name as the fallback.
 */
#include "platform/system/hardwaremodel.h"

#include <QFile>

namespace HardwareModel {

QStringList modelFiles()
{
    return {QStringLiteral("/sys/class/dmi/id/product_name"),
            QStringLiteral("/sys/firmware/devicetree/base/model")};
}

QString decodeModelValue(const QByteArray &bytes)
{
    // "Board\0" gives "Board"; without a NUL the whole value counts, and trimmed() drops a closing
    // line feed.
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end)).trimmed();
}

QString nameFromFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Firmware strings are short; a larger read is not a model name.
        const QString model = decodeModelValue(file.read(256));
        // Blank files are passed over like missing ones.
        if (!model.isEmpty())
            return model;
    }
    return {};
}

QString name()
{
    const QString model = nameFromFiles(modelFiles());
    return model.isEmpty() ? QStringLiteral("Linux") : model;
}

} // namespace HardwareModel
