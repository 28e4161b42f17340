#pragma once

#include "platform/tls/sslutil.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// This computer's lasting TLS identity: an EC P-256 key and a self-signed
// certificate, kept as "identity.key" (the 97-byte X9.63 key) and
// "identity.der" in the application folder, and its fingerprint.
//
// Strategy: the first call of identity() loads the pair, or migrates it from
// the "identity.p12" archive of older versions, or makes a new one; the result
// is cached for the life of the process. The whole step runs under one mutex,
// so threads that ask at the same moment wait for the one answer instead of
// each writing a key and a certificate of their own. A failure is not cached:
// the next call tries again.
//
// Several running copies of the program (or several managers on one folder)
// load or make the identity under an exclusive lock of its folder, so exactly
// one of them makes it and the others load that one.
//
// The key file is a secret in the clear on disk: it is written with mode 0600
// in a 0700 folder. A new pair is written whole to "identity.key.new" and
// "identity.der.new" and then renamed into place; a start after a crash in
// between finishes or undoes those renames, so the pair on disk is always
// one identity. A pair whose key and certificate do not belong together is
// treated like a corrupt pair and replaced.
//
// The files are opened only as regular files (OwnFile). Anything else at
// one of their names (a named pipe, a device, a folder, a symbolic link), or
// a file that cannot be read, is the user's and is left as it is: no new
// identity is made over it, and identity() says why (Error::unusableFile),
// which stops the start.
class CertificateManager
{
public:
    static inline const QString keyFilename = QStringLiteral("identity.key");
    static inline const QString certFilename = QStringLiteral("identity.der");
    static inline const QString p12Filename = QStringLiteral("identity.p12");
    // Appended to the names of a pair being saved.
    static inline const QString pendingSuffix = QStringLiteral(".new");
    // The value the settings key legacyPassphraseLabelKey() holds unless set.
    static inline const QString defaultLegacyPassphraseLabel =
        QStringLiteral("io.quillmarsh.bandwagon.kmzq9.w2");
    static QString legacyPassphraseLabelKey()
    {
        return QStringLiteral("legacyIdentityPassphraseLabel");
    }

    enum class Error : quint8 {
        none,
        // Neither loading nor making an identity worked.
        generationFailed,
        // A new identity was made but could not be stored; it is not used.
        saveFailed,
        // An identity file is there but cannot be used as one: not a regular
        // file, or unreadable. It is left as it is, and nothing new is made.
        unusableFile,
    };

    struct IdentityResult
    {
        Ssl::TlsIdentity identity; // isValid() exactly when error is none
        Error error = Error::none;
        // For unusableFile: the file and what is wrong with it.
        QString problem;

        bool ok() const { return error == Error::none; }
        // For the user; empty when there is an identity.
        QString errorText() const;
    };

    struct Options
    {
        QString directory;                 // where the identity files live
        std::function<QDateTime()> now;     // start of a new certificate's validity
        // The machine's UUID for the legacy archive's passphrase.
        std::function<std::optional<QString>()> machineUuid;
        QString legacyPassphraseLabel = defaultLegacyPassphraseLabel;
    };

    // The process's manager, on the application folder; made on first use.
    static CertificateManager &shared();
    // The options of shared(): the application folder, the
    // clock, the machine's UUID and the label from the user settings.
    static Options defaultOptions();

    explicit CertificateManager(Options options);
    ~CertificateManager();
    CertificateManager(const CertificateManager &) = delete;
    CertificateManager &operator=(const CertificateManager &) = delete;

    // The cached identity, else the loaded, migrated or new one. Safe from any
    // thread; blocks while another thread is making the identity.
    IdentityResult identity();
    // The identity's fingerprint; "" when there is none (tried again next time).
    QString ownFingerprint();

    // The folder of the identity files, created (mode 0700) when missing. A
    // failure to create it shows when the files are written.
    QString storageDirectory() const;

    // Built at run time from the machine's UUID and never stored.
    QString legacyPKCS12Passphrase() const;

    // The steps of identity(), for tests; each takes the lock itself.
    std::optional<Ssl::TlsIdentity> loadIdentityFromFiles();
    void migratePKCS12IfNeeded();

private:
    IdentityResult obtainLocked();
    // `problem` is set when a file is there but cannot be used.
    std::optional<Ssl::TlsIdentity> loadIdentityLocked(QString *problem);
    std::optional<Ssl::TlsIdentity> generateIdentityLocked(Error *error);
    bool saveIdentityFilesLocked(EVP_PKEY *privateKey, const QByteArray &certificateDer);
    void migratePKCS12Locked(QString *problem);
    void finishInterruptedSaveLocked();
    std::optional<QByteArray> readFileLocked(const QString &name) const;
    QString filePath(const QString &name) const;

    Options m_options;
    std::mutex m_mutex;
    std::optional<Ssl::TlsIdentity> m_cachedIdentity;
};

// The one identity of a key and its certificate, or nothing with a log line.
std::optional<Ssl::TlsIdentity> makeIdentity(const QByteArray &privateKeyData,
                                             const QByteArray &certificateDer);

// SHA-256 of bytes (32 bytes).
QByteArray sha256Bytes(const QByteArray &bytes);

// This computer's UUID for use by this program (derived from the machine id,
// never the machine id itself); nothing when the system has none.
std::optional<QString> machineUUID();
