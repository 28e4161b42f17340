/*
 * Puts a named pipe, symbolic link, folder or socket in the place of a log, identity or settings
 * file, lets the program open it, and compares the reports and the folder with what is expected. A
 * table pairs a Target with a Kind, and one test hands each row to the checker for that group of
 * files. Each checker plants the entry, lists the folder, does the opening inside a BoundedRun and
 * lists the folder again. Log and identity rows get a subfolder named after the row; settings rows
 * share the same paths and clear them.
 */
#include "devices/certificatemanager.h"
#include "devices/truststore.h"
#include "foundation/logfilewriter.h"
#include "foundation/usersettings.h"

#include "fakejournal.h"
#include "specialfile.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <memory>
#include <mutex>

// What the program does when something other than a regular file sits where
// one of its own files belongs: the log, the identity, the settings with the
// trusted phones. Each opening runs on a thread of its own, so that one that
// waits on a named pipe fails the test instead of hanging it; and whatever
// is there must be left exactly as it was.

namespace {

using SpecialFile::Kind;

enum class Target : quint8 {
    log,
    identityKey,
    identityCertificate,
    legacyArchive,
    settings,
    settingsLock,
    organisationSettings,
};

// These words are spliced into the exact messages that all three checkers compare, so they have to
// match the program's own wording to the letter.
QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::namedPipe:
        return QStringLiteral("a named pipe, not a regular file");
    case Kind::symbolicLink:
        return QStringLiteral("a symbolic link, which is not followed");
    case Kind::folder:
        return QStringLiteral("a folder, not a regular file");
    case Kind::socket:
        return QStringLiteral("a socket, not a regular file");
    }
    return {};
}

// Every entry below `folder`, each with what it is.
QStringList contents(const QString &folder)
{
    QStringList entries;
    // QDir::System is what makes pipes, sockets and dangling links appear at all; without it a
    // planted entry would be missing from both listings and the comparison would prove nothing.
    // The listing goes one level deep.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                     QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        entries.append(name + QStringLiteral(": ") + SpecialFile::describe(folder + u'/' + name));
    return entries;
}

std::unique_ptr<CertificateManager> certificateManager(const QString &folder)
{
    CertificateManager::Options options;
    options.directory = folder;
    // A fixed clock and machine id give the two managers that checkIdentity() builds the same
    // inputs, so what differs between them is the folder's content.
    options.now = [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc()); };
    options.machineUuid = [] { return std::optional<QString>(QStringLiteral("test-machine")); };
    return std::make_unique<CertificateManager>(std::move(options));
}

TrustStore::TrustedDevice phone()
{
    // Nothing here varies between calls: checkSettings() calls phone() once to add the device and
    // again to look up its fingerprint. That fingerprint has 32 bytes, the length of a SHA-256
    // digest.
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    return {QStringLiteral("id"),
            QStringLiteral("Pixel"),
            QStringLiteral("AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:"
                           "11:22:33:44:55:66:77:88:99"),
            QStringLiteral("android"),
            when,
            when};
}

} // namespace

// Makes Target usable as a column type. The macro specialises a Qt template, so it has to stand
// outside every namespace.
Q_DECLARE_METATYPE(Target)

class TestOwnFiles : public QObject
{
    Q_OBJECT

    TempFolder m_folder;

private Q_SLOTS:
    // The files looked at are the ones QSettings opens, and regular ones are
    // read as before.
    void regularSettingsAreRead()
    {
        {
            // The inner block ends before the value is read back, because QSettings writes its
            // pending changes at the latest when it is destroyed.
            QSettings settings(QStringLiteral("Pelicandrop"), QStringLiteral("Pelicandrop"));
            QCOMPARE(UserSettings::userFiles().first(), settings.fileName());
            settings.setValue(QStringLiteral("updates/feedURL"), QStringLiteral("stored"));
        }
        QCOMPARE(UserSettings::value(QStringLiteral("updates/feedURL"), QStringLiteral("fallback")),
                 QVariant(QStringLiteral("stored")));
        // Clears the stored value for the rows that expect the fallback. remove() fails on a
        // missing file, so this also shows that the settings really were at that path.
        QVERIFY(QFile::remove(UserSettings::userFiles().first()));
    }

