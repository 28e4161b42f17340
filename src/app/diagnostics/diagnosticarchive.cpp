/*
 * Writes a ZIP archive with libzip and lists the entries of an existing one. While write adds
 * files, libzip only notes where each comes from; the data is read when the archive is closed, so
 * the sources must stay in place until write returns. Each failure copies its error text before
 * the handle that owns it is released.
 */
#include "app/diagnostics/diagnosticarchive.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

namespace DiagnosticArchive {

namespace {

QString zipErrorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

} // namespace

std::optional<QString> write(const QString &archivePath, const QStringList &files)
{
    const QByteArray path = QFile::encodeName(archivePath);
    int code = 0;
    // ZIP_EXCL: a path that already exists (a file, a link) is never used.
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_EXCL, &code);
    // A failed open gives no handle to ask, only a code, so a temporary error object turns it into
    // text.
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        return text;
    }
    for (const QString &file : files) {
        const QByteArray source = QFile::encodeName(file);
        const QByteArray name = QFileInfo(file).fileName().toUtf8();
        zip_source_t *data = zip_source_file(archive, source.constData(), 0, -1);
        // The archive owns the source only after a successful add; until then it must be freed
        // here. Two files with the same name in different folders fail here too.
        if (!data || zip_file_add(archive, name.constData(), data, ZIP_FL_ENC_UTF_8) < 0) {
            const QString text = file + QStringLiteral(": ") + zipErrorText(zip_get_error(archive));
            if (data)
                zip_source_free(data);
            zip_discard(archive);
            return text;
        }
    }
    // The files are read and compressed here.
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the handle open, so it still has to be discarded.
        const QString text = zipErrorText(zip_get_error(archive));
        zip_discard(archive);
        QFile::remove(archivePath);
        return text;
    }
    return std::nullopt;
}

std::optional<QStringList> entryNames(const QString &archivePath)
{
    const QByteArray path = QFile::encodeName(archivePath);
    int code = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        return std::nullopt;
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        // An unreadable name becomes an empty entry, so positions still match the archive's.
        names.append(QString::fromUtf8(name ? name : ""));
    }
    zip_discard(archive);
    return names;
}

} // namespace DiagnosticArchive
