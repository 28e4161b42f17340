#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>
#include <vector>

// One value of a JSON document, read strictly. Numbers keep their literal
// text, so an integer field can insist on an integer literal and read it
// exactly in 64 bits; nothing ever passes through a double on the way.
// Strings must be valid UTF-8; nesting is bounded so hostile input cannot
// exhaust the stack, and so is the number of values, so that a short text
// cannot make a large tree.
class JsonNode
{
public:
    enum class Type { null, boolean, number, string, array, object };
    struct Member;
    struct ParseResult;

    static constexpr int maxDepth = 64;

    // The whole input must be one JSON value, with only white space around it
    // (a leading UTF-8 byte-order mark is tolerated), of at most maxValues
    // values counting every nested one.
    static ParseResult parse(const QByteArray &json,
                             qsizetype maxValues = std::numeric_limits<qsizetype>::max());

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::null; }

    bool boolean() const { return m_boolean; }
    const QString &string() const { return m_string; }
    // The value of an integer literal ("-12", never "12.0" or "1e3"), when it
    // fits in a signed 64-bit integer.
    std::optional<qint64> integer() const;
    // Any number literal as a double.
    std::optional<double> number() const;
    const QByteArray &numberText() const { return m_number; }
    const std::vector<JsonNode> &elements() const { return m_elements; }
    const std::vector<Member> &members() const { return m_members; }
    // The member named key; of repeated keys the last one counts.
    const JsonNode *member(QStringView key) const;

private:
    friend class JsonNodeParser;

    Type m_type = Type::null;
    bool m_boolean = false;
    QByteArray m_number;
    QString m_string;
    std::vector<JsonNode> m_elements;
    std::vector<Member> m_members;
};

struct JsonNode::Member
{
    QString key;
    JsonNode value;
};

struct JsonNode::ParseResult
{
    std::optional<JsonNode> value;
    qsizetype errorOffset = -1; // byte offset of the first problem
    QString errorText;          // what was wrong, for logs
};
