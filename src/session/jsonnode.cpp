/*
 * Turns JSON text into a tree of nodes in one forward pass, then answers typed questions about
 * those nodes. JsonNode::parse() builds one parser and runs it once; the parser's methods share a
 * cursor, the number of values still allowed and the first error text. A method that succeeds
 * leaves the cursor just behind what it read; one that fails returns false, which its callers pass
 * straight up. Conversion to an integer or a double waits until a caller asks and works from the
 * literal text kept in the node.
 */
#include "session/jsonnode.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>

// Recursive descent over the bytes; the first error stops everything.
class JsonNodeParser
{
public:
    // Keeps a bare pointer into json, not a copy, so the bytes must outlive the parser.
    JsonNodeParser(const QByteArray &json, qsizetype maxValues)
        : m_data(json.constData())
        , m_size(json.size())
        , m_valuesLeft(maxValues)
    {
        // Moving the cursor instead of the data pointer keeps error offsets counted from the first
        // byte of the input, mark included.
        if (m_size >= 3 && quint8(m_data[0]) == 0xEF && quint8(m_data[1]) == 0xBB &&
            quint8(m_data[2]) == 0xBF) {
            m_pos = 3;
        }
    }

    JsonNode::ParseResult run()
    {
        JsonNode::ParseResult result;
        JsonNode root;
        skipSpace();
        if (parseValue(root, 0)) {
            skipSpace();
            if (m_pos != m_size)
                fail("unexpected text after the value");
        }
        // Every false return has gone through fail(), so the text alone decides the outcome. After
        // an error the partly built root is dropped and value stays empty.
        if (m_errorText.isEmpty()) {
            result.value = std::move(root);
        } else {
            // Nothing moves the cursor once a method has failed, so it still marks where parsing
            // stopped.
            result.errorOffset = m_pos;
            result.errorText = m_errorText;
        }
        return result;
    }

private:
    bool fail(const char *what)
    {
        if (m_errorText.isEmpty())
            m_errorText = QString::fromLatin1(what);
        return false;
    }

    bool atEnd() const { return m_pos >= m_size; }
    // At the end this gives a NUL, which starts no token, so truncated input fails like a wrong
    // character and callers need no end check of their own.
    char peek() const { return atEnd() ? '\0' : m_data[m_pos]; }

