/*
 * Checks how LogFileWriter appends lines, counts bytes towards a limit and shifts full files to
 * .1, .2 and .3. Most cases lay out files in a temporary folder, run a writer over them, flush it
 * and compare the complete folder with the expected contents. The other two tests cover a log file
 * that cannot be opened and several threads appending at once. Line lengths are chosen to land
 * exactly on or just past the 100-byte limit, so changing kLimit or kSession upsets the sums.
 */
#include "foundation/logfilewriter.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <thread>
#include <vector>

using FileMap = QMap<QString, QByteArray>;
// The alias is needed here: the comma in QMap<QString, QByteArray> would split the macro's
// argument in two.
Q_DECLARE_METATYPE(FileMap)

namespace {

constexpr quint64 kLimit = 100;
// Its two bytes count towards the limit like those of any other line.
const QByteArray kSession = "S\n";

// n bytes of one letter, ended by a line feed (counted in n).
QByteArray line(char letter, int n)
{
    return QByteArray(n - 1, letter) + '\n';
}

// Comparing the whole map also catches files that should not be there. A folder that does not
// exist gives an empty map.
FileMap folderContents(const QString &folder)
{
    FileMap files;
    const QStringList names = QDir(folder).entryList(QDir::Files);
    for (const QString &name : names) {
        QFile file(folder + u'/' + name);
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

} // namespace

// The writer with a 100-byte limit and a 2-byte session line.
class TestLogFileWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensAppendsAndRotates_data()
    {
        QTest::addColumn<FileMap>("before");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<FileMap>("after");

        const QString cur = QStringLiteral("pelicandrop.jsonl");
        const QString one = cur + QStringLiteral(".1");
        const QString two = cur + QStringLiteral(".2");
        const QString three = cur + QStringLiteral(".3");

        QTest::newRow("new file starts with the session")
            << FileMap{} << QList<QByteArray>{line('a', 10)}
            << FileMap{{cur, kSession + line('a', 10)}};
        QTest::newRow("existing file is appended to")
            << FileMap{{cur, "old\n"}} << QList<QByteArray>{line('a', 10)}
            << FileMap{{cur, "old\n" + kSession + line('a', 10)}};
        // 2 + 98 bytes make exactly 100, and rotation needs more than the limit.
        QTest::newRow("exactly the limit does not rotate")
            << FileMap{} << QList<QByteArray>{line('a', 98)}
            << FileMap{{cur, kSession + line('a', 98)}};
        // 2 + 99 = 101 crosses the limit, so the file rotates after the line is written. The fresh
        // file starts directly with the next line, without a second session line.
        QTest::newRow("the crossing line stays in .1")
            << FileMap{} << QList<QByteArray>{line('a', 99), line('b', 5)}
            << FileMap{{cur, line('b', 5)}, {one, kSession + line('a', 99)}};
        // 4 + 2 + 95 = 101 bytes. The empty current file shows that a new one is opened at once,
        // not when the next line arrives.
        QTest::newRow("older files shift up, the oldest goes")
            << FileMap{{cur, "cur\n"}, {one, "one"}, {two, "two"}, {three, "three"}}
            << QList<QByteArray>{line('a', 95)}
            << FileMap{{cur, ""},
                       {one, "cur\n" + kSession + line('a', 95)},
                       {two, "one"},
                       {three, "two"}};
        QTest::newRow("a missing .1 leaves a gap, nothing fails")
            << FileMap{{cur, "cur\n"}, {two, "two"}} << QList<QByteArray>{line('a', 95)}
            << FileMap{{cur, ""}, {one, "cur\n" + kSession + line('a', 95)}, {three, "two"}};
        // 150 + 2 bytes are already over the limit when the session line is written, so the first
        // real line goes into the fresh file.
        QTest::newRow("an oversized file rotates after the session line")
            << FileMap{{cur, line('o', 150)}} << QList<QByteArray>{line('a', 10)}
            << FileMap{{cur, line('a', 10)}, {one, line('o', 150) + kSession}};
        // The second line is 101 bytes and fills a file on its own, pushing the first file on to
        // .2.
        QTest::newRow("two rotations in a row")
            << FileMap{} << QList<QByteArray>{line('a', 99), line('b', 101), line('c', 3)}
            << FileMap{{cur, line('c', 3)}, {one, line('b', 101)}, {two, kSession + line('a', 99)}};
    }
    void opensAppendsAndRotates()
    {
        QFETCH(FileMap, before);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(FileMap, after);

        TempFolder folder;
        const QString logs = folder.filePath(QStringLiteral("Pelicandrop/Logs"));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            folder.write(QStringLiteral("Pelicandrop/Logs/") + it.key(), it.value());
        {
            // The inner scope destroys the writer before the second comparison, which checks that
            // its destructor writes nothing more.
            LogFileWriter writer(
                logs, [] { return kSession; }, kLimit);
            for (const QByteArray &l : lines)
                writer.append(l);
            writer.flush();
            QCOMPARE(folderContents(logs), after);
        }
        // Stopping the writer adds nothing.
        QCOMPARE(folderContents(logs), after);
    }

    // A file that cannot be opened loses its lines without a fuss; the next
    // rotation tries again with a fresh file.
    void unopenableFileIsRetriedAtRotation()
    {
        TempFolder folder;
        const QString logs = folder.filePath(QStringLiteral("Logs"));
        // A regular file in the folder's place makes opening the log inside it fail.
        folder.write(QStringLiteral("Logs"), "a file where the folder should be");
        LogFileWriter writer(
            logs, [] { return kSession; }, kLimit);
        writer.append(line('a', 50));
        writer.flush();

        QVERIFY(QFile::remove(logs));
        QVERIFY(QDir().mkpath(logs));
        writer.append(line('b', 60)); // 2 + 50 + 60 bytes counted: rotates
        writer.append(line('c', 4));
        writer.flush();
        // Lines a and b are lost, yet their bytes were counted and brought on the rotation. No .1
        // appears because there was no file to move.
        QCOMPARE(folderContents(logs),
                 (FileMap{{QStringLiteral("pelicandrop.jsonl"), line('c', 4)}}));
    }

    // Lines from many threads arrive whole, each thread's in its own order.
    void manyThreadsKeepLinesWholeAndInOrder()
    {
        TempFolder folder;
        constexpr int kThreads = 4;
        constexpr int kLines = 300;
        {
            // Uses the default limit. Each line has at most 47 bytes, so 1200 of them stay below
            // 57 kB; the check reads only the current file, so all of them must fit there.
            LogFileWriter writer(folder.path(), [] { return kSession; });
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                // t is captured by value because the loop changes it. The writer is shared by
                // reference, which holds because the threads are joined before it goes out of
                // scope.
                threads.emplace_back([&writer, t] {
                    for (int i = 0; i < kLines; ++i)
                        writer.append(QByteArray::number(t) + ' ' + QByteArray::number(i) + ' ' +
                                      QByteArray(40, 'x') + '\n');
                });
            }
            for (auto &thread : threads)
                thread.join();
            writer.flush();
        }
        const QList<QByteArray> written =
            folderContents(folder.path()).value(QStringLiteral("pelicandrop.jsonl")).split('\n');
        QCOMPARE(written.first(), QByteArray("S"));
        QList<int> next(kThreads, 0);
        // Skips the session line and the empty piece after the last line feed.
        for (const QByteArray &l : written.mid(1, written.size() - 2)) {
            const QList<QByteArray> parts = l.split(' ');
            QCOMPARE(parts.size(), 3);
            QCOMPARE(parts[2], QByteArray(40, 'x'));
            const int t = parts[0].toInt();
            // next[t] is the number expected from thread t, so a lost, repeated or reordered line
            // shows up here.
            QCOMPARE(parts[1].toInt(), next[t]++);
        }
        // Catches lines missing at the end of a thread's run, which the loop above cannot notice.
        QCOMPARE(next, QList<int>(kThreads, kLines));
    }
};

PD_TEST_MAIN(TestLogFileWriter)
#include "tst_logfilewriter.moc"
