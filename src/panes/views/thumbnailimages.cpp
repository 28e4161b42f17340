/*
 * Turns encoded images into bounded thumbnails. Both decode() overloads and the cache lookup end
 * in decodeWith(), which judges the size in the header before it reads pixels. The cache lookup
 * builds the entry's name from the file's URI, decodes the entry unreduced, checks its stamps and
 * only then shrinks it.
 */
#include "panes/views/thumbnailimages.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QUrl>

#include <algorithm>

namespace ThumbnailImages {

namespace {

QImage reduced(const QImage &image, int edge)
{
    // Small images are never enlarged. A null image measures 0x0, so a failed read passes through
    // here and stays null.
    if (image.width() <= edge && image.height() <= edge)
        return image;
    return image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage decodeWith(QImageReader &reader, const Limits &limits)
{
    // A limit of 0 would mean none at all.
    reader.setAllocationLimit(std::max(1, limits.allocationLimitMiB));
    reader.setAutoTransform(true);
    const QSize stated = reader.size();
    if (!stated.isValid() || stated.isEmpty() || stated.width() > limits.maxSize.width() ||
        stated.height() > limits.maxSize.height())
        return {};
    if (stated.width() > limits.edge || stated.height() > limits.edge) {
        // With an edge of 256, 4000x3000 becomes 256x192. A 10000x10 strip would come out as 256x0
        // in whole numbers, so expandedTo() lifts the height to 1.
        reader.setScaledSize(
            stated.scaled(limits.edge, limits.edge, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    // A decoder may hand back more than it was asked for.
    return reduced(reader.read(), limits.edge);
}

} // namespace

QImage decode(QIODevice &device, const Limits &limits)
{
    QImageReader reader(&device);
    return decodeWith(reader, limits);
}

QImage decode(const QByteArray &data, const Limits &limits)
{
    // QBuffer wants a pointer to a non-const array. This copy shares its bytes with `data` and has
    // to outlive the buffer.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return decode(buffer, limits);
}

QString freedesktopUri(const QString &absolutePath)
{
    return QString::fromLatin1(QUrl::fromLocalFile(absolutePath).toEncoded());
}

QString freedesktopFileName(const QString &absolutePath)
{
    const QByteArray digest =
        QCryptographicHash::hash(freedesktopUri(absolutePath).toUtf8(), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex()) + QStringLiteral(".png");
}

QImage fromFreedesktopCache(const QString &folder, const QString &absolutePath, qint64 mtimeSeconds,
                            const Limits &limits)
{
    const QString uri = freedesktopUri(absolutePath);
    const QString name = freedesktopFileName(absolutePath);
    // The larger entry first: it is closer to the size the grid shows.
    for (const QString &size : {QStringLiteral("large"), QStringLiteral("normal")}) {
        QFile file(folder + u'/' + size + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QImageReader reader(&file, "png");
        // Read whole: the reader's own text() breaks keys at their "::".
        Limits whole = limits;
        // An image that passes the maxSize check also fits this edge, so decodeWith() does not
        // scale it.
        whole.edge = std::max(limits.maxSize.width(), limits.maxSize.height());
        const QImage image = decodeWith(reader, whole);
        if (image.isNull())
            continue;
        bool numeric = false;
        const qint64 stamped = image.text(QStringLiteral("Thumb::MTime")).toLongLong(&numeric);
        // A missing stamp converts to 0, so without `numeric` it would match a file whose time is
        // 0.
        if (!numeric || stamped != mtimeSeconds)
            continue; // made of another version of the file
        const QString stampedUri = image.text(QStringLiteral("Thumb::URI"));
        if (!stampedUri.isEmpty() && stampedUri != uri)
            continue;
        return reduced(image, limits.edge);
    }
    return {};
}

} // namespace ThumbnailImages
