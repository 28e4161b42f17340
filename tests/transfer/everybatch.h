#pragma once

#include "transfer/batch/conflictquestion.h"
#include "transfer/batch/transferbatch.h"
#include "transfer/directtransferservice.h"

#include <QObject>
#include <QStringList>

#include <optional>
#include <type_traits>

// Connects `slot` (in `context`) to `signal` of the service's current batch,
// its items or its conflict question, and of every batch that becomes
// current after it: each start makes a new one.
template<typename Class, typename Slot, typename... Args>
void connectEveryBatch(DirectTransferService &service, QObject *context,
                       void (Class::*signal)(Args...), Slot slot,
                       Qt::ConnectionType type = Qt::AutoConnection)
{
    static_assert(std::is_same_v<Class, TransferBatch> || std::is_same_v<Class, ConflictQuestion>);
    const auto sender = [&service]() -> const Class * {
        if constexpr (std::is_same_v<Class, ConflictQuestion>)
            return &service.conflict();
        else
            return &service.batch();
    };
    QObject::connect(sender(), signal, context, slot, type);
    QObject::connect(&service, &DirectTransferService::batchChanged, context,
                     [sender, signal, context, slot, type] {
                         QObject::connect(sender(), signal, context, slot, type);
                     });
}

// Answers every conflict question the service asks with `choice`, from the
// event loop (as the pane does), and keeps the names it was asked about.
class ConflictAnswerer : public QObject
{
public:
    ConflictAnswerer(DirectTransferService &service, DirectTransferService::ConflictChoice choice,
                     bool applyToAll)
    {
        connectEveryBatch(
            service, this, &ConflictQuestion::fileNameChanged,
            [&service, choice, applyToAll, this](const std::optional<QString> &name) {
                if (!name)
                    return;
                asked.append(*name);
                service.resolveConflict(choice, applyToAll);
            },
            Qt::QueuedConnection);
    }
    QStringList asked;
};
