#pragma once

#include <QCollator>
#include <QCollatorSortKey>
#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

namespace FileNames {

// The text after the last "." of a name, empty when there is none, when the
// name starts with its only dot (".bashrc") or ends with it ("name."):
// "a.tar.gz" gives "gz". Case kept.
QString pathExtension(const QString &name);

// The one order of names in both panes: locale-aware, case-insensitive, with
// numbers compared by value ("file 2" before "file 10"). Sort keys are made
// once per name, so 100,000 names sort in well under a second. The C locale
// sorts as English does, since its own order compares code points.
class NameOrder
{
public:
    NameOrder();
    explicit NameOrder(const QLocale &locale);

    bool lessThan(const QString &a, const QString &b) const;

    // The positions 0..count-1 in the order of the names `nameAt` gives,
    // stable: equal names keep their order. The keys of a long list are made
    // on a few threads at once (ParallelRanges), so `nameAt` must be safe to
    // call from several threads.
    std::vector<qsizetype> order(qsizetype count,
                                 const std::function<QString(qsizetype)> &nameAt) const;

    // Sorts `items` by the name `nameOf` gives, stable.
    template <typename T>
    void sort(QList<T> &items, const std::function<QString(const T &)> &nameOf) const
    {
        const QList<T> &shown = items;
        const std::vector<qsizetype> positions =
            order(items.size(), [&](qsizetype i) { return nameOf(shown.at(i)); });
        QList<T> sorted;
        sorted.reserve(items.size());
        for (const qsizetype position : positions)
            sorted.append(std::move(items[position]));
        items = std::move(sorted);
    }

private:
    QCollator m_collator;
};

} // namespace FileNames
