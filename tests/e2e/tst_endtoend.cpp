/*
 * Drives the program through pairing, copying both ways, lost connections and a kill, and compares
 * the files that end up on each side. initTestCase sets up the files, phone, announcer and X
 * server once; the tests then share them together with one running program, and later tests start
 * from the pairing, files and open folder that earlier ones left. A step usually looks things up
 * through probe(), acts through xdotool, and then polls with waitFor until the screen, log, phone
 * or disk shows the result. Log checks need an offset taken before the action, or an older line
 * may satisfy them.
 */
#include "platform/system/hostinfo.h"

#include "appprocess.h"
#include "fakeannouncer.h"
#include "fakephone.h"
#include "fakephoneapi.h"
#include "tempfolder.h"
#include "testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The whole program as a user meets it: the real executable in a real X
// server (Xvfb) inside this process's private network namespace, driven by
// real input events (xdotool), against the fake phone announcing itself from
// 127.0.0.2 and serving from this process. The program's state is read from
// its log and the phone's request log; where things are on screen comes from
// the program's UI probe (a test seam, see src/app/mainwindow/uiprobe.h). A screenshot
// of every step goes to <build>/e2e-shots.

namespace {

#if defined(__SANITIZE_ADDRESS__)
// An address-sanitizer build runs more slowly, so its waits are four times as long: 20000 ms
// become 80000.
constexpr int slowdown = 4;
#else
constexpr int slowdown = 1;
#endif

// Stretches a time limit. A positive number in the environment variable wins over the built-in
// factor, so 3 turns 20000 ms into 60000; an unset variable, text, zero or a negative number falls
// back to `slowdown`.
int deadline(int ms)
{
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("PELICANDROP_E2E_SLOWDOWN", &ok);
    return ms * (ok && factor > 0 ? factor : slowdown);
}

// Gives an empty string when the program isn't found in PATH, which initTestCase takes as a reason
// to skip.
QString findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// A bare X server on a display number of its own choosing.
class XServer
{
public:
    // Asks the server to end, and kills it after five seconds if it hasn't. The second wait
    // collects the killed process, so that QProcess isn't destroyed while its child still runs.
    ~XServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &folder, QString *error)
    {
        // Xvfb writes the display it took to descriptor 3: a file here.
        const QString displayFile = folder + QStringLiteral("/display");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // `exec` puts Xvfb in the shell's place, so the process ended by the destructor is the X
        // server itself and not a shell around it. The file's path is passed as "$0" and not
        // pasted into the script, so characters special to the shell do no harm.
        m_process.start(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 "
                                        "1440x900x24 -dpi 96 3>\"$0\""),
                         displayFile});
        if (!m_process.waitForStarted()) {
            *error = m_process.errorString();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < deadline(20000)) {
            QFile file(displayFile);
            if (file.open(QIODevice::ReadOnly)) {
                // The shell creates this file empty before Xvfb starts, so its existence says
                // nothing yet; the number in it does. "7" with its line end becomes the display
                // ":7".
                const QByteArray number = file.readAll().trimmed();
                if (!number.isEmpty() && file.size() > 0) {
                    m_display = QStringLiteral(":") + QString::fromLatin1(number);
                    return true;
                }
            }
            if (m_process.state() == QProcess::NotRunning) {
                *error = QStringLiteral("Xvfb ended at once");
                return false;
            }
            QThread::msleep(50);
        }
        *error = QStringLiteral("Xvfb named no display");
        return false;
    }

    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// Measured in pixels of the whole X screen, since click() moves the pointer to these positions and
// shot() crops the root window by them.
struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
    // Whole-number division rounds down: x 10 with width 5 gives 12, which is still inside.
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// One line of the UI probe. The tests meet two kinds, "widget" and "row", and use `path` to tell
// apart equal texts in different places. It is a snapshot: after the program moves something, the
// rectangle is out of date and the item has to be looked up again.
struct Item
{
    QString kind;
    QString window;
    QString className;
    QString path;
    QString name;
    QString accessibleName;
    QString text;
    bool enabled = false;
    bool selected = false;
    bool focus = false;
    Rect rect;
};

// A file that can't be opened gives the same empty array as an empty file. Where that matters,
// existence has to be checked first, as sameFiles does.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `folder`, relative paths, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // The directory iterator promises no order, and the sort makes the result repeatable.
    files.sort();
    return files;
}

// Whether every file below `from` is below `to` with the same bytes (and
// no ".part" is left there).
QString sameFiles(const QString &from, const QString &to)
{
    // An empty result means the folders agree; otherwise it is the first difference, worded for a
    // failure message. An empty source counts as a difference, so a comparison can't succeed with
    // nothing to compare.
    const QStringList files = filesBelow(from);
    if (files.isEmpty())
        return QStringLiteral("nothing below ") + from;
    for (const QString &file : files) {
        if (!QFile::exists(to + u'/' + file))
            return file + QStringLiteral(" is missing");
        if (fileBytes(from + u'/' + file) != fileBytes(to + u'/' + file))
            return file + QStringLiteral(" differs");
    }
    // Looks through the target as well, but just for leftover ".part" files. Other additional
    // files there are accepted, which matters for folders that several steps copy into.
    for (const QString &file : filesBelow(to)) {
        if (file.endsWith(QStringLiteral(".part")))
            return file + QStringLiteral(" left behind");
    }
    return {};
}

} // namespace

namespace {

// A disabled button doesn't match, so waiting for a button also waits until it can be clicked.
// Buttons without a text of their own are found by their accessible name.
bool isButton(const Item &item, const QString &text)
{
    return item.kind == QStringLiteral("widget") &&
           (item.text == text || item.accessibleName == text) &&
           item.className.contains(QStringLiteral("Button")) && item.enabled;
}

// The pane has to be given because the same file name can stand in both lists, as photo2.jpg does
// once it has been copied.
bool isRow(const Item &item, const QString &pane, const QString &text)
{
    return item.kind == QStringLiteral("row") && item.path.contains(pane) && item.text == text;
}

// Looked for as a part of an item's path, so it matches what lies inside the pane at whatever
// depth.
const QString phonePane = QStringLiteral("PaneView#phonePane");
const QString computerPane = QStringLiteral("PaneView#computerPane");

} // namespace

// Qt Test runs the test slots in the order they are declared, and that order is part of the test:
// darkPalette needs the phone paired by wholeRun, and keyboardOnly and killedMidBatch go on in the
// window it opens. Moving a slot changes what the following ones start from.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wholeRun();
    void darkPalette();
    void keyboardOnly();
    void killedMidBatch();

