/*
 * Checks both directions of the phone's JSON exchange: replies decoded into records, and request
 * bodies, query values and header values encoded as text. Decoding rows hold raw reply bytes,
 * which go through a decoder that returns either a value or a DecodeError with a kind and a field
 * path. A small dispatcher lets one table of failures cover five decoders. Encoding rows compare
 * exact bytes, so member order and escaping belong to the contract. The sizes chosen lie where a
 * double would lose digits or a qint64 would overflow.
 */
#include "wire/phonerecords.h"
#include "wire/requestencoding.h"

#include "testenvironment.h"

#include <QTest>

using namespace PhoneApi;

// QTest columns carry values as meta types, so a type used in addColumn and QFETCH is declared
// here, at global scope and before the first use.
Q_DECLARE_METATYPE(PhoneApi::DeviceInfo)
Q_DECLARE_METATYPE(DecodeError::Kind)

namespace {

// The error of whichever decoder a row names, or nothing when it decoded.
std::optional<DecodeError> decodeWith(const QString &record, const QByteArray &body)
{
    // The decoders return different Decoded types, so the lambda is generic and keeps just the
    // part they share. error() is read after ok() has said no.
    const auto errorOf = [](const auto &decoded) -> std::optional<DecodeError> {
        if (decoded.ok())
            return std::nullopt;
        return decoded.error();
    };
    if (record == QLatin1String("info"))
        return errorOf(decodeDeviceInfo(body));
    if (record == QLatin1String("list"))
        return errorOf(decodeFileListResponse(body));
    if (record == QLatin1String("mkdir"))
        return errorOf(decodeMkdirResponse(body));
    if (record == QLatin1String("check"))
        return errorOf(decodeCheckFilesResponse(body));
    if (record == QLatin1String("prepare"))
        return errorOf(decodePrepareUploadResponse(body));
    // Ends the whole run on a misspelt record name. Returning nothing instead would look like a
    // reply that decoded.
    qFatal("unknown record");
}

// Pastes the literal into the text unquoted, so a row decides its JSON type: 1.5 arrives as a
// number and "12", with its quotes, as a string. The other fields are valid, which leaves the size
// as the one thing that can be refused.
QByteArray listingWithSize(const QByteArray &sizeLiteral)
{
    return R"({"path":"/p","entries":[{"name":"a","path":"/p/a","size":)" + sizeLiteral +
           R"(,"mimeType":"x/y","lastModified":1,"isDirectory":false}]})";
}

// A complete entry with nothing wrong in it. The failure rows put it before or around a broken
// entry, so the reported index has to be counted and cannot just be 0.
const QByteArray entryA =
    R"({"name":"a","path":"/p/a","size":1,"mimeType":"m","lastModified":2,"isDirectory":false})";

} // namespace

class TestPhoneRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Replies that must decode, from the two required fields up to odd but legal JSON. Several
    // rows expect the same minimal record, which proves that what was added to the text left no
    // trace.
    void deviceInfoDecodes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<DeviceInfo>("expected");

        // Fields not set here keep the defaults of DeviceInfo, and a reply without them must give
        // the same.
        DeviceInfo minimal;
        minimal.alias = QStringLiteral("Pixel");
        minimal.deviceModel = QStringLiteral("Pixel 8");
        QTest::newRow("minimal") << QByteArray(R"({"alias":"Pixel","deviceModel":"Pixel 8"})")
                                 << minimal;
        // For an optional field null means the same as absent. A required one differs: a null
        // alias is reported as missing.
        QTest::newRow("optional fields null, unknown keys ignored")
            << QByteArray(R"({"alias":"Pixel","deviceModel":"Pixel 8","appVersion":null,)"
                          R"("port":null,"features":null,"trusted":null,"extra":{"x":[1,2]}})")
            << minimal;

        // Starts from the minimal record and sets the remaining fields, to show that each key
        // lands in its own member. The features are compared in order.
        DeviceInfo full = minimal;
        full.deviceType = QStringLiteral("mobile");
        full.platform = QStringLiteral("android");
        full.version = QStringLiteral("2.0");
        full.appVersion = QStringLiteral("0.3.1");
        full.minClientVersion = QStringLiteral("0.1.0");
        full.fingerprint = QStringLiteral("AB:CD");
        full.port = 53317;
        full.protocol = QStringLiteral("https");
        full.features = QStringList{QStringLiteral("wifi"), QStringLiteral("resume")};
        full.trusted = false;
        QTest::newRow("full")
            << QByteArray(R"({"alias":"Pixel","deviceModel":"Pixel 8","deviceType":"mobile",)"
                          R"("platform":"android","version":"2.0","appVersion":"0.3.1",)"
                          R"("minClientVersion":"0.1.0","fingerprint":"AB:CD","port":53317,)"
                          R"("protocol":"https","features":["wifi","resume"],"trusted":false})")
            << full;

        // The second "alias" replaces the first, so "First" must not survive. A decoder that
        // stopped at the first match would fail here.
        DeviceInfo renamed = minimal;
        renamed.alias = QStringLiteral("Second");
        QTest::newRow("repeated key: the last counts")
            << QByteArray(R"({"alias":"First","deviceModel":"Pixel 8","alias":"Second"})")
            << renamed;
        // EF BB BF is the UTF-8 byte-order mark. It is skipped before the document, and so is
        // white space around tokens and after the closing brace.
        QTest::newRow("white space and byte-order mark")
            << QByteArray(
                   "\xEF\xBB\xBF \r\n\t{ \"alias\" : \"Pixel\" ,\"deviceModel\":\"Pixel 8\" } \n")
            << minimal;
        QTest::newRow("keys written with escapes")
            << QByteArray(R"({"\u0061lias":"Pixel","device\u004dodel":"Pixel 8"})") << minimal;
        // Builds forty unknown members, "x0":[0] to "x39":[39], with a comma after each so the
        // real fields can follow directly. They push those fields far back in the object, where
        // the rule on repeated keys has to hold as well.
        QByteArray manyKeys;
        for (int i = 0; i < 40; ++i)
            manyKeys += "\"x" + QByteArray::number(i) + "\":[" + QByteArray::number(i) + "],";
        QTest::newRow("more members than any record has, the last alias counts")
            << QByteArray("{" + manyKeys +
                          R"("alias":"First","deviceModel":"Pixel 8","alias":"Pixel","z":{}})")
            << minimal;
        // A key must match over its full length: "aliasX" and the accented one are longer than
        // "alias" and "alia" is shorter. Comparing a prefix in either direction would overwrite
        // "Pixel".
        QTest::newRow("keys that only begin like a field's")
            << QByteArray(R"({"alias":"Pixel","deviceModel":"Pixel 8","aliasX":"a","alia":"b",)"
                          "\"alias\xC3\xA9\":\"c\",\"\xC3\xA9\":\"d\"}")
            << minimal;
    }

    void deviceInfoDecodes()
    {
        QFETCH(QByteArray, body);
        QFETCH(DeviceInfo, expected);
        const Decoded<DeviceInfo> decoded = decodeDeviceInfo(body);
        // The message is guarded by ok() because its expression can be evaluated even when the
        // check passes, and a decoded value has no error to describe.
        QVERIFY2(decoded.ok(),
                 qPrintable(decoded.ok() ? QString() : decoded.error().description()));
        QCOMPARE(decoded.value(), expected);
    }

    // Uses a size of 2^53 + 1, which a double cannot hold: it would come back as 9007199254740992.
    // Entries must keep the order of the reply, not be sorted by name or kind.
    void listingDecodesInOrderWithExactSizes()
    {
        const QByteArray body =
            R"({"path":"/storage/emulated/0","entries":[)"
            R"({"name":"big.iso","path":"/storage/emulated/0/big.iso","size":9007199254740993,)"
            R"("mimeType":"application/octet-stream","lastModified":-5,"isDirectory":false},)"
            R"({"name":"DCIM","path":"/storage/emulated/0/DCIM","size":0,"mimeType":"",)"
            R"("lastModified":1714000000000,"isDirectory":true}]})";
        const Decoded<FileListResponse> decoded = decodeFileListResponse(body);
        QVERIFY(decoded.ok());
        QCOMPARE(decoded->path, QStringLiteral("/storage/emulated/0"));
        // The time is -5 and is accepted, as times may be negative; a negative size is refused.
        const FileEntry big{QStringLiteral("big.iso"),
                            QStringLiteral("/storage/emulated/0/big.iso"),
                            Q_INT64_C(9007199254740993),
                            QStringLiteral("application/octet-stream"),
                            -5,
                            false};
        // The reply sends "" as the MIME type, and QString compares empty and null strings as
        // equal, so QString() matches it.
        const FileEntry dcim{QStringLiteral("DCIM"),
                             QStringLiteral("/storage/emulated/0/DCIM"),
                             0,
                             QString(),
                             Q_INT64_C(1714000000000),
                             true};
        QCOMPARE(decoded->entries, (QList<FileEntry>{big, dcim}));

        // An empty list is a good reply for an empty folder. Leaving "entries" out altogether is
        // an error.
        const Decoded<FileListResponse> empty =
            decodeFileListResponse(R"({"path":"/x","entries":[]})");
        QVERIFY(empty.ok());
        QVERIFY(empty->entries.isEmpty());
    }

    // Sizes are read from the literal, exactly, and only from integer literals.
    void sizeLiterals_data()
    {
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<qint64>("expected"); // -1: refused
        // Holds -1 for a literal that decodes, otherwise the error kind as an int. The runner
        // chooses its branch by the sign.
        QTest::addColumn<int>("kind");

        const int none = -1;
        const int wrongType = int(DecodeError::Kind::wrongType);
        const int invalid = int(DecodeError::Kind::invalidValue);
        QTest::newRow("zero") << QByteArray("0") << qint64(0) << none;
        // Minus zero has a sign but is not below zero, so it must not fall under the rule against
        // negative sizes.
        QTest::newRow("minus zero") << QByteArray("-0") << qint64(0) << none;
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << Q_INT64_C(9007199254740993)
                                  << none;
        // The largest qint64, 2^63 - 1, still fits. The next row is one more and must be refused,
        // neither wrapped to a negative number nor cut down to the maximum.
        QTest::newRow("int64 max")
            << QByteArray("9223372036854775807") << Q_INT64_C(9223372036854775807) << none;
        QTest::newRow("beyond int64")
            << QByteArray("9223372036854775808") << qint64(-1) << wrongType;
        // An integer that can be read but is not a possible size gets invalidValue. The literals
        // that are no qint64 at all get wrongType.
        QTest::newRow("negative") << QByteArray("-1") << qint64(-1) << invalid;
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1) << wrongType;
        // The spelling decides, not the value: 3.0 and 1e3 are whole numbers but are refused,
        // which keeps doubles out of the reading of sizes.
        QTest::newRow("integral fraction") << QByteArray("3.0") << qint64(-1) << wrongType;
        QTest::newRow("exponent") << QByteArray("1e3") << qint64(-1) << wrongType;
        QTest::newRow("big fraction")
            << QByteArray("9007199254740993.0") << qint64(-1) << wrongType;
        // Digits in quotes are not converted into a number.
        QTest::newRow("string") << QByteArray("\"12\"") << qint64(-1) << wrongType;
        QTest::newRow("boolean") << QByteArray("true") << qint64(-1) << wrongType;
    }

    void sizeLiterals()
    {
        QFETCH(QByteArray, literal);
        QFETCH(qint64, expected);
        QFETCH(int, kind);
        const Decoded<FileListResponse> decoded = decodeFileListResponse(listingWithSize(literal));
        // A refused row has no size to compare, so its expected value of -1 goes unused and the
        // kind and field path are checked instead. The path is the same for each of these rows
        // because the listing has one entry.
        if (kind < 0) {
            QVERIFY(decoded.ok());
            QCOMPARE(decoded->entries.first().size, expected);
        } else {
            QVERIFY(!decoded.ok());
            QCOMPARE(int(decoded.error().kind), kind);
            QCOMPARE(decoded.error().field, QStringLiteral("entries[0].size"));
        }
    }

    // Reads the replies whose "files" member is an object keyed by path or id, not a list, and the
    // short folder reply. Members left out must come back as defaults or as nothing.
    void checkFilesAndPrepareUpload()
    {
        // Four cases in one reply: all members sent, "exists" alone, a null size, and a key
        // written with escapes. The last line is an ordinary literal, so its doubled backslashes
        // reach the decoder as single ones.
        const Decoded<CheckFilesResponse> check = decodeCheckFilesResponse(
            R"({"files":{"a.jpg":{"exists":true,"size":9007199254740993,"lastModified":7},)"
            R"("a.jpg.part":{"exists":false},"b":{"exists":false,"size":null},)"
            "\"c\\u00e9 \\\"1\\\".jpg\":{\"exists\":true}}}");
        QVERIFY(check.ok());
        QCOMPARE(check->files.size(), 4);
        // The map key is the unescaped text, cé "1".jpg. Size and time were not sent and read as
        // 0, so a 0 here does not prove that the file is empty.
        QCOMPARE(check->files.value(QStringLiteral("cé \"1\".jpg")), (FileExistsInfo{true, 0, 0}));
        QCOMPARE(check->files.value(QStringLiteral("a.jpg")),
                 (FileExistsInfo{true, Q_INT64_C(9007199254740993), 7}));
        QCOMPARE(check->files.value(QStringLiteral("a.jpg.part")), (FileExistsInfo{false, 0, 0}));
        QCOMPARE(check->files.value(QStringLiteral("b")), (FileExistsInfo{false, 0, 0}));

        const Decoded<PrepareUploadResponse> prepare = decodePrepareUploadResponse(
            R"({"sessionId":"s-1","files":{"f1":{"status":"accepted","token":"t"},)"
            R"("f2":{"status":"rejected"}}})");
        QVERIFY(prepare.ok());
        QCOMPARE(prepare->sessionId, QStringLiteral("s-1"));
        QCOMPARE(prepare->files.value(QStringLiteral("f1")),
                 (FileUploadStatus{QStringLiteral("accepted"), QStringLiteral("t")}));
        // A rejected file has no token, and that is told as nullopt rather than as an empty
        // string.
        QCOMPARE(prepare->files.value(QStringLiteral("f2")),
                 (FileUploadStatus{QStringLiteral("rejected"), std::nullopt}));

        const Decoded<MkdirResponse> mkdir =
            decodeMkdirResponse(R"({"status":"created","path":"/p/New"})");
        QVERIFY(mkdir.ok());
        QCOMPARE(mkdir.value(),
                 (MkdirResponse{QStringLiteral("created"), QStringLiteral("/p/New")}));
    }

    // Replies that must be refused, with the kind and the place expected. A place is written as a
    // path: list items by index from 0, as in entries[1], and members of a map by key, as in
    // files[a]. An empty field means that the reply as a whole is at fault.
    void decodeFailures_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<DecodeError::Kind>("kind");
        QTest::addColumn<QString>("field");

        using K = DecodeError::Kind;
        // Puts the values in the order of the columns above, which QTest relies on, and turns
        // plain literals into QString.
        const auto row = [](const char *name, const char *record, const QByteArray &body, K kind,
                            const char *field) {
            QTest::newRow(name) << QString::fromLatin1(record) << body << kind
                                << QString::fromLatin1(field);
        };
        row("empty body", "info", "", K::notJson, "");
        row("not JSON", "info", "alias=Pixel", K::notJson, "");
        row("an array", "info", "[]", K::notObject, "");
        row("alias missing", "info", R"({"deviceModel":"m"})", K::missingField, "alias");
        // A null in a required field counts as missing and not as a wrong type.
        row("alias null", "info", R"({"alias":null,"deviceModel":"m"})", K::missingField, "alias");
        // The last value counts even when it is null, so the earlier "a" must be forgotten rather
        // than kept as a fallback.
        row("alias repeated, null last", "info", R"({"alias":"a","deviceModel":"m","alias":null})",
            K::missingField, "alias");
        // The same rule with forty members in front, themselves repeating one key, so it also
        // holds in a long object.
        row("alias repeated, null last, among many members", "info",
            "{" + QByteArray("\"x\":0,").repeated(40) +
                R"("alias":"a","deviceModel":"m","alias":null})",
            K::missingField, "alias");
        // One below the smallest qint64, -9223372036854775808. Negative times are allowed, so this
        // is refused for not fitting, with the same kind as a size that is too large.
        row("lastModified below 64 bits", "list",
            R"({"path":"/p","entries":[{"name":"a","path":"/p/a","size":1,"mimeType":"m",)"
            R"("lastModified":-9223372036854775809,"isDirectory":false}]})",
            K::wrongType, "entries[0].lastModified");
        row("alias a number", "info", R"({"alias":1,"deviceModel":"m"})", K::wrongType, "alias");
        row("trusted a string", "info", R"({"alias":"a","deviceModel":"m","trusted":"true"})",
            K::wrongType, "trusted");
        // The first feature is good and the second is not, so the index has to point at the item
        // and not just at the list.
        row("feature not a string", "info",
            R"({"alias":"a","deviceModel":"m","features":["wifi",2]})", K::wrongType,
            "features[1]");
        row("port with a fraction", "info", R"({"alias":"a","deviceModel":"m","port":53317.5})",
            K::wrongType, "port");
        // The padding is white space, which is legal after a document, and this JSON would decode
        // without it. The spaces alone fill the limit and the object goes past it, so size is the
        // one reason to refuse.
        row("info too large", "info",
            R"({"alias":"a","deviceModel":"m"})" + QByteArray(maxSmallReplyBytes, ' '), K::tooLarge,
            "");
        row("listing without entries", "list", R"({"path":"/p"})", K::missingField, "entries");
        row("entries an object", "list", R"({"path":"/p","entries":{}})", K::wrongType, "entries");
        row("entry not an object", "list", R"({"path":"/p","entries":[)" + entryA + ",3]}",
            K::wrongType, "entries[1]");
        // The first entry is complete and the second lacks its time, which shows that a field of
        // one entry is not carried over to the next.
        row("entry without lastModified", "list",
            R"({"path":"/p","entries":[)" + entryA +
                R"(,{"name":"b","path":"/p/b","size":1,"mimeType":"m","isDirectory":false}]})",
            K::missingField, "entries[1].lastModified");
        // 0 is not read as false; a flag has to be a JSON boolean.
        row("isDirectory a number", "list",
            R"({"path":"/p","entries":[{"name":"a","path":"/p/a","size":1,"mimeType":"m",)"
            R"("lastModified":2,"isDirectory":0}]})",
            K::wrongType, "entries[0].isDirectory");
        // Long listings, read in several ranges: the first problem in the
        // text is the one told, wherever the others lie.
        const auto longListing = [](const QByteArray &head, int count, const QList<int> &broken) {
            // Writes the head, then count entries, with the indices in broken replaced by an entry
            // holding just a name and a path. Four fields are missing from such an entry, and the
            // rows expect "size" to be the one told.
            QByteArray body = head + R"("entries":[)";
            for (int i = 0; i < count; ++i) {
                if (i > 0)
                    body += ',';
                body += broken.contains(i) ? QByteArray(R"({"name":"b","path":"/p/b"})") : entryA;
            }
            body += "]}";
            return body;
        };
        // The broken indices are given as 15000 and 5000, but the smaller one has to be told, even
        // if the later range is finished first.
        row("long listing, problems in two ranges", "list",
            longListing(R"({"path":"/p",)", 20000, {15000, 5000}), K::missingField,
            "entries[5000].size");
        // Index 19999 is the last of 20000. The path must count from the start of the whole list,
        // not from the start of the range that found the problem.
        row("long listing, a problem in its last range only", "list",
            longListing(R"({"path":"/p",)", 20000, {19999}), K::missingField,
            "entries[19999].size");
        // The head "{" leaves out the path, and that is told before the broken entry 15000: the
        // listing's own missing field comes first.
        row("long listing without path, a problem in an entry", "list",
            longListing("{", 20000, {15000}), K::missingField, "path");
        row("mkdir without path", "mkdir", R"({"status":"ok"})", K::missingField, "path");
        // Of the members of a checked file "exists" is the required one; the size and the time may
        // be left out.
        row("check member without exists", "check", R"({"files":{"a":{"size":1}}})",
            K::missingField, "files[a].exists");
        row("check size negative", "check", R"({"files":{"a":{"exists":true,"size":-4}}})",
            K::invalidValue, "files[a].size");
        row("check files a list", "check", R"({"files":[]})", K::wrongType, "files");
        row("prepare without sessionId", "prepare", R"({"files":{}})", K::missingField,
            "sessionId");
        // The token may be absent, but if it is sent it has to be a string.
        row("prepare token a number", "prepare",
            R"({"sessionId":"s","files":{"f":{"status":"accepted","token":5}}})", K::wrongType,
            "files[f].token");
    }

    void decodeFailures()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, body);
        QFETCH(DecodeError::Kind, kind);
        QFETCH(QString, field);
        const std::optional<DecodeError> error = decodeWith(record, body);
        QVERIFY(error.has_value());
        QCOMPARE(error->kind, kind);
        QCOMPARE(error->field, field);
        // The description opens with the same words for each kind of error in the table, so it can
        // be shown as a sentence by itself.
        QVERIFY(error->description().startsWith(QStringLiteral("The phone's reply ")));
    }

    // Fixes the full wording for an error with a field and for one without, including the curly
    // quotes around the path.
    void errorDescriptions()
    {
        const std::optional<DecodeError> missing = decodeWith(
            QStringLiteral("list"),
            R"({"path":"/p","entries":[{"name":"a","path":"/p/a","size":1,"mimeType":"m","isDirectory":true}]})");
        QVERIFY(missing);
        QCOMPARE(missing->description(),
                 QStringLiteral(
                     "The phone's reply could not be read: “entries[0].lastModified” is missing."));
        // A lone "{" breaks off before any field, so the sentence names the fault without a place.
        const std::optional<DecodeError> notJson = decodeWith(QStringLiteral("info"), "{");
        QVERIFY(notJson);
        QCOMPARE(notJson->description(),
                 QStringLiteral("The phone's reply could not be read: it is not valid JSON."));
    }

    // JSON itself is read strictly; strings come out exactly as sent.
    void jsonSyntax_data()
    {
        QTest::addColumn<QByteArray>("aliasLiteral"); // the JSON text of the alias value
        QTest::addColumn<QString>("expected");        // null: the reply is refused

        // After C++ has taken its share of the backslashes, the decoder sees the eight short JSON
        // escapes. An escaped slash, \/, gives a plain "/".
        QTest::newRow("escapes") << QByteArray("\"a\\\"b\\\\c\\/d\\n\\t\\b\\f\\r\"")
                                 << QStringLiteral("a\"b\\c/d\n\t\b\f\r");
        QTest::newRow("unicode escape") << QByteArray("\"caf\\u00e9\"") << QStringLiteral("café");
        // The two escapes D83D and DE00 form one character, U+1F600, which is F0 9F 98 80 in
        // UTF-8.
        QTest::newRow("surrogate pair")
            << QByteArray("\"\\ud83d\\ude00\"") << QString::fromUtf8("\xF0\x9F\x98\x80");
        // Half a surrogate pair is no character, but it stays as the code unit DC00 instead of
        // being replaced or refused.
        QTest::newRow("lone surrogate kept")
            << QByteArray("\"a\\udc00b\"") << (QStringLiteral("a") + QChar(0xDC00) + u'b');
        QTest::newRow("raw UTF-8")
            << QByteArray("\"Caf\xC3\xA9 \xE2\x82\xAC\"") << QString::fromUtf8("Café €");
        // Inside a string U+FEFF is text, although the same three bytes are skipped at the start
        // of a document. A UTF-8 conversion that drops a leading mark would lose it.
        QTest::newRow("U+FEFF first")
            << QByteArray("\"\xEF\xBB\xBF!\"") << QStringLiteral("\uFEFF!");
        // The raw text after an escape may be converted as a piece of its own, and the mark would
        // then stand at the start of that piece. It has to survive there too.
        QTest::newRow("U+FEFF after an escape")
            << QByteArray("\"\\n\xEF\xBB\xBF\"") << QStringLiteral("\n\uFEFF");
        // C3 opens a two-byte sequence, but "(" cannot continue it. The reply is refused rather
        // than given a replacement character.
        QTest::newRow("invalid UTF-8") << QByteArray("\"a\xC3(\"") << QString();
        QTest::newRow("raw control character") << QByteArray("\"a\nb\"") << QString();
        QTest::newRow("bad escape") << QByteArray("\"\\x41\"") << QString();
        QTest::newRow("short unicode escape") << QByteArray("\"\\u12\"") << QString();
        QTest::newRow("unterminated") << QByteArray("\"abc") << QString();
        QTest::newRow("single quotes") << QByteArray("'abc'") << QString();
        // The comma comes right before the closing brace, because the runner puts the alias last
        // in the object.
        QTest::newRow("trailing comma") << QByteArray("\"a\",") << QString();
    }

    void jsonSyntax()
    {
        QFETCH(QByteArray, aliasLiteral);
        QFETCH(QString, expected);
        const Decoded<DeviceInfo> decoded =
            decodeDeviceInfo(R"({"deviceModel":"m","alias":)" + aliasLiteral + "}");
        // A null QString marks a refusal. A row expecting an empty alias would need an empty
        // string that is not null, or it would land in this branch.
        if (expected.isNull()) {
            QVERIFY(!decoded.ok());
            QCOMPARE(decoded.error().kind, DecodeError::Kind::notJson);
        } else {
            QVERIFY(decoded.ok());
            QCOMPARE(decoded->alias, expected);
        }
    }

    void malformedDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Both required fields are present and good, so the value of "x" alone can spoil the
        // reply. The key is unknown, which shows that ignored members are still held to JSON's
        // grammar.
        const QByteArray head = R"({"alias":"a","deviceModel":"m","x":)";
        QTest::newRow("leading zero") << head + "01}";
        QTest::newRow("plus sign") << head + "+1}";
        QTest::newRow("bare fraction") << head + ".5}";
        QTest::newRow("bare point") << head + "1.}";
        QTest::newRow("NaN") << head + "NaN}";
        QTest::newRow("misspelt literal") << head + "tru}";
        // The braces close the inner object and leave the outer one open.
        QTest::newRow("unclosed object") << head + "{}";
        QTest::newRow("two values") << QByteArray(R"({"alias":"a","deviceModel":"m"} {})");
        // Two hundred lists inside each other are refused, while moderateNestingIsRead has forty
        // accepted, so the depth limit lies between the two.
        QTest::newRow("too deep") << head + QByteArray(200, '[') + QByteArray(200, ']') + "}";
        // Small within the byte limit, but a tree some fifty times its size.
        QTest::newRow("too many values")
            << head + '[' + QByteArray("0,").repeated(maxSmallReplyBytes / 16) + "0]}";
    }

    // The kind is notJson for each row, the one with too many values included. That row repeats
    // two bytes maxSmallReplyBytes / 16 times, about an eighth of the byte limit, so the number of
    // values is what stops it and not tooLarge.
    void malformedDocuments()
    {
        QFETCH(QByteArray, body);
        const Decoded<DeviceInfo> decoded = decodeDeviceInfo(body);
        QVERIFY(!decoded.ok());
        QCOMPARE(decoded.error().kind, DecodeError::Kind::notJson);
    }

    // Guards the other side of the depth limit: forty levels under an ignored key must not cost
    // the phone's reply.
    void moderateNestingIsRead()
    {
        const QByteArray body = R"({"alias":"a","deviceModel":"m","x":)" + QByteArray(40, '[') +
                                QByteArray(40, ']') + "}";
        QVERIFY(decodeDeviceInfo(body).ok());
    }

    // Request bodies are compared byte for byte, without spaces. Members stand in alphabetical
    // order whatever the order of the arguments.
    void requestBodies_data()
    {
        using namespace RequestEncoding;
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("mkdir") << mkdirBody(QStringLiteral("/storage/emulated/0/New Folder"))
                               << QByteArray(R"({"path":"/storage/emulated/0/New Folder"})");
        QTest::newRow("mkdir, escaped text")
            << mkdirBody(QString::fromUtf8("/a\"b\\c\nd\x01 é"))
            << QByteArray("{\"path\":\"/a\\\"b\\\\c\\nd\\u0001 \xC3\xA9\"}");
        QTest::newRow("check-files keeps the path order")
            << checkFilesBody(QStringLiteral("/s/Download"),
                              {QStringLiteral("b.jpg"), QStringLiteral("b.jpg.part"),
                               QStringLiteral("a/c.txt")})
            << QByteArray(
                   R"({"basePath":"/s/Download","relativePaths":["b.jpg","b.jpg.part","a/c.txt"]})");
        // The empty list is still written, so the member is present in each of these bodies.
        QTest::newRow("check-files, none") << checkFilesBody(QStringLiteral("/s"), {})
                                           << QByteArray(R"({"basePath":"/s","relativePaths":[]})");
        QTest::newRow("check-files escapes as JSON does")
            << checkFilesBody(QString::fromUtf8("/s/\"q\"\\\t\x7f"),
                              {QString::fromUtf8("\x01\x1f\b\f\r é€😀"),
                               QString(QChar(0xD800)) + u'x' + QChar(0xDC00)})
            << QByteArray("{\"basePath\":\"/s/\\\"q\\\"\\\\\\t\x7f\",\"relativePaths\":["
                          "\"\\u0001\\u001f\\b\\f\\r \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\","
                          "\"\\ud800x\\udc00\"]}");
        // The old path is the first argument but the second member, as the members are sorted.
        QTest::newRow("rename") << renameBody(QStringLiteral("/s/old.txt"),
                                              QStringLiteral("new.txt"))
                                << QByteArray(R"({"newName":"new.txt","oldPath":"/s/old.txt"})");
        // The id "f2" is given twice, and the later file replaces the earlier one whole: name,
        // type and size. "f1" is written first although it was passed in between, so the ids are
        // sorted too.
        QTest::newRow("prepare-upload: exact sizes, the later of one id wins")
            << prepareUploadBody({
                   {QStringLiteral("f2"), QStringLiteral("x.bin"), 1, QStringLiteral("a/b")},
                   {QStringLiteral("f1"), QStringLiteral("big.iso"), Q_INT64_C(9007199254740993),
                    QStringLiteral("application/octet-stream")},
                   {QStringLiteral("f2"), QStringLiteral("y.bin"), 2, QStringLiteral("c/d")},
               })
            << QByteArray(
                   R"({"files":{"f1":{"fileName":"big.iso","mimeType":"application/octet-stream",)"
                   R"("size":9007199254740993},"f2":{"fileName":"y.bin","mimeType":"c/d","size":2}}})");
        QTest::newRow("prepare-upload of one file")
            << prepareUploadBody({{QStringLiteral("file-7"), QString::fromUtf8("\"Ä\"\n.jpg"),
                                   Q_INT64_C(9007199254740993), QStringLiteral("image/jpeg")}})
            << QByteArray("{\"files\":{\"file-7\":{\"fileName\":\"\\\"\xC3\x84\\\"\\n.jpg\","
                          "\"mimeType\":\"image/jpeg\",\"size\":9007199254740993}}}");
        QTest::newRow("prepare-upload, none")
            << prepareUploadBody({}) << QByteArray(R"({"files":{}})");
        // The largest qint64 has to appear with all its digits. Passing it through a double would
        // round it up to 2^63.
        QTest::newRow("session start")
            << sessionStartBody(3, Q_INT64_C(9223372036854775807))
            << QByteArray(R"({"fileCount":3,"totalBytes":9223372036854775807})");
        QTest::newRow("session end, completed")
            << sessionEndBody(true) << QByteArray(R"({"completed":true})");
        QTest::newRow("session end, not completed")
            << sessionEndBody(false) << QByteArray(R"({"completed":false})");
    }

    void requestBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(body, expected);
    }

    // Percent-encoding of a path placed in a query. The slash stays readable, while characters
    // that would split or end the value are encoded.
    void queryValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain path") << QStringLiteral("/storage/emulated/0/Download")
                                    << QStringLiteral("/storage/emulated/0/Download");
        // "&" and "=" would start another parameter and "+" may be read as a space, so they become
        // %26, %3D and %2B. "%" itself becomes %25, and a space %20 rather than "+".
        QTest::newRow("separators of a query")
            << QStringLiteral("/a&b=c+d%e f") << QStringLiteral("/a%26b%3Dc%2Bd%25e%20f");
        QTest::newRow("kept punctuation")
            << QStringLiteral("/:@!$'()*,-._~") << QStringLiteral("/:@!$'()*,-._~");
        QTest::newRow("ends of a path or a value")
            << QStringLiteral("/a?b#c;d") << QStringLiteral("/a%3Fb%23c%3Bd");
        QTest::newRow("other ASCII") << QStringLiteral("#[]\"<>\\^`{|}")
                                     << QStringLiteral("%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D");
        QTest::newRow("controls") << QStringLiteral("a\r\n\t\x7f")
                                  << QStringLiteral("a%0D%0A%09%7F");
        // Encoding works on the UTF-8 bytes: é is C3 A9 and gives two escapes.
        QTest::newRow("accented letter")
            << QString::fromUtf8("/Musique/é") << QStringLiteral("/Musique/%C3%A9");
        // The character takes two code units in a QString but is one of four bytes in UTF-8.
        // Encoding the units separately would give something else.
        QTest::newRow("outside the BMP")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << QStringLiteral("%F0%9F%98%80");
        QTest::newRow("empty") << QString() << QString();
    }

    void queryValues()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(RequestEncoding::encodePhonePath(value), expected);
    }

    // Values that may go into an HTTP header and those that must not. A refused row names the
    // character expected in the message.
    void headerValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("bytes"); // empty with a refusal
        QTest::addColumn<QString>("refusedCode");

        QTest::newRow("plain") << QStringLiteral("abc-123") << QByteArray("abc-123") << QString();
        // Spaces and accents pass as raw UTF-8, without the percent-encoding used in queries.
        QTest::newRow("folder with spaces and accents")
            << QString::fromUtf8("/storage/emulated/0/Mes photos é")
            << QByteArray("/storage/emulated/0/Mes photos \xC3\xA9") << QString();
        // A line break would end the header and let the rest of the value be read as another one.
        // The first refused character is the one named, so it is 000D and not the 000A after it.
        QTest::newRow("CR LF injection")
            << QStringLiteral("tok\r\nX-Evil: 1") << QByteArray() << QStringLiteral("U+000D");
        QTest::newRow("LF") << QStringLiteral("a\nb") << QByteArray() << QStringLiteral("U+000A");
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(u'\0')) << QByteArray()
                             << QStringLiteral("U+0000");
        // HTTP allows a tab inside a header value, but here it is refused like the other control
        // characters.
        QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray() << QStringLiteral("U+0009");
        QTest::newRow("unit separator")
            << QStringLiteral("a\x1f") << QByteArray() << QStringLiteral("U+001F");
        // DEL lies above the printable ASCII range, so a test for characters below the space would
        // miss it.
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << QByteArray() << QStringLiteral("U+007F");
    }

    void headerValues()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusedCode);
        const RequestEncoding::HeaderValue checked =
            RequestEncoding::checkedHeaderValue(QStringLiteral("X-Token"), value);
        // The value is accepted exactly when the row names no code. A refusal must also leave the
        // bytes empty, so nothing half-checked can be sent.
        QCOMPARE(checked.ok(), refusedCode.isEmpty());
        QCOMPARE(checked.bytes, bytes);
        if (!refusedCode.isEmpty()) {
            // The message has to name the header and the character, which is enough to find the
            // cause without quoting the value.
            QVERIFY(checked.error.contains(QStringLiteral("X-Token")));
            QVERIFY2(checked.error.contains(refusedCode), qPrintable(checked.error));
            QVERIFY(!checked.error.contains(value)); // a token never reaches a message
        }
    }
};

PD_TEST_MAIN(TestPhoneRecords)
#include "tst_phonerecords.moc"
