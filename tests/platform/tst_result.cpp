/*
 * Checks Result, which holds either a value or an error, for a text value, for void and for a
 * move-only value. Small functions return each side as a caller would, and the outcome overloads
 * turn what comes back into text that the data rows compare. The other tests use the value in
 * place, move it out, convert a result with a narrower error into one with a wider error, and ask
 * for the side that is not held.
 */
#include "platform/result.h"

#include "testenvironment.h"

#include <QTest>

#include <memory>
#include <variant>

namespace {

// A narrow error that the wider one takes implicitly, as a request's error
// takes the transport's.
struct NarrowError
{
    int code = 0;
};

struct WideError
{
    // Left implicit on purpose of the conversion tests: code 7 becomes the text "narrow 7" without
    // the caller naming WideError.
    WideError(NarrowError narrow)
        : text(QStringLiteral("narrow ") + QString::number(narrow.code))
    {
    }
    // Being explicit, this does not turn a plain QString into an error by itself. A text returned
    // from a TextResult function is its value, and an error has to be named, as returnWide does.
    explicit WideError(QString text)
        : text(std::move(text))
    {
    }
    QString text;
};

using TextResult = Result<QString, WideError>;
using DoneResult = Result<void, WideError>;

// "ok <value>" or "error <text>".
QString outcome(const TextResult &result)
{
    // The state is tested first because asking for the side that is not held throws.
    return result ? QStringLiteral("ok ") + result.value()
                  : QStringLiteral("error ") + result.error().text;
}

QString outcome(const DoneResult &result)
{
    return result ? QStringLiteral("ok") : QStringLiteral("error ") + result.error().text;
}

TextResult returnValue() { return QStringLiteral("hello"); }
TextResult returnWide() { return WideError(QStringLiteral("wide")); }
// Two steps happen in this return: the narrow error becomes a WideError, which then becomes the
// error side of the result.
TextResult returnNarrow() { return NarrowError{7}; }
// With no value to carry, empty braces mean success.
DoneResult returnDone() { return {}; }
DoneResult returnDoneWide() { return WideError(QStringLiteral("wide")); }
DoneResult returnDoneNarrow() { return NarrowError{3}; }

} // namespace

class TestResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachSide_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("expectedDone");

        // The functions run while the rows are built, so eachSide compares finished texts for the
        // valued and the void result together.
        QTest::newRow("value") << outcome(returnValue()) << "ok hello" << outcome(returnDone())
                               << "ok";
        QTest::newRow("error") << outcome(returnWide()) << "error wide"
                               << outcome(returnDoneWide()) << "error wide";
        QTest::newRow("narrower error taken as the wider")
            << outcome(returnNarrow()) << "error narrow 7" << outcome(returnDoneNarrow())
            << "error narrow 3";
    }

    void eachSide()
    {
        QFETCH(QString, text);
        QFETCH(QString, expectedText);
        QFETCH(QString, done);
        QFETCH(QString, expectedDone);
        QCOMPARE(text, expectedText);
        QCOMPARE(done, expectedDone);
    }

    void valueAccess()
    {
        TextResult result = returnValue();
        QCOMPARE(result->size(), 5);
        // On a result that is not const, value() refers to the stored text, so the added character
        // is seen by the next call.
        result.value().append(QLatin1Char('!'));
        QCOMPARE(result.value(), QStringLiteral("hello!"));

        // A move-only value leaves by moving the result.
        Result<std::unique_ptr<int>, WideError> owned(std::make_unique<int>(4));
        // A unique_ptr cannot be copied, so this compiles only if value() on an expiring result
        // gives up the stored pointer.
        const std::unique_ptr<int> taken = std::move(owned).value();
        QVERIFY(taken);
        QCOMPARE(*taken, 4);
    }

    void narrowerResultTakenAsWider()
    {
        // The value side passes on as it is, a move-only value included; the
        // error side becomes the wider error.
        const TextResult value = Result<QString, NarrowError>(QStringLiteral("kept"));
        QCOMPARE(outcome(value), QStringLiteral("ok kept"));
        // Code 5 passes through WideError's implicit constructor and gives "narrow 5", to which
        // outcome adds "error ".
        const TextResult error = Result<QString, NarrowError>(NarrowError{5});
        QCOMPARE(outcome(error), QStringLiteral("error narrow 5"));

        Result<std::unique_ptr<int>, WideError> owned =
            Result<std::unique_ptr<int>, NarrowError>(std::make_unique<int>(9));
        QVERIFY(owned.ok());
        QCOMPARE(*owned.value(), 9);
    }

    void wrongSideThrows()
    {
        // Both wrong sides are tried: the value of a failed result, then the error of a successful
        // one. The casts discard results that are never produced.
        QVERIFY_THROWS_EXCEPTION(std::bad_variant_access, (void)returnNarrow().value());
        QVERIFY_THROWS_EXCEPTION(std::bad_variant_access, (void)returnValue().error());
    }
};

PD_TEST_MAIN(TestResult)
#include "tst_result.moc"
