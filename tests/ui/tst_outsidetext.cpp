/*
 * Checks how text from outside is made fit to show: line breaks, tabs and characters that are
 * invisible or change the direction become visible replacement characters, while markup, letters
 * of other scripts and an emoji's joiner stay. A second function does the same for text placed
 * inside a sentence, and wraps it in a pair of isolate characters if right-to-left content
 * remains. Both tests compare a table of inputs with the exact strings expected.
 */
#include "testenvironment.h"
#include "ui/outsidetext.h"

#include <QTest>

class TestOutsideText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("report 2024.pdf")
                               << QStringLiteral("report 2024.pdf");
        QTest::newRow("markup stays text")
            << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
        QTest::newRow("right-to-left override")
            << QStringLiteral("\u202Egnp.exe") << QStringLiteral("\uFFFDgnp.exe");
        // Each character gets a replacement of its own: three marks give three replacements, so
        // the length stays the same.
        QTest::newRow("isolate and mark")
            << QStringLiteral("a\u2067b\u2069\u200Fc") << QStringLiteral("a\uFFFDb\uFFFD\uFFFDc");
        QTest::newRow("line break and tab")
            << QStringLiteral("one\ntwo\tthree") << QStringLiteral("one\uFFFDtwo\uFFFDthree");
        QTest::newRow("zero-width space")
            << QStringLiteral("pay\u200Bpal") << QStringLiteral("pay\uFFFDpal");
        QTest::newRow("emoji sequence keeps its joiner")
            << QStringLiteral("\U0001F468\u200D\U0001F469.jpg")
            << QStringLiteral("\U0001F468\u200D\U0001F469.jpg");
        QTest::newRow("Hebrew letters are letters")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD.txt")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD.txt");
    }

    void shown()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(OutsideText::shown(text), expected);
        // The two functions have to agree: isShownAsIs() is true just for the rows whose text
        // comes back unchanged.
        QCOMPARE(OutsideText::isShownAsIs(text), expected == text);
    }

    // Inside a sentence of ours: right-to-left text goes in an isolate of
    // its own, with nothing of its own that could close it early.
    void isolated_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("left-to-right stays as it is")
            << QStringLiteral("IMG_0042.jpg") << QStringLiteral("IMG_0042.jpg");
        // Whether to isolate is decided on the cleaned text: with the override replaced, only
        // left-to-right letters remain.
        QTest::newRow("override made visible, nothing left to isolate")
            << QStringLiteral("\u202Egnp.exe") << QStringLiteral("\uFFFDgnp.exe");
        QTest::newRow("Hebrew")
            << QStringLiteral("\u05E9\u05DC\u05D5\u05DD")
            << QStringLiteral("\u2066\u05E9\u05DC\u05D5\u05DD\u2069");
        // These are digits, not right-to-left letters, yet they call for an isolate too.
        QTest::newRow("Arabic digits")
            << QStringLiteral("\u0661\u0662.jpg") << QStringLiteral("\u2066\u0661\u0662.jpg\u2069");
        // The text's own U+2069 would end the isolate before "40%". Once it is replaced, the one
        // added at the end is the only one that closes it.
        QTest::newRow("a closing isolate of its own")
            << QStringLiteral("\u05D0\u2069 40%") << QStringLiteral("\u2066\u05D0\uFFFD 40%\u2069");
        // A QString stores this letter as two surrogates, so its direction can't be told from
        // single QChar values.
        QTest::newRow("Adlam, outside the basic plane")
            << QStringLiteral("\U0001E900.txt") << QStringLiteral("\u2066\U0001E900.txt\u2069");
    }

    void isolated()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(OutsideText::isolated(text), expected);
    }
};

PD_TEST_GUI_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
