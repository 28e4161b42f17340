#pragma once

#include <QString>

#include <utility>
#include <variant>

// Why bytes did not decode into a record. `field` names the place, such as
// "entries[2].size"; it is empty for a problem with the whole document.
struct DecodeError
{
    enum class Kind {
        tooLarge,     // more bytes than the record may take
        notJson,      // empty, or not a JSON document
        notObject,    // the document is valid JSON but not an object
        missingField, // a required field is absent or null
        wrongType,    // a field holds another JSON type
        invalidValue, // right type, unusable value (a negative size, an unknown status text)
    };

    Kind kind = Kind::notJson;
    QString field;
    // Who sent the bytes, for the description: "The phone's reply", "The transfer record".
    QString subject;

    // A user-facing sentence; it names the field, never its value.
    QString description() const;
    static QString kindText(Kind kind);

    friend bool operator==(const DecodeError &, const DecodeError &) = default;
};

// A decoded record or the reason it could not be decoded.
template <typename T> class Decoded
{
public:
    Decoded(T value)
        : m_state(std::move(value))
    {
    }
    Decoded(DecodeError error)
        : m_state(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T &value() const & { return std::get<T>(m_state); }
    T &&value() && { return std::get<T>(std::move(m_state)); }
    const T *operator->() const { return &std::get<T>(m_state); }

    // Only when !ok().
    const DecodeError &error() const { return std::get<DecodeError>(m_state); }

private:
    std::variant<T, DecodeError> m_state;
};
