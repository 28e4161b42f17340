// Scenes of the panes' building blocks: the list, the grid with thumbnails,
// the drop highlight and every toolbar control.

#include "gallery.h"

#include "panes/toolbar/toolbarcontrols.h"
#include "panes/views/draggablefilelist.h"
#include "panes/views/filegridview.h"
#include "panes/views/fileitemmodel.h"
#include "panes/views/filelistitem.h"
#include "panes/views/fileviewcore.h"
#include "ui/bytecount.h"
#include "ui/style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The path is made up and nothing is created on disk. Scenes select an item by this same path, so
// the prefix here and the strings in the scenes must agree.
FileListItem folder(const QString &name)
{
    return {QStringLiteral("/home/ann/") + name, name, QStringLiteral("folder.fill"), true, {}, true};
}

// The icon is derived from the name, and the size is stored as ready-made text, which a folder
// leaves empty.
FileListItem file(const QString &name, qint64 size)
{
    return {QStringLiteral("/home/ann/") + name, name, fileSymbolName(name), false,
            ByteCount::format(size), false};
}

// Several scenes select entries by full path, for example "/home/ann/boarding pass.pdf". Renaming
// an entry here means changing those strings too, or the selection matches nothing.
QList<FileListItem> sampleItems()
{
    return {folder(QStringLiteral("Camera")),
            folder(QStringLiteral("Screenshots")),
            file(QStringLiteral("beach at sunset.jpg"), 3'412'004),
            file(QStringLiteral("birthday party — the whole evening, uncut and unedited.mp4"),
                 1'734'882'112),
            file(QStringLiteral("boarding pass.pdf"), 88'210),
            file(QStringLiteral("podcast episode 12.mp3"), 48'201'334),
            file(QStringLiteral("project backup.tar.gz"), 920'114'003),
            file(QStringLiteral("notes.txt"), 812)};
}

// A made-up photo for a thumbnail: a sky-to-sea gradient with a sun.
QImage samplePhoto(const QString &seed)
{
    QImage image(240, 180, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // The name picks the hue, so differently named photos usually differ in colour while one name
    // keeps its own. Taking the remainder before the cast keeps the value within 0 to 359.
    const int hue = int(qHash(seed) % 360);
    QLinearGradient sky(0, 0, 0, 180);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    // The sum wraps round the colour circle to stay a valid hue: 350 gives 20 here and 190 for the
    // last stop.
    sky.setColorAt(0.6, QColor::fromHsv((hue + 30) % 360, 160, 220));
    sky.setColorAt(1, QColor::fromHsv((hue + 200) % 360, 180, 120));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 230, 150));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(170, 70), 28, 28);
    return image;
}

// The view is the model's parent, so the model lives as long as the view. The items go in before
// the model is attached, and the selection comes last, when its ids can be matched.
std::unique_ptr<QWidget> listScene(const QList<FileListItem> &items, const QSet<QString> &selected)
{
    auto view = std::make_unique<DraggableFileList>();
    auto model = new FileItemModel(view.get());
    model->setItems(items);
    view->core().setFileModel(model);
    view->core().setSelectedIds(selected);
    return view;
}

std::unique_ptr<QWidget> gridScene(const QList<FileListItem> &items, const QSet<QString> &selected)
{
    auto view = std::make_unique<FileGridView>();
    auto model = new FileItemModel(view.get());
    model->setItems(items);
    view->core().setFileModel(model);
    // Called with an item, this draws its photo on the spot; an item with another icon gets a null
    // image. It captures nothing, so the view can keep it after this function returns.
    view->setThumbnailLookup([](const FileListItem &item) {
        return item.icon == u"photo" ? samplePhoto(item.name) : QImage();
    });
    view->setThumbnailVersion(1);
    view->core().setSelectedIds(selected);
    return view;
}

