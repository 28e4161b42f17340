/*
 * Drops from a listing, in place, the entries whose name or path does not hold up. keepEntriesOf()
 * tests each name with isPlainName() and compares the path only when that passes, noting refusals
 * in the same pass.
 */
#include "wire/listingentries.h"

#include "wire/phonepath.h"

#include <algorithm>

namespace ListingEntries {

namespace {

constexpr qsizetype exampleLength = 80;

// The name's length in UTF-8, counted no further than the limit allows.
bool fitsInBytes(QStringView name)
{
    // Every UTF-16 unit takes at least one byte.
    if (name.size() > maxNameBytes)
        return false;
    // Units and bytes differ: 128 times "é" is 128 units but 256 bytes, one over the limit.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < name.size() &&
                 QChar::isLowSurrogate(name[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3; // a lone surrogate becomes U+FFFD
        }
    }
    return bytes <= maxNameBytes;
}

} // namespace

bool isPlainName(QStringView name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0)) && fitsInBytes(name);
}

Refused keepEntriesOf(const QString &folder, QList<PhoneApi::FileEntry> &entries)
{
    const QString base = PhonePath::trim(folder);
    Refused refused;
    const auto outside = [&](const PhoneApi::FileEntry &entry) {
        if (isPlainName(entry.name) && PhonePath::isChild(entry.path, base, entry.name))
            return false;
        if (refused.count++ == 0)
            refused.example = entry.name.left(exampleLength);
        return true;
    };
    // remove_if may copy its predicate; the lambda holds `refused` by reference, so the copies
    // still count into the one result.
    entries.erase(std::remove_if(entries.begin(), entries.end(), outside), entries.end());
    return refused;
}

} // namespace ListingEntries
