// The log file's record writer: whatever text and context values a caller
// hands over must come out as one line of strict JSON that reads back to the
// same values.
//
// Input: fields separated by 0x1e. Field 0: category byte, level byte, then
// up to 8 bytes of the time (little-endian milliseconds). Field 1: the
// message. Each further field is one context entry, "<tag><key>=<value>",
// the tag picking the value's type (see contextValue); a third field makes
// the context present even when it holds nothing usable.

#include "foundation/logrecord.h"
#include "fuzzinput.h"
#include "wire/jsonnode.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

template <typename T> T raw(const QByteArray &bytes)
{
    T value{};
    std::memcpy(&value, bytes.constData(), std::min(sizeof value, size_t(bytes.size())));
    return value;
}

QVariant contextValue(char tag, const QByteArray &bytes)
{
    switch (tag) {
    case 'i':
        return QVariant::fromValue(raw<qint64>(bytes));
    case 'I':
        return QVariant::fromValue(raw<qint32>(bytes));
    case 'u':
        return QVariant::fromValue(raw<quint64>(bytes));
    case 'd':
        return QVariant::fromValue(raw<double>(bytes));
    case 'f':
        return QVariant::fromValue(raw<float>(bytes));
    case 'b':
        return QVariant::fromValue(raw<quint8>(bytes) % 2 == 1);
    case 'n':
        return QVariant();
    case 'a':
        return QVariant::fromValue(bytes);
    default:
        return FuzzInput::decodeText(bytes);
    }
}

// What a string becomes once written as UTF-8: lone surrogates cannot be.
// (QString::fromUtf8 would also drop a leading U+FEFF, which the line keeps.)
QString asWritten(const QString &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(text.toUtf8());
}

bool isFinite(const QVariant &value)
{
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return std::isfinite(value.toDouble());
    return true;
}

void checkValue(const QVariant &expected, const JsonNode &node)
{
    switch (expected.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        FUZZ_CHECK(node.integer() == expected.toLongLong());
        return;
    case QMetaType::ULongLong:
        FUZZ_CHECK(node.numberText() == QByteArray::number(expected.toULongLong()));
        return;
    case QMetaType::Double:
        FUZZ_CHECK(node.number() == expected.toDouble());
        return;
    case QMetaType::Float:
        FUZZ_CHECK(node.number() && float(*node.number()) == expected.toFloat());
        return;
    case QMetaType::Bool:
        FUZZ_CHECK(node.type() == JsonNode::Type::boolean && node.boolean() == expected.toBool());
        return;
    case QMetaType::UnknownType:
        FUZZ_CHECK(node.isNull());
        return;
    default:
        FUZZ_CHECK(node.type() == JsonNode::Type::string &&
                   node.string() == asWritten(expected.toString()));
        return;
    }
}

// Every "/" in the line is escaped: preceded by an odd run of backslashes.
bool slashesEscaped(const QByteArray &line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != '/')
            continue;
        qsizetype backslashes = 0;
        while (i - backslashes > 0 && line[i - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    const QList<LogCategory> categories = allLogCategories();
    const auto category = categories.at(input.byte(0, 0) % categories.size());
    const auto level = LogLevel(input.byte(0, 1) % 4);
    const qint64 time = raw<qint64>(input.bytes(0).mid(2));
    const QString message = input.text(1);

    std::optional<LogContext> context;
    bool writable = true;
    if (input.count() > 2) {
        context.emplace();
        for (qsizetype i = 2; i < input.count(); ++i) {
            const QByteArray entry = input.bytes(i);
            if (entry.isEmpty())
                continue;
            const qsizetype equals = entry.indexOf('=');
            const QByteArray key = entry.mid(1, equals < 0 ? -1 : equals - 1);
            const QByteArray value = equals < 0 ? QByteArray() : entry.mid(equals + 1);
            context->insert(QString::fromUtf8(key), contextValue(entry[0], value));
        }
        for (const QVariant &value : std::as_const(*context))
            writable = writable && isFinite(value);
    }

    const auto line = LogRecord::jsonLine(time, level, category, message, context);
    FUZZ_CHECK(line.has_value() == writable);
    if (!line)
        return 0;

    // One line, no raw control characters, every "/" escaped.
    FUZZ_CHECK(line->endsWith('\n') && line->count('\n') == 1);
    for (const char c : *line)
        FUZZ_CHECK(quint8(c) >= 0x20 || c == '\n');
    FUZZ_CHECK(slashesEscaped(*line));

    // Any JSON reader takes it.
    FUZZ_CHECK(QJsonDocument::fromJson(*line).isObject());

    // The strict reader keeps member order, so the sorted keys are visible.
    const JsonText parsed = JsonText::parse(line->chopped(1));
    FUZZ_CHECK(parsed.ok() && parsed.root().type() == JsonNode::Type::object);
    const JsonNode record = parsed.root();
    QStringList keys;
    for (const JsonNode::Member &member : record.members())
        keys.append(member.key());
    QStringList expectedKeys{QStringLiteral("cat"), QStringLiteral("lvl"), QStringLiteral("msg"),
                             QStringLiteral("ts"), QStringLiteral("v")};
    if (context)
        expectedKeys.insert(1, QStringLiteral("data"));
    FUZZ_CHECK(keys == expectedKeys);

    FUZZ_CHECK(record.member(u"cat")->string() == logCategoryText(category));
    FUZZ_CHECK(record.member(u"lvl")->string() == logLevelText(level));
    FUZZ_CHECK(record.member(u"msg")->string() == asWritten(message));
    FUZZ_CHECK(record.member(u"v")->string() == buildTag());
    const QString timestamp = record.member(u"ts")->string();
    FUZZ_CHECK(timestamp == QString::fromLatin1(LogRecord::timestamp(time)));
    // Years 1 to 9999, where ISO 8601 needs no extension.
    if (time >= -62135596800000 && time <= 253402300799999) {
        FUZZ_CHECK(timestamp ==
                   QDateTime::fromMSecsSinceEpoch(time, Qt::UTC).toString(Qt::ISODateWithMs));
    }

    if (context) {
        const std::optional<JsonNode> values = record.member(u"data");
        FUZZ_CHECK(values && values->type() == JsonNode::Type::object);
        auto expected = context->cbegin();
        for (const JsonNode::Member &member : values->members()) {
            FUZZ_CHECK(expected != context->cend() && member.key() == expected.key());
            checkValue(expected.value(), member.value());
            ++expected;
        }
        FUZZ_CHECK(expected == context->cend());
    }
    return 0;
}
