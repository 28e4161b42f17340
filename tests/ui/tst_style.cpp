/*
 * Measures whether text can be read against what lies behind it, for several light and dark
 * palettes. Some colours come straight from a palette or from Style; others are taken from
 * pictures of file rows and phone rows, painted once with their text and once without, so that the
 * changed pixels give the text and its ground. Each pair becomes a row of one test, which compares
 * its contrast with the minimum. Further tests check the order of emphasis, the font size, that
 * readable colours are left alone, and the fill of a prominent button.
 */
#include "app/statuspanel/devicerow.h"
#include "app/statuspanel/statuspanel.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/filerowdelegate.h"
#include "ui/elidedlabel.h"
#include "ui/prominentbutton.h"
#include "ui/style.h"

#include "testenvironment.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <tuple>

namespace {

// `color` painted over `ground`, as the eye sees it.
QColor over(const QColor &color, const QColor &ground)
{
    // Each channel is mixed by the colour's alpha: black at alpha 0.5 over white gives 0 * 0.5 + 1
    // * 0.5 = 0.5, a middle grey. The ground is taken as opaque, and so is the result.
    const qreal a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + ground.redF() * (1 - a)),
                            float(color.greenF() * a + ground.greenF() * (1 - a)),
                            float(color.blueF() * a + ground.blueF() * (1 - a)));
}

// The contrast ratio of two opaque colours (1 = none, 21 = black on white).
qreal contrast(const QColor &a, const QColor &b)
{
    // Channels are made linear first, since stored values don't grow evenly with light, and then
    // weighted: green counts most, blue least. The weights add up to 1, so white has luminance 1
    // and black 0.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White and
    // black give 1.05 / 0.05 = 21, two equal colours 1.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Not the same as Style::darkPalette(): these colours are set by hand, so Style is tested with a
// dark theme it didn't supply. Roles not set here keep the application's defaults.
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

// A light theme whose accent is a light blue, as some desktops have it.
QPalette lightBluePalette()
{
    // Starts from the current style's palette, so only the four roles set below differ from the
    // plain light theme.
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xEF, 0xF0, 0xF1));
    palette.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x29, 0x80, 0xB9));
    return palette;
}

// A dark theme with a bright accent and a pale link.
QPalette brightDarkPalette()
{
    // Only the accent and the link change; the grounds and the other text colours remain those of
    // Style::darkPalette().
    QPalette palette = Style::darkPalette();
    palette.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
    palette.setColor(QPalette::Link, QColor(0x1D, 0x99, 0xF3));
    return palette;
}

QList<std::pair<QString, QPalette>> themes()
{
    // Needs a running QApplication, since it asks for its style. The names end up in the names of
    // test rows, so they have to differ.
    return {{u"light"_qs, QApplication::style()->standardPalette()},
            {u"dark"_qs, Style::darkPalette()},
            {u"light blue accent"_qs, lightBluePalette()},
            {u"dark bright accent"_qs, brightDarkPalette()}};
}

// Text as it came out on the screen: its strongest pixel and what is
// there without the text.
struct PaintedText
{
    QString what;
    // Both colours stay default-constructed when the text left no trace in the picture. They then
    // count as black on black, a ratio of 1, the lowest there is.
    QColor text;
    QColor ground;
};

// Within `area`, of the pixels that the text changes (`with` against
// `without` it), the one that stands out most from the ground it covers:
// what the eye gets of the text at best, with whatever is painted under or
// over it (a selection, a hovered button, a focus frame).
PaintedText paintedText(const QString &what, const QImage &with, const QImage &without,
                        const QRect &area)
{
    PaintedText best{what, {}, {}};
    qreal bestRatio = 0;
    // Keeps the loops inside both pictures; an area that lies wholly outside them yields no
    // pixels.
    const QRect inside = area.intersected(with.rect()).intersected(without.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor text = with.pixelColor(x, y);
            const QColor ground = without.pixelColor(x, y);
            const qreal ratio = contrast(text, ground);
            // Unchanged pixels are ground and are skipped. The edges of letters are blended with
            // what lies behind and come out weaker, so the strongest pixel is the one closest to
            // the text's real colour.
            if (text != ground && ratio > bestRatio) {
                bestRatio = ratio;
                best.text = text;
                best.ground = ground;
            }
        }
    }
    return best;
}

