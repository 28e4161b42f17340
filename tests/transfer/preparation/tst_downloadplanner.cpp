/*
 * Checks two path functions of DownloadPlanner on plain strings, with no phone or file system
 * involved. In both tables an empty result means that there is no parent, which is not the same as
 * the root "/".
 */
#include "transfer/preparation/downloadplanner.h"

#include "testenvironment.h"

#include <QTest>

// The folder arithmetic of the download walk. The walk itself runs against
// the fake phone in tst_windowtransfercommands, through the window's command.
class TestDownloadPlanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commonParentPath_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("parent");

        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("two files of one folder")
            << QStringList{u"/sdcard/DCIM/Camera/a.jpg"_qs, u"/sdcard/DCIM/Camera/b.jpg"_qs}
            << u"/sdcard/DCIM/Camera"_qs;
        // A chosen folder counts by its parent, here DCIM, which shares only /sdcard with
        // Download.
        QTest::newRow("folder and file elsewhere")
            << QStringList{u"/sdcard/DCIM/Camera"_qs, u"/sdcard/Download/x.pdf"_qs}
            << u"/sdcard"_qs;
        // The texts agree up to /sdcard/ab, but whole components are compared.
        QTest::newRow("prefix is not a folder")
            << QStringList{u"/sdcard/ab/x"_qs, u"/sdcard/abc/y"_qs} << u"/sdcard"_qs;
        // One path gives the folder that holds it, not itself.
        QTest::newRow("single folder") << QStringList{u"/sdcard/DCIM"_qs} << u"/sdcard"_qs;
        QTest::newRow("up to the root") << QStringList{u"/a/x"_qs, u"/b/y"_qs} << u"/"_qs;
        QTest::newRow("relative among absolute") << QStringList{u"/a/x"_qs, u"b/y"_qs} << QString();
    }

    void commonParentPath()
    {
        QFETCH(QStringList, paths);
        QTEST(DownloadPlanner::commonParentPath(paths), "parent");
    }

    void parentPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("nested") << u"/a/b"_qs << u"/a"_qs;
        QTest::newRow("top") << u"/a"_qs << u"/"_qs;
        // The root is its own parent, so a loop that climbs must stop there.
        QTest::newRow("root") << u"/"_qs << u"/"_qs;
        QTest::newRow("no slash") << u"a"_qs << QString();
        // The closing slash is ignored; otherwise the result would be /a/b.
        QTest::newRow("trailing slash") << u"/a/b/"_qs << u"/a"_qs;
    }

    void parentPath()
    {
        QFETCH(QString, path);
        QTEST(DownloadPlanner::parentPath(path), "parent");
    }
};

PD_TEST_MAIN(TestDownloadPlanner)
#include "tst_downloadplanner.moc"
