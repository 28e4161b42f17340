/*
 * Checks the file list model without a window: when it resets, what its roles and drag data give,
 * and how long it remembers thumbnail answers. The later tests join the model, a
 * QItemSelectionModel and a SelectionBridge. A pane's change enters through setSelectedIds and
 * shows in the selection model, while a user's change is made on the selection model and comes out
 * as selectionEdited. Ids, not rows, link the two sides, so a selection can survive a new listing
 * that moves its files.
 */
#include "panes/dragdrop/panedrag.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/selectionbridge.h"
#include "testenvironment.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

// The model both views share and the bridge that keeps a view's selection in
// step with its pane's: reloads only on a real change, pane drag data, the
// thumbnail answers remembered per listing, and selection in both directions
// without a loop.
class TestFileItemModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reloadsOnlyOnRealChange_data();
    void reloadsOnlyOnRealChange();
    void rolesShowTheItem();
    void dragDataNamesThePane();
    void asksTheThumbnailLookupOncePerListing();

    void paneSelectionSelectsExistingRowsOnly();
    void paneSelectionIsNotWrittenBack();
    void userSelectionReplacesPaneSelection();
    void newListingKeepsPaneSelection();
    void selectingAFolderOfManyIsFewRanges();
};

namespace {

FileListItem file(const QString &name, const QString &detail = QStringLiteral("1 KB"))
{
    return {u"/home/me/"_qs + name, name, QStringLiteral("doc"), false, detail, false};
}

FileListItem folder(const QString &name)
{
    return {u"/home/me/"_qs + name, name, QStringLiteral("folder.fill"), true, QString(), true};
}

// Tests count on these rows: Music is 0, a.txt 1, b.txt 2 and c.txt 3. Each call builds a new
// list, so a test may edit its copy.
QList<FileListItem> sampleItems()
{
    return {folder(QStringLiteral("Music")), file(QStringLiteral("a.txt")),
            file(QStringLiteral("b.txt")), file(QStringLiteral("c.txt"))};
}

QSet<QString> idsOf(const QList<FileListItem> &items)
{
    QSet<QString> ids;
    for (const FileListItem &item : items)
        ids.insert(item.id);
    return ids;
}

} // namespace

void TestFileItemModel::reloadsOnlyOnRealChange_data()
{
    QTest::addColumn<QList<FileListItem>>("next");
    QTest::addColumn<bool>("reloads");
    QList<FileListItem> items = sampleItems();
    QTest::newRow("same items") << items << false;
    // Id, name and place stay the same, so a model that compared ids alone would miss this change.
    items[2].detail = QStringLiteral("2 KB");
    QTest::newRow("one detail changed") << items << true;
    items = sampleItems();
    std::swap(items[1], items[2]);
    QTest::newRow("order changed") << items << true;
    items = sampleItems();
    items.removeLast();
    QTest::newRow("one fewer") << items << true;
    QTest::newRow("empty") << QList<FileListItem>() << true;
}

void TestFileItemModel::reloadsOnlyOnRealChange()
{
    QFETCH(QList<FileListItem>, next);
    QFETCH(bool, reloads);
    FileItemModel model;
    // Fails the test by itself if the model's signals and its answers contradict each other during
    // a reset.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model.setItems(sampleItems()));
    // Created after the first fill, whose own reset must not be counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    QCOMPARE(model.setItems(next), reloads);
    QCOMPARE(resets.count(), reloads ? 1 : 0);
    QCOMPARE(model.items(), next);
    QCOMPARE(model.rowCount(), next.size());
}

void TestFileItemModel::rolesShowTheItem()
{
    FileItemModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setItems(sampleItems());
    const QModelIndex music = model.index(0);
    QCOMPARE(music.data().toString(), QStringLiteral("Music"));
    QCOMPARE(music.data(FileItemModel::ItemRole).value<FileListItem>(), sampleItems().at(0));
    QCOMPARE(music.data(FileItemModel::IdRole).toString(), QStringLiteral("/home/me/Music"));
    QCOMPARE(music.data(FileItemModel::IconRole).toString(), QStringLiteral("folder.fill"));
    QCOMPARE(music.data(FileItemModel::IconIsFolderRole).toBool(), true);
    QCOMPARE(music.data(FileItemModel::IsDirectoryRole).toBool(), true);
    QCOMPARE(model.index(1).data(FileItemModel::DetailRole).toString(), QStringLiteral("1 KB"));
    // Without a lookup there is no thumbnail, and nothing is asked.
    QVERIFY(model.index(1).data(FileItemModel::ThumbnailRole).value<QImage>().isNull());
    QVERIFY(model.flags(music).testFlag(Qt::ItemIsDragEnabled));
    QVERIFY(!model.flags(music).testFlag(Qt::ItemIsDropEnabled));
    QCOMPARE(model.supportedDragActions(), Qt::CopyAction);
}

