#include "ui/outsidetext.h"

#include <QList>

#include <algorithm>

namespace OutsideText {

namespace {

bool actsInsteadOfShowing(char16_t c)
{
    // C0 and C1 controls (tabs and line breaks included: a name is one line).
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    // Arabic letter mark; zero-width space and directional marks (the
    // joiners stay: emoji sequences and Persian words need them); line and
    // paragraph separators, embeddings and overrides; word joiner, invisible
    // operators and isolates; the byte order mark.
    return c == 0x061c || c == 0x200b || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

} // namespace

bool isShownAsIs(const QString &text)
{
    for (const QChar c : text) {
        if (actsInsteadOfShowing(c.unicode()))
            return false;
    }
    return true;
}

QString shown(const QString &text)
{
    if (isShownAsIs(text))
        return text;
    QString result = text;
    for (QChar &c : result) {
        if (actsInsteadOfShowing(c.unicode()))
            c = QChar(0xfffd);
    }
    return result;
}

QString isolated(const QString &text)
{
    const QString result = shown(text);
    const QList<uint> codePoints = result.toUcs4();
    const bool rightToLeft =
        std::any_of(codePoints.begin(), codePoints.end(), [](uint codePoint) {
            const QChar::Direction direction = QChar::direction(char32_t(codePoint));
            return direction == QChar::DirR || direction == QChar::DirAL ||
                   direction == QChar::DirAN;
        });
    // shown() has turned any isolate of the text's own into U+FFFD, so these
    // two always pair up.
    return rightToLeft ? QChar(0x2066) + result + QChar(0x2069) : result;
}

} // namespace OutsideText
