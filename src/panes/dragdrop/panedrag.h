#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QMimeData;

// The data of a drag from one pane to the other. It names only the source
// pane: the window then transfers that pane's current selection, so nothing
// about the dragged files travels with the drag.
//
// Other programs on the same display can offer any format they like, this one
// included. So the data also carries a random token made once per process,
// and only data with this process's token counts as a pane drag: a program
// that offers "phone" cannot start a transfer of the user's selection.
namespace PaneDrag {

// "example.moorhaven.transfer.paneDrag", the only format the panes write and
// accept.
QString mimeType();

// The pane ids written by the drag sources and named by the drop targets.
QString computerPane();
QString phonePane();

// This process's token: random, made on first use.
QByteArray processToken();

// The bytes stored under mimeType() for a drag from `paneId`.
QByteArray payload(const QString &paneId, const QByteArray &token = processToken());

// New drag data for a drag from `paneId`; the caller owns it.
QMimeData *makeMimeData(const QString &paneId);

// The source pane of a drag this process made; none for data without the
// format, with a malformed payload or with another process's token.
std::optional<QString> sourcePane(const QMimeData *data);

} // namespace PaneDrag
