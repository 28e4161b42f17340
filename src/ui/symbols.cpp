#include "ui/symbols.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <cmath>

namespace {

struct Symbol
{
    const char *name;
    // A symbolic (monochrome) icon of the freedesktop naming scheme, so the
    // theme's drawing can be painted in our colour as well. Empty where no
    // such name carries the symbol's meaning (a crossed-out phone, a folder
    // with a badge, an arrow that themes draw as a chevron): those always
    // show our drawing.
    const char *themeName;
};

constexpr Symbol symbols[] = {
    // Files and folders
    {"folder.fill", "folder-symbolic"},
    {"folder", "folder-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    {"photo", "image-x-generic-symbolic"},
    {"film", "video-x-generic-symbolic"},
    {"music.note", "audio-x-generic-symbolic"},
    {"doc.richtext", "x-office-document-symbolic"},
    {"archivebox", "package-x-generic-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"questionmark.folder", ""},
    {"folder.badge.plus", "folder-new-symbolic"},
    {"folder.badge.gearshape", ""},
    // Toolbars and navigation
    {"chevron.right", "go-next-symbolic"},
    {"chevron.left", "go-previous-symbolic"},
    {"arrow.left", ""},
    {"arrow.right", ""},
    {"arrow.up.circle", ""},
    {"arrow.down.to.line", ""},
    {"arrow.left.arrow.right", ""},
    {"list.bullet", "view-list-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"trash", "user-trash-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"sidebar.left", "sidebar-show-symbolic"},
    {"magnifyingglass", "system-search-symbolic"},
    {"ellipsis", "view-more-horizontal-symbolic"},
    {"house", "user-home-symbolic"},
    // States
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"checkmark.circle", "emblem-ok-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"xmark.circle.fill", "edit-clear-symbolic"},
    {"minus.circle.fill", "action-unavailable-symbolic"},
    {"arrow.down.circle.fill", "software-update-available-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"hourglass", ""},
    {"lock.fill", "changes-prevent-symbolic"},
    {"lock.shield", "security-high-symbolic"},
    // Devices and the network
    {"iphone", "phone-symbolic"},
    {"iphone.slash", ""},
    {"iphone.and.arrow.forward", ""},
    {"desktopcomputer", "computer-symbolic"},
    {"laptopcomputer", "computer-laptop-symbolic"},
    {"externaldrive", "drive-harddisk-symbolic"},
    {"externaldrive.badge.questionmark", ""},
    {"wifi", "network-wireless-symbolic"},
    {"wifi.slash", ""},
};

const QHash<QString, QString> &themeNames()
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> table;
        for (const Symbol &symbol : symbols)
            table.insert(QLatin1String(symbol.name), QLatin1String(symbol.themeName));
        return table;
    }();
    return names;
}

bool useThemeIcons = true;

QString resourcePath(const QString &symbol)
{
    return QStringLiteral(":/pelicandrop/symbols/") + symbol + QStringLiteral(".svg");
}

// Our drawings are black ink on a transparent ground, with white parts that
// cut holes into the ink below them (the gap beside a slash, the check mark
// in a filled circle). Each pixel's alpha becomes its darkness, and the colour
// comes from `color`.
QImage tintedDrawing(const QString &symbol, int devicePixels, const QColor &color)
{
    QSvgRenderer renderer(resourcePath(symbol));
    if (!renderer.isValid())
        return {};
    QImage image(devicePixels, devicePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, devicePixels, devicePixels));
    }
    const QRgb tint = color.rgba();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            const int lightness = qGray(qUnpremultiply(pixel));
            const int ink = alpha * (255 - lightness) / 255;
            line[x] = qPremultiply(
                qRgba(qRed(tint), qGreen(tint), qBlue(tint), ink * qAlpha(tint) / 255));
        }
    }
    return image;
}

