/*
 * Pins down value types and string formats through Qt Test tables: a function ending in _data adds
 * rows, and the test of the same name then runs once per row and reads the columns by name. The
 * equality rows start from one shared sample item and change a single field each. The symbol and
 * view mode rows feed a string to a lookup, and the drag rows put bytes into a QMimeData and ask
 * which pane they came from.
 */
#include "panes/dragdrop/panedrag.h"
#include "panes/views/filelistitem.h"
#include "panes/views/fileviewmode.h"
#include "testenvironment.h"

#include <QMimeData>
#include <QTest>

#include <functional>

// The value rules both panes share: item equality (it decides reloads), the
// symbol of a file, the view mode's raw values and the pane-drag data.
class TestFileListItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void equalityComparesEveryField_data();
    void equalityComparesEveryField();
    void listEqualityNeedsSameItemsInOrder();
    void fileSymbolName_data();
    void fileSymbolName();
    void viewModeRawValues_data();
    void viewModeRawValues();
    void paneDragSource_data();
    void paneDragSource();
    void processTokenIsRandomAndStable();
};

namespace {

// Returns a fresh item on each call, so a row may alter its copy. The values fill the aggregate by
// position, and the changed rows must keep differing from them: both flags are false here because
// those rows set them to true.
FileListItem sample()
{
    return {QStringLiteral("/storage/emulated/0/DCIM/a.jpg"),
            QStringLiteral("a.jpg"),
            QStringLiteral("photo"),
            false,
            QStringLiteral("12 KB"),
            false};
}

} // namespace

void TestFileListItem::equalityComparesEveryField_data()
{
    QTest::addColumn<FileListItem>("other");
    QTest::addColumn<bool>("equal");
    // Copies the sample, applies one change and returns the copy, so a failing row names the very
    // field that the comparison ignores.
    const auto changed = [](const std::function<void(FileListItem &)> &change) {
        FileListItem item = sample();
        change(item);
        return item;
    };
    QTest::newRow("same") << sample() << true;
    QTest::newRow("id") << changed([](FileListItem &i) { i.id += u'x'; }) << false;
    QTest::newRow("name") << changed([](FileListItem &i) { i.name = QStringLiteral("b.jpg"); })
                          << false;
    QTest::newRow("icon") << changed([](FileListItem &i) { i.icon = QStringLiteral("doc"); })
                          << false;
    QTest::newRow("iconIsFolder") << changed([](FileListItem &i) { i.iconIsFolder = true; })
                                  << false;
    QTest::newRow("detail") << changed([](FileListItem &i) { i.detail = QStringLiteral("13 KB"); })
                            << false;
    QTest::newRow("isDirectory") << changed([](FileListItem &i) { i.isDirectory = true; }) << false;
}

void TestFileListItem::equalityComparesEveryField()
{
    QFETCH(FileListItem, other);
    QFETCH(bool, equal);
    QCOMPARE(other == sample(), equal);
    QCOMPARE(sample() == other, equal);
}

void TestFileListItem::listEqualityNeedsSameItemsInOrder()
{
    FileListItem other = sample();
    other.id = QStringLiteral("/b");
    const QList<FileListItem> list{sample(), other};
    // The inner parentheses keep the comma between the items from splitting the macro's argument;
    // the one-item list below has no such comma.
    QVERIFY(list == (QList<FileListItem>{sample(), other}));
    QVERIFY(list != (QList<FileListItem>{other, sample()}));
    QVERIFY(list != QList<FileListItem>{sample()});
}

void TestFileListItem::fileSymbolName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("symbol");
    const auto row = [](const char *name, const char *symbol) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromLatin1(symbol);
    };
    row("IMG_0001.HEIC", "photo");
    row("a.jpg", "photo");
    row("a.JPEG", "photo");
    row("a.png", "photo");
    row("a.gif", "photo");
    row("a.webp", "photo");
    row("clip.mp4", "film");
    row("clip.MOV", "film");
    row("clip.mkv", "film");
    row("clip.avi", "film");
    row("song.mp3", "music.note");
    row("song.m4a", "music.note");
    row("book.m4b", "music.note");
    row("song.wav", "music.note");
    row("song.flac", "music.note");
    row("song.aac", "music.note");
    row("paper.pdf", "doc.richtext");
    // backup.tar.gz is an archive, while archive.gz.txt further down gets the plain symbol,
    // because a gz before the last dot does not count.
    row("backup.tar.gz", "archivebox");
    row("a.zip", "archivebox");
    row("a.tar", "archivebox");
    row("a.7z", "archivebox");
    row("README", "doc");
    // Media extensions outside the recognised set fall back to doc, so widening that set means
    // changing these rows as well.
    row("scan.tiff", "doc");
    row("scan.tif", "doc");
    row("photo.heif", "doc");
    row("photo.bmp", "doc");
    row("clip.m4v", "doc");
    row(".bashrc", "doc");
    row("name.", "doc");
    row("archive.gz.txt", "doc");
}

