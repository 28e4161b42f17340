#include "ui/style.h"

#include "testenvironment.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

#include <cmath>

namespace {

// `color` painted over `ground`, as the eye sees it.
QColor over(const QColor &color, const QColor &ground)
{
    const qreal a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + ground.redF() * (1 - a)),
                            float(color.greenF() * a + ground.greenF() * (1 - a)),
                            float(color.blueF() * a + ground.blueF() * (1 - a)));
}

// The contrast ratio of two opaque colours (1 = none, 21 = black on white).
qreal contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    palette.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
    return palette;
}

} // namespace

class TestStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lesserTextReadsOnBothThemes_data();
    void lesserTextReadsOnBothThemes();
    void fontIsInPixels();
};

void TestStyle::lesserTextReadsOnBothThemes_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << QApplication::style()->standardPalette() << false;
    QTest::newRow("dark") << darkPalette() << true;
}

void TestStyle::lesserTextReadsOnBothThemes()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    QCOMPARE(Style::isDark(palette), dark);

    const QColor window = palette.color(QPalette::Window);
    const qreal text = contrast(palette.color(QPalette::WindowText), window);
    const qreal secondary = contrast(over(Style::secondaryText(palette), window), window);
    const qreal tertiary = contrast(over(Style::tertiaryText(palette), window), window);
    const qreal separator = contrast(over(Style::separator(palette), window), window);
    const qreal faintSeparator = contrast(over(Style::separator(palette, 0.5), window), window);

    // Each level of emphasis reads, and each is weaker than the one above.
    QVERIFY2(secondary >= 3.0, qPrintable(QString::number(secondary)));
    QVERIFY2(tertiary >= 1.6, qPrintable(QString::number(tertiary)));
    QVERIFY2(separator >= 1.15, qPrintable(QString::number(separator)));
    QVERIFY(text > secondary && secondary > tertiary && tertiary > separator);
    QVERIFY(separator > faintSeparator && faintSeparator > 1.0);
}

void TestStyle::fontIsInPixels()
{
    const QFont font = Style::font(13, QFont::DemiBold);
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(font.weight(), QFont::DemiBold);
}

PD_TEST_GUI_MAIN(TestStyle)
#include "tst_style.moc"
