/*
 * Supplies the words of an alert from its kind and the phone's name. Both texts are worked out at
 * each call from the two fields, so nothing needs refreshing when these change.
 */
#include "session/connection/connectionalert.h"

QString ConnectionAlert::title() const
{
    switch (kind) {
    case Kind::security:
        return QStringLiteral("Security warning");
    // A timeout and an unreachable phone share this title; message() is where they differ, with
    // advice to wake the phone for one and to check its power for the other.
    case Kind::timeout:
    case Kind::unreachable:
        return QStringLiteral("Couldn't reach ") + deviceAlias;
    }
    // Reached just when kind holds none of the listed values; a new kind needs a case in both
    // switches, or its texts stay empty.
    return {};
}

QString ConnectionAlert::message() const
{
    switch (kind) {
    case Kind::security:
        return QStringLiteral("Someone on this Wi-Fi network may be intercepting the connection "
                              "between your computer and ") +
               deviceAlias +
               QStringLiteral(". For your safety, the connection was blocked and no data was "
                              "sent.\n\nTry connecting both devices to a different network. A "
                              "good choice is your home Wi-Fi or your phone's hotspot.");
    case Kind::timeout:
        return deviceAlias +
               QStringLiteral(" didn't respond in time. Make sure the phone is awake, unlocked, "
                              "and connected to the same Wi-Fi network as this computer.");
    case Kind::unreachable:
        return QStringLiteral("Make sure ") + deviceAlias +
               QStringLiteral(
                   " is powered on and connected to the same Wi-Fi network as this computer.");
    }
    return {};
}
