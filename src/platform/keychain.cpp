/*
 * Implements the empty store: a lookup reports notFound and deletions do nothing.
 */
#include "platform/keychain.h"

Keychain::~Keychain() = default;

Keychain::QueryStatus Keychain::findIdentity(const QString &)
{
    return QueryStatus::notFound;
}

void Keychain::deleteCertificates(const QString &) { }

void Keychain::deleteKeys(const QByteArray &) { }