private:
    // The program and its surroundings.
    void startProgram(const QStringList &extraEnvironment = {});
    QString logPath() const;
    QByteArray logSince(qint64 offset) const;
    // A log that doesn't exist yet has size 0, so an offset taken before the first start covers
    // the whole log.
    qint64 logSize() const { return QFileInfo(logPath()).size(); }
    QString lastLogLines() const;

    // Waiting, with the step's name in the failure.
    bool waitFor(const QString &step, const std::function<bool()> &condition, int ms = 20000);
    bool waitForLog(const QString &step, qint64 offset, const QByteArray &text, int ms = 20000);

    // The screen.
    QList<Item> probe();
    std::optional<Item> find(const std::function<bool(const Item &)> &match);
    std::optional<Item> waitForItem(const QString &step,
                                    const std::function<bool(const Item &)> &match, int ms = 20000);
    bool xdotool(const QStringList &arguments);
    void click(const Item &item, int count = 1);
    // Clicks the trusted phone's Connect until the program connects (a row
    // may still move while the phone's details arrive).
    bool connectPhone(const QString &step);
    // Clicks what `match` finds until `done` holds: a row may still move
    // while the program lays it out, so one click may miss.
    bool clickUntil(const QString &step, const std::function<bool(const Item &)> &match,
                    const std::function<bool()> &done);
    // Download requests for a phone file of this name so far.
    int requestsFor(const QString &fileName) const;
    void key(const QString &keys);
    void shot(const QString &name);

    // Members are destroyed in reverse order, and the order here uses that: the program goes
    // before the X server it draws on, the announcer before the phone, and m_api before the
    // m_phone it was built on. The folders come first so that they go last.
    std::unique_ptr<TempFolder> m_work;
    std::unique_ptr<TempFolder> m_storage;
    std::unique_ptr<FakePhone> m_phone;
    std::unique_ptr<FakePhoneApi> m_api;
    std::unique_ptr<FakeAnnouncer> m_announcer;
    std::unique_ptr<QTimer> m_announceTimer;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<AppProcess> m_program;
    QString m_shots;
    // Written by the program and read by probe(). A file of the same name with ".request" added
    // asks for fresh contents.
    QString m_probeFile;
    // Filled by waitFor when it gives up and shown by STEP. A successful wait doesn't clear it, so
    // it means something just after a failed one.
    QString m_failure;
    // Counted up before use, so the first picture is 01. The two digits keep the files in the
    // order of the steps.
    int m_shotNumber = 0;

    // Guards m_shownCode, which the pairing's observer writes and wholeRun reads while it polls.
    mutable std::mutex m_codeMutex;
    QString m_shownCode;
};

void TestEndToEnd::initTestCase()
{
    // A skip here skips the tests as well, so a machine without the namespace or the tools reports
    // a skip and not a failure.
    if (!AppProcess::networkProblem().isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs a private network namespace: ") +
                         AppProcess::networkProblem()));
    for (const QString &tool :
         {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import")}) {
        // xdotool provides the input, and ImageMagick's import takes the pictures.
        if (findProgram(tool).isEmpty())
            QSKIP(qPrintable(tool +
                             QStringLiteral(" is not installed (./build.sh test installs it)")));
    }

    m_work = std::make_unique<TempFolder>();
    m_storage = std::make_unique<TempFolder>();
    m_probeFile = m_work->filePath(QStringLiteral("probe.jsonl"));
    m_shots = qEnvironmentVariable("PELICANDROP_E2E_SHOTS",
                                   TestEnvironment::binaryDir() + QStringLiteral("/e2e-shots"));
    // Removes the whole folder, so that the pictures of an earlier run don't mix with the new
    // ones. A folder named in PELICANDROP_E2E_SHOTS therefore loses whatever else it holds.
    QDir(m_shots).removeRecursively();
    QVERIFY(QDir().mkpath(m_shots));
    qInfo("screenshots: %s", qPrintable(m_shots));

    // The phone's files: photos to fetch, a big batch to lose mid-way.
    for (int i = 1; i <= 4; ++i)
        m_storage->write(QStringLiteral("DCIM/photo%1.jpg").arg(i),
                         TempFolder::pattern(150000 * i + 17, quint32(i)));
    // Sized to last: in pieces of 32 KiB every 30 ms, as the later steps slow the phone down, 6
    // MiB are 192 pieces or nearly 6 seconds a file. The added `i` and the different seeds make
    // each file's length and contents its own, so a mix-up would show.
    for (int i = 1; i <= 3; ++i)
        m_storage->write(QStringLiteral("DCIM/Big/clip%1.mp4").arg(i),
                         TempFolder::pattern(6 * 1024 * 1024 + i, quint32(100 + i)));
    for (int i = 1; i <= 2; ++i)
        m_storage->write(QStringLiteral("DCIM/Video/film%1.mp4").arg(i),
                         TempFolder::pattern(6 * 1024 * 1024 + 5 * i, quint32(200 + i)));
    m_storage->write(QStringLiteral("Music/song.mp3"), TempFolder::pattern(4000, 7));

    // The computer's folder to send: the program shows the downloads folder.
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    QVERIFY(QDir().mkpath(downloads + QStringLiteral("/Holiday/Beach")));
    // Holiday has a subfolder, so the upload has to rebuild a tree and not just a flat list of
    // files.
    for (const auto &[name, size] : {std::pair{QStringLiteral("Holiday/notes.txt"), 900},
                                     std::pair{QStringLiteral("Holiday/map.png"), 250000},
                                     std::pair{QStringLiteral("Holiday/Beach/sea.jpg"), 400000}}) {
        QFile file(downloads + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(TempFolder::pattern(size, quint32(size)));
    }

    m_phone = std::make_unique<FakePhone>();
    m_phone->setListenAddress(0x7f000002);
    m_api = std::make_unique<FakePhoneApi>(*m_phone, m_storage->path());
    // Keeps the code the phone would show on its screen. wholeRun compares it with the digits in
    // the program's pairing sheet.
    m_api->pairing().setCodeObserver([this](const QString &, const QString &code) {
        std::lock_guard lock(m_codeMutex);
        m_shownCode = code;
    });
    QString error;
    QVERIFY2(m_phone->start(&error), qPrintable(error));
    // It comes back on the same port after going away.
    m_phone->setListenPort(m_phone->port());

    FakeAnnouncer::Endpoint endpoint;
    endpoint.source = QStringLiteral("127.0.0.2");
    m_announcer = std::make_unique<FakeAnnouncer>(endpoint);
    QVERIFY2(m_announcer->isReady(), qPrintable(m_announcer->errorString()));
    // Its socket is a member of the group, as a phone's is.
    QVERIFY2(m_announcer->listen(), qPrintable(m_announcer->errorString()));
    m_announcer->setField(QStringLiteral("alias"), m_api->deviceInfo().alias);
    // Given once, here. This is why the phone is held to its port: after a restart on another one
    // the announcements would lead nowhere.
    m_announcer->setField(QStringLiteral("port"), int(m_phone->port()));
    m_announcer->setField(QStringLiteral("fingerprint"), m_phone->fingerprint());
    m_announceTimer = std::make_unique<QTimer>();
    // The timer fires only while this process's event loop runs, so a long wait has to process
    // events or the phone falls silent. It is started by the tests, not here.
    connect(m_announceTimer.get(), &QTimer::timeout, this, [this] { m_announcer->announce(); });

    m_x = std::make_unique<XServer>();
    QVERIFY2(m_x->start(m_work->path(), &error), qPrintable(error));
    qInfo("X display %s", qPrintable(m_x->display()));
}

void TestEndToEnd::cleanupTestCase()
{
    // The program exists only if wholeRun came as far as starting it, and a test may have left it
    // ended.
    if (m_program && m_program->process().state() != QProcess::NotRunning) {
        m_program->process().terminate();
        m_program->process().waitForFinished(deadline(10000));
    }
    m_program.reset();
    if (m_phone)
        m_phone->stop();
    // The program's log beside the pictures, for whoever reads a failure.
    QFile::remove(m_shots + QStringLiteral("/pelicandrop.jsonl"));
    // QFile::copy doesn't overwrite, hence the removal before it.
    QFile::copy(logPath(), m_shots + QStringLiteral("/pelicandrop.jsonl"));
}

// Replaces m_program, and with it the object for the earlier process. The tests that start the
// program again end the earlier one and wait for it first, so that two runs don't share the log
// and the probe file.
void TestEndToEnd::startProgram(const QStringList &extraEnvironment)
{
    m_program = std::make_unique<AppProcess>();
    // Qt's X11 platform, as both xdotool and import work on an X display.
    m_program->setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_program->setEnvironmentValue(QStringLiteral("DISPLAY"), m_x->display());
    m_program->setEnvironmentValue(QStringLiteral("WAYLAND_DISPLAY"), QString());
    // No session bus here: notifications are off, and nothing is autolaunched.
    m_program->setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                   QStringLiteral("unix:path=") + m_work->path() +
                                       QStringLiteral("/no-bus"));
    m_program->setEnvironmentValue(QStringLiteral("PELICANDROP_UI_PROBE"), m_probeFile);
    // Splits at the first "=" alone, so "NAME=a=b" sets NAME to "a=b".
    for (const QString &pair : extraEnvironment)
        m_program->setEnvironmentValue(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    QVERIFY2(m_program->start(), qPrintable(m_program->errorString()));
}

QString TestEndToEnd::logPath() const
{
    return qEnvironmentVariable("XDG_DATA_HOME") +
           QStringLiteral("/Pelicandrop/Logs/pelicandrop.jsonl");
}

// An offset past the end is pulled back to the end: 5000 in a log of 3000 bytes gives nothing, and
// so does a missing log. Both simply mean "not there yet" to a waiting caller.
QByteArray TestEndToEnd::logSince(qint64 offset) const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qMin(offset, file.size())))
        return {};
    return file.readAll();
}

