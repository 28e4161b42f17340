/*
 * Pins the text rules for phone paths as Qt data-driven tests: the rows added by a `_data` slot
 * are run one by one through the slot of the same name. The first pair takes a path apart with
 * trim, clean, parent and name, and the second joins a folder and a name with child. The last two
 * ask isChild and relativeBelow about a path and the folder it may lie in. Two runners also feed
 * results back into the other functions, so joining and taking apart must stay inverse. The
 * expected strings are the contract, and changing one function can therefore break rows under
 * another's name.
 */
#include "wire/phonepath.h"

#include "testenvironment.h"

#include <QTest>

// Joining a phone folder and a name, and taking a path apart again below the
// folder a copy began at. Every listing check, new folder, download's
// relative path and resumed copy goes through these rules, so the edges
// (the root, trailing slashes, an empty folder or name) are pinned here.
class TestPhonePath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A path taken apart as it stands, and after trimming or cleaning. The
    // listing, the planners, the runners and the records each rely on one
    // of these edges, named in the row.
    void takenApart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("trimmed");
        // The runner reads this column by name through QTEST, so renaming it here means changing
        // that string too.
        QTest::addColumn<QString>("cleaned");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");

        QTest::newRow("the root") << "/"
                                  << "/"
                                  << "/"
                                  << "/"
                                  << "";
        // Trimming stops at the last remaining slash. If it took every slash off, "//" would turn
        // into the empty path, which the "empty" row keeps apart from the root.
        QTest::newRow("the root, doubled") << "//"
                                           << "/"
                                           << "/"
                                           << "/"
                                           << "";
        // The last slash is also the first character here. Cutting before it would leave an empty
        // parent, so the slash itself is kept and the parent of "/b" is "/".
        QTest::newRow("a child of the root") << "/b"
                                             << "/b"
                                             << "/b"
                                             << "/"
                                             << "b";
        QTest::newRow("nested") << "/storage/emulated/0/DCIM/a.jpg"
                                << "/storage/emulated/0/DCIM/a.jpg"
                                << "/storage/emulated/0/DCIM/a.jpg"
                                << "/storage/emulated/0/DCIM"
                                << "a.jpg";
        // Untrimmed, a folder's path names nothing: the downloader refuses
        // "/a/b/" listed as "b", and the planner trims a folder first.
        QTest::newRow("a trailing slash") << "/a/b/"
                                          << "/a/b"
                                          << "/a/b"
                                          << "/a/b"
                                          << "";
        // The parent is cut at the last slash and loses just that one: "/a/b///" gives "/a/b//"
        // with nothing after it. Trim the path first if the folder's own name is wanted.
        QTest::newRow("several trailing slashes") << "/a/b///"
                                                  << "/a/b"
                                                  << "/a/b"
                                                  << "/a/b//"
                                                  << "";
        // Only cleaning touches a doubled slash inside: the phone's own
        // paths go back to it as it sent them.
        QTest::newRow("a doubled slash inside") << "/a//b"
                                                << "/a//b"
                                                << "/a/b"
                                                << "/a/"
                                                << "b";
        // Empty stays empty in all four answers and is not turned into the root. Joining differs:
        // child reads an empty folder as the root.
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << ""
                               << "";
        // No leading slash is added, so a relative path stays relative and its parent "a" does
        // too.
        QTest::newRow("a relative path") << "a/b"
                                         << "a/b"
                                         << "a/b"
                                         << "a"
                                         << "b";
        // No folder at all: the planner finds no common folder for it.
        QTest::newRow("a bare name") << "a"
                                     << "a"
                                     << "a"
                                     << ""
                                     << "a";
        QTest::newRow("spaces and dots") << "/My Photos/.trip 2.tar.gz"
                                         << "/My Photos/.trip 2.tar.gz"
                                         << "/My Photos/.trip 2.tar.gz"
                                         << "/My Photos"
                                         << ".trip 2.tar.gz";
        // Nothing is resolved: ".." stays in the parent and the final "." counts as a name.
        // Cleaning deals with slashes alone, so a cleaned path may still climb out of a folder.
        QTest::newRow("dot folders are names too") << "/a/../b/."
                                                   << "/a/../b/."
                                                   << "/a/../b/."
                                                   << "/a/../b"
                                                   << ".";
        // Accents, symbols and ideographs come out as they went in, neither escaped nor replaced.
        // The cut looks for the slash and nothing else.
        QTest::newRow("unicode") << u"/Música/Café ☕/日本.jpg"_qs << u"/Música/Café ☕/日本.jpg"_qs
                                 << u"/Música/Café ☕/日本.jpg"_qs << u"/Música/Café ☕"_qs
                                 << u"日本.jpg"_qs;
        // A name is whatever follows the last slash, with its endings kept: "b.jpg.part" loses
        // neither ".part" nor ".jpg".
        QTest::newRow("a part file") << "/a/b.jpg.part"
                                     << "/a/b.jpg.part"
                                     << "/a/b.jpg.part"
                                     << "/a"
                                     << "b.jpg.part";
    }

    // Runs the four functions on one path, then joins parent and name again where that can give
    // the path back. The root has no name and "a" has no parent, so both are left out. So is
    // "/a//b": its parent "/a/" would be trimmed and the join would give "/a/b".
    void takenApart()
    {
        QFETCH(QString, path);
        QFETCH(QString, trimmed);
        QFETCH(QString, parent);
        QFETCH(QString, name);

        QCOMPARE(PhonePath::trim(path), trimmed);
        // QTEST compares with the current row's "cleaned" value directly, which is why that column
        // has no QFETCH above.
        QTEST(PhonePath::clean(path), "cleaned");
        QCOMPARE(PhonePath::parent(path), parent);
        QCOMPARE(PhonePath::name(path), name);
        // A path with a folder and a name is that folder's child again.
        if (!name.isEmpty() && !parent.isEmpty() && PhonePath::clean(path) == path)
            QCOMPARE(PhonePath::child(parent, name), path);
    }

    // Joining trims the folder's end, then adds one slash and the name. The rows vary the folder's
    // end first, and the name after that.
    void child_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");

        QTest::newRow("a folder") << "/storage/emulated/0/DCIM"
                                  << "a.jpg"
                                  << "/storage/emulated/0/DCIM/a.jpg";
        QTest::newRow("a trailing slash") << "/a/"
                                          << "b"
                                          << "/a/b";
        QTest::newRow("several trailing slashes") << "/a///"
                                                  << "b"
                                                  << "/a/b";
        // The root already ends in the slash that joins. Adding another would give "//b", which
        // isChild refuses as a child of "/".
        QTest::newRow("the root") << "/"
                                  << "b"
                                  << "/b";
        QTest::newRow("the root, doubled") << "//"
                                           << "b"
                                           << "/b";
        // An empty folder gives an absolute path, "/b", and not the bare name "b".
        QTest::newRow("no folder reads as the root") << ""
                                                     << "b"
                                                     << "/b";
        // Only the end of the folder is trimmed; a caller that wants a clean
        // path cleans the folder first.
        QTest::newRow("a doubled slash inside") << "/a//c"
                                                << "b"
                                                << "/a//c/b";
        // The name may itself be a relative path and is appended as it stands. Taking the result
        // apart gives "b.jpg" and not the whole name, so the runner skips its reverse checks for
        // this row.
        QTest::newRow("a name with folders") << "/a"
                                             << "Trip/day 1/b.jpg"
                                             << "/a/Trip/day 1/b.jpg";
        // The joining slash is written even with nothing to follow it, so an empty name does not
        // give the folder "/a" back.
        QTest::newRow("no name") << "/a"
                                 << ""
                                 << "/a/";
        // The folder "a" is not made absolute; an empty folder is the one case here where a
        // leading slash appears that was not given.
        QTest::newRow("a relative folder") << "a"
                                           << "b"
                                           << "a/b";
    }

    // Checks the join, then asks isChild and relativeBelow about the result, so the three
    // functions have to agree on what lies directly in a folder.
    void child()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, path);

        QCOMPARE(PhonePath::child(folder, name), path);
        // The reverse checks need a name of a single level. "/a/" has no name at its end, and
        // "Trip/day 1/b.jpg" lies several levels down.
        if (name.isEmpty() || name.contains(u'/'))
            return;
        // child trims for itself, but isChild expects a folder already trimmed: "/a///" has to
        // become "/a" before "/a/b" is looked up in it. The empty folder stays empty, and isChild
        // must still accept "/b" as its child "b".
        const QString trimmed = PhonePath::trim(folder);
        QVERIFY(PhonePath::isChild(path, trimmed, name));
        // Below no base at all, a path is taken whole.
        QCOMPARE(PhonePath::relativeBelow(path, trimmed), trimmed.isEmpty() ? path : name);
    }

    // The match is exact text: the folder, one slash, the name and nothing more. Neither side is
    // cleaned on the way, so a path spelt differently is refused even if it would lead to the same
    // file.
    void isChild_data()
    {
        QTest::addColumn<QString>("path");
        // The folder must come without trailing slashes, the root excepted; the rows keep to that.
        QTest::addColumn<QString>("trimmedFolder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isChild");

        QTest::newRow("in the folder") << "/a/b"
                                       << "/a"
                                       << "b" << true;
        QTest::newRow("in the root") << "/b"
                                     << "/"
                                     << "b" << true;
        // The path begins with "/a/" and ends in "/b", so testing both ends alone would accept it.
        // The extra slash has to count.
        QTest::newRow("a doubled slash") << "/a//b"
                                         << "/a"
                                         << "b" << false;
        QTest::newRow("the root, doubled") << "//b"
                                           << "/"
                                           << "b" << false;
        QTest::newRow("a trailing slash") << "/a/b/"
                                          << "/a"
                                          << "b" << false;
        // "/ab" begins with the text "/a", but no slash follows there. A plain prefix test would
        // take the "b" for a child's name.
        QTest::newRow("a textual prefix") << "/ab"
                                          << "/a"
                                          << "b" << false;
        QTest::newRow("another name") << "/a/c"
                                      << "/a"
                                      << "b" << false;
        QTest::newRow("another folder") << "/x/b"
                                        << "/a"
                                        << "b" << false;
        // Only direct children count; the level "c" in between makes this a no, although the
        // folder and the name both match.
        QTest::newRow("deeper") << "/a/c/b"
                                << "/a"
                                << "b" << false;
        // An empty name matches nothing, so a folder is not its own child.
        QTest::newRow("the folder itself") << "/a"
                                           << "/a"
                                           << "" << false;
    }

    void isChild()
    {
        QFETCH(QString, path);
        QFETCH(QString, trimmedFolder);
        QFETCH(QString, name);

        QTEST(PhonePath::isChild(path, trimmedFolder, name), "isChild");
    }

    // Takes the base and the slash after it off the front of a path. When the base does not apply,
    // the path comes back whole instead of as an error.
    void relativeBelow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");

        QTest::newRow("below") << "/a/b/c"
                               << "/a"
                               << "b/c";
        QTest::newRow("below a trailing slash") << "/a/b/c"
                                                << "/a/"
                                                << "b/c";
        // The root's own slash is the one taken off. Looking for a second slash after it would
        // find none in "/a/b" and wrongly treat the path as outside.
        QTest::newRow("below the root") << "/a/b"
                                        << "/"
                                        << "a/b";
        // An empty answer means the path is the base itself, not that it lies elsewhere.
        QTest::newRow("the base") << "/a"
                                  << "/a"
                                  << "";
        // The base has to end at a slash in the path. Cutting by length alone would turn "/ab/c"
        // into "b/c" or "/c".
        QTest::newRow("a textual prefix") << "/ab/c"
                                          << "/a"
                                          << "/ab/c";
        // A caller can tell this case by comparing the answer with the path it passed, as nothing
        // was removed.
        QTest::newRow("outside") << "/x/b"
                                 << "/a"
                                 << "/x/b";
        // An empty base is not the root: the leading slash stays here, while the base "/" gives
        // "a/b".
        QTest::newRow("no base") << "/a/b"
                                 << ""
                                 << "/a/b";
    }

    void relativeBelow()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);

        QTEST(PhonePath::relativeBelow(path, base), "relative");
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its moc output has to be included after the
// class for the slots to be found and linked.
PD_TEST_MAIN(TestPhonePath)
#include "tst_phonepath.moc"
