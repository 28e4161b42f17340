/*
 * Describes the operating system and finds a name for the computer. Both public name functions go
 * through computerNameOr() and differ only in their last fallback; it prefers the machine-info
 * text parsed by prettyHostName() to the host name.
 */
#include "platform/system/hostinfo.h"

#include <QFile>
#include <QSysInfo>

namespace HostInfo {

QString platformName()
{
    return QStringLiteral("Linux");
}

QString osVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
}

QString computerNameOr(const QString &fallback)
{
    QFile machineInfo(QStringLiteral("/etc/machine-info"));
    if (machineInfo.open(QIODevice::ReadOnly)) {
        const QString pretty = prettyHostName(machineInfo.read(64 * 1024));
        // A missing key and a blank value both end up here as empty text and fall through to the
        // host name.
        if (!pretty.isEmpty())
            return pretty;
    }
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? fallback : host;
}

QString computerName()
{
    return computerNameOr(QStringLiteral("Linux"));
}

QString shownComputerName()
{
    return computerNameOr(QStringLiteral("Computer"));
}

QString prettyHostName(const QByteArray &machineInfo)
{
    // An environment-style file: KEY=value lines, values optionally quoted
    // with shell quoting; only the simple quoted and unquoted forms occur.
    const QList<QByteArray> lines = machineInfo.split('\n');
    // The first matching line decides, even when its value is empty.
    for (const QByteArray &rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("PRETTY_HOSTNAME="))
            continue;
        // sizeof counts the closing NUL: 17 - 1 = 16 characters are cut off.
        QByteArray value = line.mid(int(sizeof("PRETTY_HOSTNAME=")) - 1);
        // The size check keeps a lone quote from serving as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            const char quote = value.front();
            value = value.mid(1, value.size() - 2);
            // Only double quotes have escapes: a\"b becomes a"b, while a last backslash with
            // nothing after it stays.
            if (quote == '"') {
                QByteArray unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size())
                        ++i;
                    unescaped += value[i];
                }
                value = unescaped;
            }
        }
        return QString::fromUtf8(value).trimmed();
    }
    return {};
}

} // namespace HostInfo
