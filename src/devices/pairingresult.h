#pragma once

#include "devices/pairingerror.h"
#include "platform/http/urlerror.h"
#include "platform/result.h"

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

// A value or the PairingFailure that kept it from coming; a PairingError or
// UrlError is taken as the PairingFailure it makes.
template <typename T> using PairingResult = Result<T, PairingFailure>;
