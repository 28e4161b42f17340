/*
 * Tests how a certificate manager creates, stores, reloads, repairs and migrates this computer's
 * TLS identity, a key file and a certificate file in one folder. Each test gets a new temporary
 * folder and asks manager() for a manager on it; a further manager on the same folder stands for
 * the next start of the program, since it shares nothing with the first but the files. Tests put
 * files into a certain state, ask for the identity, then compare the result with the bytes, names
 * and modes on disk. The openssl program serves as an independent reader of certificates and as
 * the maker of old archives.
 */
#include "devices/certificatemanager.h"

#include "platform/system/machineid.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <latch>

namespace {

const QString machineUuidForTests = QStringLiteral("5C9A0F0E-1234-4ABC-8DEF-0123456789AB");

// Mode 0600 for a file, or 0700 for a folder, which its owner can enter only with the execute bit.
QFileDevice::Permissions ownerOnly(bool executable)
{
    QFileDevice::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return permissions;
}

QFileDevice::Permissions modeOf(const QString &path)
{
    // QFile reports the user's permissions as well; only the mode bits count.
    return QFile::permissions(path)
           & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

// Runs the openssl program; the passphrase travels in the environment.
std::optional<QByteArray> openssl(const QStringList &arguments, const QString &passphrase = {})
{
    QProcess process;
    // Extends a copy of the inherited environment, as openssl still needs the rest of it, the
    // search path for one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PD_PASS"), passphrase);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when the program could not be started. The exit status is
    // asked before the exit code because the code means nothing after a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning().noquote() << "openssl" << arguments.join(QLatin1Char(' ')) << "failed:"
                             << process.readAllStandardError();
        // No value means that the run failed; a run that succeeds without printing gives an empty
        // array instead.
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// What damagedFilesAreReplaced() does to a stored pair before the next manager reads it. The first
// two name the file that is left, the others what is wrong with a file that is still there.
enum class Damage {
    keyOnly,
    certificateOnly,
    emptyKey,
    truncatedKey,
    truncatedCertificate,
    garbageCertificate,
    certificateOfAnotherKey,
    scalarOfAnotherKey,
};

} // namespace

class TestCertificateManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempFolder> m_folder;

    // Only names the folder and does not create it, so a test can see what the manager does when
    // there is none.
    QString directory() const { return m_folder->filePath(QStringLiteral("Pelicandrop")); }
    QString file(const QString &name) const { return directory() + QLatin1Char('/') + name; }
    // A file that is missing or cannot be opened reads as empty, so compare with known bytes where
    // the difference matters.
    QByteArray read(const QString &name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The path is relative to the temporary folder and has to name the same place as directory().
    void write(const QString &name, const QByteArray &bytes) const
    {
        m_folder->write(QStringLiteral("Pelicandrop/") + name, bytes);
    }

    // Each call makes a new manager with nothing in memory, so whatever it knows of an earlier
    // identity comes from the disk. Without an argument it works on directory().
    std::unique_ptr<CertificateManager> manager(const QString &dir = {}) const
    {
        CertificateManager::Options options;
        options.directory = dir.isEmpty() ? directory() : dir;
        // A fixed clock makes the validity dates in a new certificate predictable; the first test
        // looks for this very second in openssl's output.
        options.now = [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc()); };
        // A fixed machine UUID keeps the result independent of the computer the tests run on,
        // which lets legacyPassphrase() compare with a constant.
        options.machineUuid = [] { return std::optional<QString>(machineUuidForTests); };
        return std::make_unique<CertificateManager>(std::move(options));
    }

    // A key pair and certificate made by the openssl program, as an older
    // version's archive would hold them. Returns the certificate's DER.
    QByteArray makeArchive(const QStringList &keyOptions, const QString &passphrase,
                           bool withKey = true)
    {
        // The PEM files lie beside the manager's folder, not in it, so the manager finds nothing
        // there but the archive.
        const QString keyPem = m_folder->filePath(QStringLiteral("old-key.pem"));
        const QString certPem = m_folder->filePath(QStringLiteral("old-cert.pem"));
        // With -nodes the key is written unencrypted, so the export below can read it without a
        // passphrase. The caller's options choose the kind of key.
        if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=Pelicandrop"),
                                QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-keyout"),
                                keyPem, QStringLiteral("-out"), certPem}
                    + keyOptions))
            return {};
        QStringList exportArguments{QStringLiteral("pkcs12"), QStringLiteral("-export"),
                                    QStringLiteral("-in"), certPem, QStringLiteral("-out"),
                                    file(CertificateManager::p12Filename), QStringLiteral("-passout"),
                                    QStringLiteral("env:PD_PASS")};
        // Without the key the archive is still well formed but holds only a certificate, which is
        // no identity.
        exportArguments += withKey ? QStringList{QStringLiteral("-inkey"), keyPem}
                                   : QStringList{QStringLiteral("-nokeys")};
        // openssl does not create folders, and no manager has made this one yet.
        QDir().mkpath(directory());
        if (!openssl(exportArguments, passphrase))
            return {};
        // Each failure gives an empty array, which the caller has to check for before it trusts
        // the archive to exist.
        return openssl({QStringLiteral("x509"), QStringLiteral("-in"), certPem,
                        QStringLiteral("-outform"), QStringLiteral("DER")})
            .value_or(QByteArray());
    }

