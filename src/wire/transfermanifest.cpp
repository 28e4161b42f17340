/*
 * Converts a transfer record to and from JSON and describes it in a line of text. decode() reads
 * the top-level fields with one reader and each file with a nested one; all of them share one
 * error slot, which is checked before the record is returned. encode() writes the same keys, and
 * both directions use the same text tables and the same reference date, so a change to one of
 * these also affects records that are already stored.
 */
#include "wire/transfermanifest.h"

#include "wire/objectreader.h"
#include "wire/phonepath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace {

QString manifestSubject()
{
    return QStringLiteral("The transfer record");
}

// About 3,000 years either side of the origin: far beyond any real date,
// well inside what a QDateTime holds in milliseconds.
constexpr double maxCreatedAtSeconds = 1.0e11;

// " file" or " files", as the number before it asks.
QString filesWord(qsizetype count)
{
    return count == 1 ? QStringLiteral(" file") : QStringLiteral(" files");
}

} // namespace

qsizetype TransferManifest::completedCount() const
{
    return std::count_if(files.cbegin(), files.cend(),
                         [](const FileEntry &f) { return f.status == FileStatus::completed; });
}

// Failed files count as pending, skipped ones do not. With 2 completed, 1 pending, 1 failed and 1
// skipped file the result is 2.
qsizetype TransferManifest::pendingCount() const
{
    return std::count_if(files.cbegin(), files.cend(), [](const FileEntry &f) {
        return f.status == FileStatus::pending || f.status == FileStatus::failed;
    });
}

QString TransferManifest::summary() const
{
    // The path is trimmed first because name() gives an empty text for a path that ends in "/":
    // "/DCIM/Camera/" has to yield "Camera". The root has no name of its own and is shown as "/".
    const QString trimmed = PhonePath::trim(sourcePath);
    const QString name = trimmed == u"/" ? trimmed : PhonePath::name(trimmed);
    // The copy is named by the way it went: a folder from the phone was
    // never sent anywhere.
    const QString what = operationType == OperationType::folderPull
                             ? QString(QStringLiteral("Copy '") + name +
                                       QStringLiteral("' from the phone"))
                             : QString(QStringLiteral("Send '") + name + u'\'');
    const qsizetype completed = completedCount();
    const qsizetype total = files.size();
    // With 3 of 5 files completed and 1 skipped, the text ends in "(3 of 5 files completed, 1
    // skipped)"; the fifth, pending or failed, shows only in the total. Before any file is
    // completed just the total is given, as in "(5 files)", even if some were skipped.
    if (completed > 0) {
        const qsizetype skipped =
            std::count_if(files.cbegin(), files.cend(),
                          [](const FileEntry &f) { return f.status == FileStatus::skipped; });
        return what + QStringLiteral(" (") + QString::number(completed) + QStringLiteral(" of ") +
               QString::number(total) + filesWord(total) + QStringLiteral(" completed, ") +
               QString::number(skipped) + QStringLiteral(" skipped)");
    }
    return what + QStringLiteral(" (") + QString::number(total) + filesWord(total) + u')';
}

// The origin of createdAt, which is stored as seconds from this moment: 86400.5 means half a
// second past midnight UTC on 2 January 2001, and negative values lie before it.
QDateTime TransferManifest::referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// These texts are the stored form of the type. Changing one makes decode() refuse records written
// with the old text.
QString TransferManifest::operationTypeText(OperationType type)
{
    switch (type) {
    case OperationType::folderPush:
        return QStringLiteral("folderPush");
    case OperationType::folderPull:
        return QStringLiteral("folderPull");
    }
    return {};
}

std::optional<TransferManifest::OperationType>
TransferManifest::operationTypeFromText(QStringView text)
{
    // The lookup goes through operationTypeText(), so each spelling exists once. A new type must
    // be added to this list too, or it could be written but not read back. The match is exact,
    // including case.
    for (const OperationType type : {OperationType::folderPush, OperationType::folderPull}) {
        if (text == operationTypeText(type))
            return type;
    }
    return std::nullopt;
}

