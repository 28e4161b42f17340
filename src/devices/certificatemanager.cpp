#include "devices/certificatemanager.h"

#include "devices/selfsignedcertificate.h"
#include "foundation/applogger.h"
#include "foundation/usersettings.h"
#include "platform/files/ownfile.h"
#include "platform/files/paths.h"
#include "platform/system/machineid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Far above what an identity file holds (a key of 97 bytes, a certificate or
// an archive of a few kilobytes); more is not read.
constexpr qint64 kIdentityFileLimit = 1 << 20;

const AppLogger &log()
{
    return AppLogger::security();
}

// Something, whatever it is, holds the name.
bool occupied(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// "<path> is a named pipe, not a regular file", "<path>: cannot open the
// file: Permission denied".
QString problemText(const QString &path, const FileError &error)
{
    if (error.kind() == FileError::Kind::refused)
        return path + QStringLiteral(" is ") + error.text();
    return path + QStringLiteral(": ") + error.text();
}

QString orUnknown(const QString &description)
{
    return description.isEmpty() ? QStringLiteral("unknown") : description;
}

// Readers see the old file or the whole new one, never a part of it; the
// permissions are set before the first byte goes in.
bool writeAtomically(const QString &path, const QByteArray &bytes,
                     QFileDevice::Permissions permissions, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions)
        || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// An exclusive lock of the identity's folder itself, held by one open of it
// at a time, between threads and processes alike, and ended by the kernel
// with the process. Where the folder cannot be opened nothing is locked; the
// files then cannot be written either.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int m_fd;
};

// Replaces `to` with `from` in one step.
bool renameOver(const QString &from, const QString &to, QString *error = nullptr)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

QString loginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

std::shared_ptr<EVP_PKEY> shareKey(Ssl::PKeyPtr key)
{
    return std::shared_ptr<EVP_PKEY>(key.release(), Ssl::Deleter<EVP_PKEY_free>());
}

std::shared_ptr<X509> shareCertificate(Ssl::X509Ptr certificate)
{
    return std::shared_ptr<X509>(certificate.release(), Ssl::Deleter<X509_free>());
}

} // namespace

QString CertificateManager::IdentityResult::errorText() const
{
    switch (error) {
    case Error::none:
        return {};
    case Error::generationFailed:
        return QStringLiteral("Pelicandrop could not load or create this computer's security "
                              "certificate, so it cannot connect to phones.");
    case Error::saveFailed:
        return QStringLiteral("Pelicandrop could not save this computer's security certificate. "
                              "Check that your data folder can be written, then try again.");
    case Error::unusableFile:
        return QStringLiteral("Pelicandrop cannot use this computer's security certificate: ") +
               problem +
               QStringLiteral(". The file is left as it is. Repair or remove it, then start "
                              "Pelicandrop again.");
    }
    return {};
}

CertificateManager &CertificateManager::shared()
{
    static CertificateManager manager(defaultOptions());
    return manager;
}

CertificateManager::Options CertificateManager::defaultOptions()
{
    Options options;
    options.directory = Paths::applicationDirectory();
    options.now = [] { return QDateTime::currentDateTimeUtc(); };
    options.machineUuid = [] { return machineUUID(); };
    options.legacyPassphraseLabel =
        UserSettings::value(legacyPassphraseLabelKey(), defaultLegacyPassphraseLabel).toString();
    return options;
}

CertificateManager::CertificateManager(Options options)
    : m_options(std::move(options))
{
    if (!m_options.now)
        m_options.now = [] { return QDateTime::currentDateTimeUtc(); };
}

CertificateManager::~CertificateManager() = default;

CertificateManager::IdentityResult CertificateManager::identity()
{
    const std::lock_guard lock(m_mutex);
    if (m_cachedIdentity)
        return {*m_cachedIdentity, Error::none, {}};
    return obtainLocked();
}

QString CertificateManager::ownFingerprint()
{
    return identity().identity.fingerprint;
}

CertificateManager::IdentityResult CertificateManager::obtainLocked()
{
    // Other windows' threads wait on the mutex; other running copies of the
    // program, on this lock: one of them makes the identity, the others load it.
    const FolderLock betweenProcesses(storageDirectory());
    finishInterruptedSaveLocked();
    QString problem;
    migratePKCS12Locked(&problem);
    std::optional<Ssl::TlsIdentity> loaded;
    if (problem.isEmpty())
        loaded = loadIdentityLocked(&problem);
    if (loaded) {
        m_cachedIdentity = std::move(loaded);
        log().info(QStringLiteral("Loaded existing ECDSA P-256 identity from raw files"));
        return {*m_cachedIdentity, Error::none, {}};
    }
    // A new identity would take the place of the user's file, and every
    // paired phone would have to pair again: the user decides.
    if (!problem.isEmpty()) {
        log().error(QStringLiteral("Identity file cannot be used, none is made: ") + problem);
        return {{}, Error::unusableFile, problem};
    }
    Error error = Error::generationFailed;
    if (std::optional<Ssl::TlsIdentity> made = generateIdentityLocked(&error)) {
        m_cachedIdentity = std::move(made);
        log().info(QStringLiteral("Generated new ECDSA P-256 identity"));
        return {*m_cachedIdentity, Error::none, {}};
    }
    log().error(QStringLiteral("Failed to generate ECDSA P-256 identity"));
    return {{}, error, {}};
}

