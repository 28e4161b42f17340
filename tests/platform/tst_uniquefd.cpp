// The owner of a descriptor that the file and folder classes hold: every
// descriptor is closed once, by whoever holds it last, and never while
// somebody still holds it.

#include "platform/files/uniquefd.h"

#include "testenvironment.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool isOpen(int fd)
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

class TestUniqueFd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lastHolderClosesOnce_data();
    void lastHolderClosesOnce();
};

void TestUniqueFd::lastHolderClosesOnce_data()
{
    QTest::addColumn<QString>("step");
    // Whether the first holder still holds a descriptor after the step;
    // which of the two descriptors are open right after it, and which once
    // every holder is gone.
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("firstDuring");
    QTest::addColumn<bool>("secondDuring");
    QTest::addColumn<bool>("firstAfter");
    QTest::addColumn<bool>("secondAfter");
    QTest::newRow("held") << QStringLiteral("hold") << true << true << true << false << true;
    QTest::newRow("released") << QStringLiteral("release") << false << true << true << true << true;
    QTest::newRow("reset to another")
        << QStringLiteral("reset") << true << false << true << false << false;
    QTest::newRow("moved to a new holder")
        << QStringLiteral("move") << false << true << true << false << true;
    QTest::newRow("moved over a held one")
        << QStringLiteral("move over") << false << true << false << false << false;
}

void TestUniqueFd::lastHolderClosesOnce()
{
    QFETCH(QString, step);
    QFETCH(bool, holds);
    QFETCH(bool, firstDuring);
    QFETCH(bool, secondDuring);
    QFETCH(bool, firstAfter);
    QFETCH(bool, secondAfter);
    const int first = openNull();
    const int second = openNull();
    QVERIFY(isOpen(first) && isOpen(second));
    {
        UniqueFd holder(first);
        UniqueFd other;
        if (step == u"release") {
            QCOMPARE(holder.release(), first);
        } else if (step == u"reset") {
            holder.reset(second);
            QCOMPARE(holder.get(), second);
        } else if (step == u"move") {
            other = std::move(holder);
            QCOMPARE(other.get(), first);
        } else if (step == u"move over") {
            other.reset(second);
            other = std::move(holder);
            QCOMPARE(other.get(), first);
        }
        QCOMPARE(holder.isOpen(), holds);
        QCOMPARE(isOpen(first), firstDuring);
        QCOMPARE(isOpen(second), secondDuring);
    }
    QCOMPARE(isOpen(first), firstAfter);
    QCOMPARE(isOpen(second), secondAfter);
    for (const int fd : {first, second}) {
        if (isOpen(fd))
            ::close(fd);
    }
}

PD_TEST_MAIN(TestUniqueFd)
#include "tst_uniquefd.moc"
