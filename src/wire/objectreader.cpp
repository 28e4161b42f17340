/*
 * Reads the fields of one JSON object as typed values and reports the first problem through an
 * error slot owned by the caller. parseObject() turns bytes into a checked text; a reader is then
 * built on its root, or on a nested node with its parent reader. The typed getters go through
 * find(), then check the type, then decode. Once an error is set, find() yields nothing and the
 * getters return empty, zero or false, so a caller can read all fields in a row but must look at
 * the error before using them.
 */
#include "wire/objectreader.h"

namespace {

// Records cost far more memory than their text (a map member takes a hundred
// bytes or more however few it took in the text), so the byte limit alone
// would let a reply of tiny values grow many times over in memory. One value
// per 16 bytes of the limit is far more than real records hold: a listing
// entry is seven values in a hundred bytes.
constexpr qsizetype bytesPerValue = 16;

} // namespace

std::optional<JsonText> ObjectReader::parseObject(const QByteArray &bytes, qsizetype maxBytes,
                                                  const QString &subject,
                                                  std::optional<DecodeError> &error)
{
    // The size is tested before parsing, so an oversized reply costs no pass over its bytes.
    if (bytes.size() > maxBytes) {
        error = DecodeError{DecodeError::Kind::tooLarge, {}, subject};
        return std::nullopt;
    }
    // A limit of 1 MiB allows 65536 values. The division rounds down, so a limit under 16 bytes
    // allows none and refuses every text.
    JsonText text = JsonText::parse(bytes, maxBytes / bytesPerValue);
    if (!text.ok()) {
        error = DecodeError{DecodeError::Kind::notJson, {}, subject};
        return std::nullopt;
    }
    if (text.root().type() != JsonNode::Type::object) {
        error = DecodeError{DecodeError::Kind::notObject, {}, subject};
        return std::nullopt;
    }
    return text;
}

ObjectReader::ObjectReader(const JsonNode &node, QString path, QString subject,
                           std::optional<DecodeError> &error)
    : m_path(std::move(path))
    , m_subject(std::move(subject))
    , m_error(error)
{
    readMembers(node);
}

// Keeps a pointer to the parent and builds no path yet, which saves making strings for records
// that read well. The parent must therefore outlive this reader.
ObjectReader::ObjectReader(const JsonNode &node, const ObjectReader &parent, QStringView key,
                           qsizetype index, QString subject, std::optional<DecodeError> &error)
    : m_parent(&parent)
    , m_key(key)
    , m_index(index)
    , m_subject(std::move(subject))
    , m_error(error)
{
    readMembers(node);
}

void ObjectReader::readMembers(const JsonNode &node)
{
    if (node.type() != JsonNode::Type::object) {
        fail(DecodeError::Kind::wrongType, path());
        return;
    }
    // Set before the members are listed, because find() falls back to walking the object when the
    // list is empty.
    m_object = node;
    for (const JsonNode::Member &member : node.members()) {
        // An object with more members than the limit gets no list at all: a partial one would hide
        // the later members, and with them the repeated key that counts. Exactly maxListedMembers
        // members are still listed.
        if (m_members.size() == maxListedMembers) {
            m_members.clear();
            break;
        }
        m_members.append(member);
    }
}

// Works upwards through the parents on demand. With an empty path at the root, field "name" in a
// reader for element 2 of "items" comes out as "items[2].name".
QString ObjectReader::path() const
{
    return m_parent ? m_parent->pathOf(m_key, m_index) : m_path;
}

QString ObjectReader::pathOf(QStringView key) const
{
    const QString own = path();
    return own.isEmpty() ? key.toString() : own + QLatin1Char('.') + key;
}