// A symbolic theme icon is one colour by convention; it takes ours through
// its alpha, as desktop toolkits recolour symbolic icons to the text colour.
QImage tintedThemeIcon(const QString &name, int devicePixels, const QColor &color)
{
    const QIcon icon = QIcon::fromTheme(name);
    QImage image = icon.pixmap(QSize(devicePixels, devicePixels), 1.0)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// Draws its symbol for the asked size and screen, never by scaling a drawing
// made for another one: a picture of the whole asked size, so that the icon
// machinery takes it at the screen's ratio as it is.
class SymbolIconEngine final : public QIconEngine
{
public:
    SymbolIconEngine(QString symbol, int pixelSize, QColor color)
        : m_symbol(std::move(symbol))
        , m_pixelSize(pixelSize)
        , m_color(std::move(color))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect.topLeft(),
                            scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const qreal ratio = scale > 0 ? scale : 1.0;
        if (size.isEmpty())
            return {};
        QPixmap canvas(size);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        const QSizeF logical = canvas.deviceIndependentSize();
        const qreal side = qMin<qreal>(m_pixelSize, qMin(logical.width(), logical.height()));
        {
            QPainter painter(&canvas);
            QRectF square(0, 0, side, side);
            square.moveCenter(QRectF(QPointF(0, 0), logical).center());
            Symbols::paint(&painter, square, m_symbol, m_color);
        }
        if (mode != QIcon::Disabled)
            return canvas;
        // Disabled as the style dims any other icon.
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        QPixmap dimmed = QApplication::style()->generatedIconPixmap(mode, canvas, &option);
        dimmed.setDevicePixelRatio(ratio);
        return dimmed;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override
    {
        return new SymbolIconEngine(m_symbol, m_pixelSize, m_color);
    }
    QString key() const override { return QStringLiteral("pelicandrop-symbol"); }

private:
    QString m_symbol;
    int m_pixelSize;
    QColor m_color;
};

} // namespace

namespace Symbols {

QIcon icon(const QString &symbol, int pixelSize, const QColor &color)
{
    if (pixelSize <= 0 || !isKnown(symbol))
        return {};
    return QIcon(new SymbolIconEngine(symbol, pixelSize, color));
}

QStringList knownNames()
{
    QStringList names;
    for (const Symbol &symbol : symbols)
        names.append(QLatin1String(symbol.name));
    return names;
}

bool isKnown(const QString &symbol)
{
    return themeNames().contains(symbol);
}

QString themeName(const QString &symbol)
{
    return themeNames().value(symbol);
}

QPixmap pixmap(const QString &symbol, int pixelSize, const QColor &color, qreal devicePixelRatio)
{
    if (pixelSize <= 0 || !isKnown(symbol))
        return {};
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int devicePixels = qMax(1, int(std::lround(pixelSize * ratio)));
    const QString theme = themeName(symbol);
    const bool mayUseTheme = useThemeIcons && !theme.isEmpty();
    // The theme's name is part of the key, so a change of icon theme draws
    // anew rather than showing the old theme's pictures.
    const QString key = QStringLiteral("pd-symbol/%1/%2/%3/%4/%5")
                            .arg(symbol)
                            .arg(devicePixels)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(ratio)
                            .arg(mayUseTheme ? QLatin1Char('+') + QIcon::themeName() : QString());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    QImage image = mayUseTheme && QIcon::hasThemeIcon(theme)
                       ? tintedThemeIcon(theme, devicePixels, color)
                       : QImage();
    if (image.isNull())
        image = tintedDrawing(symbol, devicePixels, color);
    if (image.isNull())
        return {};
    QPixmap result = QPixmap::fromImage(std::move(image));
    result.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, result);
    return result;
}

void paint(QPainter *painter, const QRectF &rect, const QString &symbol, const QColor &color)
{
    const int size = int(std::floor(qMin(rect.width(), rect.height())));
    if (!painter || size <= 0)
        return;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap image = pixmap(symbol, size, color, ratio);
    if (image.isNull())
        return;
    // Whole device pixels, or the drawing's thin lines turn soft.
    const QSizeF logical = image.deviceIndependentSize();
    const auto snap = [ratio](qreal value) { return std::round(value * ratio) / ratio; };
    painter->drawPixmap(QPointF(snap(rect.center().x() - logical.width() / 2),
                                snap(rect.center().y() - logical.height() / 2)),
                        image);
}

void setUseThemeIcons(bool use)
{
    useThemeIcons = use;
}

} // namespace Symbols
