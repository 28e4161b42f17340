#include "platform/files/trash.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString trashFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Moves `name` of `folder` to the Trash the way the engine does: by the
// folder's descriptor.
Trash::Outcome trash(const QString &folder, const QByteArray &name)
{
    const QByteArray path = QFile::encodeName(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    return Trash::moveToTrash(fd, path, name);
}

} // namespace

class TestTrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An item of the home file system lands in the home Trash with the
    // record a file manager needs to put it back; a second item of the same
    // name does not overwrite the first.
    void itemsGoToTheHomeTrashWithTheirOrigin()
    {
        TempFolder folder;
        folder.write(QStringLiteral("photos and more/inner.txt"), "first");
        const Trash::Outcome first = trash(folder.path(), "photos and more");
        QVERIFY2(first.moved, qPrintable(first.error));
        QVERIFY(!folder.exists(QStringLiteral("photos and more")));
        QCOMPARE(QFile::decodeName(first.trashPath), trashFolder() + "/files/photos and more");
        QCOMPARE(readAll(trashFolder() + "/files/photos and more/inner.txt"), "first");

        const QByteArray info = readAll(trashFolder() + "/info/photos and more.trashinfo");
        const QByteArray expected = "[Trash Info]\nPath=" +
                                    QFile::encodeName(folder.path()).toPercentEncoding("/") +
                                    "/photos%20and%20more\nDeletionDate=";
        QVERIFY2(info.startsWith(expected), info.constData());

        folder.write(QStringLiteral("photos and more"), "second");
        const Trash::Outcome second = trash(folder.path(), "photos and more");
        QVERIFY(second.moved);
        QCOMPARE(QFile::decodeName(second.trashPath), trashFolder() + "/files/photos and more.2");
        QCOMPARE(readAll(trashFolder() + "/files/photos and more.2"), "second");
        QCOMPARE(readAll(trashFolder() + "/files/photos and more/inner.txt"), "first");
    }

    // Without a usable Trash the item stays where it is: never moved
    // somewhere the user would not look, never deleted.
    void withoutATrashTheItemStays()
    {
        TempFolder folder;
        folder.write(QStringLiteral("keep/inner.txt"), "kept");
        const QString blocker = folder.write(QStringLiteral("not-a-folder"), "x");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/data")));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });

        const Trash::Outcome outcome = trash(folder.path(), "keep");
        QVERIFY(!outcome.moved);
        QVERIFY(!outcome.error.isEmpty());
        QCOMPARE(folder.read(QStringLiteral("keep/inner.txt")), QByteArray("kept"));
        QCOMPARE(folder.files(), (QStringList{"keep/inner.txt", "not-a-folder"}));
    }
};

PD_TEST_MAIN(TestTrash)
#include "tst_trash.moc"
