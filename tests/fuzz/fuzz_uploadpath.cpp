// Phone paths built for an upload: the cleaned name of a local file and its
// join below the phone folder the user chose.
//
// Input: fields separated by 0x1e. Field 0: the phone folder. Field 1: a
// relative path joined as given. Field 2: a local name, cleaned first.

#include "fuzzinput.h"
#include "lexicalpath.h"
#include "platform/files/safepath.h"
#include "platform/files/uploadname.h"

namespace {

void checkJoin(const QString &folder, const QString &relativePath,
               const SafePath::RemotePath &result)
{
    FUZZ_CHECK(result.refusal.has_value() == result.path.isEmpty());
    if (!result.isValid())
        return;
    FUZZ_CHECK(result.path == folder + u'/' + relativePath);
    FUZZ_CHECK(!result.path.contains(QChar(u'\0')));
    FUZZ_CHECK(liesStrictlyInside(result.path, folder));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    const QString folder = input.text(0);
    const QString relativePath = input.text(1);
    const QString name = input.text(2);

    checkJoin(folder, relativePath, SafePath::remoteUploadPath(folder, relativePath));

    const QString cleaned = sanitizeUploadName(name);
    FUZZ_CHECK(!cleaned.isEmpty() && cleaned != u"." && cleaned != u"..");
    for (const char32_t scalar : forbiddenUploadNameCharacters())
        FUZZ_CHECK(!cleaned.contains(QString::fromUcs4(&scalar, 1)));
    FUZZ_CHECK(!cleaned.contains(QChar(0xA789)) && !cleaned.contains(u"  "));

    const SafePath::RemotePath upload = SafePath::remoteUploadPath(folder, cleaned);
    checkJoin(folder, cleaned, upload);
    // A single name always has a place below a usable folder.
    const bool usableFolder = !folder.isEmpty() && !folder.contains(QChar(u'\0'));
    if (usableFolder && !name.contains(u'/') && !name.contains(QChar(u'\0')))
        FUZZ_CHECK(upload.isValid());
    return 0;
}