// Rows of the file list as its view paints them (the row's ground, then the
// delegate), in each state a row can be in while the window is active.
QList<PaintedText> fileRowTexts(const QPalette &palette)
{
    DraggableFileList view;
    view.setPalette(palette);
    FileItemModel model;
    FileListItem item;
    item.id = u"/TEST FILE.txt"_qs;
    item.name = u"TEST FILE.txt"_qs;
    item.icon = u"doc"_qs;
    item.detail = u"12 TB"_qs;
    model.setItems({item});
    const QModelIndex index = model.index(0, 0);
    FileRowDelegate delegate;
    const QRect row(0, 0, 360, FileRowDelegate::rowHeight);
    // Computed from the same rectangle as the rows painted below and the delegate's font size, to
    // know where to look for the name and the size.
    const FileRowLayout layout =
        layoutFileRow(row, item, QFontMetrics(Style::font(FileRowDelegate::fontPixelSize)));

    using State = QStyle::State;
    const QList<std::tuple<QString, State, bool>> states = {
        {u"a row"_qs, State(), false},
        {u"an alternate row"_qs, State(), true},
        {u"a hovered row"_qs, QStyle::State_MouseOver, false},
        {u"the focused row"_qs, QStyle::State_HasFocus, false},
        {u"a selected row"_qs, QStyle::State_Selected, false},
        {u"a selected alternate row"_qs, QStyle::State_Selected, true},
        {u"a hovered selected row"_qs, QStyle::State_Selected | QStyle::State_MouseOver, false},
        {u"the focused selected row"_qs, QStyle::State_Selected | QStyle::State_HasFocus, false},
        {u"the focused selected row, hovered"_qs,
         QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver, false},
    };
    // The blank item keeps its icon and loses only its texts, so that the two pictures differ just
    // where text was painted.
    FileListItem blank = item;
    blank.name.clear();
    blank.detail.clear();
    FileItemModel blankModel;
    blankModel.setItems({blank});
    QList<PaintedText> painted;
    for (const auto &[what, state, alternate] : states) {
        QStyleOptionViewItem option;
        // initFrom() fills in the rectangle, state and palette from the view, so it has to run
        // before the lines that override them.
        option.initFrom(&view);
        option.palette = palette;
        option.rect = row;
        // Enabled and active belong to every state; without them the colours could come from
        // another group of the palette.
        option.state = QStyle::State_Enabled | QStyle::State_Active | state;
        option.widget = &view;
        option.showDecorationSelected = true;
        option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
        if (alternate)
            option.features |= QStyleOptionViewItem::Alternate;
        const auto paint = [&](const QModelIndex &shown) {
            QImage picture(row.size(), QImage::Format_ARGB32_Premultiplied);
            // A style may paint nothing for a plain row, so the base colour is filled in first to
            // serve as its ground.
            picture.fill(palette.color(QPalette::Base));
            QPainter painter(&picture);
            // The row's panel goes first, because the delegate paints on top of it.
            view.style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, &view);
            delegate.paint(&painter, option, shown);
            return picture;
        };
        const QImage with = paint(index);
        const QImage without = paint(blankModel.index(0, 0));
        // Both areas come from the layout of the full item; the blank row only supplies the ground
        // in the same places.
        painted.append(paintedText(what + u": name"_qs, with, without, layout.nameRect));
        painted.append(paintedText(what + u": size"_qs, with, without, layout.detailRect));
    }
    return painted;
}

