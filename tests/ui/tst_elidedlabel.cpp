/*
 * Checks that a label paints text from outside character by character, shortens it with an
 * ellipsis when it is too narrow, and offers the whole text as a tooltip only while it is
 * shortened. The tests size a label, then compare its shown text, tooltip or grabbed pixels with
 * the original. Tooltips are first turned back into what a reader would see, since they may hold
 * escaped markup. Tests that follow the tooltip through resizes show the label first, because a
 * hidden widget gets its resize event late.
 */
#include "ui/elidedlabel.h"

#include "testenvironment.h"

#include <QTest>
#include <QTextDocument>

namespace {

// The text a tooltip shows, read the way QToolTip reads it.
QString shownToolTip(const QWidget &widget)
{
    const QString tip = widget.toolTip();
    // A tip that doesn't look like markup is shown letter for letter. Any other is parsed, which
    // turns escaped characters back into the plain ones, ready to compare with the label's own
    // text.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The columns of `image` that hold text pixels (anything unlike the corner).
std::pair<int, int> inkedColumns(const QImage &image)
{
    // The corner stands for the background, so it must hold no ink. With no inked pixel at all,
    // left stays at the width and right at -1, so a caller's check of right > left fails.
    const QRgb ground = image.pixel(0, 0);
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != ground) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    return {left, right};
}

} // namespace

class TestElidedLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outsideTextIsPlain_data();
    void outsideTextIsPlain();
    void markupIsPaintedAsCharacters();
    void elidesInTheMiddle();
    void otherElideModes_data();
    void otherElideModes();
    void toolTipOnlyWhileShortened();
    void oneLine();
    void wrappingLabelIsPlain();
};

void TestElidedLabel::outsideTextIsPlain_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << "<img src=x>";
    QTest::newRow("bold") << "<b>Pixel</b>";
    QTest::newRow("entity") << "Tom &amp; Jerry";
    QTest::newRow("link") << "<a href=\"https://example.com\">phone</a>";
}

void TestElidedLabel::outsideTextIsPlain()
{
    QFETCH(QString, text);
    ElidedLabel label(text);
    label.show(); // a hidden widget hears of its size only when shown
    label.resize(label.sizeHint());
    QCOMPARE(label.shownText(), text);
    QVERIFY(label.toolTip().isEmpty());

    // Shortened, the tooltip holds the same characters, not their markup.
    label.resize(label.minimumSizeHint());
    // Makes sure the label really is shortened before its tooltip is compared.
    QVERIFY(label.shownText() != text);
    QCOMPARE(shownToolTip(label), text);
}

void TestElidedLabel::markupIsPaintedAsCharacters()
{
    // Read as markup, "<b>bold</b>" would paint the four letters of "bold";
    // as text it paints all eleven characters.
    const QString text = QStringLiteral("<b>bold</b>");
    ElidedLabel label(text);
    // The 20 spare pixels rule out shortening, so all the characters are painted.
    label.resize(label.sizeHint().width() + 20, label.sizeHint().height());
    const QImage image = label.grab().toImage();
    const auto [left, right] = inkedColumns(image);
    QVERIFY(right > left);
    const QFontMetrics metrics = label.fontMetrics();
    // Multiplying before dividing keeps the integer result exact to a pixel. If "bold" is 30
    // pixels wide, the ink must span more than 45, which its four letters alone can't.
    QVERIFY2(right - left > metrics.horizontalAdvance(QStringLiteral("bold")) * 3 / 2,
             qPrintable(QStringLiteral("%1 pixels of ink").arg(right - left)));
    QVERIFY(right - left <= metrics.horizontalAdvance(text));
}

void TestElidedLabel::elidesInTheMiddle()
{
    const QString text =
        QStringLiteral("Holiday pictures from the summer of 2023 at the lake - final.jpeg");
    ElidedLabel label(text);
    // Half the width of the text can't hold it, so the label has to cut. The label is never shown
    // here: shownText() must follow the size without that.
    label.resize(label.fontMetrics().horizontalAdvance(text) / 2, 20);

    const QString shown = label.shownText();
    // U+2026 is the single ellipsis character. It stands for the cut middle, while the first word
    // and the file's ending survive on either side.
    QVERIFY(shown.contains(QChar(0x2026)));
    QVERIFY2(shown.startsWith(QStringLiteral("Holiday")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("final.jpeg")), qPrintable(shown));
    QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= label.width());

    // Wide enough again, the whole text shows.
    label.resize(label.sizeHint());
    QCOMPARE(label.shownText(), text);
}

void TestElidedLabel::otherElideModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("keepsStart");
    QTest::addColumn<bool>("keepsEnd");
    QTest::newRow("right") << int(Qt::ElideRight) << true << false;
    QTest::newRow("left") << int(Qt::ElideLeft) << false << true;
}

void TestElidedLabel::otherElideModes()
{
    QFETCH(int, mode);
    QFETCH(bool, keepsStart);
    QFETCH(bool, keepsEnd);
    const QString text = QStringLiteral("/storage/emulated/0/DCIM/Camera/Very long folder name");
    ElidedLabel label(text);
    label.setElideMode(Qt::TextElideMode(mode));
    label.resize(label.fontMetrics().horizontalAdvance(text) / 2, 20);
    const QString shown = label.shownText();
    // Comparing both ends with the row's flags also proves that the other end is gone: cut at the
    // right, the text keeps its first folder and must not end in "name".
    QCOMPARE(shown.startsWith(QStringLiteral("/storage")), keepsStart);
    QCOMPARE(shown.endsWith(QStringLiteral("name")), keepsEnd);
}

void TestElidedLabel::toolTipOnlyWhileShortened()
{
    ElidedLabel label;
    label.show();
    // At 60 pixels the short name fits and the long one doesn't. The tooltip has to follow a
    // change of text alone, then a change of size alone, then an emptied text.
    label.resize(60, 20);
    label.setText(QStringLiteral("Pixel"));
    QVERIFY(label.toolTip().isEmpty());
    label.setText(QStringLiteral("Pixel 8 Pro of somebody with a very long device name"));
    QCOMPARE(shownToolTip(label),
             QStringLiteral("Pixel 8 Pro of somebody with a very long device name"));
    label.resize(label.sizeHint());
    QVERIFY(label.toolTip().isEmpty());
    label.resize(60, 20);
    QVERIFY(!label.toolTip().isEmpty());
    label.setText(QString());
    QVERIFY(label.toolTip().isEmpty());
}

void TestElidedLabel::oneLine()
{
    // The line break becomes one space. The size hint has to fit that joined line, or the text
    // would be shortened and get a tooltip.
    ElidedLabel label(QStringLiteral("first\nsecond"));
    label.resize(label.sizeHint());
    QCOMPARE(label.shownText(), QStringLiteral("first second"));
    QVERIFY(label.toolTip().isEmpty());
}

void TestElidedLabel::wrappingLabelIsPlain()
{
    // No parent is passed, so the test owns the label and deletes it through the pointer.
    std::unique_ptr<QLabel> label(makePlainLabel(QStringLiteral("<img src=x> failed")));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(label->wordWrap());
    QCOMPARE(label->text(), QStringLiteral("<img src=x> failed"));
}

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// meta-object code to link.
PD_TEST_GUI_MAIN(TestElidedLabel)
#include "tst_elidedlabel.moc"
