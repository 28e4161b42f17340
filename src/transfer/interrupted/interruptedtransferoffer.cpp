/*
 * Turns a new phone connection into a question about an unfinished folder transfer. The connected
 * signal runs check(), which stores the record found and then opens the question; decline() clears
 * both, while putAway() closes the question alone. Both values change through setters that hand
 * publish() the member together with its change signal.
 */
#include "transfer/interrupted/interruptedtransferoffer.h"

#include "platform/publish.h"
#include "session/connection/connectionstate.h"

namespace {

TransferManifestStore manifestStore(const InterruptedTransferOffer::Options &options)
{
    if (options.manifestDirectory.isEmpty())
        return TransferManifestStore();
    return TransferManifestStore(options.manifestDirectory);
}

} // namespace

InterruptedTransferOffer::InterruptedTransferOffer(ConnectionState *connection, Options options,
                                                   QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_manifests(manifestStore(options))
{
    if (m_connection)
        QObject::connect(m_connection, &ConnectionState::connected, this, [this] { check(); });
}

void InterruptedTransferOffer::check()
{
    // A record that another window is running is not interrupted.
    const QList<TransferManifest> manifests = m_manifests.loadResumable();
    if (!m_connection || !m_connection->connectedDevice())
        return;
    const auto &device = *m_connection->connectedDevice();
    std::optional<TransferManifest> found =
        TransferManifestStore::firstForDevice(manifests, device.address, device.port);
    if (!found)
        return;
    // Taken before the record is moved into setPending(), since the moved-from record can no
    // longer be relied on for its text.
    const QString summary = found->summary();
    // The record goes in before the question opens, so whoever reacts to isAskingChanged finds it
    // in pending().
    setPending(std::move(found));
    setAsking(true);
    m_connection->addStatusMessage(QStringLiteral("Found interrupted transfer: ") + summary);
}

void InterruptedTransferOffer::decline()
{
    // The id is needed to remove the file, so this runs before the pending record is cleared. With
    // nothing pending, declining just closes the question and adds no status message.
    if (m_pending) {
        // The store refuses an id that is not a plain file name.
        (void)m_manifests.remove(m_pending->id);
        if (m_connection)
            m_connection->addStatusMessage(QStringLiteral("Cancelled interrupted transfer"));
    }
    setPending(std::nullopt);
    setAsking(false);
}

void InterruptedTransferOffer::putAway()
{
    setAsking(false);
}

void InterruptedTransferOffer::setPending(std::optional<TransferManifest> manifest)
{
    publish(this, m_pending, std::move(manifest), &InterruptedTransferOffer::pendingChanged);
}

void InterruptedTransferOffer::setAsking(bool asking)
{
    publish(this, m_isAsking, asking, &InterruptedTransferOffer::isAskingChanged);
}
