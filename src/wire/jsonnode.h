#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>

class JsonNode;

// A JSON text read strictly and in place. parse() checks the whole text once
// and builds nothing: a JsonNode is a position in the text, and a string or a
// number is read from the bytes only when a caller asks for it. So reading
// needs no memory beyond the text itself and what the caller makes of it; a
// tree of the text would take several times its size. (simdjson's On-Demand
// reader, measured on a 64 MiB listing, saved about a tenth of the time once
// the records were made, but its index and string buffers raised the
// decode's peak from 1.9 to 3.1 times the body.)
//
// Numbers keep their literal text, so an integer field can insist on an
// integer literal and read it exactly in 64 bits; nothing ever passes through
// a double on the way. Strings must be valid UTF-8; nesting is bounded so
// hostile input cannot exhaust the stack, and so is the number of values.
//
// The text shares the bytes it was given; its nodes point into them and must
// not outlive it (moving the text keeps them valid).
class JsonText
{
public:
    static constexpr int maxDepth = 64;

    // The whole input must be one JSON value, with only white space around it
    // (a leading UTF-8 byte-order mark is tolerated), of at most maxValues
    // values counting every nested one.
    static JsonText parse(QByteArray json,
                          qsizetype maxValues = std::numeric_limits<qsizetype>::max());

    bool ok() const { return m_errorOffset < 0; }
    // The whole value; only when ok().
    JsonNode root() const;
    qsizetype errorOffset() const { return m_errorOffset; }  // byte offset of the first problem
    const QString &errorText() const { return m_errorText; } // what was wrong, for logs

private:
    JsonText() = default;

    QByteArray m_bytes;
    qsizetype m_root = 0;
    qsizetype m_errorOffset = -1;
    QString m_errorText;
};

// One value of a checked JsonText, by position. Cheap to copy; every
// accessor reads the bytes anew.
class JsonNode
{
public:
    enum class Type { null, boolean, number, string, array, object };
    class Member;
    class Elements;
    class Members;

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::null; }

    bool boolean() const;
    // The decoded text of a string; empty for other types.
    QString string() const;
    // The value of an integer literal ("-12", never "12.0" or "1e3"), when it
    // fits in a signed 64-bit integer.
    std::optional<qint64> integer() const;
    // Any number literal as a double.
    std::optional<double> number() const;
    // The literal of a number as it stands in the text; empty for other types.
    QByteArrayView numberText() const;

    // The elements of an array in order; none for other types.
    Elements elements() const;
    qsizetype elementCount() const;
    // The members of an object in order, repeated keys included; none for
    // other types.
    Members members() const;
    // The member named key; of repeated keys the last one counts.
    std::optional<JsonNode> member(QStringView key) const;

private:
    friend class JsonText;
    JsonNode() = default;
    JsonNode(const char *text, const char *end, qsizetype pos);

    const char *m_text = nullptr;
    const char *m_end = nullptr;
    qsizetype m_pos = 0; // the value's first byte
    Type m_type = Type::null;
};

// One member of an object: its key, read on demand, and its value.
class JsonNode::Member
{
public:
    Member() = default; // for containers; holds nothing to read

    QString key() const;
    // Whether the key is `name`, compared without decoding it when it is
    // plain ASCII.
    bool keyIs(QStringView name) const;
    const JsonNode &value() const { return m_value; }

private:
    friend class JsonNode;
    Member(const char *text, const char *end, qsizetype keyPos, qsizetype valuePos)
        : m_keyPos(keyPos)
        , m_value(text, end, valuePos)
    {
    }

    qsizetype m_keyPos = 0;
    JsonNode m_value;
};

// The ranges of elements() and members(): single-pass, each step skips over
// the value it leaves.
class JsonNode::Elements
{
public:
    struct End
    {
    };
    class Iterator
    {
    public:
        JsonNode operator*() const { return JsonNode(m_text, m_end, m_pos); }
        Iterator &operator++();
        bool operator==(End) const { return m_pos < 0; }

    private:
        friend class Elements;
        Iterator(const char *text, const char *end, qsizetype pos);
        const char *m_text;
        const char *m_end;
        qsizetype m_pos; // the current element; -1 past the last
    };

    Iterator begin() const { return Iterator(m_text, m_end, m_pos); }
    End end() const { return {}; }

private:
    friend class JsonNode;
    Elements(const char *text, const char *end, qsizetype pos)
        : m_text(text)
        , m_end(end)
        , m_pos(pos)
    {
    }
    const char *m_text;
    const char *m_end;
    qsizetype m_pos; // just inside the '['; -1 for no elements
};

class JsonNode::Members
{
public:
    struct End
    {
    };
    class Iterator
    {
    public:
        Member operator*() const;
        Iterator &operator++();
        bool operator==(End) const { return m_pos < 0; }

    private:
        friend class Members;
        Iterator(const char *text, const char *end, qsizetype pos);
        const char *m_text;
        const char *m_end;
        qsizetype m_pos;      // the current member's key; -1 past the last
        qsizetype m_valuePos; // the current member's value
    };

    Iterator begin() const { return Iterator(m_text, m_end, m_pos); }
    End end() const { return {}; }

private:
    friend class JsonNode;
    Members(const char *text, const char *end, qsizetype pos)
        : m_text(text)
        , m_end(end)
        , m_pos(pos)
    {
    }
    const char *m_text;
    const char *m_end;
    qsizetype m_pos; // just inside the '{'; -1 for no members
};
