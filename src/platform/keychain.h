#pragma once

#include <QByteArray>
#include <QString>

// The item store where earlier versions of the program kept the computer's
// identity. The desktop offers no such store with the items they wrote, so
// this base class finds nothing and deletes nothing; it exists so that the
// clean-up of those items has one seam, which tests fill with a fake store.
class Keychain
{
public:
    enum class QueryStatus : quint8 { found, notFound, failed };

    Keychain() = default;
    Keychain(const Keychain &) = delete;
    Keychain &operator=(const Keychain &) = delete;
    virtual ~Keychain();

    // Looks for an identity item (certificate and key) with this label.
    virtual QueryStatus findIdentity(const QString &label);
    // Deletes the certificate items with this label.
    virtual void deleteCertificates(const QString &label);
    // Deletes the key items whose application tag is these bytes.
    virtual void deleteKeys(const QByteArray &applicationTag);
};
