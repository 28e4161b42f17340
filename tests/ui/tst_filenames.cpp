/*
 * Checks how file names are split and sorted: which part counts as the extension, and which order
 * a list of names takes in a given locale. A NameOrder sorts a list through a function that yields
 * each item's name, and can also compare two names directly; the tests demand that both ways
 * agree. Small tables pin down single rules, while two long lists check that order and stability
 * hold at size.
 */
#include "ui/filenames.h"

#include "testenvironment.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

class TestFileNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathExtension_data();
    void pathExtension();
    void nameOrder_data();
    void nameOrder();
    void sortIsStable();
    void longSortIsStable();
    void sortsManyNames();
};

void TestFileNames::pathExtension_data()
{
    // Each row pairs a name with what follows its last dot. The result is empty where there is no
    // dot, where the only dot starts the name, or where nothing follows the last one.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");

    QTest::newRow("plain") << "photo.jpg"
                           << "jpg";
    QTest::newRow("case kept") << "IMG_0001.HEIC"
                               << "HEIC";
    QTest::newRow("last dot wins") << "a.tar.gz"
                                   << "gz";
    QTest::newRow("no dot") << "README"
                            << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("leading dot only") << ".bashrc"
                                      << "";
    QTest::newRow("trailing dot") << "name."
                                  << "";
    QTest::newRow("dots only") << "..."
                               << "";
    QTest::newRow("hidden with extension") << ".config.json"
                                           << "json";
    QTest::newRow("double dot") << "a..b"
                                << "b";
    // Spaces don't void an extension: everything after the last dot is taken, even in a name where
    // a reader would see none.
    QTest::newRow("spaces after the dot") << "version 1.2 notes"
                                          << "2 notes";
}

void TestFileNames::pathExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QCOMPARE(FileNames::pathExtension(name), extension);
}

void TestFileNames::nameOrder_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sorted");

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // "Banana2" follows "banana" because, case aside, the shorter name is the beginning of the
    // longer one.
    QTest::newRow("case ignored") << english << QStringList{"banana", "Cherry", "apple", "Banana2"}
                                  << QStringList{"apple", "banana", "Banana2", "Cherry"};
    // Digits are read as whole numbers. Compared as characters, "file 10" would come before "file
    // 2", since 1 sorts before 2.
    QTest::newRow("numbers by value")
        << english << QStringList{"file 10", "file 2", "File 1", "file 100", "file 20"}
        << QStringList{"File 1", "file 2", "file 10", "file 20", "file 100"};
    QTest::newRow("numbers inside names")
        << english << QStringList{"IMG_10.jpg", "IMG_9.jpg", "IMG_100.jpg"}
        << QStringList{"IMG_9.jpg", "IMG_10.jpg", "IMG_100.jpg"};
    // An accent decides only between names that are otherwise equal. "Äpfel" precedes "apple" by
    // its third letter, f before p, while "eclair" precedes "Éclair" though it came later in the
    // input.
    QTest::newRow("accents beside their letter")
        << english << QStringList{"zebra", "ecole", "Éclair", "apple", "Äpfel", "eclair"}
        << QStringList{"Äpfel", "apple", "eclair", "Éclair", "ecole", "zebra"};
    // Swedish sorts "Ä" after "Z": the order is the locale's.
    QTest::newRow("swedish") << QLocale(QLocale::Swedish, QLocale::Sweden)
                             << QStringList{"Äpple", "zebra", "apa"}
                             << QStringList{"apa", "zebra", "Äpple"};
    // The C locale's own collation compares code points; names still sort
    // without regard to case, by number value and with accents in place.
    QTest::newRow("C locale") << QLocale::c()
                              << QStringList{"file 10", "File 2", "éclair", "Zoo", "apple"}
                              << QStringList{"apple", "éclair", "File 2", "file 10", "Zoo"};
}

