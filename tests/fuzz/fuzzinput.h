#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A failed property: print what broke and abort, which libFuzzer records as a
// crash with its input and which fails the replay runner.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// The raw fuzz input as a few fields separated by the byte 0x1e, so that seed
// files stay readable text. A text field is UTF-8, or, when it begins with the
// byte 0xff, raw UTF-16LE code units: the only way to reach strings that UTF-8
// cannot hold (lone surrogates).
class FuzzInput
{
public:
    static constexpr char separator = '\x1e';

    FuzzInput(const uint8_t *data, size_t size)
        : m_fields(
              QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split(separator))
    {
    }

    qsizetype count() const { return m_fields.size(); }
    QByteArray bytes(qsizetype index) const { return m_fields.value(index); }

    QString text(qsizetype index) const { return decodeText(bytes(index)); }

    static QString decodeText(const QByteArray &field)
    {
        if (!field.startsWith('\xff'))
            return QString::fromUtf8(field);
        QString units;
        for (qsizetype i = 1; i + 1 < field.size(); i += 2)
            units.append(QChar(char16_t(quint8(field[i]) | quint8(field[i + 1]) << 8)));
        return units;
    }

    // The byte at position `at` of a field, 0 past its end.
    quint8 byte(qsizetype index, qsizetype at) const
    {
        const QByteArray field = bytes(index);
        return at < field.size() ? quint8(field[at]) : 0;
    }

private:
    QList<QByteArray> m_fields;
};