void TestFileListItem::fileSymbolName()
{
    QFETCH(QString, name);
    QFETCH(QString, symbol);
    // The leading colons reach the free function, which the test slot of the same name hides.
    QCOMPARE(::fileSymbolName(name), symbol);
}

void TestFileListItem::viewModeRawValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("mode"); // -1: none
    QTest::newRow("list") << QStringLiteral("list") << int(FileViewMode::list);
    QTest::newRow("grid") << QStringLiteral("grid") << int(FileViewMode::grid);
    // Parsing is exact: there is no case folding and no trimming, so a capital letter or a leading
    // space makes the value unknown.
    QTest::newRow("capital") << QStringLiteral("Grid") << -1;
    QTest::newRow("empty") << QString() << -1;
    QTest::newRow("padded") << QStringLiteral(" list") << -1;
}

void TestFileListItem::viewModeRawValues()
{
    QFETCH(QString, raw);
    QFETCH(int, mode);
    const std::optional<FileViewMode> parsed = fileViewModeFromRawValue(raw);
    QCOMPARE(parsed ? int(*parsed) : -1, mode);
    if (parsed)
        QCOMPARE(fileViewModeRawValue(*parsed), raw);
}

void TestFileListItem::paneDragSource_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("source"); // empty: no pane drag

    const QString pane = PaneDrag::mimeType();
    QTest::newRow("this process, phone")
        << pane << PaneDrag::payload(PaneDrag::phonePane()) << QStringLiteral("phone");
    QTest::newRow("this process, mac")
        << pane << PaneDrag::payload(PaneDrag::computerPane()) << QStringLiteral("mac");
    // What another program offering the format can write: it does not know
    // our token.
    QTest::newRow("another process")
        << pane << PaneDrag::payload(PaneDrag::phonePane(), QByteArray(32, '0')) << QString();
    // A payload is the pane id, a newline and the token; here the newline and the token are both
    // absent.
    QTest::newRow("bare pane id") << pane << QByteArray("phone") << QString();
    QTest::newRow("empty token") << pane << QByteArray("phone\n") << QString();
    // The token must match to the last byte: a valid payload with one newline appended is refused,
    // so nothing may trim it.
    QTest::newRow("token with extra") << pane << PaneDrag::payload(PaneDrag::phonePane()) + "\n"
                                      << QString();
    // Valid bytes under another format do not count, since the format is what marks a pane drag.
    QTest::newRow("other format") << QStringLiteral("text/plain")
                                  << PaneDrag::payload(PaneDrag::phonePane()) << QString();
}

void TestFileListItem::paneDragSource()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, source);
    QMimeData data;
    data.setData(format, bytes);
    QCOMPARE(PaneDrag::sourcePane(&data).value_or(QString()), source);
}

void TestFileListItem::processTokenIsRandomAndStable()
{
    const QByteArray token = PaneDrag::processToken();
    QCOMPARE(token.size(), 32);
    // A second call must return the same token, or a payload made earlier in this process would no
    // longer be recognised.
    QCOMPARE(PaneDrag::processToken(), token);
    QVERIFY(token != QByteArray(32, '0'));

    std::unique_ptr<QMimeData> data(PaneDrag::makeMimeData(PaneDrag::computerPane()));
    // Being the only format keeps other drop targets from reading the payload as text or as files.
    QCOMPARE(data->formats(), QStringList{PaneDrag::mimeType()});
    QCOMPARE(PaneDrag::sourcePane(data.get()), std::optional(PaneDrag::computerPane()));
}

PD_TEST_MAIN(TestFileListItem)
#include "tst_filelistitem.moc"