QString TestEndToEnd::lastLogLines() const
{
    // Takes the last 12 lines: with 30 lines it starts at index 18, with 5 at index 0.
    const QList<QByteArray> lines = logSince(0).trimmed().split('\n');
    return QString::fromUtf8(lines.mid(qMax<qsizetype>(0, lines.size() - 12)).join('\n'));
}

// Polls `condition` until it holds. The condition is asked first, so something already true passes
// without a pause, and it may be asked many times: clickUntil and tabTo act inside it and count on
// being called again after returning false. On failure m_failure is set and false returned; ending
// the test is left to STEP.
bool TestEndToEnd::waitFor(const QString &step, const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > deadline(ms)) {
            // Comes before the copy below for two reasons: it probes the program again, which
            // brings the probe file up to date, and it raises m_shotNumber, so picture and widget
            // list carry the same number.
            shot(QStringLiteral("failed"));
            // What the program had on screen, for the reader of the failure.
            QFile::copy(m_probeFile, m_shots + QStringLiteral("/%1-failed-widgets.jsonl")
                                                   .arg(m_shotNumber, 2, 10, QLatin1Char('0')));
            m_failure = QStringLiteral("step \"") + step + QStringLiteral("\" did not happen; ") +
                        QStringLiteral("the program's last log lines:\n") + lastLogLines();
            return false;
        }
        // A program that has ended can't fulfil the step any more, so the rest of the time isn't
        // waited out. Conditions about files or the log were asked just before, and pass even if
        // the program is gone.
        if (m_program && m_program->process().state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("the program ended during \"") + step +
                        QStringLiteral("\"; its last log lines:\n") + lastLogLines();
            return false;
        }
        // Keeps the announce timer and other events of this process going between two looks; the
        // short sleep stops the loop from taking a whole processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(30);
    }
    return true;
}

// `offset` must come from logSize() before the action that should write the text. Taken
// afterwards, it may already lie behind the line, and the wait would run to its end.
bool TestEndToEnd::waitForLog(const QString &step, qint64 offset, const QByteArray &text, int ms)
{
    return waitFor(
        step, [&] { return logSince(offset).contains(text); }, ms);
}

