#include "wire/jsonnode.h"

#include "wire/jsonsyntax.h"

#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using JsonSyntax::hexValue;
using JsonSyntax::isSpace;

// What follows works on checked text only: it never meets an error and
// never runs past the end of a value.

qsizetype skipSpace(const char *text, const char *end, qsizetype pos)
{
    while (text + pos < end && isSpace(text[pos]))
        ++pos;
    return pos;
}

// From an opening quote to just past the closing one.
qsizetype skipString(const char *text, const char *end, qsizetype pos)
{
    const char *from = text + pos + 1;
    for (;;) {
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
        // A quote after an odd number of backslashes is part of the string.
        const char *before = quote;
        while (before[-1] == '\\')
            --before;
        if ((quote - before) % 2 == 0)
            return quote + 1 - text;
        from = quote + 1;
    }
}

qsizetype skipValue(const char *text, const char *end, qsizetype pos)
{
    switch (text[pos]) {
    case '"':
        return skipString(text, end, pos);
    case '{':
    case '[': {
        int depth = 0;
        for (;;) {
            switch (text[pos]) {
            case '"':
                pos = skipString(text, end, pos);
                continue;
            case '{':
            case '[':
                ++depth;
                break;
            case '}':
            case ']':
                if (--depth == 0)
                    return pos + 1;
                break;
            default:
                break;
            }
            ++pos;
        }
    }
    default:
        // A number or a literal: up to the next separator.
        while (text + pos < end) {
            const char c = text[pos];
            if (c == ',' || c == ']' || c == '}' || isSpace(c))
                break;
            ++pos;
        }
        return pos;
    }
}

// After a value inside a container: the next one, or -1 at the closing bracket.
qsizetype nextInContainer(const char *text, const char *end, qsizetype afterValue)
{
    const qsizetype pos = skipSpace(text, end, afterValue);
    if (text[pos] != ',')
        return -1;
    return skipSpace(text, end, pos + 1);
}

// Just inside an opening bracket: the first value, or -1 when empty.
qsizetype firstInContainer(const char *text, const char *end, qsizetype open)
{
    const qsizetype pos = skipSpace(text, end, open + 1);
    return text[pos] == '}' || text[pos] == ']' ? -1 : pos;
}

// From a member's key to its value.
qsizetype valueOfMember(const char *text, const char *end, qsizetype keyPos)
{
    const qsizetype colon = skipSpace(text, end, skipString(text, end, keyPos));
    return skipSpace(text, end, colon + 1);
}

// The text of a checked string starting at its opening quote. A run of plain
// bytes is decoded in one go; a U+FEFF that starts a run is part of the text,
// not a byte-order mark to skip.
QString decodeString(const char *text, qsizetype pos)
{
    QString out;
    ++pos; // opening quote
    qsizetype runStart = pos;
    const auto appendRun = [&](qsizetype to) {
        if (to == runStart)
            return;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        out += decoder.decode(QByteArrayView(text + runStart, to - runStart));
    };
    for (;;) {
        const char c = text[pos];
        if (c == '"') {
            appendRun(pos);
            return out;
        }
        if (c != '\\') {
            ++pos;
            continue;
        }
        appendRun(pos);
        const char e = text[pos + 1];
        pos += 2;
        switch (e) {
        case 'b':
            out += QLatin1Char('\b');
            break;
        case 'f':
            out += QLatin1Char('\f');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'u': {
            // A lone surrogate is kept as the code unit it names: phones can
            // list names that are not valid Unicode, and a listing should not
            // fail as a whole over one of them.
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i)
                unit = char16_t(unit * 16 + hexValue(text[pos + i]));
            pos += 4;
            out += QChar(unit);
            break;
        }
        default: // '"', '\\' and '/' stand for themselves
            out += QLatin1Char(e);
            break;
        }
        runStart = pos;
    }
}

} // namespace

JsonText JsonText::parse(QByteArray json, qsizetype maxValues)
{
    JsonText result;
    JsonSyntax::CheckResult checked = JsonSyntax::check(json, maxValues);
    if (checked.root < 0) {
        result.m_errorOffset = checked.errorOffset;
        result.m_errorText = std::move(checked.errorText);
        return result;
    }
    result.m_bytes = std::move(json);
    result.m_root = checked.root;
    return result;
}

