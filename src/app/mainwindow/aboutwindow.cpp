/*
 * Builds the About box and manages its single reusable window. The view only emits signals when
 * its buttons are pressed; the controller connects them to closing, or to copying the version text
 * and then closing. Closing hides the window, so a later show() finds the same one with its
 * connections still in place. The text to copy comes from a replaceable provider, which is asked
 * at the moment of copying.
 */
#include "app/mainwindow/aboutwindow.h"

#include "foundation/applogger.h"
#include "ui/seams.h"
#include "ui/style.h"
#include "ui/symbols.h"
#include "window/windowrules.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The format is fixed as plain text before the text is set, so nothing in it is taken for markup.
// The colour goes into a copy of the label's palette, leaving its other colours as they were.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedSize(200, 1);
    // A plain widget doesn't paint its Window colour by itself; without this the line would not
    // show in the separator colour.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Style::separator(parent->palette()));
    line->setPalette(palette);
    return line;
}

// The pixmap holds device pixels but is drawn in logical units: at a ratio of 2 it is 256 by 256
// pixels and still shows as 128 by 128.
QPixmap appIcon(qreal ratio)
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("pelicandrop"));
    if (!themed.isNull())
        return themed.pixmap(QSize(128, 128), ratio);
    // No icon installed: the transfer symbol, drawn smaller in the same frame.
    QPixmap frame(QSize(128, 128) * ratio);
    // Set before the painter opens, so the coordinates below are logical: the symbol's 64-unit
    // square starts at 32 and leaves 32 on each side.
    frame.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    Symbols::paint(&painter, QRectF(32, 32, 64, 64), QStringLiteral("arrow.left.arrow.right"),
                   Style::success());
    return frame;
}

} // namespace

AboutView::AboutView(QWidget *parent)
    : QWidget(parent)
{
    const QPalette &palette = this->palette();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    // Keeps the view at its layout's size hint, so it can't be stretched.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *icon = new QLabel(this);
    icon->setFixedSize(128, 128);
    icon->setPixmap(appIcon(devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);

    column->addWidget(textLabel(QStringLiteral("Pelicandrop"), Style::font(22, QFont::Bold),
                                palette.color(QPalette::WindowText), this),
                      0, Qt::AlignHCenter);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    column->addWidget(textLabel(buildTag(), mono, Style::secondaryText(palette), this), 0,
                      Qt::AlignHCenter);
    column->addWidget(textLabel(tagline(), Style::font(12), Style::secondaryText(palette), this), 0,
                      Qt::AlignHCenter);
    column->addWidget(divider(this), 0, Qt::AlignHCenter);

    auto *footer = new QVBoxLayout;
    footer->setSpacing(4);
    footer->addWidget(textLabel(QStringLiteral("Privacy-first. No cloud. No account."),
                                Style::font(11), Style::tertiaryText(palette), this),
                      0, Qt::AlignHCenter);
    footer->addWidget(textLabel(makerLine(), Style::font(11), Style::tertiaryText(palette), this),
                      0, Qt::AlignHCenter);
    // Only the host is shown, "pelicandrop.github.io"; the click opens the full address.
    auto *link = new QPushButton(QUrl(webSite()).host(), this);
    link->setFlat(true);
    // Buttons inside a dialog are auto-default unless told otherwise, and a focused one would then
    // take the Enter key from the copy button.
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(Style::font(11));
    QColor linkColor = palette.color(QPalette::Link);
    linkColor.setAlphaF(0.8);
    linkColor = Style::readable(linkColor, {palette.color(QPalette::Window)});
    // HexArgb writes the alpha into the style sheet's colour; the plain name would drop it.
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                            .arg(linkColor.name(QColor::HexArgb)));
    connect(link, &QPushButton::clicked, this,
            [] { Workspace::shared().openUrl(QUrl(webSite())); });
    footer->addWidget(link, 0, Qt::AlignHCenter);
    column->addLayout(footer);
    column->addWidget(divider(this), 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setAutoDefault(false);
    // The doubled ampersand shows as one; a single one would mark a shortcut letter instead.
    m_copy = new QPushButton(QStringLiteral("Copy && Close"), this);
    m_copy->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_close);
    buttons->addWidget(m_copy);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(m_close, &QPushButton::clicked, this, &AboutView::closeRequested);
    connect(m_copy, &QPushButton::clicked, this, &AboutView::copyRequested);
}

QString AboutView::tagline()
{
    return QStringLiteral("Wireless file transfer between\nAndroid and your computer");
}

QString AboutView::makerLine()
{
    return QStringLiteral("\u00A9 2026 The Pelicandrop developers");
}

QString AboutView::webSite()
{
    return QStringLiteral("https://pelicandrop.github.io");
}

AboutWindow::AboutWindow(QWidget *parent)
    : QDialog(parent)
    , m_view(new AboutView(this))
{
    setWindowTitle(QStringLiteral("About Pelicandrop"));
    // Titled and closable only: no resizing, no minimising.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view and this layout both hold to their size hints, so the window follows its content
    // exactly.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_view);
}

AboutWindowController::AboutWindowController(QObject *parent)
    : QObject(parent)
    , m_versionInfoProvider(&AboutWindowController::defaultVersionInfo)
{
}

// The window is made without a parent, so nothing else here deletes it. If it is already gone, the
// pointer is null and the delete does nothing.
AboutWindowController::~AboutWindowController()
{
    delete m_window.data();
}

// Needs a living application object, which becomes the owner. The guarded pointer turns null when
// that owner deletes the controller, so a later call makes a new one instead of returning a dead
// object.
AboutWindowController &AboutWindowController::shared()
{
    static QPointer<AboutWindowController> instance;
    if (!instance)
        instance = new AboutWindowController(qApp);
    return *instance;
}

void AboutWindowController::show()
{
    // Connecting and centring happen only when the window is made: a second set of connections
    // would run each button's action twice, and a reused window is not moved back to the centre.
    if (!m_window) {
        m_window = new AboutWindow;
        connect(m_window->view(), &AboutView::closeRequested, this, &AboutWindowController::close);
        connect(m_window->view(), &AboutView::copyRequested, this,
                &AboutWindowController::copyAndClose);
        // The size must be settled before the frame is measured, or the centring would use the
        // wrong width and height.
        m_window->adjustSize();
        if (const QScreen *screen = m_window->screen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// An empty provider brings the default back, so versionInfo() always has something to call.
void AboutWindowController::setVersionInfoProvider(std::function<QString()> provider)
{
    m_versionInfoProvider =
        provider ? std::move(provider) : &AboutWindowController::defaultVersionInfo;
}

QString AboutWindowController::versionInfo() const
{
    return m_versionInfoProvider();
}

QString AboutWindowController::defaultVersionInfo()
{
    // Passes no value and an empty argument besides the tag, so this text depends on the build tag
    // alone.
    return WindowRules::aboutCopyText(buildTag(), std::nullopt, {});
}

void AboutWindowController::copyAndClose()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(versionInfo());
    close();
}

// Hides rather than deletes, and does nothing if no window has been made yet.
void AboutWindowController::close()
{
    if (m_window)
        m_window->hide();
}
