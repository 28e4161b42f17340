#include "wire/phonepath.h"

#include "testenvironment.h"

#include <QTest>

// Joining a phone folder and a name, and taking a path apart again below the
// folder a copy began at. Every listing check, new folder, download's
// relative path and resumed copy goes through these rules, so the edges
// (the root, trailing slashes, an empty folder or name) are pinned here.
class TestPhonePath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void child_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");

        QTest::newRow("a folder") << "/storage/emulated/0/DCIM"
                                  << "a.jpg"
                                  << "/storage/emulated/0/DCIM/a.jpg";
        QTest::newRow("a trailing slash") << "/a/"
                                          << "b"
                                          << "/a/b";
        QTest::newRow("several trailing slashes") << "/a///"
                                                  << "b"
                                                  << "/a/b";
        QTest::newRow("the root") << "/"
                                  << "b"
                                  << "/b";
        QTest::newRow("the root, doubled") << "//"
                                           << "b"
                                           << "/b";
        QTest::newRow("no folder reads as the root") << ""
                                                     << "b"
                                                     << "/b";
        // Only the end of the folder is trimmed; a caller that wants a clean
        // path cleans the folder first.
        QTest::newRow("a doubled slash inside") << "/a//c"
                                                << "b"
                                                << "/a//c/b";
        QTest::newRow("a name with folders") << "/a"
                                             << "Trip/day 1/b.jpg"
                                             << "/a/Trip/day 1/b.jpg";
        QTest::newRow("no name") << "/a"
                                 << ""
                                 << "/a/";
        QTest::newRow("a relative folder") << "a"
                                           << "b"
                                           << "a/b";
    }

    void child()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, path);

        QCOMPARE(PhonePath::child(folder, name), path);
        if (name.isEmpty() || name.contains(u'/'))
            return;
        const QString trimmed = PhonePath::trimmedFolder(folder);
        QVERIFY(PhonePath::isChild(path, trimmed, name));
        // Below no base at all, a path is taken whole.
        QCOMPARE(PhonePath::relativeBelow(path, trimmed), trimmed.isEmpty() ? path : name);
    }

    void isChild_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("trimmedFolder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isChild");

        QTest::newRow("in the folder") << "/a/b"
                                       << "/a"
                                       << "b" << true;
        QTest::newRow("in the root") << "/b"
                                     << "/"
                                     << "b" << true;
        QTest::newRow("a doubled slash") << "/a//b"
                                         << "/a"
                                         << "b" << false;
        QTest::newRow("the root, doubled") << "//b"
                                           << "/"
                                           << "b" << false;
        QTest::newRow("a trailing slash") << "/a/b/"
                                          << "/a"
                                          << "b" << false;
        QTest::newRow("a textual prefix") << "/ab"
                                          << "/a"
                                          << "b" << false;
        QTest::newRow("another name") << "/a/c"
                                      << "/a"
                                      << "b" << false;
        QTest::newRow("another folder") << "/x/b"
                                        << "/a"
                                        << "b" << false;
        QTest::newRow("deeper") << "/a/c/b"
                                << "/a"
                                << "b" << false;
        QTest::newRow("the folder itself") << "/a"
                                           << "/a"
                                           << "" << false;
    }

    void isChild()
    {
        QFETCH(QString, path);
        QFETCH(QString, trimmedFolder);
        QFETCH(QString, name);

        QTEST(PhonePath::isChild(path, trimmedFolder, name), "isChild");
    }

    void relativeBelow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");

        QTest::newRow("below") << "/a/b/c"
                               << "/a"
                               << "b/c";
        QTest::newRow("below a trailing slash") << "/a/b/c"
                                                << "/a/"
                                                << "b/c";
        QTest::newRow("below the root") << "/a/b"
                                        << "/"
                                        << "a/b";
        QTest::newRow("the base") << "/a"
                                  << "/a"
                                  << "";
        QTest::newRow("a textual prefix") << "/ab/c"
                                          << "/a"
                                          << "/ab/c";
        QTest::newRow("outside") << "/x/b"
                                 << "/a"
                                 << "/x/b";
        QTest::newRow("no base") << "/a/b"
                                 << ""
                                 << "/a/b";
    }

    void relativeBelow()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);

        QTEST(PhonePath::relativeBelow(path, base), "relative");
    }
};

PD_TEST_MAIN(TestPhonePath)
#include "tst_phonepath.moc"