// The status panel's rows of phones, in the panel, as the window shows
// them: the connected phone (the sidebar's selected row), and the buttons of
// the others as they are, under the pointer and with the keyboard's focus.
QList<PaintedText> phoneRowTexts(const QPalette &palette)
{
    using Health = ConnectionState::ConnectionHealth;
    // Without an application state the panel lists no phones of its own:
    // the rows go at the top of its body, painted from values.
    StatusPanel panel(nullptr, nullptr);
    panel.setPalette(palette);
    // The rows go into the scroll area's own body, so that behind them lies the ground the panel
    // really gives its rows.
    QWidget *body = panel.findChild<QScrollArea *>()->widget();
    auto *column = qobject_cast<QVBoxLayout *>(body->layout());
    int rows = 0;
    // Adds a row below those already added. The counter is the insert position and also sets the
    // port, 40000 for the first row and 40001 for the second, so no two devices share address and
    // port. The body is the row's parent and deletes it.
    const auto addRow = [&](bool trusted, bool connected, Health health) {
        MulticastService::DiscoveredDevice device;
        device.alias = u"PHONE TEST"_qs;
        device.address = u"127.0.0.1"_qs;
        device.port = 40000 + rows;
        auto *row = new DeviceRow(device, nullptr, nullptr, {}, body);
        DeviceRowState state;
        state.alias = device.alias;
        state.isTrusted = trusted;
        state.isConnected = connected;
        state.health = health;
        row->showState(state);
        column->insertWidget(rows++, row);
        return row;
    };
    DeviceRow *healthy = addRow(true, true, Health::good);
    DeviceRow *missing = addRow(true, true, Health::warning);
    DeviceRow *trusted = addRow(true, false, Health::good);
    DeviceRow *stranger = addRow(false, false, Health::good);
    DeviceRow *outdated = addRow(false, false, Health::good);
    // Takes over the state already shown and changes only the error, so everything else about the
    // row stays as addRow() set it.
    DeviceRowState noted = outdated->shownState();
    noted.versionError = u"The phone's app is outdated."_qs;
    outdated->showState(noted);
    panel.resize(240, 480);
    panel.show();
    // Keyboard focus shows only in an active window. If the panel never becomes active, a single
    // entry without colours is returned, so the missing measurement turns up in the results under
    // its own name.
    if (!QTest::qWaitForWindowActive(&panel))
        return {{u"the status panel, not shown"_qs, {}, {}}};

    QList<PaintedText> painted;
    const auto measure = [&](const QString &what, QWidget *part) {
        // The whole panel is grabbed, not just the part, so that everything painted behind the
        // text by its parents is in the picture.
        const QImage with = panel.grab().toImage();
        // The same without the text: a name's label empty, a button's text clear.
        QImage without;
        if (auto *label = qobject_cast<ElidedLabel *>(part)) {
            const QString text = label->text();
            label->setText(QString());
            without = panel.grab().toImage();
            // Put back at once, so that the next measurement finds the row as it was.
            label->setText(text);
        } else {
            const QPalette shown = part->palette();
            // A button keeps its text and loses only the colour: with the text removed, its size
            // could change and the two pictures would no longer line up. Both roles are cleared,
            // since styles may differ in which one they use.
            QPalette clear = shown;
            for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
                clear.setColor(role, Qt::transparent);
            part->setPalette(clear);
            without = panel.grab().toImage();
            part->setPalette(shown);
        }
        // The part's place is translated into the panel's coordinates, which are those of the
        // pictures.
        const QRect area(part->mapTo(&panel, QPoint(0, 0)), part->size());
        painted.append(paintedText(what, with, without, area));
    };
    measure(u"the connected phone's name"_qs, healthy->nameLabel());
    measure(u"a connected phone's name, heartbeats missed"_qs, missing->nameLabel());
    measure(u"a phone's name"_qs, trusted->nameLabel());
    // Each button comes from a row whose state calls for it: a trusted phone that isn't connected,
    // a stranger, and a phone with a version error. Each is measured three times: as it is,
    // hovered and focused.
    for (QToolButton *button :
         {trusted->connectButton(), stranger->pairButton(), outdated->noteButton()}) {
        const QString name = u'"' + button->text() + u'"';
        measure(name, button);
        // The attribute alone makes the button count as hovered, so the real pointer needn't move.
        button->setAttribute(Qt::WA_UnderMouse, true);
        measure(name + u", hovered"_qs, button);
        // Taken back before the focus is set, so that each picture shows one state at a time.
        button->setAttribute(Qt::WA_UnderMouse, false);
        // Tab as the reason marks a focus that came from the keyboard, for which a style may draw
        // its frame.
        button->setFocus(Qt::TabFocusReason);
        measure(name + u", focused"_qs, button);
        button->clearFocus();
    }
    return painted;
}

} // namespace

class TestStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lesserTextReadsOnBothThemes_data();
    void lesserTextReadsOnBothThemes();
    void fontIsInPixels();
    void everyTextReads_data();
    void everyTextReads();
    void readableKeepsWhatReads();
    void prominentButtonPaintsItsFill_data();
    void prominentButtonPaintsItsFill();
};

void TestStyle::lesserTextReadsOnBothThemes_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << QApplication::style()->standardPalette() << false;
    // The unqualified name means the palette set by hand above, not the one from Style.
    QTest::newRow("dark") << darkPalette() << true;
}

void TestStyle::lesserTextReadsOnBothThemes()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    QCOMPARE(Style::isDark(palette), dark);

    const QColor window = palette.color(QPalette::Window);
    const qreal text = contrast(palette.color(QPalette::WindowText), window);
    // The lesser colours may be translucent, so each is laid over the window before it is
    // measured; contrast() itself ignores alpha.
    const qreal secondary = contrast(over(Style::secondaryText(palette), window), window);
    const qreal tertiary = contrast(over(Style::tertiaryText(palette), window), window);
    const qreal separator = contrast(over(Style::separator(palette), window), window);
    const qreal faintSeparator = contrast(over(Style::separator(palette, 0.5), window), window);

    // Each level of emphasis reads, and each is weaker than the one above.
    QVERIFY2(secondary >= 3.0, qPrintable(QString::number(secondary)));
    QVERIFY2(tertiary >= 1.6, qPrintable(QString::number(tertiary)));
    QVERIFY2(separator >= 1.15, qPrintable(QString::number(separator)));
    // The comparisons are strict, so two levels that come out alike fail. Even the separator at
    // half strength has to differ from the window, which means a ratio above 1.
    QVERIFY(text > secondary && secondary > tertiary && tertiary > separator);
    QVERIFY(separator > faintSeparator && faintSeparator > 1.0);
}

void TestStyle::fontIsInPixels()
{
    // The size has to be set in pixels: a font set in points reports -1 as its pixel size.
    const QFont font = Style::font(13, QFont::DemiBold);
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(font.weight(), QFont::DemiBold);
}

// Every pair of text colour and ground the window draws, in each theme.
void TestStyle::everyTextReads_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("ground");

    using Colour = std::function<QColor(const QPalette &)>;
    // Wraps a palette role as a function of the palette, so that roles and the functions of Style
    // fit into the same lists.
    const auto role = [](QPalette::ColorRole r) {
        return Colour([r](const QPalette &p) { return p.color(r); });
    };
    const QList<std::pair<QString, Colour>> grounds = {
        {u"window"_qs, role(QPalette::Window)},
        {u"base"_qs, role(QPalette::Base)},
        {u"alternate rows"_qs, role(QPalette::AlternateBase)},
    };
    const QList<std::pair<QString, Colour>> texts = {
        {u"window text"_qs, role(QPalette::WindowText)},
        {u"secondary"_qs, &Style::secondaryText},
        {u"tertiary"_qs, &Style::tertiaryText},
        {u"link"_qs, &Style::linkText},
        {u"accent"_qs, &Style::accentText},
        {u"error"_qs, &Style::destructiveText},
        {u"warning"_qs, &Style::warningText},
        {u"done"_qs, &Style::successText},
    };
    // Each theme yields 59 rows: 8 texts on 3 grounds make 24, then come 5 single pairs, 18 from
    // file rows (9 states, name and size each) and 12 from phone rows (3 names, 3 buttons in 3
    // states). Four themes make 236.
    for (const auto &[theme, palette] : themes()) {
        for (const auto &[textName, text] : texts) {
            for (const auto &[groundName, ground] : grounds) {
                QTest::addRow("%s: %s on %s", qPrintable(theme), qPrintable(textName),
                              qPrintable(groundName))
                    << text(palette) << ground(palette);
            }
        }
        QTest::addRow("%s: list text on base", qPrintable(theme))
            << palette.color(QPalette::Text) << palette.color(QPalette::Base);
        QTest::addRow("%s: selection text on the selection", qPrintable(theme))
            << palette.color(QPalette::HighlightedText) << Style::accentFill(palette);
        QTest::addRow("%s: a selected row's details", qPrintable(theme))
            << Style::onAccentSecondary(palette) << Style::accentFill(palette);
        QTest::addRow("%s: a prominent button's text", qPrintable(theme))
            << palette.color(QPalette::HighlightedText) << Style::accentFill(palette);
        QTest::addRow("%s: a destructive button's text", qPrintable(theme))
            << QColor(Qt::white) << Style::destructiveFill();
        // As painted, in the states that put something over or under the text.
        for (const PaintedText &painted : fileRowTexts(palette) + phoneRowTexts(palette)) {
            // The widgets are painted while this table is built; the test itself sees only the two
            // colours.
            QTest::addRow("%s: %s", qPrintable(theme), qPrintable(painted.what))
                << painted.text << painted.ground;
        }
    }
}

