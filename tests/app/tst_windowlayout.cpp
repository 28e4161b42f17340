#include "app/window/mainwindow.h"
#include "panes/computerpaneside.h"
#include "panes/filesheets.h"
#include "panes/panetoolbar.h"
#include "panes/paneview.h"
#include "panes/phonelink.h"
#include "panes/phonepanemodel.h"
#include "panes/phonepaneside.h"
#include "panes/toolbarcontrols.h"
#include "session/connectionstate.h"
#include "ui/elidedlabel.h"
#include "ui/style.h"

#include "../session/tst_connectionstaterig.h"
#include "testenvironment.h"

#include <QApplication>
#include <QLayout>
#include <QTest>

// The main window's size against its parts, with a phone connected to the
// fake phone on 127.0.0.1 or none: at its minimum no part is cut off or
// squeezed below what it needs, in either palette and with the status panel
// shown or hidden; at 960 px, half of a 1920 px screen, the copy buttons keep
// their verb and shorten only the name, and the panes' titles show whole.

namespace {

constexpr int waitMs = 15000;
const QString alias = QStringLiteral("Ann's Pixel 8 Pro");

struct Rig
{
    explicit Rig(bool phone)
    {
        rig.storage.write(u"notes.txt"_qs, "n");
        window.connection().setAppState(rig.appState.get());
        if (phone) {
            rig.trustPhone(rig.phone.fingerprint(), alias);
            window.connection().connect(rig.device(alias));
        }
    }
    ~Rig() { window.connection().disconnect(); }

    bool connected()
    {
        return QTest::qWaitFor(
            [this] {
                return window.phonePane() && window.phonePane()->isVisible() &&
                       window.phonePane()->model<PhonePaneModel>()->files().size() == 1;
            },
            waitMs);
    }

    ConnectionRig rig;
    MainWindow window{nullptr};
};

// Every shown widget that sticks out of its parent, or that its layout
// gave less room than it asks for at least.
QStringList cutParts(QWidget *window)
{
    QStringList cut;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        QWidget *parent = widget->parentWidget();
        if (!widget->isVisible() || !parent || widget->isWindow())
            continue;
        const QString name = QString::fromLatin1(widget->metaObject()->className()) + u' ' +
                             widget->objectName() + u" in " +
                             QString::fromLatin1(parent->metaObject()->className());
        // A scrolled list's content moves inside its viewport by design.
        if (parent->objectName() == u"qt_scrollarea_viewport")
            continue;
        if (!parent->rect().contains(widget->geometry()))
            cut.append(name + u": sticks out");
        // What the layout gives it at least: its own minimum where one is
        // set, else the minimum it asks for.
        const int least = widget->minimumWidth() > 0 ? widget->minimumWidth()
                                                     : widget->minimumSizeHint().width();
        if (parent->layout() && widget->width() < least)
            cut.append(name + u": narrower than it needs (" + QString::number(widget->width()) +
                       u" < " + QString::number(least) + u')');
    }
    return cut;
}

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingCutAtTheMinimum_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("statusPanel");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("%s: no phone", theme) << false << true << dark;
            QTest::addRow("%s: no phone, no panel", theme) << false << false << dark;
            QTest::addRow("%s: phone", theme) << true << true << dark;
            QTest::addRow("%s: phone, no panel", theme) << true << false << dark;
        }
    }

    void nothingCutAtTheMinimum()
    {
        QFETCH(bool, phone);
        QFETCH(bool, statusPanel);
        QFETCH(bool, dark);
        Rig rig(phone);
        if (dark)
            rig.window.setPalette(Style::darkPalette());
        rig.window.setStatusPaneShown(statusPanel);
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        if (phone)
            QVERIFY(rig.connected());
        rig.window.resize(1, 1);
        QTRY_COMPARE(rig.window.size(), rig.window.minimumSize());
        // The layout settles within a turn or two of the event loop.
        QTRY_VERIFY2(cutParts(&rig.window).isEmpty(),
                     qPrintable(cutParts(&rig.window).join(u'\n')));
        // Never below the window's own floor.
        QVERIFY(rig.window.width() >= (statusPanel ? 880 : 680));
    }

    void halfAScreen()
    {
        Rig rig(true);
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        QVERIFY(rig.connected());
        rig.window.resize(960, 640);
        QTRY_COMPARE(rig.window.width(), 960);
        // The layout settles within a turn or two of the event loop.
        QTRY_VERIFY2(cutParts(&rig.window).isEmpty(),
                     qPrintable(cutParts(&rig.window).join(u'\n')));

        for (QWidget *pane : {static_cast<QWidget *>(rig.window.phonePane()),
                              static_cast<QWidget *>(rig.window.computerPane())}) {
            ToolbarTransferButton *copy = nullptr;
            for (auto *button : pane->findChildren<ToolbarTransferButton *>())
                if (button->isVisible())
                    copy = button;
            QVERIFY(copy);
            const QString shown = copy->shownText();
            QVERIFY2(shown.startsWith(PaneToolbar::copyVerb), qPrintable(shown));
            // Something of the name shows besides the mark of a shortening.
            QString name = shown.mid(PaneToolbar::copyVerb.size());
            name.remove(QChar(0x2026)).remove(QChar(0x2068)).remove(QChar(0x2069));
            QVERIFY2(!name.isEmpty(), qPrintable(shown));
        }
        // The phone's long alias shortens in its middle.
        ToolbarTransferButton *upload = nullptr;
        for (auto *button : rig.window.computerPane()->findChildren<ToolbarTransferButton *>())
            if (button->isVisible())
                upload = button;
        const QString shown = upload->shownText();
        QString name = shown.mid(PaneToolbar::copyVerb.size());
        name.remove(QChar(0x2068)).remove(QChar(0x2069));
        QVERIFY2(shown.startsWith(PaneToolbar::copyVerb) && name.contains(QChar(0x2026)) &&
                     name.startsWith(u'A') && name.endsWith(u'o'),
                 qPrintable(shown));
        // The panes' titles show whole.
        for (auto *title : rig.window.phonePane()->findChildren<ElidedLabel *>()) {
            if (title->isVisible() && title->text() == alias)
                QCOMPARE(title->shownText(), alias);
        }
        for (auto *title : rig.window.computerPane()->findChildren<ElidedLabel *>()) {
            if (title->isVisible())
                QCOMPARE(title->shownText(), title->text());
        }
    }
};

PD_TEST_GUI_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
