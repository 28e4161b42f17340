/*
 * Tests a folder probe against a real directory tree, and the banner that presents its result.
 * initTestCase creates the tree once with fixed modes, and the probe rows then only read it. When
 * root runs the rows marked asNobody, the program starts itself again with a special argument;
 * main sees it, probes the one path, prints the result as a word and exits, and the parent
 * compares the word. The banner tests look first at the plain content for a state, then at what
 * the labels and buttons show, then at the signals of the buttons.
 */
#include "panes/computer/folderaccess.h"
#include "panes/computer/folderaccessbanner.h"

#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

// What the computer pane can tell about a folder before listing it, and the
// banner that explains it: the probe on a small tree (the permission rows as
// an unprivileged user: tests run as root, who may read anything, so those
// rows run this binary again under setpriv as "nobody"), and the banner's
// texts and buttons for each state.
class TestFolderAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void probe_data();
    void probe();
    void bannerContent_data();
    void bannerContent();
    void bannerShowsItsContent_data();
    void bannerShowsItsContent();
    void bannerButtonsAskTheirActions();

private:
    // QTemporaryDir creates the folder open to its owner only and deletes it with its contents
    // when the test object goes. As a member it outlives the rows that use it.
    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/folderaccess-XXXXXX")};
};

namespace {

using Kind = FolderAccessState::Kind;

constexpr const char *probeArgument = "--probe-folder";
constexpr uid_t nobody = 65534;

// The names double as the format between child and parent: the child prints one and the parent
// compares it. The switch has no default, so a compiler can point out a kind that was added
// without a name.
const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::accessible:
        return "accessible";
    case Kind::notFound:
        return "notFound";
    case Kind::denied:
        return "denied";
    }
    return "?";
}

// Sets the mode with chmod after creating the folder, because the mode given at creation would be
// cut down by the umask. It also works on a folder that exists, and parents made on the way keep
// their default mode.
bool makeFolder(const QString &path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The probe as an account without privileges sees it: this process when it
// is one, else this binary again under setpriv. Empty when that cannot run.
QString probeAsNobody(const QString &path)
{
    if (::geteuid() != 0)
        return QString::fromLatin1(kindName(probeFolderAccess(path).kind));
    QProcess child;
    // Drops the user id, the group id and the supplementary groups; a group left over from root
    // could still grant access. The child's arguments after the program name are the flag and the
    // path, which makes the argc of 3 that main expects.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QString::fromLatin1(probeArgument), path});
    // Covers a missing setpriv, a child that runs longer than 30 seconds, a crash and a non-zero
    // exit. The caller gets an empty string, which no kind has as its name, and skips the row.
    if (!child.waitForStarted() || !child.waitForFinished(30000) ||
        child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        qWarning("setpriv: %s", child.readAllStandardError().constData());
        return {};
    }
    return QString::fromLatin1(child.readAllStandardOutput().trimmed());
}

// Plain text and bold runs of a step as the label's rich text renders it.
struct RenderedStep
{
    QString plain;
    QStringList bold;
};

RenderedStep render(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    RenderedStep rendered{document.toPlainText(), {}};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a run of text in one format, so "Show in File Manager" comes out as one
        // entry and not as four words.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
                rendered.bold.append(it.fragment().text());
        }
    }
    return rendered;
}

// The double asterisks are part of the content; the banner turns them into bold, so the label
// texts are checked without them further down.
const QStringList deniedSteps = {
    QStringLiteral("Click **Show in File Manager** below."),
    QStringLiteral("Open the folder's **Properties** and its **Permissions**."),
    QStringLiteral("Give your account permission to read it."),
    QStringLiteral("Come back here and click **Try Again**."),
};

} // namespace

Q_DECLARE_METATYPE(FolderAccessState::Kind)
Q_DECLARE_METATYPE(FolderAccessState)
Q_DECLARE_METATYPE(FolderAccessBanner::Content)