void TestFileNames::nameOrder()
{
    QFETCH(QLocale, locale);
    QFETCH(QStringList, names);
    QFETCH(QStringList, sorted);

    const FileNames::NameOrder order(locale);
    QStringList byKeys = names;
    // Sorting happens in place, so it works on a copy: the unsorted names are needed again for the
    // second ordering.
    order.sort<QString>(byKeys, [](const QString &name) { return name; });
    QCOMPARE(byKeys, sorted);

    // The sort keys and the comparison agree.
    QStringList byComparison = names;
    // std::stable_sort needs a strict order, so lessThan() must answer false both ways for names
    // it holds equal.
    std::stable_sort(byComparison.begin(), byComparison.end(),
                     [&order](const QString &a, const QString &b) { return order.lessThan(a, b); });
    QCOMPARE(byComparison, sorted);
}

void TestFileNames::sortIsStable()
{
    // Names equal but for case keep the order the pane gave them in.
    struct Item
    {
        QString name;
        int id;
    };
    // Case aside, the three spellings of "readme" tie. "a" sorts first (id 2), then "b" (0), then
    // the tied names in their input order: 1, 3, 4.
    QList<Item> items{{"b", 0}, {"Readme", 1}, {"a", 2}, {"README", 3}, {"readme", 4}};
    FileNames::NameOrder(QLocale(QLocale::English)).sort<Item>(items, [](const Item &item) {
        return item.name;
    });
    QList<int> ids;
    for (const Item &item : items)
        ids.append(item.id);
    QCOMPARE(ids, (QList<int>{2, 0, 1, 3, 4}));
}

void TestFileNames::longSortIsStable()
{
    // A list long enough to be keyed on several threads: names equal but
    // for case still keep the order they came in, across the whole list.
    const QStringList spellings{"Readme", "README", "readme", "ReadMe"};
    QList<std::pair<QString, int>> items;
    // Four and three have no common factor, so every spelling meets every digit within 12 items.
    // Case aside that leaves three names, each carried by over 13000 items.
    for (int i = 0; i < 40000; ++i)
        items.append({spellings.at(i % spellings.size()) + QString::number(i % 3), i});
    FileNames::NameOrder(QLocale(QLocale::English))
        .sort<std::pair<QString, int>>(items, [](const auto &item) { return item.first; });
    for (qsizetype i = 1; i < items.size(); ++i) {
        const auto &before = items.at(i - 1);
        const auto &after = items.at(i);
        // The spellings differ only in case, so the last digit alone tells the names apart.
        // Neighbours with the same digit must have rising ids, such as 0, 3, 6 for digit 0;
        // otherwise the digit itself must rise. Checking all neighbours proves the order of the
        // whole list.
        const bool sameName = before.first.back() == after.first.back();
        QVERIFY2(sameName ? before.second < after.second : before.first.back() < after.first.back(),
                 qPrintable(QStringLiteral("%1 (%2) before %3 (%4)")
                                .arg(before.first)
                                .arg(before.second)
                                .arg(after.first)
                                .arg(after.second)));
    }
}

void TestFileNames::sortsManyNames()
{
    // A big folder: every name sorted, in order by the comparison as well.
    QStringList names;
    names.reserve(100000);
    // A fixed seed gives the same names on each run, so a failure can be repeated.
    QRandomGenerator random(17);
    for (int i = 0; i < 100000; ++i) {
        // With 100000 draws from a million numbers some will in practice repeat, and every third
        // name is turned to lower case, so the list also holds names equal but for case.
        QString name = QStringLiteral("Photo %1 — trip.JPG").arg(random.bounded(1000000));
        if (i % 3 == 0)
            name = name.toLower();
        names.append(name);
    }
    const FileNames::NameOrder order(QLocale(QLocale::English, QLocale::UnitedStates));
    order.sort<QString>(names, [](const QString &name) { return name; });
    // The loop below would not notice names lost or added by the sort.
    QCOMPARE(names.size(), 100000);
    for (qsizetype i = 1; i < names.size(); ++i) {
        // Asked in reverse, so that equal neighbours pass: only a later name that sorts strictly
        // before the earlier one is an error.
        if (order.lessThan(names.at(i), names.at(i - 1)))
            QFAIL(qPrintable(
                QStringLiteral("%1 sorted before %2").arg(names.at(i - 1), names.at(i))));
    }
}

PD_TEST_MAIN(TestFileNames)
#include "tst_filenames.moc"