QString CertificateManager::storageDirectory() const
{
    QDir().mkpath(m_options.directory);
    // The folder holds the private key; nobody else needs to list or enter it.
    QFile::setPermissions(m_options.directory,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return m_options.directory;
}

QString CertificateManager::filePath(const QString &name) const
{
    return storageDirectory() + QLatin1Char('/') + name;
}

QString CertificateManager::legacyPKCS12Passphrase() const
{
    std::optional<QString> uuid;
    if (m_options.machineUuid)
        uuid = m_options.machineUuid();
    const QString base = uuid ? *uuid : QStringLiteral("fallback-") + loginName();
    const QString text = base + QLatin1Char(':') + m_options.legacyPassphraseLabel;
    return QString::fromLatin1(sha256Bytes(text.toUtf8()).toBase64());
}

std::optional<Ssl::TlsIdentity> CertificateManager::loadIdentityFromFiles()
{
    const std::lock_guard lock(m_mutex);
    const FolderLock betweenProcesses(storageDirectory());
    finishInterruptedSaveLocked();
    QString problem;
    return loadIdentityLocked(&problem);
}

std::optional<QByteArray> CertificateManager::readFileLocked(const QString &name) const
{
    FileResult<QByteArray> bytes =
        OwnFile::read(QFile::encodeName(filePath(name)), kIdentityFileLimit);
    if (!bytes)
        return std::nullopt;
    return std::move(bytes).value();
}

void CertificateManager::finishInterruptedSaveLocked()
{
    // A save writes both new files whole beside the pair, then renames the
    // key and then the certificate. Whatever of that a crash left undone is
    // finished when the new files belong together, and dropped otherwise:
    // the pair on disk is the old one or the new one, never half of each.
    const QString newKey = keyFilename + pendingSuffix;
    const QString newCertificate = certFilename + pendingSuffix;
    const std::optional<QByteArray> certificate = readFileLocked(newCertificate);
    if (!certificate) {
        QFile::remove(filePath(newKey));
        return;
    }
    const bool keyRenamed = !QFile::exists(filePath(newKey));
    const std::optional<QByteArray> key = readFileLocked(keyRenamed ? keyFilename : newKey);
    if (!key || !makeIdentity(*key, *certificate)) {
        QFile::remove(filePath(newKey));
        QFile::remove(filePath(newCertificate));
        return;
    }
    if ((keyRenamed || renameOver(filePath(newKey), filePath(keyFilename))) &&
        renameOver(filePath(newCertificate), filePath(certFilename)))
        log().info(QStringLiteral("Finished saving the identity files"));
}

void CertificateManager::migratePKCS12IfNeeded()
{
    const std::lock_guard lock(m_mutex);
    QString problem;
    migratePKCS12Locked(&problem);
}

std::optional<Ssl::TlsIdentity> CertificateManager::loadIdentityLocked(QString *problem)
{
    const QString keyPath = filePath(keyFilename);
    const QString certPath = filePath(certFilename);
    // Both names are looked at before either is read: something other than
    // a file at one of them stops here even when the other one is missing,
    // where a new pair would otherwise be renamed over it.
    bool bothThere = true;
    for (const QString &path : {keyPath, certPath}) {
        const FileResult<bool> there = OwnFile::check(QFile::encodeName(path));
        if (!there) {
            *problem = problemText(path, there.error());
            return std::nullopt;
        }
        bothThere = bothThere && there.value();
    }
    if (!bothThere)
        return std::nullopt;
    const FileResult<QByteArray> key =
        OwnFile::read(QFile::encodeName(keyPath), kIdentityFileLimit);
    const FileResult<QByteArray> certificate =
        OwnFile::read(QFile::encodeName(certPath), kIdentityFileLimit);
    if (!key || !certificate) {
        log().warn(QStringLiteral("Failed to read key/cert files"));
        *problem =
            !key ? problemText(keyPath, key.error()) : problemText(certPath, certificate.error());
        return std::nullopt;
    }
    return makeIdentity(key.value(), certificate.value());
}

std::optional<Ssl::TlsIdentity> CertificateManager::generateIdentityLocked(Error *error)
{
    *error = Error::generationFailed;
    Ssl::PKeyPtr key = Ssl::generateP256Key();
    if (!key) {
        log().error(QStringLiteral("ECDSA key generation failed: ")
                    + orUnknown(Ssl::errorDescription()));
        return std::nullopt;
    }
    if (Ssl::p256PublicPoint(key.get()).isEmpty()) {
        log().error(QStringLiteral("Failed to extract public key"));
        return std::nullopt;
    }
    const std::optional<QByteArray> certificate =
        SelfSignedCertificate::buildSelfSignedCertificate(key.get(), m_options.now());
    if (!certificate) {
        log().error(QStringLiteral("Failed to build self-signed certificate"));
        return std::nullopt;
    }
    if (!saveIdentityFilesLocked(key.get(), *certificate)) {
        *error = Error::saveFailed;
        return std::nullopt;
    }
    const QByteArray keyData = Ssl::p256PrivateKeyX963(key.get());
    if (keyData.isEmpty())
        return std::nullopt;
    return makeIdentity(keyData, *certificate);
}

bool CertificateManager::saveIdentityFilesLocked(EVP_PKEY *privateKey,
                                                 const QByteArray &certificateDer)
{
    const QByteArray keyData = Ssl::p256PrivateKeyX963(privateKey);
    if (keyData.isEmpty()) {
        log().error(QStringLiteral("Failed to export private key"));
        return false;
    }
    // Both new files whole first, then the renames: a crash in between is
    // finished or undone by the next start (finishInterruptedSaveLocked).
    const QString newKey = filePath(keyFilename + pendingSuffix);
    const QString newCertificate = filePath(certFilename + pendingSuffix);
    // The names are ours: whatever a crash or someone else left there goes
    // first, so that a link cannot carry the key elsewhere.
    QFile::remove(newKey);
    QFile::remove(newCertificate);
    QString error;
    if (!writeAtomically(newKey, keyData, QFile::ReadOwner | QFile::WriteOwner, &error)
        || !writeAtomically(newCertificate, certificateDer,
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                | QFile::ReadOther,
                            &error)
        || !renameOver(newKey, filePath(keyFilename), &error)
        || !renameOver(newCertificate, filePath(certFilename), &error)) {
        log().error(QStringLiteral("Failed to save key/cert files: ") + error);
        QFile::remove(newKey);
        QFile::remove(newCertificate);
        return false;
    }
    log().info(QStringLiteral("Saved identity to raw files"));
    return true;
}

void CertificateManager::migratePKCS12Locked(QString *problem)
{
    const QString archivePath = filePath(p12Filename);
    if (occupied(filePath(keyFilename)) || !occupied(archivePath))
        return;
    // The archive is the user's identity as long as there is no key file:
    // one that cannot be read stays, and no new identity replaces it.
    const FileResult<QByteArray> read =
        OwnFile::read(QFile::encodeName(archivePath), kIdentityFileLimit);
    if (!read) {
        *problem = problemText(archivePath, read.error());
        return;
    }
    const QByteArray &bytes = read.value();

    const Ssl::Pkcs12Contents contents = Ssl::readPkcs12(bytes, legacyPKCS12Passphrase());
    if (contents.status == 0 && contents.key && contents.certificate) {
        if (saveIdentityFilesLocked(contents.key.get(), Ssl::toDer(contents.certificate.get())))
            log().info(QStringLiteral("Migrated PKCS12 → raw files"));
    } else {
        log().info(QStringLiteral("PKCS12 import failed (") + QString::number(contents.status)
                   + QStringLiteral(") — deleting corrupt file, will regenerate"));
    }
    QFile::remove(archivePath);
}

std::optional<Ssl::TlsIdentity> makeIdentity(const QByteArray &privateKeyData,
                                             const QByteArray &certificateDer)
{
    QString why;
    Ssl::PKeyPtr key = Ssl::p256KeyFromX963(privateKeyData, &why);
    if (!key) {
        log().error(QStringLiteral("Failed to recreate private key: ") + orUnknown(why));
        return std::nullopt;
    }
    Ssl::X509Ptr certificate = Ssl::x509FromDer(certificateDer);
    Ssl::errorDescription(); // what the parser queued says no more than the line below
    if (!certificate) {
        log().error(QStringLiteral("Failed to recreate certificate from DER"));
        return std::nullopt;
    }
    if (!Ssl::keyMatchesCertificate(key.get(), certificate.get())) {
        log().error(QStringLiteral("SecIdentityCreate returned nil — key/cert mismatch?"));
        return std::nullopt;
    }
    Ssl::TlsIdentity identity;
    identity.key = shareKey(std::move(key));
    identity.certificate = shareCertificate(std::move(certificate));
    identity.certificateDer = certificateDer;
    identity.fingerprint = Ssl::certificateFingerprint(certificateDer);
    return identity;
}

QByteArray sha256Bytes(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

std::optional<QString> machineUUID()
{
    return MachineId::platformUuid();
}