// Asks the program for a list of what is on screen, by way of two files. An empty request file is
// created, and its disappearance is taken as the sign that the probe file is fresh. Each call is a
// full round trip, so callers that need several items from the same moment go through one result,
// as the pairing sheet's check does.
QList<Item> TestEndToEnd::probe()
{
    const QString request = m_probeFile + QStringLiteral(".request");
    QFile(request).open(QIODevice::WriteOnly);
    QElapsedTimer timer;
    timer.start();
    // When the time is up the probe file is read as it stands, or gives no items if there is none.
    // The waiting caller then just asks again.
    while (QFile::exists(request) && timer.elapsed() < deadline(10000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(20);
    }
    QList<Item> items;
    // One JSON object per line. The empty piece after the last line end parses to an empty object
    // and is passed over.
    for (const QByteArray &line : fileBytes(m_probeFile).split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        const QJsonObject rect = object.value(QStringLiteral("rect")).toObject();
        Item item;
        item.kind = object.value(QStringLiteral("kind")).toString();
        item.window = object.value(QStringLiteral("window")).toString();
        item.className = object.value(QStringLiteral("class")).toString();
        item.path = object.value(QStringLiteral("path")).toString();
        item.name = object.value(QStringLiteral("name")).toString();
        item.accessibleName = object.value(QStringLiteral("accessibleName")).toString();
        item.text = object.value(QStringLiteral("text")).toString();
        item.enabled = object.value(QStringLiteral("enabled")).toBool();
        item.selected = object.value(QStringLiteral("selected")).toBool();
        item.focus = object.value(QStringLiteral("focus")).toBool();
        item.rect = {
            rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
            rect.value(QStringLiteral("w")).toInt(), rect.value(QStringLiteral("h")).toInt()};
        items.append(item);
    }
    return items;
}

// Probes afresh and returns the first match in the order of the probe, so `match` should be narrow
// enough to fit one item.
std::optional<Item> TestEndToEnd::find(const std::function<bool(const Item &)> &match)
{
    for (const Item &item : probe()) {
        if (match(item))
            return item;
    }
    return std::nullopt;
}

std::optional<Item> TestEndToEnd::waitForItem(const QString &step,
                                              const std::function<bool(const Item &)> &match,
                                              int ms)
{
    // Assigned inside the condition, so what is returned comes from the very probe that ended the
    // wait, with its position at that moment. An empty result leaves the reason in m_failure,
    // which is why STEP can take the optional directly.
    std::optional<Item> found;
    if (!waitFor(
            step, [&] { return bool(found = find(match)); }, ms))
        return std::nullopt;
    return found;
}

// Runs one xdotool command on the test's display and blocks until it ends, without processing
// events. The exit code is looked at only after the process has finished; a timeout also gives
// false.
bool TestEndToEnd::xdotool(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_x->display());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(deadline(10000)) && process.exitCode() == 0;
}

// Moving and clicking go in one command, so nothing comes between them. With a count of 2 the
// clicks are 80 ms apart, close enough to be taken as a double click.
void TestEndToEnd::click(const Item &item, int count)
{
    xdotool({QStringLiteral("mousemove"), QString::number(item.rect.cx()),
             QString::number(item.rect.cy()), QStringLiteral("click"), QStringLiteral("--repeat"),
             QString::number(count), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("1")});
}

int TestEndToEnd::requestsFor(const QString &fileName) const
{
    int count = 0;
    // Adds 1 for each path that ends in the name. The slash in front keeps "clip1.mp4" from
    // matching a longer name such as "myclip1.mp4".
    for (const FakePhoneRequest &request : m_api->requests(QStringLiteral("/api/v2/download/*")))
        count += request.path.endsWith(u'/' + fileName);
    return count;
}

// Each pass asks `done` first, then looks the item up anew and clicks it where it is now. `done`
// is called many times, so it must bear repetition. If the item isn't on screen, nothing is
// clicked and the pass just reports `done`.
bool TestEndToEnd::clickUntil(const QString &step, const std::function<bool(const Item &)> &match,
                              const std::function<bool()> &done)
{
    return waitFor(step, [&] {
        if (done())
            return true;
        if (std::optional<Item> item = find(match)) {
            click(*item);
            // Time for the click to take effect before it is looked for again.
            QElapsedTimer settle;
            settle.start();
            // Waits up to 1.5 seconds for the click to work. Without this the next pass could
            // click again on something that had already reacted, and undo it or press whatever had
            // taken its place.
            while (!done() && settle.elapsed() < deadline(1500)) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                QThread::msleep(30);
            }
        }
        return done();
    });
}

bool TestEndToEnd::connectPhone(const QString &step)
{
    // Taken before the first click, so a "Connecting" from an earlier connection doesn't count.
    const qint64 offset = logSize();
    return clickUntil(
        step,
        [](const Item &item) {
            return isButton(item, QStringLiteral("Connect")) &&
                   item.path.contains(QStringLiteral("DeviceRow"));
        },
        [&] { return logSince(offset).contains("Connecting"); });
}

// Goes to whatever has the focus, so the caller has to put the focus in place first.
// --clearmodifiers keeps a modifier that is still held from joining the keys.
void TestEndToEnd::key(const QString &keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// Numbers and takes a picture. It probes first to find the main window, so it needs a program that
// answers, or waits for the probe's time limit. The result of import isn't looked at: a missing
// picture doesn't fail a step.
void TestEndToEnd::shot(const QString &name)
{
    const QString file =
        m_shots +
        QStringLiteral("/%1-%2.png").arg(++m_shotNumber, 2, 10, QLatin1Char('0')).arg(name);
    QStringList arguments{QStringLiteral("-silent"), QStringLiteral("-window"),
                          QStringLiteral("root")};
    // The main window only (its sheets open over it), when it is on screen.
    for (const Item &item : probe()) {
        if (item.kind == QStringLiteral("widget") &&
            item.className == QStringLiteral("MainWindow")) {
            // ImageMagick's geometry is width x height + x + y, so a window of 800 by 600 at 100,
            // 50 gives "800x600+100+50". +repage drops the offset that cropping would leave in the
            // picture. If no main window is found, the whole screen is taken.
            arguments << QStringLiteral("-crop")
                      << QStringLiteral("%1x%2+%3+%4")
                             .arg(item.rect.w)
                             .arg(item.rect.h)
                             .arg(item.rect.x)
                             .arg(item.rect.y)
                      << QStringLiteral("+repage");
            break;
        }
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_x->display());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("import"), arguments << file);
    process.waitForFinished(deadline(20000));
}

// Fails the test with the text of the last failed wait, so it belongs around calls that set
// m_failure. QFAIL returns from the surrounding function, which must therefore be a test slot and
// not a lambda that returns a value.
#define STEP(condition)                                                                            \
    do {                                                                                           \
        if (!(condition))                                                                          \
            QFAIL(qPrintable(m_failure));                                                          \
    } while (false)

