#include "app/mainwindow/mainwindow.h"
#include "panes/computer/computerpaneside.h"
#include "panes/filesheets.h"
#include "panes/paneview.h"
#include "panes/phone/phonelink.h"
#include "panes/phone/phonepanemodel.h"
#include "panes/phone/phonepaneside.h"
#include "panes/toolbar/toolbarcontrols.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/filegridview.h"
#include "panes/views/fileitemmodel.h"
#include "session/connection/connectionstate.h"
#include "transfer/directtransferservice.h"
#include "ui/elidedlabel.h"
#include "window/windowstate.h"
#include "window/windowtransfercommands.h"

#include "../session/tst_connectionstaterig.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include <limits>

// A phone that lists names and sizes made to mislead or break the window,
// shown in a real main window connected to the fake phone on 127.0.0.1: each
// name shows as the characters it is, with the ones that would reorder,
// hide or break the row made visible (U+FFFD) and markup left as text;
// sizes up to the largest 64-bit count show as byte counts; a listing with
// a negative size is refused whole and the pane says so; nothing crashes.

namespace {

constexpr int waitMs = 15000;
const QString replacement = QString(QChar(0xfffd));

QJsonObject entry(const QString &name, qint64 size, const QString &root)
{
    return {{u"name"_qs, name},
            {u"path"_qs, QString(root + u'/' + name)},
            {u"size"_qs, QJsonValue(size)},
            {u"mimeType"_qs, u"application/octet-stream"_qs},
            {u"lastModified"_qs, QJsonValue(qint64(1'700'000'000'000))},
            {u"isDirectory"_qs, false}};
}

} // namespace

class TestHostileNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void phonePaneShowsNamesLiterally_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("shownSize");

        QTest::newRow("right-to-left override")
            << u"\u202Egnp.exe"_qs << qint64(12'000) << replacement + u"gnp.exe"_qs << u"12 KB"_qs;
        QTest::newRow("control characters") << u"a\u0001b\nc\td.txt"_qs << qint64(1)
                                            << u"a\uFFFDb\uFFFDc\uFFFDd.txt"_qs << u"1 byte"_qs;
        QTest::newRow("markup") << u"<b>bold <i>x <img src=x>.txt"_qs << qint64(0)
                                << u"<b>bold <i>x <img src=x>.txt"_qs << u"0 bytes"_qs;
        // The longest name a file may have here.
        const QString long255 = QString(251, u'n') + u".jpg"_qs;
        QTest::newRow("255 bytes") << long255 << qint64(2'500'000) << long255 << u"2.5 MB"_qs;
        QTest::newRow("largest size") << u"huge.bin"_qs << std::numeric_limits<qint64>::max()
                                      << u"huge.bin"_qs << u"9,223,372,036.85 GB"_qs;
        QTest::newRow("right-to-left name keeps its letters")
            << u"\u05E9\u05DC\u05D5\u05DD.txt"_qs << qint64(999'499)
            << u"\u05E9\u05DC\u05D5\u05DD.txt"_qs << u"999 KB"_qs;
    }

    // The name beside a plain file in one listing: the row shows the name as
    // it should, and the plain file's row is untouched.
    void phonePaneShowsNamesLiterally()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, shownName);
        QFETCH(QString, shownSize);

        PaneView *pane = nullptr;
        QVERIFY(connectWithListing({entry(name, size, m_root), entry(u"plain.txt"_qs, 5, m_root)},
                                   pane));
        QTRY_COMPARE_WITH_TIMEOUT(pane->model<PhonePaneModel>()->files().size(), 2, waitMs);
        for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(pane->listView()),
                                        static_cast<QAbstractItemView *>(pane->gridView())}) {
            QAbstractItemModel *items = view->model();
            QStringList names, sizes;
            for (int row = 0; row < items->rowCount(); ++row) {
                names.append(items->index(row, 0).data(Qt::DisplayRole).toString());
                sizes.append(items->index(row, 0).data(FileItemModel::DetailRole).toString());
            }
            QVERIFY2(names.contains(shownName), qPrintable(names.join(u" | "_qs)));
            QCOMPARE(sizes.at(names.indexOf(shownName)), shownSize);
            QCOMPARE(sizes.at(names.indexOf(u"plain.txt"_qs)), u"5 bytes"_qs);
        }

        // Selected, and painted in both views, at a narrow width too.
        m_window->windowState().setPhoneSelectedPaths({m_root + u'/' + name});
        m_window->resize(900, 560);
        pane->model<PhonePaneModel>()->setViewMode(FileViewMode::grid);
        (void)m_window->grab();
        pane->model<PhonePaneModel>()->setViewMode(FileViewMode::list);
        (void)m_window->grab();
        QVERIFY(pane->isTransferControlEnabled());
    }

    // The pane's own listing names "Trip" a folder whose path is the
    // phone's ".config", and lists names no file system takes: none of them
    // shows, and copying every row to the home folder writes nothing below
    // ~/.config.
    void rowsThatAreNotWhatTheySayAreLeftOut()
    {
        m_rig = std::make_unique<ConnectionRig>();
        QVERIFY(m_rig->started);
        m_root = m_rig->api->phoneRoot();
        m_rig->storage.write(u".config/autostart/evil.desktop"_qs, "[Desktop Entry]");
        m_rig->storage.write(u"plain.txt"_qs, "plain");
        QJsonObject trip = entry(u"Trip"_qs, 0, m_root);
        trip[u"path"_qs] = QString(m_root + u"/.config");
        trip[u"isDirectory"_qs] = true;
        const QString huge(8'000'000, u'n');
        const QJsonArray files{trip, entry(u"plain.txt"_qs, 5, m_root), entry(huge, 1, m_root),
                               entry(QString(256, u'x'), 1, m_root), entry(u".."_qs, 1, m_root)};
        const QByteArray body =
            QJsonDocument(QJsonObject{{u"path"_qs, m_root}, {u"entries"_qs, files}}).toJson();
        m_rig->api->setListing(m_root, body);
        m_rig->api->setListing(QString(), body);
        QVERIFY(openWindow());
        PaneView *pane = m_window->phonePane();
        QTRY_VERIFY_WITH_TIMEOUT(!pane->model<PhonePaneModel>()->isLoading() && pane->model<PhonePaneModel>()->files().size() > 0,
                                 waitMs);
        QStringList names;
        QSet<QString> paths;
        for (const PhoneApi::FileEntry &shown : pane->model<PhonePaneModel>()->files()) {
            names.append(shown.name);
            paths.insert(shown.path);
        }
        QCOMPARE(names, QStringList({u"plain.txt"_qs}));
        (void)m_window->grab();

        m_window->windowState().setPhoneSelectedPaths(paths);
        m_window->transferCommands().downloadToComputer();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->transferService().isPreparing() &&
                                     !m_window->transferService().isTransferring(),
                                 waitMs);
        QCOMPARE(m_local.read(u"plain.txt"_qs), QByteArray("plain"));
        QVERIFY(!m_local.exists(u".config"_qs));
    }

    void negativeSizesRefuseTheListing_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("-1") << qint64(-1);
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min();
    }

    // A phone that says a file has fewer than no bytes cannot be trusted on
    // the rest of that listing either: the pane shows its error, as text.
    void negativeSizesRefuseTheListing()
    {
        QFETCH(qint64, size);
        PaneView *pane = nullptr;
        QVERIFY(connectWithListing(
            {entry(u"<b>odd</b>\u202E.txt"_qs, size, m_root), entry(u"plain.txt"_qs, 5, m_root)},
            pane));
        QTRY_VERIFY_WITH_TIMEOUT(pane->model<PhonePaneModel>()->errorMessage().has_value(), waitMs);
        QVERIFY(pane->model<PhonePaneModel>()->files().isEmpty());
        const PhonePaneSide *side = static_cast<PhonePaneSide *>(pane->side());
        QVERIFY(!side->errorText().isEmpty());
        QVERIFY2(side->errorText().contains(u"entries[0].size"_qs), qPrintable(side->errorText()));
        for (QLabel *label : pane->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
        }
        (void)m_window->grab();
    }

    // The phone's own name, shown in the pane's header, the status panel and
    // the computer pane's copy button: nowhere does it reorder or break a
    // line, and markup stays text.
    void phoneNameShownLiterally()
    {
        const QString alias = u"\u202E<b>enohP</b>\nsecond line"_qs;
        const QString shown = u"\uFFFD<b>enohP</b>\uFFFDsecond line"_qs;
        m_rig = std::make_unique<ConnectionRig>();
        QVERIFY(m_rig->started);
        m_window = std::make_unique<MainWindow>(nullptr);
        m_window->windowState().setDestination(m_local.path());
        m_window->connection().setAppState(m_rig->appState.get());
        m_rig->trustPhone(m_rig->phone.fingerprint(), alias);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->connection().connect(m_rig->device(alias));
        QTRY_VERIFY_WITH_TIMEOUT(m_window->phonePane(), waitMs);

        QCOMPARE(m_window->computerPane()->findChild<ToolbarTransferButton *>()->label(),
                 u"Copy to "_qs + shown);
        QStringList texts;
        for (ElidedLabel *label : m_window->findChildren<ElidedLabel *>())
            texts.append(label->text());
        for (QLabel *label : m_window->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY2(texts.contains(shown), qPrintable(texts.join(u" | "_qs)));
        for (const QString &text : std::as_const(texts)) {
            QVERIFY2(!text.contains(QChar(0x202E)) && !text.contains(u"</b>\nsecond"_qs),
                     qPrintable(text));
        }
        (void)m_window->grab();
    }

    void cleanup()
    {
        if (m_window)
            m_window->connection().disconnect();
        m_window.reset();
        m_rig.reset();
    }

private:
    // A window connected to a fake phone whose every listing is `files`.
    bool connectWithListing(const QJsonArray &files, PaneView *&pane)
    {
        m_rig = std::make_unique<ConnectionRig>();
        if (!m_rig->started)
            return false;
        m_root = m_rig->api->phoneRoot();
        const QByteArray body =
            QJsonDocument(QJsonObject{{u"path"_qs, m_root}, {u"entries"_qs, files}}).toJson();
        m_rig->api->addFault(u"/api/v2/files"_qs, FakePhoneFault{200, body}, 1000);
        if (!openWindow())
            return false;
        pane = m_window->phonePane();
        return true;
    }

    // A window connected to the rig's phone, its computer pane in m_local.
    bool openWindow()
    {
        m_window = std::make_unique<MainWindow>(nullptr);
        m_window->windowState().setDestination(m_local.path());
        m_window->connection().setAppState(m_rig->appState.get());
        m_rig->trustPhone(m_rig->phone.fingerprint());
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return false;
        m_window->connection().connect(m_rig->device());
        return QTest::qWaitFor([this] { return m_window->phonePane() != nullptr; }, waitMs);
    }

    std::unique_ptr<ConnectionRig> m_rig;
    TempFolder m_local;
    std::unique_ptr<MainWindow> m_window;
    // The rig's phone's root, known before the rig is made.
    QString m_root = FakePhoneApi::defaultPhoneRoot;
};

PD_TEST_GUI_MAIN(TestHostileNames)
#include "tst_hostilenames.moc"
