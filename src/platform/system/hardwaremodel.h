#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The computer's model name, as the firmware reports it, for the discovery
// announcement and the pairing request (the phone shows it). Linux has no
// single "model" value: the DMI product name is the usual one on PCs, the
// device tree's model on boards without DMI.
namespace HardwareModel {

// The first usable text among modelFiles(); "Linux" when none has one.
QString name();
// Where name() looks, in order.
QStringList modelFiles();
// The model text out of the given files' bytes; empty when none holds one.
QString nameFromFiles(const QStringList &paths);
// A raw firmware value as text: up to the first NUL, UTF-8 with invalid bytes
// replaced, surrounding white space removed.
QString decodeModelValue(const QByteArray &bytes);

} // namespace HardwareModel