void TestEndToEnd::wholeRun()
{
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    const QString storage = m_storage->path();
    // The announcement is repeated each second, so the program needn't be listening yet when the
    // first one goes out a line later.
    m_announceTimer->start(1000);
    m_announcer->announce();
    startProgram();

    // The phone appears in the status panel.
    std::optional<Item> pair =
        waitForItem(QStringLiteral("the phone appears"), [](const Item &item) {
            return isButton(item, QStringLiteral("Pair")) &&
                   item.path.contains(QStringLiteral("DeviceRow"));
        });
    STEP(pair);
    shot(QStringLiteral("discovered"));

    // Pair: the sheet shows the code the phone shows.
    qint64 offset = logSize();
    QString code;
    // The row's Pair is clicked until the phone has made up a code. `code` is copied under the
    // lock and stays unchanged for the comparison with the sheet.
    STEP(clickUntil(
        QStringLiteral("the phone shows a code"),
        [](const Item &item) {
            return isButton(item, QStringLiteral("Pair")) &&
                   item.path.contains(QStringLiteral("DeviceRow"));
        },
        [&] {
            std::lock_guard lock(m_codeMutex);
            code = m_shownCode;
            return !code.isEmpty();
        }));
    std::optional<Item> sheetPair;
    STEP(waitFor(QStringLiteral("the sheet shows the phone's code"), [&] {
        QString shown;
        // Emptied in each pass, so that button and digits come from the same probe. Labels made of
        // digits alone are joined in probe order: "123" and "456" must give the phone's "123456".
        sheetPair.reset();
        for (const Item &item : probe()) {
            // The code shows in groups of digits.
            if (item.kind == QStringLiteral("widget") &&
                item.className == QStringLiteral("QLabel") &&
                item.path.startsWith(QStringLiteral("PinConfirmSheet/")) &&
                QRegularExpression(QStringLiteral("^\\d+$")).match(item.text).hasMatch())
                shown += item.text;
            if (isButton(item, QStringLiteral("Pair")) &&
                item.path.contains(QStringLiteral("PinConfirmSheet")))
                sheetPair = item;
        }
        const bool codeShown = shown == code;
        return codeShown && sheetPair;
    }));
    shot(QStringLiteral("pairing-sheet"));
    // The path tells this button from the row's own Pair, which has the same text. The log is read
    // from before the pairing began, so an early confirmation isn't missed.
    STEP(clickUntil(
        QStringLiteral("pairing confirmed"),
        [](const Item &item) {
            return isButton(item, QStringLiteral("Pair")) &&
                   item.path.startsWith(QStringLiteral("PinConfirmSheet/"));
        },
        [&] { return logSince(offset).contains("Pairing confirmed"); }));
    // Checks the other side too: the phone must now trust the certificate the confirming request
    // came with.
    QVERIFY(m_api->isTrusted(
        m_api->requests(QStringLiteral("/api/v2/pair-confirm")).last().clientFingerprint));

    // Connected: the phone pane lists the phone's storage.
    std::optional<Item> dcim =
        waitForItem(QStringLiteral("the phone pane lists its folders"), [](const Item &item) {
            return isRow(item, phonePane, QStringLiteral("DCIM"));
        });
    STEP(dcim);
    shot(QStringLiteral("connected"));

    // Open a phone folder, select its photos, copy them to the computer.
    click(*dcim, 2);
    std::optional<Item> first =
        waitForItem(QStringLiteral("the phone folder opens"), [](const Item &item) {
            return isRow(item, phonePane, QStringLiteral("photo1.jpg"));
        });
    STEP(first);
    // One look is enough here, since photo1.jpg of the same folder is already listed.
    std::optional<Item> last =
        find([](const Item &item) { return isRow(item, phonePane, QStringLiteral("photo4.jpg")); });
    QVERIFY(last);
    click(*first);
    // The X server remembers the key as held between the separate xdotool calls, so the click on
    // the last row extends the selection from the first. It must be released again, or later
    // clicks would be shifted as well.
    xdotool({QStringLiteral("keydown"), QStringLiteral("shift")});
    click(*last);
    xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
    // The button names this computer, so its text is put together from the same HostInfo and not
    // written out here.
    const QString copyToComputer = QStringLiteral("Copy to ") + HostInfo::shownComputerName();
    std::optional<Item> copy =
        waitForItem(QStringLiteral("four photos selected"), [&](const Item &item) {
            return isButton(item, copyToComputer) && item.path.contains(phonePane);
        });
    STEP(copy);
    // The button above already appears for a smaller selection, so the selected photo rows are
    // counted as well. Each comparison adds 0 or 1.
    STEP(waitFor(QStringLiteral("four photos selected"), [&] {
        int selected = 0;
        for (const Item &item : probe())
            selected += item.kind == QStringLiteral("row") && item.path.contains(phonePane) &&
                        item.selected && item.text.startsWith(QStringLiteral("photo"));
        return selected == 4;
    }));
    shot(QStringLiteral("photos-selected"));
    offset = logSize();
    click(*copy);
    STEP(waitForLog(QStringLiteral("the photos download"), offset, "Download batch complete"));
    for (int i = 1; i <= 4; ++i) {
        const QString name = QStringLiteral("photo%1.jpg").arg(i);
        QCOMPARE(fileBytes(downloads + u'/' + name),
                 fileBytes(storage + QStringLiteral("/DCIM/") + name));
    }
    // At least four, not exactly four, as a larger file may be fetched with more than one request.
    QCOMPARE(m_api->requests(QStringLiteral("/api/v2/download/*")).size() >= 4, true);
    shot(QStringLiteral("window-connected"));

    // Drag a computer folder onto the phone pane.
    std::optional<Item> holiday =
        waitForItem(QStringLiteral("the computer pane lists Holiday"), [](const Item &item) {
            return isRow(item, computerPane, QStringLiteral("Holiday"));
        });
    STEP(holiday);
    // The files may be shown as a list or as a grid; either one serves as the drop target.
    std::optional<Item> phoneList = find([](const Item &item) {
        return item.kind == QStringLiteral("widget") && item.path.contains(phonePane) &&
               (item.className == QStringLiteral("DraggableFileList") ||
                item.className == QStringLiteral("FileGridView"));
    });
    QVERIFY(phoneList);
    offset = logSize();
    xdotool({QStringLiteral("mousemove"), QString::number(holiday->rect.cx()),
             QString::number(holiday->rect.cy()), QStringLiteral("mousedown"),
             QStringLiteral("1")});
    // The pointer moves in eighths of the way with the button held, because Qt begins a drag only
    // after a real movement, and a single jump would give the pane nothing to follow. From x 100
    // to 900 it goes 200, 300 and so on. Multiplying before dividing makes the eighth step land
    // exactly on the target.
    for (int stepNumber = 1; stepNumber <= 8; ++stepNumber) {
        const int x =
            holiday->rect.cx() + (phoneList->rect.cx() - holiday->rect.cx()) * stepNumber / 8;
        const int y =
            holiday->rect.cy() + (phoneList->rect.cy() - holiday->rect.cy()) * stepNumber / 8;
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
        QThread::msleep(60);
    }
    shot(QStringLiteral("dragging-folder"));
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    STEP(waitForLog(QStringLiteral("the dragged folder uploads"), offset, "Upload batch complete"));
    // The phone pane still shows DCIM, so that is where the folder has to arrive.
    const QString sameUpload = sameFiles(downloads + QStringLiteral("/Holiday"),
                                         storage + QStringLiteral("/DCIM/Holiday"));
    QVERIFY2(sameUpload.isEmpty(), qPrintable(sameUpload));
    QVERIFY(!m_api->uploads().isEmpty());
    shot(QStringLiteral("folder-uploaded"));

    // Ctrl+C on the phone, Ctrl+V on the computer: the photo is there
    // already, and the question is answered with Keep Both.
    std::optional<Item> photo =
        waitForItem(QStringLiteral("the phone pane lists photo2.jpg"), [](const Item &item) {
            return isRow(item, phonePane, QStringLiteral("photo2.jpg"));
        });
    STEP(photo);
    click(*photo);
    key(QStringLiteral("ctrl+c"));
    std::optional<Item> computerList = find([](const Item &item) {
        return item.kind == QStringLiteral("widget") && item.path.contains(computerPane) &&
               (item.className == QStringLiteral("DraggableFileList") ||
                item.className == QStringLiteral("FileGridView"));
    });
    QVERIFY(computerList);
    // An empty spot of the computer's list takes the focus.
    xdotool({QStringLiteral("mousemove"), QString::number(computerList->rect.cx()),
             QString::number(computerList->rect.y + computerList->rect.h - 8), QStringLiteral("click"),
             QStringLiteral("1")});
    // Taken after the focus click and before the paste, so the earlier "Download batch complete"
    // doesn't end the wait below.
    offset = logSize();
    key(QStringLiteral("ctrl+v"));
    std::optional<Item> keepBoth =
        waitForItem(QStringLiteral("the conflict sheet opens"),
                    [](const Item &item) { return isButton(item, QStringLiteral("Keep Both")); });
    STEP(keepBoth);
    shot(QStringLiteral("conflict-sheet"));
    click(*keepBoth);
    STEP(waitForLog(QStringLiteral("the kept copy downloads"), offset, "Download batch complete"));
    // The pattern leaves open how the program names the second copy; it just has to begin with
    // "photo2" and stay a .jpg.
    const QStringList copies =
        QDir(downloads).entryList({QStringLiteral("photo2*.jpg")}, QDir::Files);
    QCOMPARE(copies.size(), 2);
    for (const QString &name : copies)
        QCOMPARE(fileBytes(downloads + u'/' + name),
                 fileBytes(storage + QStringLiteral("/DCIM/photo2.jpg")));
    shot(QStringLiteral("kept-both"));

    // The phone goes away in the middle of a big batch and comes back.
    std::optional<Item> big =
        waitForItem(QStringLiteral("the phone pane lists Big"),
                    [](const Item &item) { return isRow(item, phonePane, QStringLiteral("Big")); });
    STEP(big);
    // A single click selects the folder without opening it, so the copy button applies to the
    // folder as a whole.
    click(*big);
    copy = waitForItem(QStringLiteral("Big selected"), [&](const Item &item) {
        return isButton(item, copyToComputer) && item.path.contains(phonePane);
    });
    STEP(copy);
    // Slow enough to be caught mid-way: about 1 MB a second.
    FakePhoneFault trickle;
    // 32768 bytes every 30 ms are about 1.09 million a second, so a clip takes nearly 6 seconds.
    trickle.trickleBytes = 32 * 1024;
    trickle.trickleDelayMs = 30;
    m_api->addFault(QStringLiteral("/api/v2/download/*"), trickle, -1);
    // Leaves just this batch's requests to be counted by requestsFor.
    m_phone->clearRequests();
    offset = logSize();
    click(*copy);
    // The first file's first piece has arrived once the program asks for
    // its next one.
    STEP(waitFor(QStringLiteral("the big batch is under way"),
                 [&] { return requestsFor(QStringLiteral("clip1.mp4")) >= 2; }));
    shot(QStringLiteral("running-batch"));
    // Silenced before the server stops, so that no announcement calls the phone present while it
    // can't be reached.
    m_announceTimer->stop();
    m_phone->stop();
    STEP(waitForLog(QStringLiteral("the program notices the phone is gone"), offset,
                    "Download failed"));
    shot(QStringLiteral("phone-gone"));
    // The fault is lifted before the phone returns, so the rest of the batch runs at full speed.
    m_api->clearFaults();
    QString error;
    // Emptied while the phone is stopped. A count above zero then means contact after the restart,
    // and the range check further down sees no request from before it.
    m_phone->clearRequests();
    QVERIFY2(m_phone->start(&error), qPrintable(error));
    m_announceTimer->start(1000);
    // The program's heartbeat reaches the phone again.
    STEP(waitFor(QStringLiteral("the phone comes back"),
                 [&] { return m_phone->requestCount() > 0; }));
    // The bar lists the batch's failed files; the popover's Retry fetches
    // them. (Had heartbeats missed while the phone was gone, the program's
    // one automatic retry may have run already; then nothing is left to
    // click.)
    bool retried = false;
    // One condition covers the ways the retry can come about, looking for the furthest one first:
    // the automatic retry in the log, then the Retry button, then the warning that opens the
    // popover. Resting the pointer on the warning returns false, and the next pass finds the
    // button. The assignments in the return statements set `retried` and end the wait together.
    STEP(waitFor(
        QStringLiteral("the failed files are retried"),
        [&] {
            if (logSince(offset).contains("auto-retrying failed items"))
                return retried = true;
            if (std::optional<Item> retry =
                    find([](const Item &item) { return isButton(item, QStringLiteral("Retry")); })) {
                shot(QStringLiteral("failed-files"));
                click(*retry);
                return retried = true;
            }
            // The popover opens while the pointer rests on the bar's warning.
            if (std::optional<Item> failed = find([](const Item &item) {
                    return item.kind == QStringLiteral("widget") &&
                           item.accessibleName == QStringLiteral("Failed Files");
                })) {
                xdotool({QStringLiteral("mousemove"), QString::number(failed->rect.cx()),
                         QString::number(failed->rect.cy())});
            }
            return false;
        },
        30000));
    QVERIFY(retried);
    // "failed items" is also part of the automatic retry's line, so this holds whichever way the
    // retry began.
    STEP(waitForLog(QStringLiteral("the retry starts"), offset, "failed items"));
    // Waits for the files themselves: they must be complete and no ".part" may be left, whatever
    // number of batches that took.
    STEP(waitFor(
        QStringLiteral("the big batch completes"),
        [&] {
            return sameFiles(storage + QStringLiteral("/DCIM/Big"),
                             downloads + QStringLiteral("/Big"))
                .isEmpty();
        },
        60000));
    const QString sameBig =
        sameFiles(storage + QStringLiteral("/DCIM/Big"), downloads + QStringLiteral("/Big"));
    QVERIFY2(sameBig.isEmpty(), qPrintable(sameBig));
    // The first file went on from its ".part" file, not from its start.
    bool resumed = false;
    for (const FakePhoneRequest &request : m_api->requests(QStringLiteral("/api/v2/download/*"))) {
        const QByteArray range = request.header("Range");
        // A range such as "bytes=262144-" begins past the first byte and counts. One from
        // "bytes=0-" doesn't, and neither does a request without the header, whose value is empty
        // here.
        resumed = resumed || (request.path.endsWith(QStringLiteral("clip1.mp4")) &&
                              range.startsWith("bytes=") && !range.startsWith("bytes=0-"));
    }
    QVERIFY2(resumed, "the interrupted file started over");
    shot(QStringLiteral("phone-back"));

    // The phone says goodbye as it leaves (its server stops with it): the
    // placeholder returns.
    m_announceTimer->stop();
    m_phone->stop();
    offset = logSize();
    // The announcer has its own socket, so it can still send the goodbye after the phone's server
    // has stopped. The timer is off by now, and no later announcement brings the phone back.
    QVERIFY(m_announcer->sayGoodbye());
    STEP(waitForLog(QStringLiteral("the phone says goodbye"), offset, "goodbye"));
    STEP(waitForItem(QStringLiteral("the placeholder returns"), [](const Item &item) {
        return item.kind == QStringLiteral("widget") &&
               item.text == QStringLiteral("No device connected");
    }));
    shot(QStringLiteral("goodbye"));
}