JsonNode JsonText::root() const
{
    return JsonNode(m_bytes.constData(), m_bytes.constData() + m_bytes.size(), m_root);
}

JsonNode::JsonNode(const char *text, const char *end, qsizetype pos)
    : m_text(text)
    , m_end(end)
    , m_pos(pos)
{
    switch (text[pos]) {
    case '{':
        m_type = Type::object;
        break;
    case '[':
        m_type = Type::array;
        break;
    case '"':
        m_type = Type::string;
        break;
    case 't':
    case 'f':
        m_type = Type::boolean;
        break;
    case 'n':
        m_type = Type::null;
        break;
    default:
        m_type = Type::number;
        break;
    }
}

bool JsonNode::boolean() const
{
    return m_type == Type::boolean && m_text[m_pos] == 't';
}

QString JsonNode::string() const
{
    if (m_type != Type::string)
        return {};
    return decodeString(m_text, m_pos);
}

QByteArrayView JsonNode::numberText() const
{
    if (m_type != Type::number)
        return {};
    return QByteArrayView(m_text + m_pos, skipValue(m_text, m_end, m_pos) - m_pos);
}

std::optional<qint64> JsonNode::integer() const
{
    const QByteArrayView literal = numberText();
    if (literal.isEmpty() || literal.contains('.') || literal.contains('e') ||
        literal.contains('E')) {
        return std::nullopt;
    }
    const bool negative = literal.startsWith('-');
    // Accumulate towards the negative side, whose range is one larger.
    qint64 value = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (qsizetype i = negative ? 1 : 0; i < literal.size(); ++i) {
        const int digit = literal.at(i) - '0';
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> JsonNode::number() const
{
    const QByteArrayView literal = numberText();
    if (literal.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = QByteArray::fromRawData(literal.data(), literal.size()).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

JsonNode::Elements JsonNode::elements() const
{
    if (m_type != Type::array)
        return Elements(m_text, m_end, -1);
    return Elements(m_text, m_end, firstInContainer(m_text, m_end, m_pos));
}

qsizetype JsonNode::elementCount() const
{
    qsizetype count = 0;
    for (auto it = elements().begin(); it != Elements::End(); ++it)
        ++count;
    return count;
}

JsonNode::Members JsonNode::members() const
{
    if (m_type != Type::object)
        return Members(m_text, m_end, -1);
    return Members(m_text, m_end, firstInContainer(m_text, m_end, m_pos));
}

std::optional<JsonNode> JsonNode::member(QStringView key) const
{
    std::optional<JsonNode> found;
    for (const Member &member : members()) {
        if (member.keyIs(key))
            found = member.value();
    }
    return found;
}

QString JsonNode::Member::key() const
{
    return decodeString(m_value.m_text, m_keyPos);
}

bool JsonNode::Member::keyIs(QStringView name) const
{
    const char *raw = m_value.m_text + m_keyPos + 1;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const auto c = quint8(raw[i]);
        if (c == '"')
            return false;
        if (c == '\\' || c >= 0x80)
            return key() == name;
        if (char16_t(c) != name.at(i).unicode())
            return false;
    }
    return raw[name.size()] == '"';
}

JsonNode::Elements::Iterator::Iterator(const char *text, const char *end, qsizetype pos)
    : m_text(text)
    , m_end(end)
    , m_pos(pos)
{
}

JsonNode::Elements::Iterator &JsonNode::Elements::Iterator::operator++()
{
    m_pos = nextInContainer(m_text, m_end, skipValue(m_text, m_end, m_pos));
    return *this;
}

JsonNode::Members::Iterator::Iterator(const char *text, const char *end, qsizetype pos)
    : m_text(text)
    , m_end(end)
    , m_pos(pos)
    , m_valuePos(pos < 0 ? -1 : valueOfMember(text, end, pos))
{
}

JsonNode::Member JsonNode::Members::Iterator::operator*() const
{
    return Member(m_text, m_end, m_pos, m_valuePos);
}

JsonNode::Members::Iterator &JsonNode::Members::Iterator::operator++()
{
    m_pos = nextInContainer(m_text, m_end, skipValue(m_text, m_end, m_valuePos));
    if (m_pos >= 0)
        m_valuePos = valueOfMember(m_text, m_end, m_pos);
    return *this;
}