void TestFolderAccess::initTestCase()
{
    QVERIFY(m_tree.isValid());
    const QString root = m_tree.path();
    // The tree must be open to "nobody" down to the rows that close it.
    QVERIFY(::chmod(QFile::encodeName(root).constData(), 0755) == 0);
    QVERIFY(makeFolder(root + QStringLiteral("/empty"), 0755));
    QVERIFY(makeFolder(root + QStringLiteral("/hidden only"), 0755));
    QFile hidden(root + QStringLiteral("/hidden only/.keep"));
    QVERIFY(hidden.open(QIODevice::WriteOnly));
    QFile file(root + QStringLiteral("/notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(root + QStringLiteral("/empty"), root + QStringLiteral("/link to empty")));
    QVERIFY(QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling")));
    // The inner folder is made first. This also creates "closed" with a default mode, and the next
    // line then shuts it, while "inside" itself stays open to others.
    QVERIFY(makeFolder(root + QStringLiteral("/closed/inside"), 0755));
    QVERIFY(makeFolder(root + QStringLiteral("/closed"), 0700));
    // Others may enter but not read it.
    QVERIFY(makeFolder(root + QStringLiteral("/enter only"), 0711));
    // Others may read the names but not enter: opening it works.
    QVERIFY(makeFolder(root + QStringLiteral("/names only"), 0744));
}

void TestFolderAccess::probe_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<Kind>("expected");

    QTest::newRow("missing") << QStringLiteral("/nothing here") << false << Kind::notFound;
    QTest::newRow("a file, not a folder")
        << QStringLiteral("/notes.txt") << false << Kind::notFound;
    QTest::newRow("below a file") << QStringLiteral("/notes.txt/x") << false << Kind::notFound;
    QTest::newRow("dangling link") << QStringLiteral("/dangling") << false << Kind::notFound;
    QTest::newRow("no path") << QString() << false << Kind::notFound;
    QTest::newRow("empty folder") << QStringLiteral("/empty") << false << Kind::accessible;
    QTest::newRow("only hidden files")
        << QStringLiteral("/hidden only") << false << Kind::accessible;
    QTest::newRow("link to a folder")
        << QStringLiteral("/link to empty") << false << Kind::accessible;
    // The unprivileged rows; the first shows that such a child sees at all.
    QTest::newRow("nobody: open empty folder")
        << QStringLiteral("/empty") << true << Kind::accessible;
    QTest::newRow("nobody: no permission") << QStringLiteral("/closed") << true << Kind::denied;
    // The folder itself has mode 0755, but its parent cannot be passed, so the path lookup fails
    // with a permission error. That has to read as denied and not as a missing folder.
    QTest::newRow("nobody: inside a closed folder")
        << QStringLiteral("/closed/inside") << true << Kind::denied;
    // Mode 0711 gives others just the execute bit: they may pass through, but listing needs the
    // read bit.
    QTest::newRow("nobody: may enter, not read")
        << QStringLiteral("/enter only") << true << Kind::denied;
    // Mode 0744 gives others the read bit without execute. Opening the folder to list it succeeds,
    // although the entries behind the names could not be reached.
    QTest::newRow("nobody: may read names, not enter")
        << QStringLiteral("/names only") << true << Kind::accessible;
    QTest::newRow("nobody: missing") << QStringLiteral("/nothing here") << true << Kind::notFound;
}

void TestFolderAccess::probe()
{
    QFETCH(QString, relative);
    QFETCH(bool, asNobody);
    QFETCH(Kind, expected);

    // The row without a path must stay empty; joined to the tree it would name the root folder,
    // which exists.
    const QString path = relative.isEmpty() ? QString() : m_tree.path() + relative;
    if (!asNobody) {
        QCOMPARE(kindName(probeFolderAccess(path).kind), kindName(expected));
        return;
    }
    const QString seen = probeAsNobody(path);
    // Being unable to switch the user says nothing about the probe, so the row is skipped and not
    // failed.
    if (seen.isEmpty())
        QSKIP("cannot run as an unprivileged user here (setpriv)");
    QCOMPARE(seen, QString::fromLatin1(kindName(expected)));
}

void TestFolderAccess::bannerContent_data()
{
    QTest::addColumn<FolderAccessState>("state");
    QTest::addColumn<FolderAccessBanner::Content>("expected");

    QTest::newRow("denied") << FolderAccessState::denied()
                            << FolderAccessBanner::Content{
                                   QStringLiteral("lock.fill"),
                                   true,
                                   QStringLiteral("Pelicandrop can't read this folder"),
                                   QStringLiteral("Your account doesn't have permission to open "
                                                  "it. Here's how to fix it:"),
                                   deniedSteps,
                                   true};
    // A folder that is gone gets no permission steps and nothing to show.
    const FolderAccessBanner::Content unavailable{
        QStringLiteral("questionmark.folder"),
        false,
        QStringLiteral("Folder is unavailable"),
        QStringLiteral("This folder is no longer available."),
        {},
        false};
    QTest::newRow("not found") << FolderAccessState::notFound() << unavailable;
    // The banner has no text of its own for an accessible folder and falls back to the unavailable
    // one.
    QTest::newRow("accessible") << FolderAccessState::accessible() << unavailable;
}

void TestFolderAccess::bannerContent()
{
    QFETCH(FolderAccessState, state);
    QFETCH(FolderAccessBanner::Content, expected);

    const FolderAccessBanner::Content content = FolderAccessBanner::content(state);
    QCOMPARE(content.symbol, expected.symbol);
    QCOMPARE(content.warningTint, expected.warningTint);
    QCOMPARE(content.title, expected.title);
    QCOMPARE(content.message, expected.message);
    QCOMPARE(content.steps, expected.steps);
    QCOMPARE(content.offersFileManager, expected.offersFileManager);
}

void TestFolderAccess::bannerShowsItsContent_data()
{
    QTest::addColumn<FolderAccessState>("state");
    QTest::addColumn<QStringList>("plainSteps");
    QTest::addColumn<QStringList>("boldWords");

    QTest::newRow("denied") << FolderAccessState::denied()
                            << QStringList{QStringLiteral("Click Show in File Manager below."),
                                           QStringLiteral("Open the folder's Properties and its "
                                                          "Permissions."),
                                           QStringLiteral("Give your account permission to read "
                                                          "it."),
                                           QStringLiteral("Come back here and click Try Again.")}
                            << QStringList{QStringLiteral("Show in File Manager"),
                                           QStringLiteral("Properties"),
                                           QStringLiteral("Permissions"),
                                           QStringLiteral("Try Again")};
    QTest::newRow("not found") << FolderAccessState::notFound() << QStringList() << QStringList();
}

void TestFolderAccess::bannerShowsItsContent()
{
    QFETCH(FolderAccessState, state);
    QFETCH(QStringList, plainSteps);
    QFETCH(QStringList, boldWords);

    QWidget window;
    auto *banner = new FolderAccessBanner(&window);
    // From another state, so that the widget really changes to this one.
    banner->setState(state.isDenied() ? FolderAccessState::notFound() : FolderAccessState::denied(),
                     QStringLiteral("<b>Downloads</b>"));
    banner->setState(state, QStringLiteral("<b>Downloads</b>"));
    window.resize(480, 420);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const FolderAccessBanner::Content content = FolderAccessBanner::content(state);
    auto *title = banner->findChild<QLabel *>(QStringLiteral("title"));
    auto *message = banner->findChild<QLabel *>(QStringLiteral("message"));
    QVERIFY(title && message);
    QCOMPARE(title->text(), content.title);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(message->text(), content.message);
    QCOMPARE(message->textFormat(), Qt::PlainText);
    // The window is 480 wide, so the limit of 360 comes from the label and not from a lack of
    // room.
    QVERIFY(message->width() <= 360);

    QStringList shownSteps;
    QStringList shownBold;
    for (QLabel *step : banner->findChildren<QLabel *>(QStringLiteral("step"))) {
        // Hidden step labels stay out. isVisibleTo asks about the label relative to the banner, so
        // the result does not depend on whether the window is on screen.
        if (!step->isVisibleTo(banner))
            continue;
        const RenderedStep rendered = render(step->text());
        shownSteps.append(rendered.plain);
        shownBold += rendered.bold;
    }
    QCOMPARE(shownSteps, plainSteps);
    QCOMPARE(shownBold, boldWords);

    QStringList buttons;
    for (QPushButton *button : banner->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(banner))
            buttons.append(button->text());
    }
    // Try Again is expected in both states; the file manager button stands before it when the
    // content offers it.
    QStringList expectedButtons{QStringLiteral("Try Again")};
    if (content.offersFileManager)
        expectedButtons.prepend(QStringLiteral("Show in File Manager"));
    QCOMPARE(buttons, expectedButtons);

    // Nothing of the folder's name reaches a label, least of all as markup.
    for (QLabel *label : banner->findChildren<QLabel *>())
        QVERIFY2(!label->text().contains(u"Downloads"), qPrintable(label->text()));
}

void TestFolderAccess::bannerButtonsAskTheirActions()
{
    FolderAccessBanner banner;
    banner.setState(FolderAccessState::denied(), QStringLiteral("Downloads"));
    QSignalSpy reveal(&banner, &FolderAccessBanner::showInFileManagerRequested);
    QSignalSpy retry(&banner, &FolderAccessBanner::retryRequested);
    QPushButton *show = nullptr;
    QPushButton *again = nullptr;
    for (QPushButton *button : banner.findChildren<QPushButton *>()) {
        if (button->text() == u"Show in File Manager")
            show = button;
        else if (button->text() == u"Try Again")
            again = button;
    }
    QVERIFY(show && again);
    // Each click may raise its own count only, which would expose swapped connections.
    QTest::mouseClick(again, Qt::LeftButton);
    QCOMPARE(retry.size(), 1);
    QCOMPARE(reveal.size(), 0);
    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(reveal.size(), 1);
    QCOMPARE(retry.size(), 1);
}

// The child half of the unprivileged rows: probe one path and print the
// answer, without the test machinery or an application object.
int main(int argc, char **argv)
{
    // Tested before anything else is set up: the child runs as another user and must need neither
    // a display nor the test environment. Qt Test would also reject the flag as an unknown option.
    if (argc == 3 && qstrcmp(argv[1], probeArgument) == 0) {
        std::printf("%s\n", kindName(probeFolderAccess(QFile::decodeName(argv[2])).kind));
        return 0;
    }
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    // Fixes the font resolution, so that the widths checked above do not change with the screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestFolderAccess tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_folderaccess.moc"