void TestEndToEnd::darkPalette()
{
    if (!m_program)
        QSKIP("the whole run did not start the program");
    // The same program again, in a dark palette, back with the paired phone.
    m_program->process().terminate();
    // Waits for the end before starting again, because both runs use the same log and settings.
    QVERIFY(m_program->process().waitForFinished(deadline(20000)));
    // Serving again when the earlier run left it stopped.
    if (m_phone->isStopping()) {
        QString error;
        QVERIFY2(m_phone->start(&error), qPrintable(error));
    }
    m_announceTimer->start(1000);
    m_announcer->announce();
    startProgram({QStringLiteral("PELICANDROP_UI_PALETTE=dark")});
    // The phone was paired in wholeRun, so its row now offers Connect and no code is asked for.
    STEP(connectPhone(QStringLiteral("the paired phone connects")));
    std::optional<Item> dcim =
        waitForItem(QStringLiteral("the phone pane lists its folders"), [](const Item &item) {
            return isRow(item, phonePane, QStringLiteral("DCIM"));
        });
    STEP(dcim);
    // Leaves DCIM open in the phone pane, which is where keyboardOnly begins.
    click(*dcim, 2);
    STEP(waitForItem(QStringLiteral("the phone folder opens"), [](const Item &item) {
        return isRow(item, phonePane, QStringLiteral("photo1.jpg"));
    }));
    shot(QStringLiteral("window-dark"));
}