    void somethingElseInThePlaceOfAFile_data()
    {
        QTest::addColumn<Target>("file");
        QTest::addColumn<Kind>("kind");
        const QList<std::pair<Target, const char *>> files{
            {Target::log, "log"},
            {Target::identityKey, "identity key"},
            {Target::identityCertificate, "identity certificate"},
            {Target::settings, "settings"},
        };
        // Four files times four kinds give 16 rows. The row names become folder names in
        // checkLog() and checkIdentity(), so they must be unique and free of slashes.
        for (const auto &[file, name] : files) {
            for (Kind kind : {Kind::namedPipe, Kind::symbolicLink, Kind::folder, Kind::socket})
                QTest::addRow("%s: %s", name, qPrintable(SpecialFile::kindName(kind)))
                    << file << kind;
        }
        // The remaining three files are tried with the pipe alone, the kind whose plain opening
        // can wait without end for another process to open the other side.
        QTest::newRow("legacy archive: named pipe") << Target::legacyArchive << Kind::namedPipe;
        QTest::newRow("settings lock: named pipe") << Target::settingsLock << Kind::namedPipe;
        QTest::newRow("organisation settings: named pipe")
            << Target::organisationSettings << Kind::namedPipe;
    }
    void somethingElseInThePlaceOfAFile()
    {
        QFETCH(Target, file);
        QFETCH(Kind, kind);
        // A failed QVERIFY or QCOMPARE leaves just the function it stands in, so each case returns
        // right after its checker and does nothing more.
        switch (file) {
        case Target::log:
            checkLog(kind);
            return;
        case Target::identityKey:
        case Target::identityCertificate:
        case Target::legacyArchive:
            checkIdentity(file, kind);
            return;
        case Target::settings:
        case Target::settingsLock:
        case Target::organisationSettings:
            checkSettings(file, kind);
            return;
        }
    }

private:
    // The log file is left alone, said so once, and every line (the session
    // line and those past a rotation's limit included) goes to the system
    // log alone.
    void checkLog(Kind kind)
    {
        const QString logs = m_folder.filePath(QStringLiteral("Logs-") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(logs));
        const QString path = logs + QStringLiteral("/pelicandrop.jsonl");
        QVERIFY(SpecialFile::make(kind, path));
        const QStringList before = contents(logs);

        // Both are declared before the writer because its callback holds them by reference, and
        // locals are destroyed in reverse order. The lock allows for a callback on another thread.
        std::mutex mutex;
        QStringList told;
        LogFileWriter writer(
            logs, [] { return QByteArray("S\n"); }, 100,
            [&](const QString &message) {
                const std::lock_guard lock(mutex);
                told.append(message);
            });
        {
            BoundedRun run(
                [&] {
                    // Each line has 59 characters and a newline, 60 bytes. Two lines make 120 and
                    // already pass the limit of 100; all five make 300.
                    for (int i = 0; i < 5; ++i)
                        writer.append(QByteArray(59, 'x') + '\n');
                    // Flushing belongs to the bounded part, so a writer that puts off its file
                    // work until now is caught waiting as well.
                    writer.flush();
                },
                path);
            QTRY_VERIFY2_WITH_TIMEOUT(run.isFinished(), "the log writer waits on the file", 20000);
        }
        // Comparing with a list of one entry fails on silence and also on a repeat, which any of
        // the five appends could bring about.
        QCOMPARE(told,
                 QStringList{QStringLiteral("The log file ") + path + QStringLiteral(" is ") +
                             kindText(kind) +
                             QStringLiteral(". It is left as it is, and logging goes on to the "
                                            "system log only.")});
        QCOMPARE(contents(logs), before);
    }

