// Local paths built from what the phone lists: the file a download writes
// and the re-check of a path derived from it.
//
// Input: fields separated by 0x1e. Field 0: the destination; empty means the
// prepared folder, a leading "/" an absolute folder as raw bytes, anything
// else a folder below the prepared one. Field 1: the phone's relative path.
// Field 2: raw bytes handed to the re-check as a path.

#include "fuzzinput.h"
#include "lexicalpath.h"
#include "platform/files/safepath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QTemporaryDir *root = nullptr;

// The folder the fuzzer writes nothing into but reads with lstat(): a real
// folder, a file, and links out of it, back up and to nowhere.
void prepare()
{
    root = new QTemporaryDir;
    QDir dir(root->path());
    dir.mkpath(QStringLiteral("sub/deeper"));
    QFile(dir.filePath(QStringLiteral("sub/file"))).open(QIODevice::WriteOnly);
    QFile::link(QStringLiteral("/tmp"), dir.filePath(QStringLiteral("link")));
    QFile::link(QStringLiteral("../.."), dir.filePath(QStringLiteral("sub/up")));
    QFile::link(QStringLiteral("missing"), dir.filePath(QStringLiteral("dangling")));
}

bool isLink(const QByteArray &path, bool *exists)
{
    struct stat info
    {
    };
    *exists = ::lstat(path.constData(), &info) == 0;
    return *exists && S_ISLNK(info.st_mode);
}

// No existing component below the folder is a symbolic link. The walk ends
// at the first missing one: nothing can exist below it.
bool noLinkBelow(const QByteArray &folder, const QByteArray &path)
{
    QByteArray walked = folder == "/" ? QByteArray() : folder;
    const QByteArray rest = path.mid(walked.size() + 1);
    for (const QByteArray &component : rest.split('/')) {
        walked += '/' + component;
        bool exists = false;
        if (isLink(walked, &exists))
            return false;
        if (!exists)
            return true;
    }
    return true;
}

QByteArray withoutTrailingSlashes(QByteArray folder)
{
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

void checkAccepted(const QByteArray &destination, const SafePath::LocalPath &result)
{
    FUZZ_CHECK(result.refusal.has_value() == result.nativePath.isEmpty());
    if (!result.isValid())
        return;
    const QByteArray folder = withoutTrailingSlashes(destination);
    FUZZ_CHECK(!result.nativePath.contains('\0'));
    FUZZ_CHECK(liesStrictlyInside(result.nativePath, folder));
    FUZZ_CHECK(result.nativePath.startsWith(folder == "/" ? folder : folder + '/'));
    FUZZ_CHECK(noLinkBelow(folder, result.nativePath));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    prepare();
    std::atexit([] { delete root; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    const QByteArray given = input.bytes(0);
    const QByteArray prepared = QFile::encodeName(root->path());
    QByteArray destination = given.startsWith('/') ? given : prepared;
    if (!given.isEmpty() && !given.startsWith('/'))
        destination += '/' + given;
    const QString relativePath = input.text(1);

    const SafePath::LocalPath target = SafePath::downloadTarget(destination, relativePath);
    checkAccepted(destination, target);

    if (target.isValid()) {
        // Its partial file passes the re-check unless something is already
        // there (a link the fuzzer cannot have made).
        const QByteArray part = target.nativePath + ".part";
        bool exists = false;
        isLink(part, &exists);
        if (!exists) {
            const SafePath::LocalPath partial = SafePath::checkInside(destination, part);
            FUZZ_CHECK(partial.isValid());
            FUZZ_CHECK(partial.nativePath == part);
        }
    }

    const QByteArray derived = input.bytes(2);
    const SafePath::LocalPath checked = SafePath::checkInside(destination, derived);
    checkAccepted(destination, checked);
    if (checked.isValid())
        FUZZ_CHECK(checked.nativePath == derived);
    return 0;
}
