/*
 * Cleans upload names in a fixed order: trim the ends, replace characters, collapse spaces, and
 * last put a fixed name in place of an unusable result.
 */
#include "platform/files/uploadname.h"

#include <QChar>

namespace {

constexpr char32_t kModifierLetterColon = 0xA789;

bool isTrimmedSpace(char32_t scalar)
{
    // A tab is a control character and not in the space category, so it needs its own test.
    return scalar == U'\t' || QChar::category(scalar) == QChar::Separator_Space;
}

} // namespace

const QSet<char32_t> &forbiddenUploadNameCharacters()
{
    static const QSet<char32_t> forbidden{U':', U'*', U'?', U'"', U'<', U'>', U'|'};
    return forbidden;
}

QString sanitizeNameCharacter(char32_t scalar, const QSet<char32_t> &forbidden)
{
    if (forbidden.contains(scalar))
        return QStringLiteral("-");
    return QString::fromUcs4(&scalar, 1);
}

QString sanitizeUploadName(const QString &name)
{
    // Whole code points, so a surrogate pair is never split.
    const QList<uint> scalars = name.toUcs4();
    qsizetype begin = 0;
    qsizetype end = scalars.size();
    while (begin < end && isTrimmedSpace(scalars.at(begin)))
        ++begin;
    while (end > begin && isTrimmedSpace(scalars.at(end - 1)))
        --end;

    const QSet<char32_t> &forbidden = forbiddenUploadNameCharacters();
    QString cleaned;
    cleaned.reserve(end - begin + 8);
    for (qsizetype i = begin; i < end; ++i) {
        const char32_t scalar = scalars.at(i);
        if (scalar == kModifierLetterColon)
            cleaned += QStringLiteral(" -");
        else
            cleaned += sanitizeNameCharacter(scalar, forbidden);
    }

    // Runs after the replacement because U+A789 brings its own space: between "a " and "b" it
    // first gives two spaces before the "-", then "a -b".
    QString collapsed;
    collapsed.reserve(cleaned.size());
    for (const QChar c : std::as_const(cleaned)) {
        if (c == u' ' && collapsed.endsWith(u' '))
            continue;
        collapsed += c;
    }

    if (collapsed.isEmpty() || collapsed == u"." || collapsed == u"..")
        return QString::fromUtf16(kUnnamedUploadName);
    return collapsed;
}
