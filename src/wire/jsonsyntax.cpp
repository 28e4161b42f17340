/*
 * Checks a whole JSON text in one forward pass and builds nothing from it; the outcome is the
 * offset of the value or the first error. check() makes a JsonChecker for a single run: run()
 * skips white space, lets checkValue() recurse through objects and arrays, then insists that
 * nothing is left. The steps share one cursor, m_pos, and leave it just past what they accepted. A
 * false return goes straight up to run(), so after a failure the cursor still marks where the
 * trouble is.
 */
#include "wire/jsonsyntax.h"

#include "wire/jsonnode.h"

namespace JsonSyntax {
namespace {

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
        // Starting past the mark, not cutting it off, keeps offsets counted from the first byte
        // given: a text with a mark and no leading space has its root at 3.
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

    // Tells of an error only after run() has returned -1; after a success it is simply the end of
    // the text.
    qsizetype errorOffset() const { return m_pos; }
    const QString &errorText() const { return m_errorText; }

private:
    // The first message wins, and run() takes an empty message for success, so `what` must not be
    // empty. Returning false lets a caller report and leave in one statement.
    bool fail(const char *what)
    {
        if (m_errorText.isEmpty())
            m_errorText = QString::fromLatin1(what);
        return false;
    }

    bool atEnd() const { return m_pos >= m_size; }
    // The end reads as NUL, which no rule of the grammar accepts, so a text cut short falls into
    // the callers' error branches without a bounds check of their own.
    char peek() const { return atEnd() ? '\0' : m_data[m_pos]; }

    void skipSpace()
    {
        while (!atEnd() && isSpace(m_data[m_pos]))
            ++m_pos;
    }

    // What follows the word is left to the caller: "truex" passes here and is then refused at the
    // "x".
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
        // The root is at depth 0, so with maxDepth at 64 a value at depth 64 still passes and one
        // at 65 is refused before the recursion goes on.
        if (depth > JsonText::maxDepth)
            return fail("nested too deeply");
        // Containers and scalars take one each from the budget, but member names take none, as
        // checkObject() calls checkString() directly. {"a":[1,2]} costs four, and a budget of zero
        // refuses every text.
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
            // A comma leads back here and not to the test for an empty object, so {"a":1,} is
            // refused.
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
            // In [1,] the "]" after the comma is taken for the start of a value and ends in
            // checkNumber() as "invalid value".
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
        // A leading zero stands alone: of "012" only the "0" is taken, and the caller then refuses
        // the "12" as text that does not belong there.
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
        // The error is reported at the start of the run, not at the exact bad byte, since the
        // check covers the run as a whole.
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
            // A backslash ends the run, so a multi-byte character broken off by an escape is
            // refused here. The escape itself is plain ASCII and stays out of the next run.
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
                // The digits are read by index without peek(), so all four must be known to lie
                // inside the text first.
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

} // namespace

// On success only root is set and errorOffset keeps its -1; on failure it is the other way round.
CheckResult check(const QByteArray &json, qsizetype maxValues)
{
    JsonChecker checker(json, maxValues);
    CheckResult result;
    result.root = checker.run();
    if (result.root < 0) {
        result.errorOffset = checker.errorOffset();
        result.errorText = checker.errorText();
    }
    return result;
}

} // namespace JsonSyntax
