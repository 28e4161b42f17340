/*
 * Parks one coroutine handle and resumes it through a call queued on the application object.
 * Either that call or forget() empties the handle, and whichever comes second finds nothing to do.
 */
#include "platform/async/resumepoint.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

std::shared_ptr<ResumePoint> ResumePoint::create()
{
    return std::shared_ptr<ResumePoint>(new ResumePoint);
}

void ResumePoint::suspend(std::coroutine_handle<> handle)
{
    Q_ASSERT(!m_handle);
    m_handle = handle;
    m_scheduled = false;
}

bool ResumePoint::isWaiting() const
{
    return m_handle && !m_scheduled;
}

bool ResumePoint::resumeLater()
{
    if (!m_handle || m_scheduled)
        return false;
    auto *app = QCoreApplication::instance();
    Q_ASSERT_X(app, "ResumePoint", "waiting needs a running application object");
    if (!app)
        return false;
    Q_ASSERT_X(QThread::currentThread() == app->thread(), "ResumePoint",
               "coroutine primitives are main-thread only");
    // A second trigger, such as a timer firing after a cancel, now gets false and queues nothing.
    m_scheduled = true;
    QMetaObject::invokeMethod(
        app,
        [self = shared_from_this()] {
            // Emptied before resuming, because the coroutine may finish and destroy its frame
            // during resume().
            if (auto handle = std::exchange(self->m_handle, {}))
                handle.resume();
        },
        Qt::QueuedConnection);
    return true;
}

void ResumePoint::forget()
{
    m_handle = {};
}