// What a pane paints around its content while an accepted drag hovers.
class DropHighlight : public QWidget
{
public:
    // The margin of 3 leaves a ring around the content where the border stays visible, since a
    // child widget is drawn over its parent. Releasing the pointer is right because the layout
    // hands the content to this widget, which then deletes it.
    explicit DropHighlight(std::unique_ptr<QWidget> content)
    {
        auto layout = new QVBoxLayout(this);
        layout->setContentsMargins(3, 3, 3, 3);
        layout->addWidget(content.release());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Style::accent(palette());
        fill.setAlphaF(0.08);
        // The fill lies beneath the content and shows through only where the content leaves its
        // background unpainted.
        painter.setBrush(fill);
        painter.setPen(QPen(Style::accent(palette()), 2));
        // The outline is inset by 1 because a pen of width 2 straddles it: the stroke covers 0 to
        // 2 pixels from the edge, inside the margin of 3 and not clipped by the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

// Puts a caption under the control and takes ownership of it. The box comes back without a parent,
// so the caller has to add it to a layout.
QWidget *labelled(const QString &text, QWidget *control)
{
    auto box = new QWidget;
    auto layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(control, 0, Qt::AlignHCenter);
    auto caption = new QLabel(text);
    caption->setFont(Style::font(10));
    caption->setAlignment(Qt::AlignHCenter);
    layout->addWidget(caption);
    return box;
}

// The index of the chosen segment is 0 or 1; -1 matches neither and leaves both unselected.
ToolbarButtonGroup *pair(const QString &left, const QString &right, int selected, bool disabled)
{
    auto group = new ToolbarButtonGroup;
    for (int i = 0; i < 2; ++i) {
        auto segment = new ToolbarSegmentButton(i == 0 ? left : right);
        segment->setSelected(selected == i);
        // Disabling affects the left segment only: with disabled set, i = 0 gives false and i = 1
        // still gives true.
        segment->setEnabled(!disabled || i == 1);
        group->addSegment(segment);
    }
    return group;
}

} // namespace

GALLERY_SCENE("list", 560, 260)
{
    return listScene(sampleItems(), {});
}

GALLERY_SCENE("list-selected", 560, 260)
{
    return listScene(sampleItems(), {QStringLiteral("/home/ann/beach at sunset.jpg"),
                                     QStringLiteral("/home/ann/boarding pass.pdf")});
}

GALLERY_SCENE("list-narrow-long-names", 300, 260)
{
    return listScene(sampleItems(), {QStringLiteral("/home/ann/Camera")});
}

GALLERY_SCENE("list-empty", 400, 160)
{
    return listScene({}, {});
}

GALLERY_SCENE("list-many-items", 480, 400)
{
    QList<FileListItem> items;
    // Names run from IMG_2001.jpg to IMG_2200.jpg, each 7,919 bytes larger than the one before.
    // Index 3, selected below, is IMG_2004.jpg with 1,031,676 bytes.
    for (int i = 1; i <= 200; ++i)
        items.append(file(QStringLiteral("IMG_%1.jpg").arg(2000 + i), 1'000'000 + i * 7919));
    return listScene(items, {items[3].id});
}

GALLERY_SCENE("grid", 560, 300)
{
    return gridScene(sampleItems(), {});
}

GALLERY_SCENE("grid-thumbnails-selected", 560, 300)
{
    QList<FileListItem> items = sampleItems();
    // The new names differ, so each photo gets a hue computed from its own name. The selection
    // below takes one of them, "holiday 2.jpg", together with a folder.
    for (int i = 1; i <= 5; ++i)
        items.append(file(QStringLiteral("holiday %1.jpg").arg(i), 2'000'000 * i));
    return gridScene(items, {QStringLiteral("/home/ann/holiday 2.jpg"),
                             QStringLiteral("/home/ann/Camera")});
}

GALLERY_SCENE("list-drop-highlight", 560, 260)
{
    return std::make_unique<DropHighlight>(listScene(sampleItems(), {}));
}

GALLERY_SCENE("toolbar-controls", 760, 180)
{
    auto panel = std::make_unique<QWidget>();
    panel->setAutoFillBackground(true);
    auto rows = new QVBoxLayout(panel.get());
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(18);

    auto top = new QHBoxLayout;
    top->setSpacing(10);
    // The history pair with neither side chosen: back is disabled and forward enabled. The view
    // pair after it has its first segment chosen and both enabled.
    top->addWidget(labelled(QStringLiteral("history"),
                            pair(QStringLiteral("chevron.left"), QStringLiteral("chevron.right"), -1,
                                 true)));
    top->addWidget(labelled(QStringLiteral("view"),
                            pair(QStringLiteral("list.bullet"), QStringLiteral("square.grid.2x2"), 0,
                                 false)));
    top->addWidget(new ToolbarSeparator);
    top->addWidget(labelled(QStringLiteral("new folder"),
                            new ToolbarButton(QStringLiteral("folder.badge.plus"))));
    top->addWidget(labelled(QStringLiteral("rename"), new ToolbarRenameButton));
    top->addWidget(labelled(QStringLiteral("trash"), new ToolbarButton(QStringLiteral("trash"), true)));
    auto disabled = new ToolbarButton(QStringLiteral("trash"), true);
    disabled->setEnabled(false);
    top->addWidget(labelled(QStringLiteral("disabled"), disabled));
    top->addStretch();
    // Until this call the widgets in the row have no parent. Joining rows, which belongs to panel,
    // makes panel their owner.
    rows->addLayout(top);

    auto bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addWidget(new ToolbarTransferButton(QStringLiteral("Copy to Ann's Laptop"),
                                               QStringLiteral("arrow.right")));
    auto transferring =
        new ToolbarTransferButton(QStringLiteral("Transferring…"), QStringLiteral("arrow.left"));
    transferring->setEnabled(false);
    bottom->addWidget(transferring);
    bottom->addWidget(new ToolbarCancelButton(QStringLiteral("Cancel Transfer")));
    bottom->addStretch();
    rows->addLayout(bottom);
    // Takes up the height left over, so both rows stay at the top at their natural height.
    rows->addStretch();
    return panel;
}
