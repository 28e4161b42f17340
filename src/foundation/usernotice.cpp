/*
 * Prints each distinct message to standard error and logs it, dropping repeats by a mutex-guarded
 * set of texts.
 */
#include "foundation/usernotice.h"

#include "foundation/applogger.h"

#include <QSet>

#include <cstdio>
#include <mutex>

namespace UserNotice {

void tellOnce(const AppLogger &logger, const QString &message)
{
    // Never destroyed: the logger's thread may tell during exit.
    static std::mutex *mutex = new std::mutex;
    static QSet<QString> *told = new QSet<QString>;
    {
        const std::lock_guard lock(*mutex);
        if (told->contains(message))
            return;
        told->insert(message);
    }
    // Runs after the lock is released, so a slow write holds up no other caller.
    std::fprintf(stderr, "pelicandrop: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    logger.error(message);
}

} // namespace UserNotice