// The same window with the keyboard alone: Tab to the phone's list, arrows
// to a folder, Return into it and Backspace out, then a photo copied with
// Ctrl+C and pasted into the computer's list with Ctrl+V after a Tab there.
void TestEndToEnd::keyboardOnly()
{
    if (!m_program || m_program->process().state() == QProcess::NotRunning)
        QSKIP("the program is not running after the earlier steps");
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    const QString storage = m_storage->path();
    // Makes a matcher for the file list of one pane. The inner lambda takes `pane` by value, since
    // it is used after the outer call has returned.
    const auto listOf = [](const QString &pane) {
        return [pane](const Item &item) {
            return item.kind == QStringLiteral("widget") && item.path.contains(pane) &&
                   (item.className == QStringLiteral("DraggableFileList") ||
                    item.className == QStringLiteral("FileGridView"));
        };
    };
    // Looks first and presses Tab once per pass, so the number of stops on the way needn't be
    // known, and a list that already has the focus isn't left again.
    const auto tabTo = [&](const QString &pane) {
        return waitFor(QStringLiteral("Tab reaches the list of ") + pane, [&] {
            const std::optional<Item> list = find(listOf(pane));
            if (list && list->focus)
                return true;
            key(QStringLiteral("Tab"));
            return false;
        });
    };
    // Waits for the row to be selected and doesn't press anything itself, so the key has to be
    // sent beforehand.
    const auto rowSelected = [&](const QString &pane, const QString &text) {
        return waitFor(text + QStringLiteral(" selected"), [&] {
            const std::optional<Item> row =
                find([&](const Item &item) { return isRow(item, pane, text); });
            return row && row->selected;
        });
    };

    STEP(waitForItem(QStringLiteral("the phone pane lists DCIM's folders"),
                     [](const Item &item) { return isRow(item, phonePane, QStringLiteral("Big")); }));
    // Out of the list, then Tab walks the window round to it again.
    key(QStringLiteral("shift+Tab"));
    STEP(tabTo(phonePane));
    // The arrows select as they move (the first item may be current already).
    key(QStringLiteral("End"));
    // End before Home makes this a real move even when the first row was current already. Big is
    // expected first in the list.
    key(QStringLiteral("Home"));
    STEP(rowSelected(phonePane, QStringLiteral("Big")));
    key(QStringLiteral("Return"));
    STEP(waitForItem(QStringLiteral("Return opens Big"), [](const Item &item) {
        return isRow(item, phonePane, QStringLiteral("clip1.mp4"));
    }));
    shot(QStringLiteral("keyboard-into-folder"));
    key(QStringLiteral("BackSpace"));
    STEP(waitForItem(QStringLiteral("Backspace goes back to DCIM"), [](const Item &item) {
        return isRow(item, phonePane, QStringLiteral("photo4.jpg"));
    }));
    // End selects the last photo (pressed again should the listing still
    // have been settling).
    STEP(waitFor(QStringLiteral("End selects photo4.jpg"), [&] {
        const std::optional<Item> row = find(
            [](const Item &item) { return isRow(item, phonePane, QStringLiteral("photo4.jpg")); });
        if (row && row->selected)
            return true;
        // Pressed after the look, so a press lost while the list was still filling is simply
        // repeated on the next pass.
        key(QStringLiteral("End"));
        return false;
    }));
    key(QStringLiteral("ctrl+c"));
    // The focus leaves the phone's list here, so the copied photo must outlast the change of pane.
    STEP(tabTo(computerPane));
    shot(QStringLiteral("keyboard-computer-list"));
    qint64 offset = logSize();
    key(QStringLiteral("ctrl+v"));
    // photo4.jpg is there already: Return answers the question with Replace.
    STEP(waitForItem(QStringLiteral("the conflict sheet opens"),
                     [](const Item &item) { return isButton(item, QStringLiteral("Replace")); }));
    key(QStringLiteral("Return"));
    STEP(waitForLog(QStringLiteral("the pasted photo downloads"), offset,
                    "Download batch complete"));
    // The bytes were the same before the paste, because wholeRun had fetched this photo. The log
    // line awaited above is what shows that the copy ran; this shows that replacing left the file
    // whole.
    QCOMPARE(fileBytes(downloads + QStringLiteral("/photo4.jpg")),
             fileBytes(storage + QStringLiteral("/DCIM/photo4.jpg")));
    shot(QStringLiteral("keyboard-pasted"));
}

