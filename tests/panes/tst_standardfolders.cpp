#include "panes/computer/computerpanemodel.h"
#include "panes/computer/standardfolders.h"
#include "panes/views/thumbnailcache.h"
#include "window/windowstate.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The user's named folders come from the desktop's XDG user folders: with a
// home of its own and a user-dirs.dirs such as a German desktop writes, the
// locations menu and the start folder name folders that exist, not the home
// folder plus English names.
class TestStandardFolders : public QObject
{
    Q_OBJECT

private:
    QByteArray m_home;
    QByteArray m_config;
    QString userDirsFile() const
    {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
    }

private Q_SLOTS:
    void init()
    {
        m_home = qgetenv("HOME");
        m_config = qgetenv("XDG_CONFIG_HOME");
    }
    void cleanup()
    {
        qputenv("HOME", m_home);
        qputenv("XDG_CONFIG_HOME", m_config);
    }

    void followsTheDesktop_data()
    {
        QTest::addColumn<QString>("userDirs"); // user-dirs.dirs, "" for none
        QTest::addColumn<QStringList>("folders"); // made below the home folder
        // "name=path below home" ("~" is the home itself), "" when left out.
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("start");

        const QString german = QStringLiteral("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                              "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                              "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
        const QStringList germanPlaces{"Downloads=Downloads", "Desktop=Schreibtisch",
                                       "Documents=Dokumente", "Pictures=Bilder", "Home=~"};
        QTest::newRow("translated, downloads there")
            << german << QStringList{"Downloads", "Bilder"} << germanPlaces << "Downloads";
        // No Downloads folder: the window starts at home, not in a folder
        // that is not there.
        QTest::newRow("translated, no downloads")
            << german << QStringList{"Bilder"} << germanPlaces << "~";
        QTest::newRow("downloads elsewhere")
            << QStringLiteral("# written by xdg-user-dirs-update\n"
                              "XDG_DOWNLOAD_DIR=\"$HOME/Incoming files\"\n")
            << QStringList{"Incoming files"}
            << QStringList{"Downloads=Incoming files", "Desktop=Desktop", "Documents=Documents",
                           "Pictures=Pictures", "Home=~"}
            << "Incoming files";
        // A folder the desktop switched off points at the home folder.
        QTest::newRow("desktop switched off")
            << QStringLiteral("XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n")
            << QStringList{"Downloads"}
            << QStringList{"Downloads=Downloads", "Documents=Documents", "Pictures=Pictures",
                           "Home=~"}
            << "Downloads";
        QTest::newRow("no user-dirs.dirs") << QString() << QStringList{}
                                           << QStringList{"Downloads=Downloads", "Desktop=Desktop",
                                                          "Documents=Documents",
                                                          "Pictures=Pictures", "Home=~"}
                                           << "~";
    }

    void followsTheDesktop()
    {
        QFETCH(QString, userDirs);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expected);
        QFETCH(QString, start);

        // Another home than the account's, and a configuration of its own.
        TempFolder root;
        const QString home = root.filePath(QStringLiteral("Ann Other"));
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
        if (!userDirs.isEmpty())
            root.write(QStringLiteral("config/user-dirs.dirs"), userDirs.toUtf8());
        for (const QString &folder : folders)
            QVERIFY(QDir().mkpath(home + u'/' + folder));

        const auto below = [&home](const QString &relative) {
            return relative == u"~" ? home : home + u'/' + relative;
        };
        const StandardFolders named = StandardFolders::current();
        QCOMPARE(named.home, home);
        QCOMPARE(named.startFolder(), below(start));

        // The computer pane's locations menu, with the model's own defaults.
        ComputerPaneModel::Options options;
        ThumbnailCache thumbnails;
        options.thumbnails = &thumbnails;
        options.log = [](LogLevel, const QString &, const std::optional<LogContext> &) {};
        options.volumes = [] { return QStringList(); };
        WindowState window;
        window.setDestination(home);
        ComputerPaneModel model(&window, options);
        QStringList shown;
        for (const ComputerPaneModel::Location &location : model.locations()) {
            if (location.title.isEmpty() || location.choosesFolder)
                continue;
            QString relative = location.path == home ? QStringLiteral("~")
                                                     : location.path.mid(home.size() + 1);
            QVERIFY2(location.path == home || location.path.startsWith(home + u'/'),
                     qPrintable(location.path));
            shown.append(location.title + u'=' + relative);
        }
        QCOMPARE(shown, expected);
        QTRY_VERIFY(!model.isLoading());
    }
};

PD_TEST_GUI_MAIN(TestStandardFolders)
#include "tst_standardfolders.moc"
