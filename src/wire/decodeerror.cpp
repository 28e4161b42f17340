/*
 * Puts a decoding failure into words in two forms: a fixed name for its kind, and a full sentence
 * built from the subject, the kind and, where one is concerned, the field.
 */
#include "wire/decodeerror.h"

QString DecodeError::kindText(Kind kind)
{
    switch (kind) {
    case Kind::tooLarge:
        return QStringLiteral("tooLarge");
    case Kind::notJson:
        return QStringLiteral("notJson");
    case Kind::notObject:
        return QStringLiteral("notObject");
    case Kind::missingField:
        return QStringLiteral("missingField");
    case Kind::wrongType:
        return QStringLiteral("wrongType");
    case Kind::invalidValue:
        return QStringLiteral("invalidValue");
    }
    // Reached only by a value outside the enumerators. A new kind needs a case here and in
    // description(), or both give an empty text.
    return {};
}

QString DecodeError::description() const
{
    const QString who = subject.isEmpty() ? QStringLiteral("The data") : subject;
    // Used only by the three kinds that concern a field. With subject "The transfer record" and
    // field "entries[2].size", wrongType gives: The transfer record could not be read:
    // “entries[2].size” has the wrong type.
    const QString where = QStringLiteral("“") + field + QStringLiteral("”");
    switch (kind) {
    case Kind::tooLarge:
        return who + QStringLiteral(" is too large to read.");
    case Kind::notJson:
        return who + QStringLiteral(" could not be read: it is not valid JSON.");
    case Kind::notObject:
        return who + QStringLiteral(" could not be read: it is not a JSON object.");
    case Kind::missingField:
        return who + QStringLiteral(" could not be read: ") + where +
               QStringLiteral(" is missing.");
    case Kind::wrongType:
        return who + QStringLiteral(" could not be read: ") + where +
               QStringLiteral(" has the wrong type.");
    case Kind::invalidValue:
        return who + QStringLiteral(" could not be read: ") + where +
               QStringLiteral(" has an invalid value.");
    }
    return {};
}
