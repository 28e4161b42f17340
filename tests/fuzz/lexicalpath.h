#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <type_traits>

// Lexical normalisation of "/"-separated paths, the yardstick of the path
// fuzzers: empty and "." components go, ".." takes away the component before
// it (at the root of an absolute path it stays at the root; in a relative
// path with nothing before it, it stays).
template <typename Text> QList<Text> lexicalComponents(const Text &path)
{
    using Char = std::remove_cvref_t<decltype(path.at(0))>;
    const bool absolute = path.startsWith(Char('/'));
    QList<Text> result;
    for (const Text &component : path.split(Char('/'))) {
        if (component.isEmpty() || component == Text(1, Char('.')))
            continue;
        if (component == Text(2, Char('.'))) {
            if (!result.isEmpty() && result.last() != Text(2, Char('.')))
                result.removeLast();
            else if (!absolute)
                result.append(component);
            continue;
        }
        result.append(component);
    }
    return result;
}

// Whether `path` names something strictly below `folder`, lexically.
template <typename Text> bool liesStrictlyInside(const Text &path, const Text &folder)
{
    using Char = std::remove_cvref_t<decltype(path.at(0))>;
    if (path.startsWith(Char('/')) != folder.startsWith(Char('/')))
        return false;
    const QList<Text> inner = lexicalComponents(path);
    const QList<Text> outer = lexicalComponents(folder);
    return inner.size() > outer.size() && inner.mid(0, outer.size()) == outer;
}