private Q_SLOTS:
    // Runs before each test function and each data row, so no row sees the files of another.
    void init()
    {
        m_folder = std::make_unique<TempFolder>();
    }

    void freshIdentityIsStoredAndReloaded()
    {
        // A folder made earlier by someone else with an open mode is closed up.
        QDir().mkpath(directory());
        // Mode 0705: others may list and enter the folder, which has to be gone after the first
        // identity is stored.
        QFile::setPermissions(directory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               | QFile::ReadOther | QFile::ExeOther);

        // The manager is a temporary that is gone after this statement, so the result has to stand
        // on its own. The reference below points into this copy.
        const CertificateManager::IdentityResult first = manager()->identity();
        QVERIFY(first.ok());
        QVERIFY(first.errorText().isEmpty());
        const Ssl::TlsIdentity &identity = first.identity;
        QVERIFY(identity.isValid());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){31}$"))
                    .match(identity.fingerprint)
                    .hasMatch());
        // Three forms of one certificate have to agree: the bytes returned, the bytes on disk and
        // the parsed object encoded again.
        QCOMPARE(identity.certificateDer, read(CertificateManager::certFilename));
        QCOMPARE(Ssl::toDer(identity.certificate.get()), identity.certificateDer);
        QCOMPARE(Ssl::certificateFingerprint(identity.certificate.get()), identity.fingerprint);

        const QByteArray key = read(CertificateManager::keyFilename);
        // The key file is 65 + 32 = 97 bytes: the uncompressed public point (a byte of 4, then two
        // coordinates of 32 bytes) and after it the private number of 32 bytes.
        QCOMPARE(key.size(), 97);
        QCOMPARE(key.at(0), '\x04');
        QCOMPARE(key.left(65), Ssl::p256PublicPoint(identity.key.get()));
        QCOMPARE(modeOf(file(CertificateManager::keyFilename)), ownerOnly(false));
        QCOMPARE(modeOf(directory()), ownerOnly(true));
        // Hidden files are listed too, so a leftover from saving would show. The list is sorted by
        // name, which puts identity.der before identity.key.
        QCOMPARE(QDir(directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({CertificateManager::certFilename, CertificateManager::keyFilename}));

        // Read from the file by another program, so an encoding that only the manager's own code
        // accepts would be noticed.
        const QString text = QString::fromUtf8(
            openssl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                     QStringLiteral("-in"), file(CertificateManager::certFilename),
                     QStringLiteral("-text"), QStringLiteral("-noout")})
                .value_or(QByteArray()));
        for (const QString &line :
             {QStringLiteral("Version: 3 (0x2)"), QStringLiteral("ASN1 OID: prime256v1"),
              QStringLiteral("Signature Algorithm: ecdsa-with-SHA256"),
              QStringLiteral("Issuer: CN = Pelicandrop, O = Pelicandrop"),
              QStringLiteral("Subject: CN = Pelicandrop, O = Pelicandrop"),
              QStringLiteral("Not Before: May  6 07:08:09 2024 GMT"),
              QStringLiteral("Not After : May  6 07:08:09 2034 GMT")})
            QVERIFY2(text.contains(line), qPrintable(line));
        // The certificate is signed with its own key. X509_verify() gives 1 only for a good
        // signature, 0 for a bad one and a negative number for an error, so a test for non-zero
        // would not do.
        QCOMPARE(X509_verify(identity.certificate.get(), X509_get0_pubkey(identity.certificate.get())),
                 1);

        // A second start finds the same identity, and nothing is rewritten.
        const QDateTime written = QFileInfo(file(CertificateManager::keyFilename)).lastModified();
        auto second = manager();
        QCOMPARE(second->ownFingerprint(), identity.fingerprint);
        QCOMPARE(second->identity().identity.certificateDer, identity.certificateDer);
        QCOMPARE(QFileInfo(file(CertificateManager::keyFilename)).lastModified(), written);
    }

    void damagedFilesAreReplaced_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::newRow("only the key") << Damage::keyOnly;
        QTest::newRow("only the certificate") << Damage::certificateOnly;
        QTest::newRow("empty key") << Damage::emptyKey;
        QTest::newRow("half-written key") << Damage::truncatedKey;
        QTest::newRow("half-written certificate") << Damage::truncatedCertificate;
        QTest::newRow("certificate not DER") << Damage::garbageCertificate;
        QTest::newRow("certificate of another key") << Damage::certificateOfAnotherKey;
        QTest::newRow("key halves disagree") << Damage::scalarOfAnotherKey;
    }
    // Makes a sound pair, damages it and expects the next manager to replace both files with a new
    // pair, even where one of them was still intact.
    void damagedFilesAreReplaced()
    {
        QFETCH(Damage, damage);
        const QString original = manager()->ownFingerprint();
        QVERIFY(!original.isEmpty());
        const QString otherDir = m_folder->filePath(QStringLiteral("other"));
        // A second sound pair in a folder of its own, from which the last two kinds of damage
        // borrow a part.
        QVERIFY(manager(otherDir)->identity().ok());
        const auto other = [&](const QString &name) {
            QFile f(otherDir + QLatin1Char('/') + name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // Both files are read before the damage, since some rows write back only a part of them.
        const QByteArray key = read(CertificateManager::keyFilename);
        const QByteArray der = read(CertificateManager::certFilename);

        switch (damage) {
        case Damage::keyOnly:
            QFile::remove(file(CertificateManager::certFilename));
            break;
        case Damage::certificateOnly:
            QFile::remove(file(CertificateManager::keyFilename));
            break;
        case Damage::emptyKey:
            write(CertificateManager::keyFilename, {});
            break;
        case Damage::truncatedKey:
            // Of the 97 bytes 50 remain, so the cut falls within the public point and the private
            // number is missing altogether.
            write(CertificateManager::keyFilename, key.left(50));
            break;
        case Damage::truncatedCertificate:
            write(CertificateManager::certFilename, der.left(der.size() / 2));
            break;
        case Damage::garbageCertificate:
            // 0x30 is the DER tag of a sequence, so the file starts as a certificate does but
            // cannot be parsed as one.
            write(CertificateManager::certFilename, QByteArray(300, '\x30'));
            break;
        case Damage::certificateOfAnotherKey:
            // Both files are well formed here; only a comparison of the certificate's public key
            // with the stored key shows that they do not belong together.
            write(CertificateManager::certFilename, other(CertificateManager::certFilename));
            break;
        case Damage::scalarOfAnotherKey:
            // The length is right and the public point matches the certificate. Only a check of
            // the private number against that point finds the damage.
            write(CertificateManager::keyFilename,
                  key.left(65) + other(CertificateManager::keyFilename).mid(65));
            break;
        }
        // As a careless tool would leave it; the new key must not inherit it.
        QFile::setPermissions(file(CertificateManager::keyFilename),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);

        const QString replaced = manager()->ownFingerprint();
        QVERIFY(!replaced.isEmpty());
        // The old fingerprint must not come back, not even in the row where the certificate
        // survived, because its key is gone.
        QVERIFY(replaced != original);
        QCOMPARE(Ssl::certificateFingerprint(read(CertificateManager::certFilename)), replaced);
        QCOMPARE(read(CertificateManager::keyFilename).size(), 97);
        QCOMPARE(modeOf(file(CertificateManager::keyFilename)), ownerOnly(false));
        // A further start keeps the replacement, so the repair happens once and not at each start.
        QCOMPARE(manager()->ownFingerprint(), replaced);
    }

    void migratesLegacyArchive_data()
    {
        QTest::addColumn<QStringList>("keyOptions");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("rightPassphrase");
        QTest::addColumn<bool>("migrated");
        const QStringList p256{QStringLiteral("-newkey"), QStringLiteral("ec"),
                               QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256")};
        // Only an archive that opens with the right passphrase and holds a P-256 key is taken
        // over; each other row spoils one of these conditions.
        QTest::newRow("P-256 identity") << p256 << true << true << true;
        QTest::newRow("wrong passphrase") << p256 << true << false << false;
        QTest::newRow("certificate without key") << p256 << false << true << false;
        QTest::newRow("RSA identity")
            << QStringList{QStringLiteral("-newkey"), QStringLiteral("rsa:2048")} << true << true
            << false;
    }
    void migratesLegacyArchive()
    {
        QFETCH(QStringList, keyOptions);
        QFETCH(bool, withKey);
        QFETCH(bool, rightPassphrase);
        QFETCH(bool, migrated);

        // This manager is asked only for the passphrase before the archive exists. Asking it for
        // an identity would store a key, and beside a key the archive is ignored, as the next test
        // shows.
        auto first = manager();
        const QString passphrase = rightPassphrase ? first->legacyPKCS12Passphrase()
                                                   : QStringLiteral("not the passphrase");
        const QByteArray archived = makeArchive(keyOptions, passphrase, withKey);
        QVERIFY(!archived.isEmpty());
        const QString archivedFingerprint = Ssl::certificateFingerprint(archived);

        // This first request for the identity is what does the migration.
        const QString fingerprint = first->ownFingerprint();
        QVERIFY(!fingerprint.isEmpty());
        // The archive is gone in each row, also where it could not be used, so a later start does
        // not try it again.
        QVERIFY(!QFile::exists(file(CertificateManager::p12Filename)));
        // Where the migration fails the manager makes a new identity instead of reporting an
        // error, so the fingerprints differ but neither is empty.
        QCOMPARE(fingerprint == archivedFingerprint, migrated);
        QCOMPARE(Ssl::certificateFingerprint(read(CertificateManager::certFilename)), fingerprint);
        QCOMPARE(modeOf(file(CertificateManager::keyFilename)), ownerOnly(false));
        QCOMPARE(manager()->ownFingerprint(), fingerprint);
    }

    void archiveBesideKeyIsLeftAlone()
    {
        const QString fingerprint = manager()->ownFingerprint();
        // These bytes are no archive at all. With a stored pair present they have to be neither
        // used nor deleted, unlike the archive in the migration test.
        write(CertificateManager::p12Filename, "old archive");
        QCOMPARE(manager()->ownFingerprint(), fingerprint);
        QCOMPARE(read(CertificateManager::p12Filename), QByteArray("old archive"));
    }

    void legacyPassphrase()
    {
        // Changing how the passphrase is derived would leave existing archives unreadable, and
        // their identities would be replaced as in the wrong passphrase row above.
        QCOMPARE(manager()->legacyPKCS12Passphrase(),
                 QStringLiteral("j+f8MgelSDK+TgtCOZdgtrm3V+rGR14IZ2XIMoS32/w="));
    }

    void unsavableIdentityIsNotUsedAndRetried()
    {
        // A file where the folder should be: nothing can be written below it.
        const QString blocker = m_folder->write(QStringLiteral("blocked"), "file");
        auto blocked = manager(blocker + QStringLiteral("/Pelicandrop"));
        const CertificateManager::IdentityResult failed = blocked->identity();
        // An identity that could not be stored is not handed out: the next start would not find it
        // and would come up with another fingerprint.
        QCOMPARE(failed.error, CertificateManager::Error::saveFailed);
        QVERIFY(!failed.identity.isValid());
        QVERIFY(!failed.errorText().isEmpty());
        // ownFingerprint() has no error to return, so here a failure shows as an empty string.
        QCOMPARE(blocked->ownFingerprint(), QString());

        QVERIFY(QFile::remove(blocker));
        // The same manager succeeds once the path is clear, so it does not remember the earlier
        // failure.
        QVERIFY(!blocked->ownFingerprint().isEmpty());
    }

    void concurrentFirstCallsShareOneIdentity()
    {
        auto shared = manager();
        constexpr int threadCount = 8;
        // Holds each thread until all eight have arrived, so that their first calls overlap as far
        // as possible.
        std::latch start(threadCount);
        // Has its full size of empty strings before a thread starts; each thread assigns only its
        // own element, so the list needs no lock.
        QStringList fingerprints(threadCount);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < threadCount; ++i) {
            // The index is captured by value because the loop changes it while the threads run;
            // the rest is shared by reference and outlives them.
            threads.emplace_back(QThread::create([&, i] {
                start.arrive_and_wait();
                fingerprints[i] = shared->identity().identity.fingerprint;
            }));
            threads.back()->start();
        }
        // The fingerprints are read only after each thread has finished.
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
        QVERIFY(!fingerprints.first().isEmpty());
        QCOMPARE(fingerprints, QStringList(threadCount, fingerprints.first()));
        // A new manager reads the files, which shows that the identity shared in memory is also
        // the stored one.
        QCOMPARE(manager()->ownFingerprint(), fingerprints.first());
    }

    // Two running copies of the program start for the first time at once:
    // one identity is made, and it is the one on disk.
    void managersOnOneFolderShareOneIdentity()
    {
        // Separate managers have no memory in common, so they can agree only through the folder,
        // whereas in the test above one object served all threads.
        constexpr int managerCount = 6;
        std::vector<std::unique_ptr<CertificateManager>> managers;
        for (int i = 0; i < managerCount; ++i)
            managers.push_back(manager());
        std::latch start(managerCount);
        QStringList fingerprints(managerCount);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < managerCount; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                start.arrive_and_wait();
                fingerprints[i] = managers[size_t(i)]->identity().identity.fingerprint;
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
        QVERIFY(!fingerprints.first().isEmpty());
        QCOMPARE(fingerprints, QStringList(managerCount, fingerprints.first()));
        QCOMPARE(Ssl::certificateFingerprint(read(CertificateManager::certFilename)),
                 fingerprints.first());
    }

    // A crash while a new pair was being saved: the pair on disk is then the
    // old one or the new one, never the key of one and the certificate of
    // the other.
    void interruptedSaveIsFinishedOrUndone_data()
    {
        // The rows follow the steps of a save: pending key, pending certificate, key renamed,
        // certificate renamed. Once the pending certificate is there the new pair is complete and
        // the save is finished; before that it is undone.
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("newPair"); // the identity afterwards is the new pair
        QTest::newRow("both written, none renamed") << "written" << true;
        QTest::newRow("key renamed, certificate not") << "key renamed" << true;
        QTest::newRow("certificate never written") << "key only" << false;
    }
    void interruptedSaveIsFinishedOrUndone()
    {
        QFETCH(QString, stage);
        QFETCH(bool, newPair);
        // Has a manager make a real pair in a folder of its own and returns key, certificate and
        // fingerprint, in the order the bindings below unpack them.
        const auto pairIn = [this](const QString &name) {
            const QString folder = m_folder->filePath(name);
            const QString fingerprint = manager(folder)->ownFingerprint();
            QFile key(folder + u"/identity.key"_qs);
            QFile certificate(folder + u"/identity.der"_qs);
            (void)key.open(QIODevice::ReadOnly);
            (void)certificate.open(QIODevice::ReadOnly);
            return std::tuple{key.readAll(), certificate.readAll(), fingerprint};
        };
        const auto [oldKey, oldCertificate, oldFingerprint] = pairIn(u"old"_qs);
        const auto [newKey, newCertificate, newFingerprint] = pairIn(u"new"_qs);
        QVERIFY(!oldFingerprint.isEmpty() && !newFingerprint.isEmpty());
        write(CertificateManager::keyFilename, oldKey);
        write(CertificateManager::certFilename, oldCertificate);
        const QString pending = CertificateManager::pendingSuffix;
        if (stage == u"written") {
            // The old pair is still in place under its final names, with the complete new pair
            // beside it.
            write(CertificateManager::keyFilename + pending, newKey);
            write(CertificateManager::certFilename + pending, newCertificate);
        } else if (stage == u"key renamed") {
            // The new key now lies beside the old certificate, the mix that must not last; the
            // pending certificate is what completes the pair.
            write(CertificateManager::keyFilename, newKey);
            write(CertificateManager::certFilename + pending, newCertificate);
        } else {
            // The new certificate never reached the disk, so the new key is of no use and the old
            // pair, still untouched, has to stay.
            write(CertificateManager::keyFilename + pending, newKey);
        }

        const QString expected = newPair ? newFingerprint : oldFingerprint;
        // Asking for the fingerprint makes the manager settle the interrupted save, so the files
        // are compared only after it.
        QCOMPARE(manager()->ownFingerprint(), expected);
        QCOMPARE(read(CertificateManager::keyFilename), newPair ? newKey : oldKey);
        QCOMPARE(read(CertificateManager::certFilename), newPair ? newCertificate : oldCertificate);
        // No pending file may remain in any row, whether the save was finished or undone.
        QCOMPARE(QDir(directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({CertificateManager::certFilename, CertificateManager::keyFilename}));
    }

    void machineUuid_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("uuid");
        // The newline at the end is accepted. The UUID is derived from the id and is not the same
        // digits with dashes put in.
        QTest::newRow("machine id")
            << QByteArray("00112233445566778899aabbccddeeff\n")
            << QStringLiteral("A93AA7C0-F687-491A-9E52-BFBBEFBC3C76");
        QTest::newRow("unset") << QByteArray("uninitialized\n") << QString();
        // Has the right length and only hex digits, yet it identifies no machine.
        QTest::newRow("zeros") << QByteArray(32, '0') << QString();
        QTest::newRow("short") << QByteArray("0011223344") << QString();
        // Has 32 characters like the valid id, but one of them is a g, so a check of the length
        // alone would let it pass.
        QTest::newRow("not hex") << QByteArray("0011223344556677889gaabbccddeeff") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void machineUuid()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, uuid);
        const QString path = m_folder->write(QStringLiteral("machine-id"), content);
        const std::optional<QString> derived = MachineId::platformUuid(path);
        // An absent result becomes an empty string, which is how the rows above spell that no UUID
        // is expected.
        QCOMPARE(derived.value_or(QString()), uuid);
        // A file that does not exist gives no UUID either, just like one with unusable content.
        QVERIFY(!MachineId::platformUuid(m_folder->filePath(QStringLiteral("missing"))));
    }
};

PD_TEST_MAIN(TestCertificateManager)
#include "tst_certificatemanager.moc"
