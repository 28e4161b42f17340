#include "app/mainwindow/mainwindow.h"
#include "panes/computer/computerpaneside.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "panes/toolbar/panetoolbar.h"
#include "panes/toolbar/toolbarcontrols.h"
#include "session/connection/connectionstate.h"
#include "ui/elidedlabel.h"
#include "ui/style.h"

#include "testenvironment.h"
#include "windowfit.h"

#include <QApplication>
#include <QLayout>
#include <QTest>

// The main window's size against its parts, with a phone connected to the
// fake phone on 127.0.0.1 or none: at its minimum no part is cut off or
// squeezed below what it needs, in either palette and with the status panel
// shown or hidden; at 960 px, half of a 1920 px screen, the copy buttons keep
// their verb and shorten only the name, and the panes' titles show whole.

namespace {

using Rig = WindowRig;
const QString alias = WindowRig::alias;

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
