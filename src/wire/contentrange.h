#pragma once

#include <QByteArray>

#include <optional>

// The "Content-Range" header of a partial answer: "bytes first-last/total",
// with "*" for a total the phone does not know. Pure.
struct ContentRange
{
    // The range of the body; absent when the header names none that reads.
    std::optional<qint64> first;
    std::optional<qint64> last;
    // The file's full length; absent when unknown ("*", no "/", not a
    // number). A negative number counts as unknown too.
    std::optional<qint64> total;

    static ContentRange parse(const QByteArray &value);

    // Whether the body of `bodySize` bytes is the range this header names
    // and that range starts at `offset`.
    bool describes(qint64 offset, qint64 bodySize) const;
};
