#include "ui/filenames.h"

#include "platform/async/parallelranges.h"

#include <iterator>
#include <optional>

namespace FileNames {

QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, a name that is only its leading dot (".bashrc") or one that
    // ends with its dot ("name.") has no extension.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

namespace {

bool keyLess(const std::pair<QCollatorSortKey, qsizetype> &a,
             const std::pair<QCollatorSortKey, qsizetype> &b)
{
    return a.first.compare(b.first) < 0;
}

QLocale collationLocale(const QLocale &locale)
{
    // The C locale names no language, and its collation compares code points:
    // "File 10" before "file 2", "Äpfel" after "zebra". Names then take the
    // root order of Unicode collation, which is English's.
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace

NameOrder::NameOrder()
    : NameOrder(QLocale())
{
}

NameOrder::NameOrder(const QLocale &locale)
    : m_collator(collationLocale(locale))
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setNumericMode(true);
}

std::vector<qsizetype> NameOrder::order(qsizetype count,
                                        const std::function<QString(qsizetype)> &nameAt) const
{
    // One key per name, made once; the sort then compares keys alone.
    std::vector<std::vector<std::pair<QCollatorSortKey, qsizetype>>> ranges(
        size_t(ParallelRanges::rangesFor(count)));
    ParallelRanges::run(count, [&](int range, qsizetype begin, qsizetype end) {
        // A collator is not to be shared between threads: the first range
        // uses this one, every other range one of its own, set up alike.
        std::optional<QCollator> own;
        if (range > 0) {
            own.emplace(m_collator.locale());
            own->setCaseSensitivity(m_collator.caseSensitivity());
            own->setNumericMode(m_collator.numericMode());
            own->setIgnorePunctuation(m_collator.ignorePunctuation());
        }
        const QCollator &collator = own ? *own : m_collator;
        auto &keys = ranges[size_t(range)];
        keys.reserve(size_t(end - begin));
        for (qsizetype i = begin; i < end; ++i)
            keys.emplace_back(collator.sortKey(nameAt(i)), i);
        std::stable_sort(keys.begin(), keys.end(), keyLess);
    });
    // The ranges, each sorted, merged in their order: a merge keeps the
    // earlier range's entry first among equals, so the whole stays stable.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keys = std::move(ranges.front());
    keys.reserve(size_t(count));
    for (size_t range = 1; range < ranges.size(); ++range) {
        const auto middle = qsizetype(keys.size());
        std::move(ranges[range].begin(), ranges[range].end(), std::back_inserter(keys));
        ranges[range].clear();
        std::inplace_merge(keys.begin(), keys.begin() + middle, keys.end(), keyLess);
    }
    std::vector<qsizetype> positions;
    positions.reserve(keys.size());
    for (const auto &key : keys)
        positions.push_back(key.second);
    return positions;
}

bool NameOrder::lessThan(const QString &a, const QString &b) const
{
    return m_collator.compare(a, b) < 0;
}

} // namespace FileNames
