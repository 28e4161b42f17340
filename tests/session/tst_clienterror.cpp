/*
 * Pins down the two error types that callers of the phone client see: the kinds, status codes and
 * texts of TransferError, and the ClientError that a FileError turns into. Each check is a table,
 * where a `_data` slot fills typed columns and Qt Test runs the slot of the same name once per
 * row. The errors are built directly, so no phone and no real file is involved, and the rows share
 * no state.
 */
#include "platform/files/fileerror.h"
#include "platform/files/safepath.h"
#include "session/client/clientresult.h"
#include "session/client/transfererror.h"

#include "testenvironment.h"

#include <QTest>

#include <cerrno>
#include <cstring>

// Table columns travel through QVariant, which needs these types known to Qt's meta-type system.
// The declarations have to stand at global scope, ahead of the addColumn and QFETCH calls that use
// them.
Q_DECLARE_METATYPE(TransferError)
Q_DECLARE_METATYPE(TransferError::Kind)
Q_DECLARE_METATYPE(FileError)
Q_DECLARE_METATYPE(ClientError::Kind)

class TestClientError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transferErrors_data()
    {
        QTest::addColumn<TransferError>("error");
        QTest::addColumn<TransferError::Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("description");

        QTest::newRow("409") << TransferError::httpError(409) << TransferError::Kind::httpError
                             << 409 << QStringLiteral("HTTP error 409");
        // Zero is no special case: it stays an httpError and shows up in the text. Only the kind
        // tells it from the rows below, whose status is 0 as well.
        QTest::newRow("not HTTP") << TransferError::httpError(0) << TransferError::Kind::httpError
                                  << 0 << QStringLiteral("HTTP error 0");
        QTest::newRow("invalid URL")
            << TransferError::invalidURL() << TransferError::Kind::invalidURL << 0
            << QStringLiteral("Invalid URL");
        QTest::newRow("upload failed")
            << TransferError::uploadFailed() << TransferError::Kind::uploadFailed << 0
            << QStringLiteral("Upload failed");
        QTest::newRow("trust revoked")
            << TransferError::trustRevoked() << TransferError::Kind::trustRevoked << 0
            << QStringLiteral("Device removed this computer from paired devices");
    }

    void transferErrors()
    {
        QFETCH(TransferError, error);
        QFETCH(TransferError::Kind, kind);
        QFETCH(int, status);
        QFETCH(QString, description);
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.statusCode(), status);
        QCOMPARE(error.description(), description);
        // No row carries 401, so the expected value is false throughout, for 409 as for 0. The
        // next line covers the true case.
        QCOMPARE(error.isHttpStatus(401), kind == TransferError::Kind::httpError && status == 401);
        QVERIFY(TransferError::httpError(401).isHttpStatus(401));
        QVERIFY(!(TransferError::httpError(401) == TransferError::httpError(403)));
    }

    void fromFileError_data()
    {
        QTest::addColumn<FileError>("fileError");
        QTest::addColumn<ClientError::Kind>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        // The system's text for an errno varies by platform, so the expectation is built at run
        // time from the same code the rows pass in.
        const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
        QTest::newRow("open") << FileError::cannotOpen("cannot open the file", ENOENT)
                              << ClientError::Kind::transport
                              << int(UrlErrorCode::cannotOpenFile)
                              << QStringLiteral("cannot open the file: ") + missing;
        QTest::newRow("write") << FileError::cannotWrite("cannot create a folder", ENOENT)
                               << ClientError::Kind::transport
                               << int(UrlErrorCode::cannotWriteToFile)
                               << QStringLiteral("cannot create a folder: ") + missing;
        // Without an errno the detail is the bare text, with no colon and system message after it.
        QTest::newRow("not a file") << FileError::notRegularFile() << ClientError::Kind::transport
                                    << int(UrlErrorCode::cannotOpenFile)
                                    << QStringLiteral("not a regular file");
        // The code 0 in the refused rows is a filler: the test returns before it compares codes.
        QTest::newRow("link") << FileError::symbolicLink() << ClientError::Kind::refused << 0
                              << SafePath::refusalText(SafePath::Refusal::SymbolicLink);
        QTest::newRow("refused") << FileError::refused(QStringLiteral("not below the folder"))
                                 << ClientError::Kind::refused << 0
                                 << QStringLiteral("not below the folder");
    }

    // A local file's failure reaches the client's callers as the error the
    // file code has always given them: a URL error of reason fileError with
    // the failed call in its detail, or a refusal that shows its text.
    void fromFileError()
    {
        QFETCH(FileError, fileError);
        QFETCH(ClientError::Kind, kind);
        QFETCH(int, code);
        QFETCH(QString, text);
        const ClientError error(fileError);
        QCOMPARE(error.kind(), kind);
        // Refusals end here, so urlError() is dereferenced only for transport errors.
        if (kind == ClientError::Kind::refused) {
            QCOMPARE(error.description(), text);
            return;
        }
        QCOMPARE(error.urlError()->codeValue(), code);
        QCOMPARE(error.urlError()->reason(), UrlErrorReason::fileError);
        QCOMPARE(error.urlError()->detail(), text);
    }
};

// Q_OBJECT is used inside a .cpp, so moc's output is included below, once the class is complete.
PD_TEST_MAIN(TestClientError)
#include "tst_clienterror.moc"
