#pragma once

#include "wire/decodeerror.h"
#include "wire/jsonnode.h"

#include <QStringList>
#include <QVarLengthArray>

#include <optional>

// Reads the fields of one JSON object for a record decoder. The first problem
// is kept in the shared error slot and every later read returns a default, so
// a decoder reads its fields straight through and checks failed() once.
// Required means present and not null; optional fields may be absent or null.
//
// The members of an object of record size are located once, when the reader
// is made; a larger object is searched anew for each field. A field is
// decoded from the text only when it is read.
class ObjectReader
{
public:
    enum class Sign { any, nonNegative };

    // Checks bytes that must hold one JSON object of at most maxBytes; on
    // failure the error slot is set and the result is empty.
    static std::optional<JsonText> parseObject(const QByteArray &bytes, qsizetype maxBytes,
                                               const QString &subject,
                                               std::optional<DecodeError> &error);

    // node may be any JSON value: a non-object fails with wrongType at path.
    // The node's text must outlive the reader.
    ObjectReader(const JsonNode &node, QString path, QString subject,
                 std::optional<DecodeError> &error);
    // The element `index` of the array member `key` of `parent`, whose place
    // is spelled out only when an error needs it. `parent` and `key` must
    // outlive the reader.
    ObjectReader(const JsonNode &node, const ObjectReader &parent, QStringView key,
                 qsizetype index, QString subject, std::optional<DecodeError> &error);

    bool failed() const { return m_error.has_value(); }
    // The dotted place of a member, for nested readers and errors.
    QString pathOf(QStringView key) const;
    QString pathOf(QStringView key, qsizetype index) const;

    QString requiredString(QStringView key);
    std::optional<QString> optionalString(QStringView key);
    qint64 requiredInteger(QStringView key, Sign sign = Sign::any);
    std::optional<qint64> optionalInteger(QStringView key, Sign sign = Sign::any);
    double requiredNumber(QStringView key);
    bool requiredBool(QStringView key);
    std::optional<bool> optionalBool(QStringView key);
    std::optional<QStringList> optionalStringList(QStringView key);
    // Objects and arrays come back as nodes for a nested reader; empty on failure.
    std::optional<JsonNode> requiredObject(QStringView key);
    std::optional<JsonNode> requiredArray(QStringView key);

    void fail(DecodeError::Kind kind, const QString &field);

private:
    void readMembers(const JsonNode &node);
    QString path() const;
    // The member when present and not null; sets missingField when required.
    std::optional<JsonNode> find(QStringView key, bool required);
    bool checkType(const JsonNode &node, JsonNode::Type type, QStringView key);
    std::optional<qint64> readInteger(const JsonNode &node, QStringView key, Sign sign);

    // Records have a dozen fields at most; the list stays off the heap.
    static constexpr qsizetype maxListedMembers = 16;
    std::optional<JsonNode> m_object;
    QVarLengthArray<JsonNode::Member, maxListedMembers> m_members; // empty: search m_object
    QString m_path;
    // Set for an array element: its place is the parent's pathOf(key, index).
    const ObjectReader *m_parent = nullptr;
    QStringView m_key;
    qsizetype m_index = 0;
    QString m_subject;
    std::optional<DecodeError> &m_error;
};
