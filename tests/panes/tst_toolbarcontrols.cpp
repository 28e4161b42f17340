/*
 * Tests the toolbar controls on two levels. The ToolbarLook functions are checked as plain
 * functions that turn a palette and a state into colours, scale and opacity, with tables of
 * expected values. The widgets are then driven with mouse, hover, key and palette events, and
 * look() is read back to see whether they hand their real state to those functions. Rig puts one
 * control into a holder inside a shown window, so it can be disabled directly or through its
 * parent. No test compares rendered pixels.
 */
#include "panes/toolbar/toolbarcontrols.h"

#include "ui/style.h"
#include "ui/symbols.h"

#include "testenvironment.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using ToolbarLook::Look;
using ToolbarLook::State;

namespace {

// Fixed colours keep the expected looks independent of the desktop's theme; the dark flag swaps
// window and text brightness, which is what the looks have to go by.
QPalette makePalette(bool dark)
{
    QPalette palette;
    const QColor window = dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xf6, 0xf5, 0xf4);
    const QColor text = dark ? QColor(0xee, 0xee, 0xee) : QColor(0x20, 0x20, 0x20);
    // Covers the two groups an enabled widget draws with, so the result is the same whether or not
    // its window is active.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    return palette;
}

QColor grey(qreal level)
{
    // The level is a share of full white: 0.98 becomes 250 of 255 once rgba reduces it to 8 bits.
    return QColor::fromRgbF(float(level), float(level), float(level));
}

QColor alpha(QColor color, qreal factor)
{
    // Scales the alpha the colour already has and does not replace it. An opaque accent at 0.12
    // ends up at about 31 of 255.
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

// Colours compared as 8-bit RGBA: the looks are built from floats.
QString rgba(const QColor &color)
{
    // An invalid colour would otherwise print as opaque black, and a look without a fill could
    // pass for one filled with black.
    if (!color.isValid())
        return QStringLiteral("none");
    return color.name(QColor::HexArgb);
}

// Who disables a control: nobody, the control itself, or its toolbar.
constexpr int nobody = 0;
constexpr int itself = 1;
constexpr int ancestor = 2;

// One control of the family, in a window so that enabling an ancestor works.
struct Rig
{
    // Must be declared before holder, whose initialiser uses it. The window owns the holder as its
    // child, and deleting the window removes the whole tree.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget *holder = new QWidget(window.get());
    // Stays null for a kind the constructor does not know, and the tests use it unchecked. A new
    // kind therefore needs a branch below before a table may name it.
    ToolbarButtonBase *button = nullptr;

    explicit Rig(const QString &kind)
    {
        auto *layout = new QHBoxLayout(holder);
        if (kind == QLatin1String("button"))
            button = new ToolbarButton(QStringLiteral("trash"), true);
        else if (kind == QLatin1String("rename"))
            button = new ToolbarRenameButton;
        else if (kind == QLatin1String("segment"))
            button = new ToolbarSegmentButton(QStringLiteral("list.bullet"));
        else if (kind == QLatin1String("transfer"))
            button = new ToolbarTransferButton(QStringLiteral("Copy to Phone"),
                                              QStringLiteral("arrow.right"));
        else if (kind == QLatin1String("cancel"))
            button = new ToolbarCancelButton(QStringLiteral("Cancel Transfer"));
        // The layout sits on the holder, so this makes the holder the button's parent. Disabling
        // the holder then disables the button, and the window's palette reaches it.
        layout->addWidget(button);
        window->resize(300, 60);
        window->show();
    }
};

} // namespace

class TestToolbarControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set once for the whole run; the tests compare symbol names and colours, never the pictures
    // behind them.
    void initTestCase() { Symbols::setUseThemeIcons(false); }

    // The bevelled buttons: the greys of the gradient, the pressed scale,
    // the red of a destructive button under the pointer, the disabled fade.
    void bevelLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("red");
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("bottom");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qreal>("opacity");

        QTest::newRow("plain") << false << false << true << false << false << false << 0.98 << 0.91
                               << 1.0 << 1.0;
        // Hovering changes nothing unless the button is destructive; compare the red two rows
        // further on.
        QTest::newRow("plain hovered keeps its colour")
            << false << false << true << true << false << false << 0.98 << 0.91 << 1.0 << 1.0;
        QTest::newRow("destructive at rest")
            << false << true << true << false << false << false << 0.98 << 0.91 << 1.0 << 1.0;
        QTest::newRow("destructive hovered turns red")
            << false << true << true << true << false << true << 0.98 << 0.91 << 1.0 << 1.0;
        // Being disabled outranks hovering: the symbol goes back to the ordinary colour and the
        // whole button fades.
        QTest::newRow("destructive hovered but disabled")
            << false << true << false << true << false << false << 0.98 << 0.91 << 1.0 << 0.35;
        // Only the opacity differs from the plain row. A bevelled button keeps its colours and
        // fades as a whole, unlike a segment, whose symbol changes colour.
        QTest::newRow("disabled fades")
            << false << false << false << false << false << false << 0.98 << 0.91 << 1.0 << 0.35;
        // Both ends of the gradient go darker, 0.98 to 0.86 and 0.91 to 0.80, while the scale
        // drops to 0.97.
        QTest::newRow("pressed darkens and shrinks")
            << false << false << true << false << true << false << 0.86 << 0.80 << 0.97 << 1.0;
        QTest::newRow("dark palette")
            << true << false << true << false << false << false << 0.33 << 0.27 << 1.0 << 1.0;
        // Everything at once: the red of hovering and the greys and scale of pressing do not
        // exclude each other.
        QTest::newRow("dark pressed")
            << true << true << true << true << true << true << 0.23 << 0.20 << 0.97 << 1.0;
    }
    void bevelLook()
    {
        QFETCH(bool, dark);
        QFETCH(bool, destructive);
        QFETCH(bool, enabled);
        QFETCH(bool, hovered);
        QFETCH(bool, pressed);
        QFETCH(bool, red);
        QFETCH(qreal, top);
        QFETCH(qreal, bottom);
        QFETCH(qreal, scale);
        QFETCH(qreal, opacity);

        const QPalette palette = makePalette(dark);
        // The four flags are positional: enabled, hovered, pressed, selected. Bevelled buttons
        // have no selection, so the last stays false.
        const Look look =
            ToolbarLook::bevelButton(palette, State{enabled, hovered, pressed, false}, destructive);
        // The expected red is taken from Style and not written out, so a changed shade needs no
        // change here; what is tested is when it applies.
        const QColor symbol = red ? Style::destructive() : Style::secondaryText(palette);
        QCOMPARE(rgba(look.symbol), rgba(symbol));
        QCOMPARE(rgba(look.gradientTop), rgba(grey(top)));
        QCOMPARE(rgba(look.gradientBottom), rgba(grey(bottom)));
        QCOMPARE(look.scale, scale);
        QCOMPARE(look.opacity, opacity);
        // A bevel is drawn from its gradient alone. Segments are the reverse, with a fill and no
        // gradient.
        QVERIFY(!look.fill.isValid());
    }

    // The segments: grey when disabled (even when selected), accent when
    // selected, and the faint accent fill behind the selected one.
    void segmentLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("filled");

        QTest::newRow("plain") << false << true << false << "secondary" << false;
        QTest::newRow("selected") << false << true << true << "accent" << true;
        QTest::newRow("disabled") << false << false << false << "grey" << false;
        // The two parts follow different flags: the symbol goes by enabled first, the fill by
        // selected alone, so the current mode can still be recognised in a disabled toolbar.
        QTest::newRow("selected and disabled") << false << false << true << "grey" << true;
        QTest::newRow("dark selected") << true << true << true << "accent" << true;
        QTest::newRow("dark plain") << true << true << false << "secondary" << false;
    }
    void segmentLook()
    {
        QFETCH(bool, dark);
        QFETCH(bool, enabled);
        QFETCH(bool, selected);
        QFETCH(QString, symbol);
        QFETCH(bool, filled);

        const QPalette palette = makePalette(dark);
        const Look look = ToolbarLook::segment(palette, State{enabled, false, false, selected});
        // Any word other than "secondary" and "accent" falls through to the grey, so a misspelt
        // table entry would be tested as disabled.
        const QColor expected = symbol == QLatin1String("secondary") ? Style::secondaryText(palette)
                                : symbol == QLatin1String("accent")
                                    ? Style::accent(palette)
                                    : QColor::fromRgbF(0.56f, 0.56f, 0.58f, 0.30f);
        QCOMPARE(rgba(look.symbol), rgba(expected));
        // "none" is what rgba gives for an invalid colour, meaning that no fill is drawn at all,
        // not a transparent one.
        QCOMPARE(rgba(look.fill), filled ? rgba(alpha(Style::accent(palette), 0.12)) : "none");
        QCOMPARE(look.scale, 1.0);
        // Stays at 1 even when disabled, because the grey symbol already carries an alpha of 0.30;
        // fading on top of it would weaken it twice.
        QCOMPARE(look.opacity, 1.0);
        QVERIFY(!look.gradientTop.isValid());
    }

    // The prominent buttons: accent or red filled with a light foreground,
    // darker while pressed, muted but legible when disabled.
    void prominentLook_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pressed");

        QTest::newRow("copy") << false << true << false;
        QTest::newRow("copy pressed") << false << true << true;
        QTest::newRow("copy disabled") << false << false << false;
        QTest::newRow("cancel") << true << true << false;
        QTest::newRow("cancel pressed") << true << true << true;
    }
    void prominentLook()
    {
        QFETCH(bool, cancel);
        QFETCH(bool, enabled);
        QFETCH(bool, pressed);

        const QPalette palette = makePalette(false);
        // The transfer and cancel buttons share one function and differ only in this value.
        const auto prominence =
            cancel ? ToolbarLook::Prominence::destructive : ToolbarLook::Prominence::accent;
        const Look look = ToolbarLook::prominentButton(
            palette, State{enabled, false, pressed, false}, prominence);
        if (!enabled) {
            // Text and symbol stay readable on a faint fill.
            QVERIFY(look.symbol.alphaF() >= 0.35);
            // Bounds instead of exact colours: the symbol needs an alpha of at least 0.35 and the
            // fill must stay under 0.25, so shades can be tuned as long as the text stands out
            // from its background.
            QVERIFY(look.fill.alphaF() < 0.25);
            QVERIFY(look.symbol.alphaF() > look.fill.alphaF());
            return;
        }
        // The fills the white text reads on.
        const QColor base = cancel ? Style::destructiveFill() : Style::accentFill(palette);
        QCOMPARE(rgba(look.symbol), rgba(QColor(Qt::white)));
        if (pressed) {
            // Only the direction is fixed, darker in the same hue, so the amount of darkening may
            // change freely.
            QVERIFY(look.fill.lightnessF() < base.lightnessF());
            QCOMPARE(look.fill.hue(), base.hue());
        } else {
            QCOMPARE(rgba(look.fill), rgba(base));
        }
    }

    // Clicks reach the action only where the control is enabled, whether it
    // was disabled itself or through an ancestor.
    void clicks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("disabledBy");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("clicks");

        QTest::newRow("button") << "button" << nobody << false << 1;
        QTest::newRow("button disabled") << "button" << itself << false << 0;
        // The button's own enabled flag is not touched here; Qt passes the state down from the
        // holder, and the click must be ignored just the same.
        QTest::newRow("button in a disabled toolbar") << "button" << ancestor << false << 0;
        QTest::newRow("rename") << "rename" << nobody << false << 1;
        QTest::newRow("rename disabled") << "rename" << itself << false << 0;
        QTest::newRow("segment") << "segment" << nobody << false << 1;
        // Clicking the segment that is already selected still reports a click. Whoever owns the
        // mode has to cope with being asked for the current one.
        QTest::newRow("selected segment") << "segment" << nobody << true << 1;
        QTest::newRow("selected and disabled segment") << "segment" << itself << true << 0;
        QTest::newRow("transfer") << "transfer" << nobody << false << 1;
        QTest::newRow("transfer disabled") << "transfer" << itself << false << 0;
        QTest::newRow("cancel") << "cancel" << nobody << false << 1;
        QTest::newRow("cancel in a disabled toolbar") << "cancel" << ancestor << false << 0;
    }
    void clicks()
    {
        QFETCH(QString, kind);
        QFETCH(int, disabledBy);
        QFETCH(bool, selected);
        QFETCH(int, clicks);

        Rig rig(kind);
        // The cast gives null for the other kinds, so the selected column has meaning for segments
        // only. Selection is set before disabling, as in a toolbar that is switched off while in
        // use.
        if (auto *segment = qobject_cast<ToolbarSegmentButton *>(rig.button))
            segment->setSelected(selected);
        if (disabledBy == itself)
            rig.button->setEnabled(false);
        else if (disabledBy == ancestor)
            rig.holder->setEnabled(false);

        // Connected after the setup, so only the clicks made below are counted.
        QSignalSpy clicked(rig.button, &QAbstractButton::clicked);
        QTest::mouseClick(rig.button, Qt::LeftButton, {}, rig.button->rect().center());
        QCOMPARE(clicked.count(), clicks);
        // The whole frame is the hit area, corners included.
        QTest::mouseClick(rig.button, Qt::LeftButton, {}, QPoint(1, 1));
        // The spy counts on from the first click: 2 in total for an enabled control and still 0
        // for a disabled one.
        QCOMPARE(clicked.count(), 2 * clicks);
        // A segment reports the click; which mode is selected stays the
        // toolbar's decision.
        if (auto *segment = qobject_cast<ToolbarSegmentButton *>(rig.button))
            QCOMPARE(segment->isSelected(), selected);
    }

    // The widget paints the state it is in: pressed while the mouse is held,
    // back at rest on release, faded when a toolbar disables it.
    void bevelFollowsThePress()
    {
        Rig rig(QStringLiteral("button"));
        QSignalSpy clicked(rig.button, &QAbstractButton::clicked);
        const QPoint centre = rig.button->rect().center();

        // Press and release are sent separately, because a full click would be over before the
        // pressed look could be read.
        QTest::mousePress(rig.button, Qt::LeftButton, {}, centre);
        QCOMPARE(rig.button->look().scale, ToolbarLook::pressedScale);
        // This is the pressed grey of the light palette. The rig has not been given a palette at
        // this point, so the test relies on the application's default being a light one.
        QCOMPARE(rgba(rig.button->look().gradientTop), rgba(grey(0.86)));
        QCOMPARE(clicked.count(), 0);

        QTest::mouseRelease(rig.button, Qt::LeftButton, {}, centre);
        QCOMPARE(rig.button->look().scale, 1.0);
        QCOMPARE(rgba(rig.button->look().gradientBottom), rgba(grey(0.91)));
        // The action fires on release and not on press, where the count was still 0.
        QCOMPARE(clicked.count(), 1);

        // Disabled through the holder, so the button has to derive the fade from its effective
        // state and not from a call made on itself.
        rig.holder->setEnabled(false);
        QCOMPARE(rig.button->look().opacity, ToolbarLook::disabledOpacity);

        // The dark bevel comes from the widget's own palette.
        rig.holder->setEnabled(true);
        // Set on the window and not on the button: the colours must come down through the holder,
        // and the look must be worked out anew and not kept from before.
        rig.window->setPalette(makePalette(true));
        QCOMPARE(rgba(rig.button->look().gradientTop), rgba(grey(0.33)));
    }

    // The pointer's arrival and departure drive a destructive button's red.
    void hoverTurnsTheTrashRed()
    {
        Rig rig(QStringLiteral("button"));
        // Copied while the button is enabled. The check after disabling uses the same copy, so it
        // also expects the secondary colour to be unchanged then, the fade being left to the
        // opacity.
        const QPalette palette = rig.button->palette();
        QCOMPARE(rgba(rig.button->look().symbol), rgba(Style::secondaryText(palette)));

        // Sent by hand, so the outcome does not depend on where the real pointer is. The three
        // points are the local, window and global position. Delivery is immediate and needs no
        // waiting.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(rig.button, &enter);
        QVERIFY(rig.button->isHovering());
        QCOMPARE(rgba(rig.button->look().symbol), rgba(Style::destructive()));

        // Disabled with the pointer still over it: the red has to go without a leave event.
        rig.button->setEnabled(false);
        QCOMPARE(rgba(rig.button->look().symbol), rgba(Style::secondaryText(palette)));
        rig.button->setEnabled(true);

        // Sent only after the button is enabled again, so the return to the secondary colour is
        // due to the pointer leaving and not to the disabled state.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(rig.button, &leave);
        QVERIFY(!rig.button->isHovering());
        QCOMPARE(rgba(rig.button->look().symbol), rgba(Style::secondaryText(palette)));
    }

    // A click leaves the keyboard focus where it was (the file list), and Tab
    // passes the buttons by: each command has a key of the pane's. Only
    // "Cancel Transfer", which has none, is reached with Tab. Space, Return
    // and Enter activate a focused button.
    void keyboard_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("takesTab");

        const QStringList kinds{QStringLiteral("button"), QStringLiteral("rename"),
                                QStringLiteral("segment"), QStringLiteral("transfer"),
                                QStringLiteral("cancel")};
        // Five kinds with three keys each give 15 rows, named like "rename space"; each kind is
        // thus tried with each of the keys.
        for (const QString &kind : kinds) {
            const bool takesTab = kind == QLatin1String("cancel");
            QTest::addRow("%s space", qPrintable(kind)) << kind << int(Qt::Key_Space) << takesTab;
            QTest::addRow("%s return", qPrintable(kind)) << kind << int(Qt::Key_Return) << takesTab;
            QTest::addRow("%s enter", qPrintable(kind)) << kind << int(Qt::Key_Enter) << takesTab;
        }
    }
    void keyboard()
    {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QFETCH(bool, takesTab);

        Rig rig(kind);
        // Two focusable widgets are needed, one to start from and one that Tab should reach when
        // it passes the button by.
        auto *list = new QListWidget(rig.holder);
        auto *other = new QListWidget(rig.holder);
        rig.holder->layout()->addWidget(list);
        rig.holder->layout()->addWidget(other);
        // The two calls make the chain list, button, other. With the button directly after the
        // list, a single Tab shows whether it is a stop.
        QWidget::setTabOrder(list, rig.button);
        QWidget::setTabOrder(rig.button, other);
        // Focus is only given inside an active window, so without this wait the focus checks below
        // could fail for reasons unrelated to the buttons.
        rig.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());

        QSignalSpy clicked(rig.button, &QAbstractButton::clicked);
        QTest::mouseClick(rig.button, Qt::LeftButton, {}, rig.button->rect().center());
        QCOMPARE(clicked.count(), 1);
        QVERIFY(list->hasFocus());

        QTest::keyClick(list, Qt::Key_Tab);
        QTRY_VERIFY(!list->hasFocus());
        // The cast gives both branches of the conditional a common type, as a toolbar button and a
        // list widget share only a base class.
        QCOMPARE(QApplication::focusWidget(),
                 takesTab ? static_cast<QWidget *>(rig.button) : other);
        // Focus set from code is not subject to the Tab rule, so even the buttons that Tab skips
        // can be tested with the keys.
        rig.button->setFocus();
        QTest::keyClick(rig.button, Qt::Key(key));
        // One click from the mouse above and one from the key; the disabled button below must
        // leave the count at 2.
        QCOMPARE(clicked.count(), 2);

        rig.button->setEnabled(false);
        // The key is sent to the button itself, so it is the disabled state that has to stop it,
        // whichever widget holds the focus now.
        QTest::keyClick(rig.button, Qt::Key(key));
        QCOMPARE(clicked.count(), 2);
    }

    // Assistive tools name an icon-only button by the toolbar's tooltip; an
    // explicit name wins; a prominent button is named by its label.
    void accessibleNames()
    {
        ToolbarButton trash(QStringLiteral("trash"), true);
        trash.setToolTip(QStringLiteral("Move to Trash"));
        QCOMPARE(trash.accessibleName(), QStringLiteral("Move to Trash"));
        // The name follows each later tooltip and is not just filled in once from the first.
        trash.setToolTip(QStringLiteral("Delete"));
        QCOMPARE(trash.accessibleName(), QStringLiteral("Delete"));
        trash.setAccessibleName(QStringLiteral("Delete selected items"));
        // From here on the tooltip must leave the name alone. Telling a name taken from a tooltip
        // apart from one set explicitly is what makes this order work.
        trash.setToolTip(QStringLiteral("Delete now"));
        QCOMPARE(trash.accessibleName(), QStringLiteral("Delete selected items"));

        ToolbarSegmentButton grid(QStringLiteral("square.grid.2x2"));
        grid.setToolTip(QStringLiteral("Grid"));
        QCOMPARE(grid.accessibleName(), QStringLiteral("Grid"));

        ToolbarTransferButton copy(QStringLiteral("Copy to Phone"), QStringLiteral("arrow.right"));
        // Set after construction, when the label has already become the name, and therefore
        // without effect on it.
        copy.setToolTip(QStringLiteral("Copy the selection"));
        QCOMPARE(copy.accessibleName(), QStringLiteral("Copy to Phone"));
        copy.setLabel(QStringLiteral("Transferring…"));
        QCOMPARE(copy.accessibleName(), QStringLiteral("Transferring…"));
    }

    // A label may carry a device's name: it is shown as written, makes no
    // keyboard shortcut, and a squeezed button shortens it in the middle.
    void labelIsPlainAndShortenedInTheMiddle()
    {
        // Contains an ampersand, which Qt buttons read as a shortcut marker, and tags that a
        // rich-text label would swallow; both must come out unchanged.
        const QString label = QStringLiteral("Copy to Tom & Jerry's <b>very</b> long Pixel phone");
        Rig rig(QStringLiteral("transfer"));
        // The cast needs no check because the kind "transfer" creates exactly this class.
        auto *copy = static_cast<ToolbarTransferButton *>(rig.button);
        copy->setLabel(label);
        QVERIFY(copy->shortcut().isEmpty());

        // The preferred width must hold the complete text; if sizeHint were a pixel short, the
        // label would already be shortened here.
        copy->setFixedWidth(copy->sizeHint().width());
        QCOMPARE(copy->shownText(), label);

        // 60 pixels above the minimum leave room for some letters on either side of the gap, but
        // far too little for a label of about fifty characters.
        copy->setFixedWidth(copy->minimumSizeHint().width() + 60);
        const QString shown = copy->shownText();
        // U+2026 is the single ellipsis character, not three full stops. Together with the first
        // and last letters checked below, it proves that the cut lies in the middle.
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(shown.startsWith(QStringLiteral("Co")));
        QVERIFY(shown.endsWith(QStringLiteral("ne")));
        QVERIFY(shown.size() < label.size());
    }

    // Disabling the copy button keeps its text and symbol.
    void disabledTransferKeepsItsLabel()
    {
        ToolbarTransferButton copy(QStringLiteral("Transferring…"), QStringLiteral("arrow.left"));
        copy.setEnabled(false);
        // The button is never shown or laid out, so it has to be given a width by hand; shownText
        // depends on it.
        copy.resize(copy.sizeHint());
        QCOMPARE(copy.shownText(), QStringLiteral("Transferring…"));
        QCOMPARE(copy.symbol(), QStringLiteral("arrow.left"));
        ToolbarCancelButton cancel(QStringLiteral("Cancel Transfer"));
        // The cancel button receives only a label and brings its symbol along.
        QCOMPARE(cancel.symbol(), QStringLiteral("xmark"));
    }

    // The rename glyph is built from offsets to the canvas centre, so it stays
    // centred in any canvas.
    void renameGlyphIsCentred_data()
    {
        QTest::addColumn<QSizeF>("canvas");
        QTest::newRow("button frame") << QSizeF(36, 30);
        QTest::newRow("odd") << QSizeF(37, 29);
        QTest::newRow("fractional") << QSizeF(35.5, 28.5);
        QTest::newRow("large") << QSizeF(120, 80);
        // Here the field reaches beyond the canvas on every side: around the centre (5, 3) it runs
        // from -4 to 14 across and from -2.5 to 8.5 down. The glyph is neither scaled nor clipped
        // to fit.
        QTest::newRow("smaller than the glyph") << QSizeF(10, 6);
    }
    void renameGlyphIsCentred()
    {
        QFETCH(QSizeF, canvas);
        const QPointF centre(canvas.width() / 2, canvas.height() / 2);
        const ToolbarLook::RenameGlyph glyph = ToolbarLook::renameGlyph(canvas);

        QCOMPARE(glyph.field.center(), centre);
        // For the 36 x 30 button the centre is (18, 15), so the field runs from 9 to 27 across and
        // from 9.5 to 20.5 down.
        QCOMPARE(glyph.field.size(), QSizeF(18, 11));
        // Same example: the cursor stands at x = 14 from 11.5 to 18.5, and the text line runs from
        // 17 to 24 at y = 15. Neither is centred by itself; only the field is.
        QCOMPARE(glyph.cursor.p1(), centre + QPointF(-4, -3.5));
        QCOMPARE(glyph.cursor.p2(), centre + QPointF(-4, 3.5));
        QCOMPARE(glyph.textLine.p1(), centre + QPointF(-1, 0));
        QCOMPARE(glyph.textLine.p2(), centre + QPointF(6, 0));
        // Cursor and text sit inside the field.
        QVERIFY(glyph.field.contains(glyph.cursor.p1()) && glyph.field.contains(glyph.cursor.p2()));
        QVERIFY(glyph.field.contains(glyph.textLine.p2()));
    }

    // The fixed sizes the toolbars lay out with.
    void sizes()
    {
        ToolbarButton button(QStringLiteral("folder.badge.plus"));
        QCOMPARE(button.sizeHint(), QSize(36, 30));
        ToolbarRenameButton rename;
        QCOMPARE(rename.sizeHint(), QSize(36, 30));
        ToolbarSeparator separator;
        QCOMPARE(separator.sizeHint(), QSize(9, 20));

        ToolbarButtonGroup group;
        group.addSegment(new ToolbarSegmentButton(QStringLiteral("chevron.left")));
        group.addSegment(new ToolbarSegmentButton(QStringLiteral("chevron.right")));
        // Two segments of 36 side by side make 72, so the group adds no spacing or margin of its
        // own.
        QCOMPARE(group.sizeHint(), QSize(72, 30));

        ToolbarTransferButton copy(QStringLiteral("Copy"), QStringLiteral("arrow.right"));
        const QSize hint = copy.sizeHint();
        const qreal text = QFontMetricsF(copy.font()).horizontalAdvance(QStringLiteral("Copy"));
        // Padding 12, symbol 12, spacing 5, the text, padding 12.
        QCOMPARE(hint.width(), 12 + 12 + 5 + int(std::ceil(text)) + 12);
        // Only a lower bound, 6 + 13 + 6 = 25, since the line height of a 13-pixel font differs
        // from one font to the next.
        QVERIFY(hint.height() >= 6 + 13 + 6);
        QCOMPARE(copy.font().pixelSize(), 13);
    }
};

PD_TEST_GUI_MAIN(TestToolbarControls)
#include "tst_toolbarcontrols.moc"
