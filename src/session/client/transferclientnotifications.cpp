/*
 * Holds the one relay object of the process, made on first use.
 */
#include "session/client/transferclientnotifications.h"

TransferClientNotifications &TransferClientNotifications::instance()
{
    static TransferClientNotifications notifications;
    return notifications;
}
