// The strict JSON reader under every phone reply and transfer record.

#include "fuzzinput.h"
#include "session/jsonnode.h"

#include <utility>

namespace {

void writeString(const QString &text, QByteArray &out)
{
    out += '"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\')
            out += char(unit);
        else
            out += "\\u" + QByteArray::number(unit, 16).rightJustified(4, '0');
    }
    out += '"';
}

// A canonical rendering that escapes every code unit outside printable ASCII,
// so lone surrogates survive and a second parse must rebuild the same tree.
void write(const JsonNode &node, QByteArray &out)
{
    switch (node.type()) {
    case JsonNode::Type::null:
        out += "null";
        return;
    case JsonNode::Type::boolean:
        out += node.boolean() ? "true" : "false";
        return;
    case JsonNode::Type::number:
        out += node.numberText();
        return;
    case JsonNode::Type::string:
        writeString(node.string(), out);
        return;
    case JsonNode::Type::array: {
        out += '[';
        bool first = true;
        for (const JsonNode &element : node.elements()) {
            if (!std::exchange(first, false))
                out += ',';
            write(element, out);
        }
        out += ']';
        return;
    }
    case JsonNode::Type::object: {
        out += '{';
        bool first = true;
        for (const JsonNode::Member &member : node.members()) {
            if (!std::exchange(first, false))
                out += ',';
            writeString(member.key, out);
            out += ':';
            write(member.value, out);
        }
        out += '}';
        return;
    }
    }
}

bool same(const JsonNode &a, const JsonNode &b)
{
    if (a.type() != b.type() || a.boolean() != b.boolean() || a.numberText() != b.numberText() ||
        a.string() != b.string() || a.elements().size() != b.elements().size() ||
        a.members().size() != b.members().size()) {
        return false;
    }
    for (size_t i = 0; i < a.elements().size(); ++i) {
        if (!same(a.elements()[i], b.elements()[i]))
            return false;
    }
    for (size_t i = 0; i < a.members().size(); ++i) {
        if (a.members()[i].key != b.members()[i].key ||
            !same(a.members()[i].value, b.members()[i].value)) {
            return false;
        }
    }
    return true;
}

qsizetype countValues(const JsonNode &node)
{
    qsizetype count = 1;
    for (const JsonNode &element : node.elements())
        count += countValues(element);
    for (const JsonNode::Member &member : node.members())
        count += countValues(member.value);
    return count;
}

void checkNumbers(const JsonNode &node)
{
    if (node.type() == JsonNode::Type::number) {
        // An integer read must give back the literal (up to a sign on zero).
        if (const auto value = node.integer()) {
            QByteArray literal = node.numberText();
            if (literal == "-0")
                literal = "0";
            FUZZ_CHECK(QByteArray::number(*value) == literal);
        } else {
            const QByteArray &text = node.numberText();
            FUZZ_CHECK(text.contains('.') || text.contains('e') || text.contains('E') ||
                       text.size() >= 19);
        }
    }
    for (const JsonNode &element : node.elements())
        checkNumbers(element);
    for (const JsonNode::Member &member : node.members())
        checkNumbers(member.value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    const JsonNode::ParseResult parsed = JsonNode::parse(json);
    if (!parsed.value) {
        FUZZ_CHECK(parsed.errorOffset >= 0 && parsed.errorOffset <= json.size());
        FUZZ_CHECK(!parsed.errorText.isEmpty());
        return 0;
    }
    checkNumbers(*parsed.value);

    // The value budget is exact: the document's own count passes, one less fails.
    const qsizetype values = countValues(*parsed.value);
    FUZZ_CHECK(JsonNode::parse(json, values).value.has_value());
    FUZZ_CHECK(!JsonNode::parse(json, values - 1).value.has_value());

    QByteArray canonical;
    write(*parsed.value, canonical);
    const JsonNode::ParseResult again = JsonNode::parse(canonical);
    FUZZ_CHECK(again.value.has_value());
    FUZZ_CHECK(same(*again.value, *parsed.value));
    return 0;
}
