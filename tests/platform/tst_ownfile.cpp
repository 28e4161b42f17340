/*
 * Checks that opening, checking and reading through OwnFile work on regular files and refuse a
 * pipe, link, folder, socket or device with a text that says what was found. Opens that could wait
 * run inside a BoundedRun, which writes into an Outcome that the test reads after the run's block
 * has ended. The refusal test also compares a description of the item before and after, so a
 * refused open must leave it as it was. Regular files are then taken through check, read and
 * append, with the descriptor's flags and the new file's mode looked at directly.
 */
#include "platform/files/ownfile.h"

#include "specialfile.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets the access mode be the type of a test data column.
Q_DECLARE_METATYPE(OwnFile::Access)

namespace {

using SpecialFile::Kind;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// What the open left behind. While the work has not finished, opened is false and error is empty,
// so error may be dereferenced only after the run is known to be finished and opened is false.
struct Outcome
{
    bool opened = false;
    std::optional<FileError> error;
};

// The work for a BoundedRun: an open that waits then fails the test instead
// of hanging it.
std::function<void()> opening(const QString &path, OwnFile::Access access, Outcome *outcome)
{
    // The path and access are copied into the closure, but outcome is copied as a pointer. The
    // Outcome must therefore outlive the run, which is why the tests declare it outside the block
    // that holds the BoundedRun.
    return [=] {
        FileResult<OwnFile> file = OwnFile::open(native(path), access);
        outcome->opened = file.ok();
        if (!file)
            outcome->error = file.error();
    };
}

} // namespace

class TestOwnFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void refusesAnythingButARegularFile_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<OwnFile::Access>("access");
        QTest::addColumn<QString>("text");
        const QList<std::pair<Kind, QString>> kinds{
            {Kind::namedPipe, QStringLiteral("a named pipe, not a regular file")},
            {Kind::symbolicLink, QStringLiteral("a symbolic link, which is not followed")},
            {Kind::folder, QStringLiteral("a folder, not a regular file")},
            {Kind::socket, QStringLiteral("a socket, not a regular file")},
        };
        // Four kinds with two access modes give eight rows. Both modes must give the same text for
        // a kind, because a pipe, for example, can block a reader as well as a writer.
        for (const auto &[kind, text] : kinds) {
            for (const auto &[access, name] : {std::pair(OwnFile::Access::read, "read"),
                                               std::pair(OwnFile::Access::append, "append")}) {
                QTest::addRow("%s, %s", qPrintable(SpecialFile::kindName(kind)), name)
                    << kind << access << text;
            }
        }
    }
    void refusesAnythingButARegularFile()
    {
        QFETCH(Kind, kind);
        QFETCH(OwnFile::Access, access);
        QFETCH(QString, text);
        TempFolder folder;
        const QString path = folder.filePath(QStringLiteral("own"));
        QVERIFY(SpecialFile::make(kind, path));
        // Taken before the open and compared after it, to show that a refused open neither
        // replaces nor alters what is there.
        const QString before = SpecialFile::describe(path);

        Outcome outcome;
        {
            BoundedRun run(opening(path, access, &outcome), path);
            QTRY_VERIFY2_WITH_TIMEOUT(run.isFinished(), "the open waits on what is there", 10000);
        }
        QVERIFY(!outcome.opened);
        // Dereferencing error is sound here: a timeout would have left the test above, and a
        // finished open that failed has set it.
        QCOMPARE(outcome.error->kind(), FileError::Kind::refused);
        QCOMPARE(outcome.error->text(), text);
        QCOMPARE(SpecialFile::describe(path), before);

        // The calls that take a path without opening it first must refuse with the same text as
        // open.
        const FileResult<bool> checked = OwnFile::check(native(path));
        QVERIFY(!checked);
        QCOMPARE(checked.error().text(), text);
        const FileResult<QByteArray> read = OwnFile::read(native(path), 100);
        QVERIFY(!read);
        QCOMPARE(read.error().text(), text);
    }

    // Not made in a test folder (that needs privileges): the system's own.
    void refusesADevice()
    {
        for (const OwnFile::Access access : {OwnFile::Access::read, OwnFile::Access::append}) {
            Outcome outcome;
            {
                BoundedRun run(opening(QStringLiteral("/dev/null"), access, &outcome), {});
                QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 10000);
            }
            QVERIFY(!outcome.opened);
            QCOMPARE(outcome.error->text(), QStringLiteral("a device, not a regular file"));
        }
    }

    void regularFiles()
    {
        TempFolder folder;
        const QString existing = folder.write(QStringLiteral("existing"), "0123456789");
        const QString missing = folder.filePath(QStringLiteral("missing"));

        QCOMPARE(OwnFile::check(native(existing)).value(), true);
        // A missing file is a successful answer of false, not an error. An error from check is
        // kept for something that is there but is not a regular file.
        QCOMPARE(OwnFile::check(native(missing)).value(), false);
        QCOMPARE(OwnFile::read(native(existing), 100).value(), QByteArray("0123456789"));
        // The limit cuts the content instead of failing: with 4, the ten bytes give "0123".
        QCOMPARE(OwnFile::read(native(existing), 4).value(), QByteArray("0123"));

        const FileResult<QByteArray> none = OwnFile::read(native(missing), 100);
        QVERIFY(!none);
        // A missing file is told apart from a refused one by its kind, and the system's error
        // number is kept.
        QCOMPARE(none.error().kind(), FileError::Kind::cannotOpen);
        QCOMPARE(none.error().systemError(), ENOENT);

        // Appending creates a missing file with the given mode, writes at the
        // end, and leaves the descriptor blocking for ordinary writes.
        for (const QString &path : {existing, missing}) {
            FileResult<OwnFile> file = OwnFile::open(native(path), OwnFile::Access::append, 0600);
            QVERIFY(file);
            const int fd = file.value().descriptor();
            QCOMPARE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            // With close-on-exec set, a program started from this process does not inherit the
            // descriptor.
            QCOMPARE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            QCOMPARE(::write(fd, "ab", 2), ssize_t(2));
        }
        // The ten bytes already there stay in front of the two new ones, so append neither
        // truncates nor overwrites.
        QCOMPARE(OwnFile::read(native(existing), 100).value(), QByteArray("0123456789ab"));
        QCOMPARE(OwnFile::read(native(missing), 100).value(), QByteArray("ab"));
        struct stat info = {};
        QCOMPARE(::stat(native(missing).constData(), &info), 0);
        // The mask drops the file type bits from st_mode and leaves the permissions to compare.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    // A link whose target is missing is not a way to create that target.
    void danglingLinkCreatesNothing()
    {
        TempFolder folder;
        const QString path = folder.filePath(QStringLiteral("own"));
        const QString target = folder.filePath(QStringLiteral("elsewhere"));
        QCOMPARE(::symlink(native(target).constData(), native(path).constData()), 0);
        const FileResult<OwnFile> file = OwnFile::open(native(path), OwnFile::Access::append);
        QVERIFY(!file);
        QCOMPARE(file.error().kind(), FileError::Kind::refused);
        // The target is asked for by its own path, since asking for the link would not tell a
        // refusal from a dangling link.
        QVERIFY(!QFile::exists(target));
    }
};

PD_TEST_MAIN(TestOwnFile)
#include "tst_ownfile.moc"
