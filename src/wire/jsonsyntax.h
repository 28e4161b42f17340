#pragma once

#include <QByteArray>
#include <QString>

// The strict check that JsonText::parse runs once over a whole text before
// anything reads it, and the few character tests both share.
namespace JsonSyntax {

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct CheckResult {
    qsizetype root = -1; // offset of the value, or -1 when the text is refused
    qsizetype errorOffset = -1;
    QString errorText;
};

// Checks the whole text: one value with only white space around it (a
// leading UTF-8 byte-order mark is tolerated), valid UTF-8 in strings,
// nesting at most JsonText::maxDepth deep and at most maxValues values.
CheckResult check(const QByteArray &json, qsizetype maxValues);

} // namespace JsonSyntax
