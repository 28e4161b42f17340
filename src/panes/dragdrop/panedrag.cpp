/*
 * Tags drag data with its source pane and checks that tag when the data comes back. makeMimeData()
 * writes the pane id, a newline and the process token. sourcePane() reads the same layout, so the
 * two must change together.
 */
#include "panes/dragdrop/panedrag.h"

#include <QMimeData>
#include <QRandomGenerator>

namespace PaneDrag {

namespace {
constexpr char separator = '\n';
}

QString mimeType()
{
    return QStringLiteral("example.moorhaven.transfer.paneDrag");
}

QString computerPane()
{
    return QStringLiteral("mac");
}

QString phonePane()
{
    return QStringLiteral("phone");
}

QByteArray processToken()
{
    static const QByteArray token = [] {
        quint32 words[4];
        // Four 32-bit words make 16 bytes, or 32 hex digits, none of which can be the separator.
        QRandomGenerator::system()->fillRange(words);
        return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    }();
    return token;
}

QByteArray payload(const QString &paneId, const QByteArray &token)
{
    return paneId.toUtf8() + separator + token;
}

QMimeData *makeMimeData(const QString &paneId)
{
    auto *data = new QMimeData;
    data->setData(mimeType(), payload(paneId));
    return data;
}

std::optional<QString> sourcePane(const QMimeData *data)
{
    if (!data || !data->hasFormat(mimeType()))
        return std::nullopt;
    const QByteArray bytes = data->data(mimeType());
    // For "mac", a newline and the token, the split is at 3: the first three bytes are the id, and
    // everything from byte 4 must equal the token.
    const qsizetype split = bytes.indexOf(separator);
    if (split < 0 || bytes.mid(split + 1) != processToken())
        return std::nullopt;
    return QString::fromUtf8(bytes.left(split));
}

} // namespace PaneDrag
