/*
 * Builds requests, finds and replaces headers, and checks whether a request can be sent. Header
 * names compare without regard to case, so a different spelling neither escapes replacement nor
 * slips past the reserved list. validationError() returns at the first fault, going from URL
 * through method and headers to the body and target files; setHeader() itself checks nothing.
 */
#include "platform/http/httprequest.h"

namespace {

const QByteArray reservedHeaders[] = {
    QByteArrayLiteral("host"),
    QByteArrayLiteral("content-length"),
    QByteArrayLiteral("transfer-encoding"),
    QByteArrayLiteral("connection"),
    QByteArrayLiteral("expect"),
    QByteArrayLiteral("upgrade"),
    QByteArrayLiteral("te"),
};

// RFC 9110 token characters.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

bool hasControlCharacter(const QByteArray &value)
{
    for (const char c : value) {
        // Without the cast, a platform with signed char would read byte 0xE9 as -23 and refuse it
        // as below 0x20; bytes from 0x80 up pass.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

// Searches from the back so the last duplicate wins: with A: 1 and then a: 2, asking for A gives
// 2. An empty result can also mean a header with an empty value, which httpHasHeader() tells
// apart.
QByteArray httpHeaderValue(const HttpHeaders &headers, const QByteArray &name)
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) {
        if (it->name.compare(name, Qt::CaseInsensitive) == 0)
            return it->value;
    }
    return {};
}

bool httpHasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const HttpHeader &header : headers) {
        if (header.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpRequest HttpRequest::get(QUrl url)
{
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest HttpRequest::post(QUrl url, QByteArray contentType, HttpRequestBody body)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = std::move(url);
    request.setHeader(QByteArrayLiteral("Content-Type"), contentType);
    request.body = std::move(body);
    return request;
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Duplicates all go before the append, so the header ends up last in the list even if it stood
    // first.
    headers.removeIf([&name](const HttpHeader &header) {
        return header.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    headers.append({name, value});
}

QString HttpRequest::validationError() const
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return QStringLiteral("the URL is not an https URL with a host");
    if (!isToken(method))
        return QStringLiteral("the method is not a valid HTTP token");
    for (const HttpHeader &header : headers) {
        // Checked before the messages below quote the name, so what they quote is plain ASCII.
        if (!isToken(header.name))
            return QStringLiteral("a header name is not a valid HTTP token");
        for (const QByteArray &reserved : reservedHeaders) {
            if (header.name.compare(reserved, Qt::CaseInsensitive) == 0)
                return QStringLiteral("the header %1 is set by the HTTP layer")
                    .arg(QString::fromLatin1(header.name));
        }
        if (hasControlCharacter(header.value))
            return QStringLiteral("the value of header %1 holds a control character")
                .arg(QString::fromLatin1(header.name));
    }
    if (body.kind == HttpRequestBody::Kind::file && (body.offset < 0 || body.path.isEmpty()))
        return QStringLiteral("the body file or its offset is invalid");
    // An empty path is fine with a descriptor, since the descriptor form of file() leaves the path
    // empty.
    if (target.kind == HttpResponseTarget::Kind::file &&
        (target.offset < 0 || (target.path.isEmpty() && !target.descriptor)))
        return QStringLiteral("the target file or its offset is invalid");
    return {};
}
