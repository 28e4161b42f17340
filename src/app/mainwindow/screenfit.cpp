#include "app/mainwindow/screenfit.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

QMargins frameMargins(const QWidget *window)
{
    // Known once the window has its native window (and, on X11, once the
    // window manager framed it); none before.
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

} // namespace

ScreenFit::ScreenFit(QWidget *window)
    : m_window(window)
{
}

QSize ScreenFit::room() const
{
    const QScreen *screen = m_window->screen();
    if (!screen)
        return {};
    const QMargins frame = frameMargins(m_window);
    const QSize area = screen->availableGeometry().size();
    return QSize(std::max(0, area.width() - frame.left() - frame.right()),
                 std::max(0, area.height() - frame.top() - frame.bottom()));
}

void ScreenFit::fit()
{
    const QScreen *screen = m_window->screen();
    if (!screen || m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QSize room = this->room();
    const QSize size = m_window->size();
    if (size.width() <= room.width() && size.height() <= room.height())
        return;
    m_window->resize(size.boundedTo(room).expandedTo(m_window->minimumSize()));
    // Where the window manager places a window of the whole room is its own
    // business, but some leave it where it was: keep its frame on the screen.
    const QRect area = screen->availableGeometry();
    const QMargins margins = frameMargins(m_window);
    const QSize frame = m_window->size().grownBy(margins);
    QPoint at = m_window->pos();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    if (at != m_window->pos())
        m_window->move(at);
}