QString ObjectReader::pathOf(QStringView key, qsizetype index) const
{
    return pathOf(key) + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

void ObjectReader::fail(DecodeError::Kind kind, const QString &field)
{
    if (!m_error)
        m_error = DecodeError{kind, field, m_subject};
}

std::optional<JsonNode> ObjectReader::find(QStringView key, bool required)
{
    if (failed())
        return std::nullopt;
    // Of repeated keys the last one counts.
    std::optional<JsonNode> found;
    // This walk goes forward without stopping, so a later match replaces an earlier one; the list
    // below is searched from the back and can stop at its first match.
    if (m_members.isEmpty() && m_object) {
        for (const JsonNode::Member &member : m_object->members()) {
            if (member.keyIs(key))
                found = member.value();
        }
    }
    for (auto it = m_members.crbegin(); it != m_members.crend(); ++it) {
        if (it->keyIs(key)) {
            found = it->value();
            break;
        }
    }
    // A null counts as absent: no error for an optional field, missingField for a required one. In
    // {"a":1,"a":null} the last one counts, so "a" is absent.
    if (found && !found->isNull())
        return found;
    if (required)
        fail(DecodeError::Kind::missingField, pathOf(key));
    return std::nullopt;
}

bool ObjectReader::checkType(const JsonNode &node, JsonNode::Type type, QStringView key)
{
    if (node.type() == type)
        return true;
    fail(DecodeError::Kind::wrongType, pathOf(key));
    return false;
}

std::optional<qint64> ObjectReader::readInteger(const JsonNode &node, QStringView key, Sign sign)
{
    if (!checkType(node, JsonNode::Type::number, key))
        return std::nullopt;
    const std::optional<qint64> value = node.integer();
    // A fraction, an exponent or a value beyond 64 bits is not an integer of ours.
    if (!value) {
        fail(DecodeError::Kind::wrongType, pathOf(key));
        return std::nullopt;
    }
    switch (sign) {
    case Sign::any:
        break;
    case Sign::nonNegative:
        if (*value < 0) {
            fail(DecodeError::Kind::invalidValue, pathOf(key));
            return std::nullopt;
        }
        break;
    }
    return value;
}

QString ObjectReader::requiredString(QStringView key)
{
    const std::optional<JsonNode> node = find(key, true);
    if (!node || !checkType(*node, JsonNode::Type::string, key))
        return {};
    return node->string();
}

std::optional<QString> ObjectReader::optionalString(QStringView key)
{
    const std::optional<JsonNode> node = find(key, false);
    if (!node || !checkType(*node, JsonNode::Type::string, key))
        return std::nullopt;
    return node->string();
}

qint64 ObjectReader::requiredInteger(QStringView key, Sign sign)
{
    const std::optional<JsonNode> node = find(key, true);
    if (!node)
        return 0;
    // Zero is also a valid value here, so only the error tells a failed read from a real 0.
    return readInteger(*node, key, sign).value_or(0);
}

std::optional<qint64> ObjectReader::optionalInteger(QStringView key, Sign sign)
{
    // An absent field and a bad one both give nullopt, but only the bad one sets the error.
    const std::optional<JsonNode> node = find(key, false);
    if (!node)
        return std::nullopt;
    return readInteger(*node, key, sign);
}

double ObjectReader::requiredNumber(QStringView key)
{
    const std::optional<JsonNode> node = find(key, true);
    if (!node || !checkType(*node, JsonNode::Type::number, key))
        return 0;
    const std::optional<double> value = node->number();
    // The type has already matched, so a literal that yields no double is reported as an invalid
    // value, not a wrong type.
    if (!value) {
        fail(DecodeError::Kind::invalidValue, pathOf(key));
        return 0;
    }
    return *value;
}

bool ObjectReader::requiredBool(QStringView key)
{
    const std::optional<JsonNode> node = find(key, true);
    if (!node || !checkType(*node, JsonNode::Type::boolean, key))
        return false;
    return node->boolean();
}

std::optional<bool> ObjectReader::optionalBool(QStringView key)
{
    const std::optional<JsonNode> node = find(key, false);
    if (!node || !checkType(*node, JsonNode::Type::boolean, key))
        return std::nullopt;
    return node->boolean();
}

std::optional<QStringList> ObjectReader::optionalStringList(QStringView key)
{
    const std::optional<JsonNode> node = find(key, false);
    if (!node || !checkType(*node, JsonNode::Type::array, key))
        return std::nullopt;
    QStringList list;
    for (const JsonNode element : node->elements()) {
        if (element.type() != JsonNode::Type::string) {
            // Every earlier element was appended, so the list's size is the index of the bad one:
            // ["a",5] fails at [1]. The strings read so far are dropped, while an empty array
            // gives an empty list and not nullopt.
            fail(DecodeError::Kind::wrongType, pathOf(key, list.size()));
            return std::nullopt;
        }
        list.append(element.string());
    }
    return list;
}

// Hands back only the position; its members are still unchecked, and it points into the text,
// which must outlive it.
std::optional<JsonNode> ObjectReader::requiredObject(QStringView key)
{
    const std::optional<JsonNode> node = find(key, true);
    if (!node || !checkType(*node, JsonNode::Type::object, key))
        return std::nullopt;
    return node;
}

std::optional<JsonNode> ObjectReader::requiredArray(QStringView key)
{
    const std::optional<JsonNode> node = find(key, true);
    if (!node || !checkType(*node, JsonNode::Type::array, key))
        return std::nullopt;
    return node;
}