    // No identity is made over the user's file, and the start is told why.
    void checkIdentity(Target file, Kind kind)
    {
        const QString folder =
            m_folder.filePath(QStringLiteral("Identity-") + QTest::currentDataTag());
        // Makes a complete identity first, so that a single entry is wrong later. This manager is
        // a temporary and gone after the statement; the next one has to start from the files.
        QVERIFY(certificateManager(folder)->identity().ok());
        QString name = CertificateManager::keyFilename;
        if (file == Target::identityCertificate) {
            name = CertificateManager::certFilename;
        } else if (file == Target::legacyArchive) {
            // An older version's folder: the archive alone.
            name = CertificateManager::p12Filename;
            // With the key and certificate gone, the archive is the one source left. The checks
            // also confirm that both files had been written.
            QVERIFY(QFile::remove(folder + u'/' + CertificateManager::keyFilename));
            QVERIFY(QFile::remove(folder + u'/' + CertificateManager::certFilename));
        }
        const QString path = folder + u'/' + name;
        // The result goes unchecked because remove() also returns false for a name that does not
        // exist, which is no failure here.
        QFile::remove(path);
        QVERIFY(SpecialFile::make(kind, path));
        const QStringList before = contents(folder);

        CertificateManager::IdentityResult result;
        {
            // Declared before the run so that it outlives it. The result stands outside the block,
            // since it is written during the run and read after it has finished.
            std::unique_ptr<CertificateManager> manager = certificateManager(folder);
            BoundedRun run([&] { result = manager->identity(); }, path);
            QTRY_VERIFY2_WITH_TIMEOUT(run.isFinished(), "loading the identity waits on the file",
                                      20000);
        }
        QCOMPARE(result.error, CertificateManager::Error::unusableFile);
        QVERIFY(!result.identity.isValid());
        QCOMPARE(result.problem, path + QStringLiteral(" is ") + kindText(kind));
        QVERIFY2(result.errorText().contains(result.problem), qPrintable(result.errorText()));
        // A fresh key or certificate written next to the planted entry would show up here too.
        QCOMPARE(contents(folder), before);
    }

    // The settings are not opened: defaults stand in, trusted phones live in
    // memory for this run, nothing is written, and the user is told once.
    void checkSettings(Target file, Kind kind)
    {
        const QStringList paths = UserSettings::userFiles();
        // userFiles() is ordered: the settings, their lock, the organisation's settings. For
        // settingsLock the entry is planted at index 1.
        const QString path = paths.at(file == Target::settings       ? 0
                                      : file == Target::settingsLock ? 1
                                                                     : 2);
        const QString configFolder = QFileInfo(paths.at(2)).absolutePath();
        // Runs before the test as well as after it, because a failed check returns early and
        // leaves its entries for the next row.
        const auto removeAll = [&] {
            QDir(configFolder + QStringLiteral("/Pelicandrop")).removeRecursively();
            for (const QString &name :
                 QStringList{paths.at(2), paths.at(2) + QStringLiteral(".target")}) {
                // The order matters for links: remove() deletes the link itself, so
                // removeRecursively() cannot go through it into the target. A real folder is
                // refused by remove() and falls to the second call.
                QFile::remove(name);
                QDir(name).removeRecursively();
            }
        };
        removeAll();
        QVERIFY(QDir().mkpath(QFileInfo(paths.at(0)).absolutePath()));
        QVERIFY(SpecialFile::make(kind, path));
        const QStringList before =
            contents(configFolder) + contents(configFolder + QStringLiteral("/Pelicandrop"));

        // Has to exist before the settings are opened, so that the message from that opening ends
        // up in it.
        FakeJournal journal(m_folder.path());
        std::unique_ptr<QSettings> settings;
        QVariant value;
        {
            BoundedRun run(
                [&] {
                    // Two separate accesses in one run: neither may wait, and together they may
                    // cause one message, as counted below.
                    settings = UserSettings::open();
                    value = UserSettings::value(QStringLiteral("updates/feedURL"),
                                                QStringLiteral("fallback"));
                },
                path);
            QTRY_VERIFY2_WITH_TIMEOUT(run.isFinished(), "the settings wait on the file", 20000);
        }
        QVERIFY(!settings);
        QCOMPARE(value, QVariant(QStringLiteral("fallback")));

        // The pointer handed over is null, so the store has nowhere to save and must still trust
        // the phone it was given.
        TrustStore store(std::move(settings));
        store.add(phone());
        QVERIFY(store.isTrusted(phone().fingerprint));
        // Listed after add(), so a store that created a settings file on its own would be noticed.
        QCOMPARE(contents(configFolder) + contents(configFolder + QStringLiteral("/Pelicandrop")),
                 before);

        const QByteArray message =
            (QStringLiteral("The settings file ") + path + QStringLiteral(" is ") + kindText(kind) +
             QStringLiteral(". It is left as it is: Pelicandrop runs with its default settings "
                            "and does not save phones paired in this run."))
                .toUtf8();
        const QList<QByteArray> lines = journal.messages();
        // Looks for the message inside each journal line, as a line may carry more than the text,
        // and wants exactly one hit.
        QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                               [&](const QByteArray &line) { return line.contains(message); }),
                 1);
        removeAll();
    }
};

PD_TEST_MAIN(TestOwnFiles)
#include "tst_ownfiles.moc"