void TestStyle::everyTextReads()
{
    QFETCH(QColor, text);
    QFETCH(QColor, ground);
    // Translucent text is blended with its ground first; an opaque colour passes through over()
    // unchanged.
    const double ratio = contrast(over(text, ground), ground);
    QVERIFY2(ratio >= Style::minimumTextContrast,
             qPrintable(text.name(QColor::HexArgb) + u" on "_qs + ground.name() + u": "_qs +
                        QString::number(ratio, 'f', 2)));
    // Style is handed the text unblended, so it has to do the blending itself and arrive at the
    // same figure as the test's own formula.
    QCOMPARE(Style::contrastRatio(text, ground), ratio);
}

// A colour that already reads is left as the theme gave it.
void TestStyle::readableKeepsWhatReads()
{
    const QColor black(Qt::black);
    // Black on white has a ratio of 21, and white on the blue below about 8.6 (1.05 / 0.1222), so
    // neither colour needs a change. Equality is asked for, so even a slight adjustment fails.
    QCOMPARE(Style::readable(black, {QColor(Qt::white)}), black);
    const QColor blue(0x00, 0x00, 0xFF);
    QCOMPARE(Style::groundFor(Qt::white, blue), blue);
    const QPalette fusion = QApplication::style()->standardPalette();
    QCOMPARE(Style::linkText(fusion), fusion.color(QPalette::Link));
}

// Styles paint a button's palette colour lightened or as a gradient; the
// prominent button shows the fill its text was measured against.
void TestStyle::prominentButtonPaintsItsFill_data()
{
    QTest::addColumn<QPalette>("palette");
    for (const auto &[theme, palette] : themes())
        QTest::newRow(qPrintable(theme)) << palette;
}

void TestStyle::prominentButtonPaintsItsFill()
{
    QFETCH(QPalette, palette);
    // setStyle() doesn't take ownership. Declared before the window, the style is destroyed after
    // the widgets that use it.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(u"Fusion"_qs));
    QWidget window;
    window.setStyle(fusion.get());
    window.setPalette(palette);
    auto *button = new QPushButton(u"Replace"_qs, &window);
    // A style set on a widget isn't passed on to its children, so the button needs a call of its
    // own.
    button->setStyle(fusion.get());
    ProminentButton::apply(button, palette);
    // Sized after apply(), so that the hint takes in whatever it changed about the button.
    button->resize(button->sizeHint());
    const QImage image = button->grab().toImage();
    const QColor text = palette.color(QPalette::HighlightedText);
    // The fill beside the text, at the top and the bottom of the body.
    for (const int y : {4, image.height() / 2, image.height() - 5}) {
        // Three heights are sampled because a gradient can read well at one end and badly at the
        // other. In a button 30 pixels high they are rows 4, 15 and 25; column 6 is near the left
        // edge, away from the centred text.
        const QColor fill = image.pixelColor(6, y);
        QVERIFY2(contrast(text, fill) >= Style::minimumTextContrast,
                 qPrintable(fill.name() + u" at y "_qs + QString::number(y)));
    }
}

PD_TEST_GUI_MAIN(TestStyle)
#include "tst_style.moc"
