#pragma once

#include <QString>

// What the status panel shows after a failed attempt or an ended connection,
// with one "OK": a security warning, or a phone that did not answer (in time
// or at all). A value; the connection publishes the current one.
struct ConnectionAlert
{
    enum class Kind : quint8 { security, timeout, unreachable };

    Kind kind = Kind::unreachable;
    QString deviceAlias;

    QString title() const;
    QString message() const;

    friend bool operator==(const ConnectionAlert &, const ConnectionAlert &) = default;
};
