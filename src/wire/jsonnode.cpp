#include "wire/jsonnode.h"

#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Recursive descent over the bytes that only checks; the first error stops
// everything.
class JsonChecker
{
public:
    JsonChecker(const QByteArray &json, qsizetype maxValues)
        : m_data(json.constData())
        , m_size(json.size())
        , m_valuesLeft(maxValues)
    {
        if (m_size >= 3 && quint8(m_data[0]) == 0xEF && quint8(m_data[1]) == 0xBB &&
            quint8(m_data[2]) == 0xBF) {
            m_pos = 3;
        }
    }

    // The offset of the value, or -1 with the error set.
    qsizetype run()
    {
        skipSpace();
        const qsizetype root = m_pos;
        if (checkValue(0)) {
            skipSpace();
            if (m_pos != m_size)
                fail("unexpected text after the value");
        }
        return m_errorText.isEmpty() ? root : -1;
    }

    qsizetype errorOffset() const { return m_pos; }
    const QString &errorText() const { return m_errorText; }

private:
    bool fail(const char *what)
    {
        if (m_errorText.isEmpty())
            m_errorText = QString::fromLatin1(what);
        return false;
    }

    bool atEnd() const { return m_pos >= m_size; }
    char peek() const { return atEnd() ? '\0' : m_data[m_pos]; }

    void skipSpace()
    {
        while (!atEnd() && isSpace(m_data[m_pos]))
            ++m_pos;
    }

    bool expectWord(const char *word)
    {
        for (const char *w = word; *w; ++w) {
            if (peek() != *w)
                return fail("invalid literal");
            ++m_pos;
        }
        return true;
    }

    bool checkValue(int depth)
    {
        if (depth > JsonText::maxDepth)
            return fail("nested too deeply");
        if (m_valuesLeft-- <= 0)
            return fail("too many values");
        switch (peek()) {
        case '{':
            return checkObject(depth);
        case '[':
            return checkArray(depth);
        case '"':
            return checkString();
        case 't':
            return expectWord("true");
        case 'f':
            return expectWord("false");
        case 'n':
            return expectWord("null");
        default:
            return checkNumber();
        }
    }

    bool checkObject(int depth)
    {
        ++m_pos; // '{'
        skipSpace();
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"')
                return fail("expected a member name");
            if (!checkString())
                return false;
            skipSpace();
            if (peek() != ':')
                return fail("expected ':'");
            ++m_pos;
            skipSpace();
            if (!checkValue(depth + 1))
                return false;
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool checkArray(int depth)
    {
        ++m_pos; // '['
        skipSpace();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!checkValue(depth + 1))
                return false;
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool checkNumber()
    {
        if (peek() == '-')
            ++m_pos;
        if (peek() == '0') {
            ++m_pos;
        } else if (isDigit(peek())) {
            while (isDigit(peek()))
                ++m_pos;
        } else {
            return fail("invalid value");
        }
        if (peek() == '.') {
            ++m_pos;
            if (!isDigit(peek()))
                return fail("invalid number");
            while (isDigit(peek()))
                ++m_pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!isDigit(peek()))
                return fail("invalid number");
            while (isDigit(peek()))
                ++m_pos;
        }
        return true;
    }

    // Only a run that holds a byte beyond ASCII needs the UTF-8 check;
    // invalid UTF-8 is an error, never a replacement character.
    bool checkRun(qsizetype from, bool beyondAscii)
    {
        if (!beyondAscii || QByteArrayView(m_data + from, m_pos - from).isValidUtf8())
            return true;
        m_pos = from;
        return fail("invalid UTF-8 in a string");
    }

    bool checkString()
    {
        ++m_pos; // opening quote
        qsizetype runStart = m_pos;
        bool beyondAscii = false;
        for (;;) {
            if (atEnd())
                return fail("unterminated string");
            const auto c = quint8(m_data[m_pos]);
            if (c == '"') {
                if (!checkRun(runStart, beyondAscii))
                    return false;
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                beyondAscii = beyondAscii || c >= 0x80;
                ++m_pos;
                continue;
            }
            if (!checkRun(runStart, beyondAscii))
                return false;
            ++m_pos;
            if (atEnd())
                return fail("unterminated string");
            switch (m_data[m_pos++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                if (m_size - m_pos < 4)
                    return fail("invalid \\u escape");
                for (int i = 0; i < 4; ++i) {
                    if (hexValue(m_data[m_pos + i]) < 0)
                        return fail("invalid \\u escape");
                }
                m_pos += 4;
                break;
            default:
                return fail("invalid escape");
            }
            runStart = m_pos;
            beyondAscii = false;
        }
    }

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    qsizetype m_valuesLeft;
    QString m_errorText;
};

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
    JsonChecker checker(json, maxValues);
    const qsizetype root = checker.run();
    if (root < 0) {
        result.m_errorOffset = checker.errorOffset();
        result.m_errorText = checker.errorText();
        return result;
    }
    result.m_bytes = std::move(json);
    result.m_root = root;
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
