// The strict JSON reader under every phone reply and transfer record.

#include "fuzzinput.h"
#include "wire/jsonnode.h"

#include <QHash>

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
// so lone surrogates survive and a second parse must read the same values.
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
        // The literal is copied as it was read; going through a double could round it or change
        // its spelling.
        out += node.numberText();
        return;
    case JsonNode::Type::string:
        writeString(node.string(), out);
        return;
    case JsonNode::Type::array: {
        out += '[';
        bool first = true;
        for (const JsonNode element : node.elements()) {
            // exchange() returns the old value, so the first element gets no comma and each later
            // one does.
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
            writeString(member.key(), out);
            out += ':';
            write(member.value(), out);
        }
        out += '}';
        return;
    }
    }
}

bool same(const JsonNode &a, const JsonNode &b)
{
    if (a.type() != b.type() || a.boolean() != b.boolean() || a.numberText() != b.numberText() ||
        a.string() != b.string()) {
        return false;
    }
    auto elementA = a.elements().begin();
    auto elementB = b.elements().begin();
    for (; elementA != JsonNode::Elements::End(); ++elementA, ++elementB) {
        if (elementB == JsonNode::Elements::End() || !same(*elementA, *elementB))
            return false;
    }
    // The loop ends with the first list, so a longer second list shows only here; a shorter one is
    // caught inside the loop before it is dereferenced.
    if (elementB != JsonNode::Elements::End())
        return false;
    auto memberA = a.members().begin();
    auto memberB = b.members().begin();
    for (; memberA != JsonNode::Members::End(); ++memberA, ++memberB) {
        if (memberB == JsonNode::Members::End() || (*memberA).key() != (*memberB).key() ||
            !same((*memberA).value(), (*memberB).value())) {
            return false;
        }
    }
    return memberB == JsonNode::Members::End();
}

// Counts the node itself and everything below it, but not member names: [1,{"a":2}] gives 4, for
// the array, the 1, the object and the 2.
qsizetype countValues(const JsonNode &node)
{
    qsizetype count = 1;
    for (const JsonNode element : node.elements())
        count += countValues(element);
    for (const JsonNode::Member &member : node.members())
        count += countValues(member.value());
    return count;
}

// Numbers read back as their literals; lookups agree with a walk through the
// members; counts agree with a walk through the elements.
void checkNode(const JsonNode &node)
{
    if (node.type() == JsonNode::Type::number) {
        // An integer read must give back the literal (up to a sign on zero).
        if (const auto value = node.integer()) {
            QByteArray literal = node.numberText().toByteArray();
            if (literal == "-0")
                literal = "0";
            FUZZ_CHECK(QByteArray::number(*value) == literal);
        } else {
            // A literal without fraction or exponent may be refused only if it is too big for 64
            // bits. The smallest such number, 9223372036854775808, has 19 digits, so anything
            // shorter must have been read.
            const QByteArrayView text = node.numberText();
            FUZZ_CHECK(text.contains('.') || text.contains('e') || text.contains('E') ||
                       text.size() >= 19);
        }
    }
    qsizetype elements = 0;
    for (const JsonNode element : node.elements()) {
        checkNode(element);
        ++elements;
    }
    FUZZ_CHECK(node.elementCount() == elements);
    // Of repeated names the last member is the one a lookup finds.
    QHash<QString, JsonNode> last;
    for (const JsonNode::Member &member : node.members()) {
        const QString key = member.key();
        // The name must match in full: one character more or one less must fail, which catches a
        // comparison of prefixes only. An empty name has nothing to chop and skips the last check.
        FUZZ_CHECK(member.keyIs(key));
        FUZZ_CHECK(!member.keyIs(QString(key + QLatin1Char('x'))));
        FUZZ_CHECK(key.isEmpty() || !member.keyIs(key.chopped(1)));
        // insert() replaces an earlier entry, so for {"a":1,"a":2} the 2 remains. The lookups have
        // to wait until the walk is over, when the last value of each name is known.
        last.insert(key, member.value());
        checkNode(member.value());
    }
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        const std::optional<JsonNode> found = node.member(it.key());
        FUZZ_CHECK(found && same(*found, it.value()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    const JsonText parsed = JsonText::parse(json);
    if (!parsed.ok()) {
        // The offset may equal the size, one past the last byte, as when the input ends too early.
        FUZZ_CHECK(parsed.errorOffset() >= 0 && parsed.errorOffset() <= json.size());
        FUZZ_CHECK(!parsed.errorText().isEmpty());
        return 0;
    }
    checkNode(parsed.root());

    // The value budget is exact: the document's own count passes, one less fails.
    const qsizetype values = countValues(parsed.root());
    FUZZ_CHECK(JsonText::parse(json, values).ok());
    // For a document with a single value this is a budget of 0, which must fail as well and not
    // mean "no limit".
    FUZZ_CHECK(!JsonText::parse(json, values - 1).ok());

    QByteArray canonical;
    write(parsed.root(), canonical);
    const JsonText again = JsonText::parse(canonical);
    FUZZ_CHECK(again.ok());
    // The second tree is compared with the first, not text with text, since the escapes in the
    // canonical form may differ from those in the input.
    FUZZ_CHECK(same(again.root(), parsed.root()));
    return 0;
}