void TestFileItemModel::dragDataNamesThePane()
{
    FileItemModel model;
    model.setItems(sampleItems());
    const QModelIndexList rows{model.index(1), model.index(2), model.index(3)};
    // No pane, no drag.
    QCOMPARE(model.mimeData(rows), nullptr);

    model.setDragPaneId(PaneDrag::phonePane());
    QCOMPARE(model.mimeTypes(), QStringList{PaneDrag::mimeType()});
    // mimeData returns a new object that belongs to the caller, so the test has to delete it.
    std::unique_ptr<QMimeData> data(model.mimeData(rows));
    QVERIFY(data);
    // Only the pane travels: no paths, no names, no other format.
    QCOMPARE(data->formats(), QStringList{PaneDrag::mimeType()});
    QCOMPARE(data->data(PaneDrag::mimeType()), PaneDrag::payload(PaneDrag::phonePane()));
    QCOMPARE(PaneDrag::sourcePane(data.get()), std::optional(PaneDrag::phonePane()));

    // Having a pane is not enough: an empty list, or one with just an invalid index, names no file
    // and gives no data.
    QCOMPARE(model.mimeData({}), nullptr);
    QCOMPARE(model.mimeData({QModelIndex()}), nullptr);
}

void TestFileItemModel::asksTheThumbnailLookupOncePerListing()
{
    FileItemModel model;
    model.setItems(sampleItems());
    QStringList asked;
    QImage red(4, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    model.setThumbnailLookup([&](const FileListItem &item) {
        asked.append(item.name);
        return item.name == u"a.txt"_qs ? red : QImage();
    });

    const QModelIndex a = model.index(1);
    const QModelIndex b = model.index(2);
    QCOMPARE(a.data(FileItemModel::ThumbnailRole).value<QImage>(), red);
    QVERIFY(b.data(FileItemModel::ThumbnailRole).value<QImage>().isNull());
    // Repaints read the remembered answers, misses included.
    a.data(FileItemModel::ThumbnailRole);
    b.data(FileItemModel::ThumbnailRole);
    QCOMPARE(asked, (QStringList{u"a.txt"_qs, u"b.txt"_qs}));

    // Of the two forgotten answers just b.txt is read again, so the count goes from 2 to 3 and not
    // to 4.
    model.forgetThumbnails();
    b.data(FileItemModel::ThumbnailRole);
    QCOMPARE(asked.size(), 3);

    // setItems does not reload for an equal list, so one detail has to differ for this to be a new
    // listing.
    QList<FileListItem> changed = sampleItems();
    changed[2].detail = QStringLiteral("9 KB");
    model.setItems(changed);
    // A reset invalidates earlier indexes, so b must not be used again here.
    model.index(2).data(FileItemModel::ThumbnailRole);
    QCOMPARE(asked.size(), 4);
}

void TestFileItemModel::paneSelectionSelectsExistingRowsOnly()
{
    FileItemModel model;
    model.setItems(sampleItems());
    QItemSelectionModel selection(&model);
    SelectionBridge bridge(&model, &selection);

    // An id without a row is skipped without disturbing the others, and selectedIds does not give
    // it back.
    bridge.setSelectedIds({u"/home/me/a.txt"_qs, u"/home/me/c.txt"_qs, u"/gone/x"_qs});
    QCOMPARE(selection.selectedRows().size(), 2);
    QVERIFY(selection.isRowSelected(1));
    QVERIFY(selection.isRowSelected(3));
    QCOMPARE(bridge.selectedIds(), (QSet<QString>{u"/home/me/a.txt"_qs, u"/home/me/c.txt"_qs}));

    // The pane's set replaces the view's selection, it does not add to it.
    bridge.setSelectedIds({u"/home/me/b.txt"_qs});
    QCOMPARE(selection.selectedRows(), QModelIndexList{model.index(2)});
}

void TestFileItemModel::paneSelectionIsNotWrittenBack()
{
    FileItemModel model;
    model.setItems(sampleItems());
    QItemSelectionModel selection(&model);
    SelectionBridge bridge(&model, &selection);
    // A pane that takes every report and hands it back, as a binding does.
    int reports = 0;
    connect(&bridge, &SelectionBridge::selectionEdited, &bridge, [&](const QSet<QString> &ids) {
        ++reports;
        // QVERIFY returns from the lambda when it fails, so at the tenth report the echo is not
        // sent and a loop ends in a failure, not in endless recursion.
        QVERIFY(reports < 10);
        bridge.setSelectedIds(ids);
    });

    bridge.setSelectedIds({u"/home/me/a.txt"_qs, u"/home/me/b.txt"_qs});
    bridge.setSelectedIds({});
    QCOMPARE(reports, 0);

    // A user's change is reported once, and the pane's echo is not.
    selection.select(model.index(3), QItemSelectionModel::ClearAndSelect);
    // The change is made on the selection model itself, as a view does it, and so counts as the
    // user's. The echo brings the set that is already selected and must end there.
    QCOMPARE(reports, 1);
    QVERIFY(selection.isRowSelected(3));
}

void TestFileItemModel::userSelectionReplacesPaneSelection()
{
    FileItemModel model;
    model.setItems(sampleItems());
    QItemSelectionModel selection(&model);
    SelectionBridge bridge(&model, &selection);
    QSignalSpy edited(&bridge, &SelectionBridge::selectionEdited);

    bridge.setSelectedIds({u"/home/me/a.txt"_qs, u"/gone/stale"_qs});
    // Select adds to the selection, so the row of a.txt stays and two ids are reported.
    selection.select(model.index(2), QItemSelectionModel::Select);
    QCOMPARE(edited.count(), 1);
    // The stale id is gone: the pane's set is exactly the selected rows.
    QCOMPARE(edited.at(0).at(0).value<QSet<QString>>(),
             (QSet<QString>{u"/home/me/a.txt"_qs, u"/home/me/b.txt"_qs}));

    // Clearing is an edit like any other: the pane has to hear of it as an empty set.
    selection.clearSelection();
    QCOMPARE(edited.count(), 2);
    QCOMPARE(edited.at(1).at(0).value<QSet<QString>>(), QSet<QString>());
}

void TestFileItemModel::newListingKeepsPaneSelection()
{
    FileItemModel model;
    model.setItems(sampleItems());
    QItemSelectionModel selection(&model);
    SelectionBridge bridge(&model, &selection);
    QSignalSpy edited(&bridge, &SelectionBridge::selectionEdited);
    bridge.setSelectedIds({u"/home/me/b.txt"_qs});

    // b.txt moves to another row in the new listing; the reset must neither
    // lose it nor report an empty selection to the pane.
    QList<FileListItem> next = sampleItems();
    next.prepend(file(QStringLiteral("0.txt")));
    // A reset empties the QItemSelectionModel without a selectionChanged signal, so the row has to
    // be selected again by its id: b.txt goes from row 2 to row 3 behind the new 0.txt.
    model.setItems(next);
    QCOMPARE(selection.selectedRows(), QModelIndexList{model.index(3)});
    QCOMPARE(edited.count(), 0);
}

void TestFileItemModel::selectingAFolderOfManyIsFewRanges()
{
    QList<FileListItem> items;
    for (int i = 0; i < 2000; ++i)
        items.append(file(QString::number(i)));
    FileItemModel model;
    model.setItems(items);
    QItemSelectionModel selection(&model);
    SelectionBridge bridge(&model, &selection);

    bridge.setSelectedIds(idsOf(items));
    // The size of a QItemSelection counts ranges, not rows. Selecting row by row could leave up to
    // 2000 of them, while neighbouring rows joined together need a single one.
    QCOMPARE(selection.selection().size(), 1);
    QSet<QString> everyOther;
    for (int i = 0; i < items.size(); i += 2)
        everyOther.insert(items.at(i).id);
    bridge.setSelectedIds(everyOther);
    // No selected row has a selected neighbour, so nothing can be joined: 2000 / 2 = 1000 ranges
    // of one row each. The single range from before must be gone.
    QCOMPARE(selection.selection().size(), items.size() / 2);
    QCOMPARE(bridge.selectedIds(), everyOther);
}

PD_TEST_MAIN(TestFileItemModel)
#include "tst_fileitemmodel.moc"