    void skipSpace()
    {
        while (!atEnd()) {
            const char c = m_data[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_pos;
        }
    }

    // Checks the word alone: of "truex" the x is left over, and the caller refuses it as neither a
    // separator nor the end.
    bool expectWord(const char *word)
    {
        for (const char *w = word; *w; ++w) {
            if (peek() != *w)
                return fail("invalid literal");
            ++m_pos;
        }
        return true;
    }

    // Expects the cursor on the value's first character, so callers skip white space beforehand.
    bool parseValue(JsonNode &node, int depth)
    {
        // The root has depth 0, so 65 arrays inside one another still pass and the 66th is
        // refused.
        if (depth > JsonNode::maxDepth)
            return fail("nested too deeply");
        // Containers count as well as what they hold, but member names do not: "[1,2]" needs a
        // limit of at least 3.
        if (m_valuesLeft-- <= 0)
            return fail("too many values");
        switch (peek()) {
        case '{':
            return parseObject(node, depth);
        case '[':
            return parseArray(node, depth);
        case '"':
            node.m_type = JsonNode::Type::string;
            return parseString(node.m_string);
        case 't':
            node.m_type = JsonNode::Type::boolean;
            node.m_boolean = true;
            return expectWord("true");
        case 'f':
            node.m_type = JsonNode::Type::boolean;
            node.m_boolean = false;
            return expectWord("false");
        case 'n':
            node.m_type = JsonNode::Type::null;
            return expectWord("null");
        default:
            return parseNumber(node);
        }
    }

    bool parseObject(JsonNode &node, int depth)
    {
        node.m_type = JsonNode::Type::object;
        ++m_pos; // '{'
        skipSpace();
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            // This is also where the loop arrives after a comma, so {"a":1,} is an error and not
            // an object that ends.
            if (peek() != '"')
                return fail("expected a member name");
            JsonNode::Member member;
            if (!parseString(member.key))
                return false;
            skipSpace();
            if (peek() != ':')
                return fail("expected ':'");
            ++m_pos;
            skipSpace();
            if (!parseValue(member.value, depth + 1))
                return false;
            node.m_members.push_back(std::move(member));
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

    bool parseArray(JsonNode &node, int depth)
    {
        node.m_type = JsonNode::Type::array;
        ++m_pos; // '['
        skipSpace();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            JsonNode element;
            // After a comma a value must follow: in "[1,]" the bracket reaches parseNumber(),
            // which refuses it.
            if (!parseValue(element, depth + 1))
                return false;
            node.m_elements.push_back(std::move(element));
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

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool parseNumber(JsonNode &node)
    {
        const qsizetype start = m_pos;
        if (peek() == '-')
            ++m_pos;
        // A leading zero stands alone. For "01" the number ends after the 0, and the caller then
        // fails on the 1.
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
        node.m_type = JsonNode::Type::number;
        // Copies the literal, so the node does not depend on the input buffer afterwards.
        node.m_number = QByteArray(m_data + start, m_pos - start);
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads four hex digits, most significant first: "00e9" gives 14 * 16 + 9 = 233. The cursor
    // moves only when all four are valid, so an error points at the first of them.
    bool parseHex4(char16_t &unit)
    {
        if (m_size - m_pos < 4)
            return fail("invalid \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hexValue(m_data[m_pos + i]);
            if (v < 0)
                return fail("invalid \\u escape");
            unit = char16_t(unit * 16 + v);
        }
        m_pos += 4;
        return true;
    }

    // Runs of plain bytes are decoded as UTF-8 in one go; invalid UTF-8 is an
    // error, not a replacement character. A U+FEFF that starts a run is part
    // of the text, not a byte-order mark to skip.
    bool appendUtf8(QString &out, qsizetype from, qsizetype to)
    {
        if (from == to)
            return true;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        // The decoding happens while the result is appended, so hasError() has an answer only
        // after this line.
        out += decoder.decode(QByteArrayView(m_data + from, to - from));
        if (decoder.hasError()) {
            // The cursor goes back to the start of the run, so the reported offset is that of the
            // run, not of the exact bad byte.
            m_pos = from;
            return fail("invalid UTF-8 in a string");
        }
        return true;
    }

    bool parseString(QString &out)
    {
        ++m_pos; // opening quote
        qsizetype runStart = m_pos;
        for (;;) {
            if (atEnd())
                return fail("unterminated string");
            // Unsigned, because where char is signed the bytes of non-ASCII text would be negative
            // and be taken for control characters below.
            const auto c = quint8(m_data[m_pos]);
            if (c == '"') {
                if (!appendUtf8(out, runStart, m_pos))
                    return false;
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                ++m_pos;
                continue;
            }
            // Flushes the plain text before the escape, to keep the order. Cutting here never
            // splits a character, since no byte of a multi-byte UTF-8 sequence equals a backslash
            // or a quote.
            if (!appendUtf8(out, runStart, m_pos))
                return false;
            ++m_pos;
            if (atEnd())
                return fail("unterminated string");
            const char e = m_data[m_pos++];
            switch (e) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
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
                // A lone surrogate is kept as the code unit it names: phones
                // can list names that are not valid Unicode, and a listing
                // should not fail as a whole over one of them.
                char16_t unit = 0;
                if (!parseHex4(unit))
                    return false;
                out += QChar(unit);
                break;
            }
            default:
                return fail("invalid escape");
            }
            runStart = m_pos;
        }
    }

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    qsizetype m_valuesLeft;
    QString m_errorText;
};

JsonNode::ParseResult JsonNode::parse(const QByteArray &json, qsizetype maxValues)
{
    return JsonNodeParser(json, maxValues).run();
}

std::optional<qint64> JsonNode::integer() const
{
    if (m_type != Type::number || m_number.contains('.') || m_number.contains('e') ||
        m_number.contains('E')) {
        return std::nullopt;
    }
    const bool negative = m_number.startsWith('-');
    // Accumulate towards the negative side, whose range is one larger.
    qint64 value = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (qsizetype i = negative ? 1 : 0; i < m_number.size(); ++i) {
        const int digit = m_number.at(i) - '0';
        // Tests before multiplying, because signed overflow is undefined. The division rounds
        // towards zero: with -922337203685477580 so far, a digit 8 gives that same bound and
        // passes, while a 9 gives a bound ending in 579 and is refused.
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // 9223372036854775808 without a sign gets this far, but its positive value does not fit
        // and negating the minimum would overflow.
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> JsonNode::number() const
{
    if (m_type != Type::number)
        return std::nullopt;
    bool ok = false;
    // A literal too large for a double, such as 1e999, yields no value instead of infinity.
    const double value = m_number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The parser keeps repeated keys, so the search runs from the back. A member whose value is null
// gives a pointer to a null node; only an absent key, or a node that is no object, gives nullptr.
// The pointer is into this node and must not outlive it.
const JsonNode *JsonNode::member(QStringView key) const
{
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it) {
        if (it->key == key)
            return &it->value;
    }
    return nullptr;
}