// Checks that a folder copy survives the program being killed. It expects the phone pane to show
// DCIM with the phone connected, as the earlier tests leave it.
void TestEndToEnd::killedMidBatch()
{
    if (!m_program || m_program->process().state() == QProcess::NotRunning)
        QSKIP("the program is not running after the earlier steps");
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    const QString storage = m_storage->path();

    // A slow batch, killed once its first file is partly there.
    std::optional<Item> video =
        waitForItem(QStringLiteral("the phone pane lists Video"), [](const Item &item) {
            return isRow(item, phonePane, QStringLiteral("Video"));
        });
    STEP(video);
    click(*video);
    const QString copyToComputer = QStringLiteral("Copy to ") + HostInfo::shownComputerName();
    std::optional<Item> copy = waitForItem(QStringLiteral("Video selected"), [&](const Item &item) {
        return isButton(item, copyToComputer) && item.path.contains(phonePane);
    });
    STEP(copy);
    FakePhoneFault trickle;
    // The same slow pace as in wholeRun: a film lasts nearly 6 seconds, which leaves time for the
    // kill.
    trickle.trickleBytes = 32 * 1024;
    trickle.trickleDelayMs = 30;
    m_api->addFault(QStringLiteral("/api/v2/download/*"), trickle, -1);
    m_phone->clearRequests();
    click(*copy);
    // The program asks for the film's second piece once the first has arrived, so there is
    // something on disk to go on from.
    STEP(waitFor(QStringLiteral("the video batch is under way"),
                 [&] { return requestsFor(QStringLiteral("film1.mp4")) >= 2; }));
    // kill() leaves the program no chance to tidy up, unlike terminate(), which the other tests
    // use. The partial file and the unfinished session are what the rest of this test is about.
    m_program->process().kill();
    QVERIFY(m_program->process().waitForFinished(deadline(20000)));
    // Without a ".part" file here the kill came too early or too late, and the resuming below
    // would prove nothing. The file names go into the failure message.
    QStringList parts = filesBelow(downloads + QStringLiteral("/Video"));
    QVERIFY2(!parts.filter(QStringLiteral(".part")).isEmpty(), qPrintable(parts.join(u',')));
    // Lifts the slow pace for the second run, and forgets the first run's requests so that the
    // range check at the end sees just the new ones.
    m_api->clearFaults();
    m_phone->clearRequests();

    // Started again: the window comes back and the copy is repeated.
    const qint64 offset = logSize();
    startProgram();
    // The main window is awaited before the log is, so a program that doesn't come up is reported
    // as that step.
    STEP(waitForItem(QStringLiteral("the window comes back"), [](const Item &item) {
        return item.kind == QStringLiteral("widget") &&
               item.className == QStringLiteral("MainWindow");
    }));
    shot(QStringLiteral("started-again"));
    STEP(waitForLog(QStringLiteral("the killed run is reported"), offset,
                    "Previous session ended unexpectedly"));
    // The new process has no connection yet, and the question about resuming is looked for once
    // the phone is connected.
    STEP(connectPhone(QStringLiteral("the phone connects again")));
    // The interrupted folder copy is offered again, and resumed.
    std::optional<Item> resume =
        waitForItem(QStringLiteral("the resume question"),
                    [](const Item &item) { return isButton(item, QStringLiteral("Resume")); });
    STEP(resume);
    shot(QStringLiteral("resume-question"));
    click(*resume);
    // Both this wait and the next read from the offset taken before the restart, so it doesn't
    // matter which of the two lines is written first.
    STEP(waitForLog(QStringLiteral("the repeated copy completes"), offset,
                    "Download batch complete", 60000));
    STEP(waitForLog(QStringLiteral("the record of the copy goes"), offset,
                    "Resumed transfer complete"));
    // The two films must be whole and the ".part" file found after the kill must be gone.
    const QString same =
        sameFiles(storage + QStringLiteral("/DCIM/Video"), downloads + QStringLiteral("/Video"));
    QVERIFY2(same.isEmpty(), qPrintable(same));
    bool resumed = false;
    for (const FakePhoneRequest &request : m_api->requests(QStringLiteral("/api/v2/download/*"))) {
        const QByteArray range = request.header("Range");
        // As in wholeRun, a range that begins past the first byte of film1.mp4 shows that the kept
        // part was used.
        resumed = resumed || (request.path.endsWith(QStringLiteral("film1.mp4")) &&
                              range.startsWith("bytes=") && !range.startsWith("bytes=0-"));
    }
    QVERIFY2(resumed, "the interrupted file started over");
    shot(QStringLiteral("resumed-after-kill"));
}

PD_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
