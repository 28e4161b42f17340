/*
 * Checks how SafePath builds and verifies paths, and how LocalName judges names that may not be
 * valid UTF-8. For downloads, a relative path is joined to a local destination and refused if it
 * climbs out or meets a symbolic link, so those tests build real folders and links first.
 * checkInside takes a complete path instead and must find it strictly below the destination.
 * Upload paths are checked as text alone. A result carries either a path or a Refusal, and the
 * rows name the exact reason so that a refusal for another cause does not pass.
 */
#include "platform/files/localname.h"
#include "platform/files/safepath.h"

#include "tempfolder.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using SafePath::Refusal;

// Lets the optional refusal be a test data column. An empty optional means that the path is
// accepted.
Q_DECLARE_METATYPE(std::optional<Refusal>)

namespace {

// Used as text for upload paths; no test looks for this folder on the local system.
const QString kPhoneFolder = QStringLiteral("/storage/emulated/0/Download");

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The target text is stored in the link as given and need not exist, which is what makes the
// dangling links below possible.
bool makeSymlink(const QByteArray &target, const QByteArray &linkPath)
{
    return ::symlink(target.constData(), linkPath.constData()) == 0;
}

} // namespace

class TestSafePath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // `expected` is the path below the destination, or empty with a refusal.
    void downloadTarget_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<std::optional<Refusal>>("refusal");
        const std::optional<Refusal> ok;

        QTest::newRow("file") << "c.txt"
                              << "c.txt" << ok;
        QTest::newRow("nested") << "a/b/c.txt"
                                << "a/b/c.txt" << ok;
        // The slash is dropped and the rest becomes folders below the destination, so an absolute
        // path cannot select a place of its own.
        QTest::newRow("leading slash stays inside") << "/storage/emulated/0/DCIM/a.jpg"
                                                    << "storage/emulated/0/DCIM/a.jpg" << ok;
        // Splitting at slashes gives "a", "", "b" and ""; the empty parts are left out and "a/b"
        // remains.
        QTest::newRow("doubled slash adds nothing") << "a//b/"
                                                    << "a/b" << ok;
        QTest::newRow("three dots is a name") << "a/..."
                                              << "a/..." << ok;
        // On this platform only the slash separates components, so the whole text is one file name
        // and its two dots are not a parent folder.
        QTest::newRow("backslash is a name character") << "a\\..\\b"
                                                       << "a\\..\\b" << ok;
        QTest::newRow("non-ASCII") << "Фото/été.jpg"
                                   << "Фото/été.jpg" << ok;

        QTest::newRow("parent") << ".."
                                << "" << std::optional(Refusal::ParentFolder);
        // Refused although it would resolve to "b" inside the destination. The component itself is
        // what counts, not where the path would end.
        QTest::newRow("parent inside") << "a/../b"
                                       << "" << std::optional(Refusal::ParentFolder);
        QTest::newRow("climbing out") << "sub/../../x"
                                      << "" << std::optional(Refusal::ParentFolder);
        QTest::newRow("absolute climbing out") << "/../../etc/passwd"
                                               << "" << std::optional(Refusal::ParentFolder);
        QTest::newRow("trailing parent") << "a/.."
                                         << "" << std::optional(Refusal::ParentFolder);
        QTest::newRow("current") << "."
                                 << "" << std::optional(Refusal::CurrentFolder);
        QTest::newRow("current inside") << "a/./b"
                                        << "" << std::optional(Refusal::CurrentFolder);
        QTest::newRow("empty") << ""
                               << "" << std::optional(Refusal::EmptyPath);
        // Once empty components are dropped nothing is left to name a file, so this is refused
        // like an empty path.
        QTest::newRow("only slashes") << "//"
                                      << "" << std::optional(Refusal::EmptyPath);
        // The literal holds three characters, "a", NUL and "b", and left(3) keeps them all. Given
        // as a plain C string, the row would end at the NUL and test just "a".
        QTest::newRow("NUL") << QStringLiteral("a\0b").left(3) << ""
                             << std::optional(Refusal::NulCharacter);
    }

    void downloadTarget()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, expected);
        QFETCH(std::optional<Refusal>, refusal);

        TempFolder destination;
        const SafePath::LocalPath target =
            SafePath::downloadTarget(destination.path(), relativePath);
        QCOMPARE(target.refusal, refusal);
        if (refusal) {
            // A refused target carries no path that could be used by mistake, and it has a text to
            // show.
            QVERIFY(target.nativePath.isEmpty());
            QVERIFY(!target.errorText().isEmpty());
        } else {
            // Nothing exists below the fresh destination, so an accepted path shows that missing
            // folders and files are no reason to refuse.
            QCOMPARE(target.displayPath(), destination.path() + u'/' + expected);
        }
    }

    // Symbolic links already inside the destination are never followed, be
    // they folders on the way, the last component, dangling, or pointing back
    // inside.
    void downloadTargetRefusesSymlinks_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("valid");

        QTest::newRow("through a link to outside") << "out/x.txt" << false;
        // The link is the second component, after a real folder, so checking the first component
        // alone would miss it.
        QTest::newRow("deeper through a link") << "real/out2/y/x.txt" << false;
        QTest::newRow("link as the file") << "real/file-link" << false;
        QTest::newRow("dangling link") << "dangling" << false;
        QTest::newRow("link pointing inside") << "inner/x.txt" << false;
        // "new" does not exist yet. A missing component has to be accepted, since a download may
        // need to create it.
        QTest::newRow("real folders") << "real/new/x.txt" << true;
        QTest::newRow("existing file") << "real/existing.txt" << true;
    }

    void downloadTargetRefusesSymlinks()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, valid);

        TempFolder root;
        const QString destination = root.filePath(QStringLiteral("dest"));
        root.write(QStringLiteral("outside/secret.txt"), "secret");
        // Writing this file also provides dest and dest/real, in which the links below are made.
        root.write(QStringLiteral("dest/real/existing.txt"), "x");
        const QByteArray outside = native(root.filePath(QStringLiteral("outside")));
        QVERIFY(makeSymlink(outside, native(destination + u"/out")));
        QVERIFY(makeSymlink(outside, native(destination + u"/real/out2")));
        QVERIFY(makeSymlink(outside + "/secret.txt", native(destination + u"/real/file-link")));
        QVERIFY(makeSymlink("/nonexistent-target", native(destination + u"/dangling")));
        // A relative target is resolved from the folder that holds the link, so this one leads to
        // dest/real. It stays inside and is still refused.
        QVERIFY(makeSymlink("real", native(destination + u"/inner")));

        const SafePath::LocalPath target = SafePath::downloadTarget(destination, relativePath);
        QCOMPARE(target.isValid(), valid);
        // The exact reason matters: a target refused for its form would also be invalid, without
        // showing that the link was noticed.
        if (!valid)
            QCOMPARE(target.refusal, std::optional(Refusal::SymbolicLink));
    }

    // The destination is taken as the user gave it; only its form matters.
    void destinationForms_data()
    {
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<QByteArray>("expected");

        // This folder does not exist, so the rows depend on the form of the destination and not on
        // the disk.
        QTest::newRow("plain") << QByteArray("/nonexistent/dest")
                               << QByteArray("/nonexistent/dest/a");
        QTest::newRow("trailing slashes")
            << QByteArray("/nonexistent/dest//") << QByteArray("/nonexistent/dest/a");
        // The root's slash is also the separator, so joining gives "/a" and not "//a".
        QTest::newRow("root") << QByteArray("/") << QByteArray("/a");
        // A relative destination would depend on the current folder, so it is refused, and the
        // empty expected value stands for that.
        QTest::newRow("relative") << QByteArray("dest") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void destinationForms()
    {
        QFETCH(QByteArray, destination);
        QFETCH(QByteArray, expected);

        const SafePath::LocalPath target =
            SafePath::downloadTarget(destination, QStringLiteral("a"));
        QCOMPARE(target.nativePath, expected);
        if (expected.isEmpty())
            QCOMPARE(target.refusal, std::optional(Refusal::InvalidFolder));
    }

    // Paths derived from a target (".part", keep-both) checked again before
    // they are written.
    void checkInside_data()
    {
        QTest::addColumn<QString>("candidate"); // "<dest>" stands for the destination
        QTest::addColumn<std::optional<Refusal>>("refusal");
        const std::optional<Refusal> ok;

        QTest::newRow("part file") << "<dest>/a/photo.jpg.part" << ok;
        QTest::newRow("keep-both name") << "<dest>/a/photo 2.jpg" << ok;
        QTest::newRow("the destination itself") << "<dest>" << std::optional(Refusal::Outside);
        QTest::newRow("the destination with a slash")
            << "<dest>/" << std::optional(Refusal::Outside);
        // The text begins with the destination, but the next character is "-" and not a slash. A
        // plain prefix comparison would wrongly take the path as inside.
        QTest::newRow("a sibling sharing the prefix")
            << "<dest>-other/x" << std::optional(Refusal::Outside);
        QTest::newRow("elsewhere") << "/etc/passwd" << std::optional(Refusal::Outside);
        // This one does begin with the destination and a slash, yet its two parent steps lead from
        // "a" to beside the destination. It is reported for the parent component, not as outside.
        QTest::newRow("climbing out") << "<dest>/a/../../x" << std::optional(Refusal::ParentFolder);
        // Stricter than downloadTarget, which drops empty components: a finished path is accepted
        // or refused, not tidied.
        QTest::newRow("empty component") << "<dest>/a//x" << std::optional(Refusal::EmptyComponent);
        // The test makes this link to a file outside the destination; writing the part file
        // through it would change that file.
        QTest::newRow("planted part link")
            << "<dest>/a/linked.part" << std::optional(Refusal::SymbolicLink);
    }

    void checkInside()
    {
        QFETCH(QString, candidate);
        QFETCH(std::optional<Refusal>, refusal);

        TempFolder root;
        const QString destination = root.filePath(QStringLiteral("dest"));
        root.write(QStringLiteral("dest/a/photo.jpg"), "x");
        root.write(QStringLiteral("outside.txt"), "secret");
        QVERIFY(makeSymlink(native(root.filePath(QStringLiteral("outside.txt"))),
                            native(destination + u"/a/linked.part")));

        // The temporary folder's path is known only when the test runs, so the rows carry a marker
        // that is filled in here.
        candidate.replace(QStringLiteral("<dest>"), destination);
        const SafePath::LocalPath checked =
            SafePath::checkInside(native(destination), native(candidate));
        QCOMPARE(checked.refusal, refusal);
        // An accepted candidate comes back byte for byte.
        if (!refusal)
            QCOMPARE(checked.nativePath, native(candidate));
    }

    // A destination whose name is not valid UTF-8 keeps its exact bytes, and
    // the symbolic-link walk sees the real folders below it.
    void nonUtf8DestinationSurvives()
    {
        TempFolder root;
        // The last byte is "é" in Latin-1. In UTF-8 it starts a sequence of three bytes, and none
        // follow, so the name cannot be decoded.
        const QByteArray destination = native(root.path()) + "/caf\xe9";
        // The system call takes the raw bytes; going through a QString would lose the last one.
        QVERIFY(::mkdir(destination.constData(), 0700) == 0);
        QVERIFY(!LocalName::decodesLosslessly(destination));

        const SafePath::LocalPath target =
            SafePath::downloadTarget(destination, QStringLiteral("sub/x.txt"));
        QVERIFY(target.isValid());
        QCOMPARE(target.nativePath, destination + "/sub/x.txt");
        // The target was accepted before "sub" existed. The folder is made now so that the file
        // can be created through the returned bytes.
        QVERIFY(::mkdir(QByteArray(destination + "/sub").constData(), 0700) == 0);
        const int fd = ::open(target.nativePath.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Decoding replaces the invalid byte, and encoding again gives a different name. Qt
        // therefore does not find the file just created, which is why the result carries native
        // bytes.
        QVERIFY(QFileInfo::exists(QFile::decodeName(target.nativePath)) == false);

        // A walk that used the decoded name would look below a folder that does not exist, find no
        // link and accept the path. The refusal shows that it uses the real bytes.
        QVERIFY(makeSymlink("/tmp", destination + "/ln"));
        QCOMPARE(SafePath::downloadTarget(destination, QStringLiteral("ln/x")).refusal,
                 std::optional(Refusal::SymbolicLink));
    }

    void localNameLossless_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("lossless");

        QTest::newRow("ASCII") << QByteArray("plain.txt") << true;
        // Sequences of two and four bytes are covered; the longer one becomes a surrogate pair in
        // a QString and must still come back unchanged.
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xf0\x9f\x98\x80.txt") << true;
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.txt") << false;
        QTest::newRow("stray bytes") << QByteArray("\xff\xfe") << false;
        // These two bytes would spell "/" in a longer form than needed. UTF-8 forbids that, so
        // they must not decode to a separator.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << false;
        // The first byte announces three bytes but the name ends after two.
        QTest::newRow("cut sequence") << QByteArray("a\xe2\x82") << false;
    }

    void localNameLossless()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, lossless);
        QCOMPARE(LocalName::decodesLosslessly(name), lossless);
        // The message has to show the name in its displayable form, even though that form cannot
        // be turned back into the bytes.
        if (!lossless)
            QVERIFY(LocalName::notRepresentableText(name).contains(LocalName::displayName(name)));
    }

    void remoteUploadPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<std::optional<Refusal>>("refusal");
        const std::optional<Refusal> ok;

        QTest::newRow("nested") << kPhoneFolder << "Trip/day 1/photo-1.jpg"
                                << kPhoneFolder + u"/Trip/day 1/photo-1.jpg" << ok;
        // The folder's own slash stays and the separator is added after it, giving two. A local
        // destination, by contrast, loses its trailing slashes.
        QTest::newRow("folder kept as given") << "/sdcard/"
                                              << "a.txt"
                                              << "/sdcard//a.txt" << ok;
        QTest::newRow("dot name") << kPhoneFolder << ".hidden" << kPhoneFolder + u"/.hidden" << ok;
        QTest::newRow("empty") << kPhoneFolder << ""
                               << "" << std::optional(Refusal::EmptyPath);
        QTest::newRow("current") << kPhoneFolder << "."
                                 << "" << std::optional(Refusal::CurrentFolder);
        QTest::newRow("parent") << kPhoneFolder << ".."
                                << "" << std::optional(Refusal::ParentFolder);
        QTest::newRow("parent inside") << kPhoneFolder << "a/../b"
                                       << "" << std::optional(Refusal::ParentFolder);
        // Here a leading slash counts as an empty component and is refused, where downloadTarget
        // drops it.
        QTest::newRow("leading slash") << kPhoneFolder << "/a"
                                       << "" << std::optional(Refusal::EmptyComponent);
        QTest::newRow("trailing slash") << kPhoneFolder << "a/"
                                        << "" << std::optional(Refusal::EmptyComponent);
        QTest::newRow("NUL") << kPhoneFolder << QStringLiteral("a\0b").left(3) << ""
                             << std::optional(Refusal::NulCharacter);
        // The relative path is fine in this row, so the refusal is about the folder alone.
        QTest::newRow("no folder") << ""
                                   << "a"
                                   << "" << std::optional(Refusal::InvalidFolder);
    }

    void remoteUploadPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, relativePath);
        QFETCH(QString, expected);
        QFETCH(std::optional<Refusal>, refusal);

        const SafePath::RemotePath path = SafePath::remoteUploadPath(folder, relativePath);
        QCOMPARE(path.refusal, refusal);
        // Compared for refusals too, where the path must be empty.
        QCOMPARE(path.path, expected);
    }
};

// The .moc include that follows supplies the meta-object code for the Q_OBJECT class, which is
// needed because the class is defined in a source file and not in a header.
PD_TEST_MAIN(TestSafePath)
#include "tst_safepath.moc"
