// The trusted phones store reading whatever bytes the settings file holds
// (damaged by hand, by a crash mid-write, or by an older program).

#include "devices/truststore.h"
#include "fuzzinput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

QTemporaryDir *home = nullptr;

QString settingsFile()
{
    return home->filePath(QStringLiteral("settings.ini"));
}

std::unique_ptr<QSettings> settings()
{
    return std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
}

const TrustStore::TrustedDevice &newPhone()
{
    static const TrustStore::TrustedDevice phone{
        QStringLiteral("fuzz-id"),
        QStringLiteral("Fuzz"),
        QStringLiteral("FU:ZZ"),
        QStringLiteral("android"),
        QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(2024, 5, 2), QTime(8, 30, 15, 250), Qt::UTC)};
    return phone;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The store logs: keep its records out of the user's log folder and the
    // system journal.
    // In memory where possible: every save of the store syncs its file.
    const QString memory = QStringLiteral("/dev/shm");
    home = QFileInfo(memory).isWritable()
               ? new QTemporaryDir(memory + QStringLiteral("/pelicandrop-fuzz-XXXXXX"))
               : new QTemporaryDir;
    const QByteArray path = QFile::encodeName(home->path());
    qputenv("HOME", path);
    qputenv("XDG_DATA_HOME", path + "/data");
    qputenv("XDG_CONFIG_HOME", path + "/config");
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    std::atexit([] { delete home; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile::remove(settingsFile());
    settings()->setValue(TrustStore::storageKey(),
                         QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QByteArray stored = settings()->value(TrustStore::storageKey()).toByteArray();

    TrustStore store(settings());
    const QList<TrustStore::TrustedDevice> devices = store.trustedDevices();

    // Loading never rewrites the list, and whatever did not decode is kept.
    FUZZ_CHECK(settings()->value(TrustStore::storageKey()).toByteArray() == stored);
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    const bool allRead = stored.isEmpty()
                             ? devices.isEmpty()
                             : document.isArray() && document.array().size() == devices.size();
    if (!allRead)
        FUZZ_CHECK(settings()->value(TrustStore::unreadableStorageKey()).toByteArray() == stored);

    // A new pairing is saved and every readable phone stays trusted across
    // the save and a fresh load, which finds nothing unreadable in our bytes.
    store.add(newPhone());
    TrustStore reloaded(settings());
    const QList<TrustStore::TrustedDevice> after = reloaded.trustedDevices();
    FUZZ_CHECK(!after.isEmpty() && after.last() == newPhone());
    qsizetype kept = 0;
    for (const TrustStore::TrustedDevice &device : devices) {
        if (device.fingerprint == newPhone().fingerprint)
            continue;
        ++kept;
        FUZZ_CHECK(device.fingerprint.isEmpty() || reloaded.isTrusted(device.fingerprint));
    }
    FUZZ_CHECK(after.size() == kept + 1);
    const QString secondCopy = TrustStore::unreadableStorageKey() + QStringLiteral(".2");
    FUZZ_CHECK(!settings()->contains(secondCopy));
    if (!allRead)
        FUZZ_CHECK(settings()->value(TrustStore::unreadableStorageKey()).toByteArray() == stored);
    return 0;
}
