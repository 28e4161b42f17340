#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// Turning encoded images into thumbnails, on a worker thread. Nothing here
// touches shared state, so every function is safe from any thread.
//
// The data is never trusted: a phone may answer a thumbnail request with
// anything, and a file on disk may claim any size in its header. So the
// header is read first and an image whose stated size passes `maxSize` is
// refused before a pixel is decoded; the decoder itself is held to an
// allocation limit for formats whose header says less than the truth; and
// the image is decoded straight to its reduced size where the format can
// (JPEG), else reduced right after.
namespace ThumbnailImages {

struct Limits
{
    QSize maxSize;              // the largest size a header may state
    int allocationLimitMiB = 0; // what the decoder may allocate
    int edge = 0;               // longest side of the result; smaller images stay as they are
};

// The thumbnail of the image on `device` (read from its current position);
// a null image when it is no image, states no size, or breaks a limit.
QImage decode(QIODevice &device, const Limits &limits);
QImage decode(const QByteArray &data, const Limits &limits);

// The freedesktop thumbnail cache (Thumbnail Managing Standard): the
// entries live under `folder` (normally ~/.cache/thumbnails) in the size
// folders "large" and "normal", named by the MD5 of the file's URI and
// ".png".
QString freedesktopUri(const QString &absolutePath);
QString freedesktopFileName(const QString &absolutePath);
// The entry for the file at `absolutePath` whose modification time in
// seconds is `mtimeSeconds`, decoded under `limits`; a null image when
// there is none or when it belongs to another version of the file (its
// "Thumb::MTime" differs, or its "Thumb::URI" names another file).
QImage fromFreedesktopCache(const QString &folder, const QString &absolutePath, qint64 mtimeSeconds,
                            const Limits &limits);

} // namespace ThumbnailImages
