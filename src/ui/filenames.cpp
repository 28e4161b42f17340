#include "ui/filenames.h"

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

bool NameOrder::lessThan(const QString &a, const QString &b) const
{
    return m_collator.compare(a, b) < 0;
}

} // namespace FileNames
