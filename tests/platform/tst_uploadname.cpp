/*
 * Table-driven checks of how an upload name is cleaned before it becomes part of a path on the
 * phone. One pair of slots cleans whole names and passes the result on to
 * SafePath::remoteUploadPath, so the two are checked together. The other pair checks the rule for
 * a single character, with the default set and with a given one. QTest takes the rows of each test
 * from the slot of the same name ending in _data.
 */
#include "platform/files/safepath.h"
#include "platform/files/uploadname.h"

#include "testenvironment.h"

#include <QTest>

class TestUploadName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sanitizeUploadName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("colon and question mark") << "Notes: plan?.txt"
                                                 << "Notes- plan-.txt";
        // The lookalike turns into a space and a dash, while the plain colon above turns into a
        // dash alone.
        QTest::newRow("modifier letter colon")
            << QStringLiteral("Chapter\uA789 One.txt") << "Chapter - One.txt";
        QTest::newRow("brackets and bar") << "a<b>|c"
                                          << "a-b--c";
        QTest::newRow("runs of spaces") << "  a   b  "
                                        << "a b";
        QTest::newRow("every forbidden character") << "*?\"<>|:"
                                                   << "-------";
        // Each run shrinks to one space and the colon becomes a dash, so one space stays on either
        // side of it.
        QTest::newRow("spaces around a replacement") << "a  :  b"
                                                     << "a - b";
        QTest::newRow("tab and no-break space trimmed")
            << QStringLiteral("\t\u00A0name\u2003") << "name";
        // Trimming takes spaces, tabs and no-break spaces, but a line break at the end is not
        // among them.
        QTest::newRow("line break kept") << "name\n"
                                         << "name\n";
        // Trimming leaves the lookalike and x; the replacement then brings in a new leading space,
        // which stays. The other order would give "-x".
        QTest::newRow("trim happens before replacement") << QStringLiteral(" \uA789x") << " -x";
        QTest::newRow("leading dot kept") << ".hidden"
                                          << ".hidden";
        QTest::newRow("three dots kept") << "..."
                                         << "...";
        QTest::newRow("combining mark kept")
            << QStringLiteral("e\u0301.txt") << QStringLiteral("e\u0301.txt");
        QTest::newRow("outside the BMP")
            << QStringLiteral("\U0001F600:") << QStringLiteral("\U0001F600-");

        // Names that would name the destination or its parent.
        QTest::newRow("empty") << ""
                               << "unnamed";
        QTest::newRow("whitespace only") << " \t "
                                         << "unnamed";
        // The text turns into a lone dot only once its space is trimmed, so the check for such
        // names has to come after trimming.
        QTest::newRow("dot") << " ."
                             << "unnamed";
        QTest::newRow("two dots") << " .. "
                                  << "unnamed";
    }

    void sanitizeUploadName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // The :: picks the free function; inside the class the plain name would find this slot.
        const QString cleaned = ::sanitizeUploadName(name);
        QCOMPARE(cleaned, expected);

        // Whatever the name, its phone path lies strictly inside the folder.
        const QString folder = QStringLiteral("/storage/emulated/0/Download");
        const SafePath::RemotePath remote = SafePath::remoteUploadPath(folder, cleaned);
        QVERIFY2(remote.isValid(), qPrintable(remote.errorText()));
        // The slash matters: without it a sibling such as /storage/emulated/0/Download2 would pass
        // too.
        QVERIFY(remote.path.startsWith(folder + u'/'));
    }

    void sanitizeNameCharacter_data()
    {
        QTest::addColumn<uint>("scalar");
        QTest::addColumn<bool>("customSet");
        QTest::addColumn<QString>("expected");

        QTest::newRow("forbidden") << uint(U':') << false << "-";
        QTest::newRow("allowed") << uint(U'a') << false << "a";
        // Only the cleaning of a whole name replaces the lookalike; the rule for one character
        // returns it unchanged.
        QTest::newRow("lookalike colon stays") << uint(0xA789) << false << QStringLiteral("\uA789");
        QTest::newRow("outside the BMP") << uint(0x1F600) << false << QStringLiteral("\U0001F600");
        QTest::newRow("given set is used") << uint(U'x') << true << "-";
        // A given set stands in for the default one instead of adding to it, so the colon passes
        // here.
        QTest::newRow("default character not in given set") << uint(U':') << true << ":";
    }

    void sanitizeNameCharacter()
    {
        QFETCH(uint, scalar);
        QFETCH(bool, customSet);
        QFETCH(QString, expected);
        const QSet<char32_t> custom{U'x'};
        QCOMPARE(::sanitizeNameCharacter(char32_t(scalar),
                                         customSet ? custom : forbiddenUploadNameCharacters()),
                 expected);
    }
};

PD_TEST_MAIN(TestUploadName)
#include "tst_uploadname.moc"
