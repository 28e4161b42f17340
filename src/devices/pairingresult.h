#pragma once

#include "devices/pairingerror.h"
#include "platform/urlerror.h"

#include <QString>

#include <utility>
#include <variant>

// Why a pairing request failed: the phone's or the client's PairingError, the
// transport's URL error (passed on unchanged, so a caller can tell a time-out
// from an unreachable phone), or a reply that did not decode. Callers classify
// by kind and code, never by the text.
class PairingFailure
{
public:
    enum class Kind : quint8 { pairing, transport, decoding };

    PairingFailure(PairingError error)
        : m_value(std::move(error))
    {
    }
    PairingFailure(UrlError error)
        : m_value(std::move(error))
    {
    }
    // A reply body that is not the expected JSON; `detail` is for logs.
    static PairingFailure decoding(QString detail);

    Kind kind() const;
    // The payload of that kind, or null.
    const PairingError *pairingError() const { return std::get_if<PairingError>(&m_value); }
    const UrlError *urlError() const { return std::get_if<UrlError>(&m_value); }

    bool isTimedOut() const { return urlError() && urlError()->isTimedOut(); }
    bool isOwnCancel() const { return urlError() && urlError()->isOwnCancel(); }

    // The user-facing text.
    QString description() const;
    // The text with the transport's code or the decoder's detail, for logs.
    QString logText() const;

private:
    struct DecodeFailure
    {
        QString detail;
    };
    explicit PairingFailure(DecodeFailure failure)
        : m_value(std::move(failure))
    {
    }

    std::variant<PairingError, UrlError, DecodeFailure> m_value;
};

// A value or the PairingFailure that kept it from coming.
template <typename T> class PairingResult
{
public:
    PairingResult(T value)
        : m_state(std::move(value))
    {
    }
    PairingResult(PairingFailure failure)
        : m_state(std::move(failure))
    {
    }
    PairingResult(PairingError error)
        : m_state(PairingFailure(std::move(error)))
    {
    }
    PairingResult(UrlError error)
        : m_state(PairingFailure(std::move(error)))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T &value() const & { return std::get<T>(m_state); }
    T &&value() && { return std::get<T>(std::move(m_state)); }

    // Only when !ok().
    const PairingFailure &failure() const { return std::get<PairingFailure>(m_state); }
    // The pairing error, when the failure is one; else null.
    const PairingError *pairingError() const { return ok() ? nullptr : failure().pairingError(); }

private:
    std::variant<T, PairingFailure> m_state;
};