QString TransferManifest::fileStatusText(FileStatus status)
{
    switch (status) {
    case FileStatus::pending:
        return QStringLiteral("pending");
    case FileStatus::completed:
        return QStringLiteral("completed");
    case FileStatus::failed:
        return QStringLiteral("failed");
    case FileStatus::skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

std::optional<TransferManifest::FileStatus> TransferManifest::fileStatusFromText(QStringView text)
{
    // As with the operation types, a status missing from this list could be encoded but would be
    // refused by decode().
    for (const FileStatus status :
         {FileStatus::pending, FileStatus::completed, FileStatus::failed, FileStatus::skipped}) {
        if (text == fileStatusText(status))
            return status;
    }
    return std::nullopt;
}

Decoded<TransferManifest> TransferManifest::decode(const QByteArray &json)
{
    std::optional<DecodeError> error;
    const std::optional<JsonText> text =
        ObjectReader::parseObject(json, maxFileBytes, manifestSubject(), error);
    if (!text)
        return *error;
    ObjectReader r(text->root(), {}, manifestSubject(), error);

    TransferManifest m;
    m.id = r.requiredString(u"id");
    const QString operation = r.requiredString(u"operationType");
    // After a failed read the text is only a default, so it is looked up only when all reads so
    // far went well.
    if (!r.failed()) {
        if (const auto type = operationTypeFromText(operation))
            m.operationType = *type;
        else
            r.fail(DecodeError::Kind::invalidValue, QStringLiteral("operationType"));
    }
    m.sourcePath = r.requiredString(u"sourcePath");
    m.destPath = r.requiredString(u"destPath");
    m.deviceAddress = r.requiredString(u"deviceAddress");
    m.devicePort = r.requiredInteger(u"devicePort");
    m.fingerprint = r.optionalString(u"fingerprint");
    const double seconds = r.requiredNumber(u"createdAt");
    if (!r.failed()) {
        // The limit is checked before the conversion: at most 1.0e11 seconds become 1.0e14
        // milliseconds, which fits a 64-bit integer, while llround() has no defined result for a
        // value out of its range.
        if (std::abs(seconds) > maxCreatedAtSeconds)
            r.fail(DecodeError::Kind::invalidValue, QStringLiteral("createdAt"));
        else
            m.createdAt = referenceDate().addMSecs(std::llround(seconds * 1000.0));
    }
    if (const std::optional<JsonNode> files = r.requiredArray(u"files")) {
        for (const JsonNode element : files->elements()) {
            // Each finished pass appends exactly one entry, so the size of the list is the index
            // of the current element. The nested reader uses the same slot as r, so its failure is
            // also seen by the check after the loop.
            ObjectReader f(element, r.pathOf(u"files", m.files.size()), manifestSubject(), error);
            FileEntry entry;
            entry.relativePath = f.requiredString(u"relativePath");
            entry.size = f.requiredInteger(u"size");
            const QString status = f.requiredString(u"status");
            if (f.failed())
                break;
            if (const auto parsed = fileStatusFromText(status)) {
                entry.status = *parsed;
            } else {
                // fail() is given the full place here, since "status" alone would not tell which
                // file it belongs to.
                f.fail(DecodeError::Kind::invalidValue, f.pathOf(u"status"));
                break;
            }
            m.files.append(entry);
        }
    }
    // Covers the problems of all readers above; a record with only part of its files is not
    // returned.
    if (error)
        return *error;
    return m;
}

QByteArray TransferManifest::encode() const
{
    QJsonArray fileArray;
    for (const FileEntry &f : files) {
        fileArray.append(QJsonObject{
            {QStringLiteral("relativePath"), f.relativePath},
            {QStringLiteral("size"), QJsonValue(f.size)},
            {QStringLiteral("status"), fileStatusText(f.status)},
        });
    }
    // createdAt is written in seconds with the milliseconds as a fraction, so 1500 ms after the
    // origin become 1.5; decode() rounds to the nearest millisecond to undo floating-point error.
    // An invalid date gives 0, because msecsTo() returns 0 for it, and reads back as the reference
    // date.
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("operationType"), operationTypeText(operationType)},
        {QStringLiteral("sourcePath"), sourcePath},
        {QStringLiteral("destPath"), destPath},
        {QStringLiteral("deviceAddress"), deviceAddress},
        {QStringLiteral("devicePort"), QJsonValue(devicePort)},
        {QStringLiteral("createdAt"), double(referenceDate().msecsTo(createdAt)) / 1000.0},
        {QStringLiteral("files"), fileArray},
    };
    // The key is left out rather than written as null or empty, so that a missing fingerprint
    // reads back as missing and an empty one as empty.
    if (fingerprint)
        object.insert(QStringLiteral("fingerprint"), *fingerprint);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
