// The fake phone's file routes: listing, thumbnail, download, check-files,
// mkdir, rename and delete, all confined to the storage folder.

#include "fakephoneapistate.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <cstdio>

using FakePhoneRoutes::Access;
using FakePhoneRoutes::jsonBody;
using FakePhoneRoutes::sendError;
using State = FakePhoneApi::State;

namespace {

// Used both by confined() and by serveCheckFiles(), which tests its paths itself, so the client
// gets the same text from either.
const QString outsideMessage = QStringLiteral("path outside the shared storage");

// A small valid PNG (8 x 8, one colour): the phone's thumbnails are images,
// their look does not matter here.
const QByteArray thumbnailPng =
    QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR42mNwaDiAFTEMLQk"
                           "AYvNgAQlPC90AAAAASUVORK5CYII=");

// Turns a phone path into a local one. An empty result means the 400 has already been sent, so the
// caller must simply return; answering again would do nothing, since a response sends only one
// head.
std::optional<QString> confined(const State &state, const QString &phonePath,
                                FakePhoneResponse &response)
{
    std::optional<QString> local = state.storage.localPath(phonePath);
    if (!local)
        sendError(response, 400, outsideMessage);
    return local;
}

// Answers in two stages: a crafted reply for the folder goes out as it is, and only without one is
// the disk read. Crafted replies are looked up by the path exactly as the client asked for it,
// before any confinement check, so a test can script a listing for a folder that does not exist.
void serveListing(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                  const FakePhoneFault &)
{
    QString folder = request.queryValue(QStringLiteral("path"));
    {
        // The iterator points into the shared map, so it may be used only while the lock is held.
        // The default folder is guarded by the same mutex.
        std::lock_guard lock(state.mutex);
        const auto crafted = state.listings.constFind(folder);
        if (crafted != state.listings.cend()) {
            response.send(200, *crafted, "application/json");
            return;
        }
        // Only a request with no path parameter gets the default folder. One that is present but
        // empty goes on to confined() as it stands.
        if (!request.query.hasQueryItem(QStringLiteral("path")))
            folder = state.defaultFolder;
    }
    const std::optional<QString> local = confined(state, folder, response);
    if (!local)
        return;
    const QFileInfo info(*local);
    if (!info.exists()) {
        sendError(response, 404, QStringLiteral("folder not found"));
        return;
    }
    if (!info.isDir()) {
        sendError(response, 400, QStringLiteral("not a folder"));
        return;
    }
    QJsonArray entries;
    for (const QFileInfo &entry : state.storage.list(*local))
        entries.append(state.storage.entry(entry));
    // The path is converted back from the local one, so the client sees the storage's own form of
    // it rather than an echo of its query.
    response.sendJson(200, {{QStringLiteral("path"), state.storage.phonePath(*local)},
                            {QStringLiteral("entries"), entries}});
}

void serveThumbnail(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                    const FakePhoneFault &)
{
    const std::optional<QString> local =
        confined(state, request.queryValue(QStringLiteral("path")), response);
    if (!local)
        return;
    // Stays true when no size is given, so the default of 128 passes the check below. A value that
    // is not a number makes toInt() clear it.
    bool sizeOk = true;
    const int size = request.query.hasQueryItem(QStringLiteral("size"))
                         ? request.queryValue(QStringLiteral("size")).toInt(&sizeOk)
                         : 128;
    // The size is checked but does not change the picture: 1 to 4096 all get the same PNG, while
    // 0, 4097 and "abc" get 400.
    if (!sizeOk || size <= 0 || size > 4096) {
        sendError(response, 400, QStringLiteral("invalid size"));
        return;
    }
    const QFileInfo info(*local);
    if (!info.isFile()) {
        sendError(response, 404, QStringLiteral("file not found"));
        return;
    }
    // The type is judged from the file name alone, so a test needs no real image data behind a
    // name with an image ending.
    if (!FakePhoneStorage::mimeType(info.fileName()).startsWith(QLatin1String("image/"))) {
        sendError(response, 415, QStringLiteral("no thumbnail for this type"));
        return;
    }
    response.send(200, thumbnailPng, "image/png");
}

// For "/api/v2/download//DCIM/a.jpg" the prefix takes 17 characters and leaves "/DCIM/a.jpg". With
// a single slash "DCIM/a.jpg" is left, and the slash is put back in front, so both forms reach the
// same file.
void serveDownload(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                   const FakePhoneFault &)
{
    // "/api/v2/download/" followed by the phone path, whose own leading "/"
    // gives a second slash; a path without it is taken as well.
    QString phonePath = request.path.mid(QStringLiteral("/api/v2/download/").size());
    if (!phonePath.startsWith(QLatin1Char('/')))
        phonePath.prepend(QLatin1Char('/'));
    const std::optional<QString> local = confined(state, phonePath, response);
    if (!local)
        return;
    if (!QFileInfo(*local).isFile()) {
        sendError(response, 404, QStringLiteral("file not found"));
        return;
    }
    FakePhoneResponse::FileOptions options;
    {
        // The options are copied out so that the lock is free again before sendFile(), which can
        // take long on a big file or a scripted fault and would otherwise block every other user
        // of the state.
        std::lock_guard lock(state.mutex);
        options = state.downloadOptions;
    }
    response.sendFile(*local, options);
}

// Reports for each relative path whether it exists below basePath. It is all or nothing: the reply
// is built completely before it is sent, so one path outside the storage turns the whole answer
// into a 400.
void serveCheckFiles(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                     const FakePhoneFault &)
{
    const std::optional<QJsonObject> body = jsonBody(request, response);
    if (!body)
        return;
    const QString basePath = body->value(QStringLiteral("basePath")).toString();
    const QJsonArray relativePaths = body->value(QStringLiteral("relativePaths")).toArray();
    // Checked on its own because the loop does not run for an empty or missing relativePaths, and
    // a base outside the storage must be refused then too.
    if (!state.storage.localPath(basePath)) {
        sendError(response, 400, outsideMessage);
        return;
    }
    QJsonObject files;
    for (const QJsonValue &value : relativePaths) {
        const QString relative = value.toString();
        const std::optional<QString> local = state.storage.localPathBelow(basePath, relative);
        if (!local) {
            sendError(response, 400, outsideMessage);
            return;
        }
        const QFileInfo info(*local);
        QJsonObject member{{QStringLiteral("exists"), info.exists()}};
        if (info.exists()) {
            // A folder is reported with size 0, as the size the file system gives for a directory
            // says nothing about its contents.
            member.insert(QStringLiteral("size"), info.isDir() ? qint64(0) : info.size());
            member.insert(QStringLiteral("lastModified"), info.lastModified().toMSecsSinceEpoch());
        }
        // Keyed by the path as the client wrote it, so it can match answers to questions. A path
        // sent twice gives one member.
        files.insert(relative, member);
    }
    response.sendJson(200, {{QStringLiteral("files"), files}});
}

void serveMkdir(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                const FakePhoneFault &)
{
    const std::optional<QJsonObject> body = jsonBody(request, response);
    if (!body)
        return;
    const std::optional<QString> local =
        confined(state, body->value(QStringLiteral("path")).toString(), response);
    if (!local)
        return;
    // Needed before mkpath(), which also succeeds for a folder that is already there and would
    // make this answer "created". A plain file of that name gives 409 as well.
    if (QFileInfo::exists(*local)) {
        sendError(response, 409, QStringLiteral("already exists"));
        return;
    }
    // Missing parents are made too: an upload names only a file's own folder.
    if (!QDir().mkpath(*local)) {
        sendError(response, 500, QStringLiteral("cannot create the folder"));
        return;
    }
    response.sendJson(200, {{QStringLiteral("status"), QStringLiteral("created")},
                            {QStringLiteral("path"), state.storage.phonePath(*local)}});
}

void serveRename(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                 const FakePhoneFault &)
{
    const std::optional<QJsonObject> body = jsonBody(request, response);
    if (!body)
        return;
    const std::optional<QString> local =
        confined(state, body->value(QStringLiteral("oldPath")).toString(), response);
    if (!local)
        return;
    const QString newName = body->value(QStringLiteral("newName")).toString();
    // The root is refused because its new name would lie beside it, outside the storage. The name
    // check keeps a rename from turning into a move to another folder.
    if (!FakePhoneStorage::isPlainName(newName) || state.storage.isRoot(*local)) {
        sendError(response, 400, QStringLiteral("invalid name"));
        return;
    }
    const QFileInfo info(*local);
    // exists() follows links, so a link whose target is gone counts as missing. The second test
    // lets such a link be renamed all the same.
    if (!info.exists() && !info.isSymLink()) {
        sendError(response, 404, QStringLiteral("not found"));
        return;
    }
    const QString target = info.absolutePath() + QLatin1Char('/') + newName;
    // rename() on POSIX silently replaces an existing file, so the conflict has to be found first.
    // Renaming something to its present name ends here too, with 409.
    if (QFileInfo::exists(target)) {
        sendError(response, 409, QStringLiteral("a file of that name exists"));
        return;
    }
    // Works on files and folders alike, and on a link itself rather than on its target.
    if (std::rename(QFile::encodeName(*local).constData(), QFile::encodeName(target).constData()) !=
        0) {
        sendError(response, 500, QStringLiteral("cannot rename"));
        return;
    }
    response.sendJson(200, {{QStringLiteral("status"), QStringLiteral("renamed")},
                            {QStringLiteral("path"), state.storage.phonePath(target)}});
}

void serveDelete(State &state, FakePhoneRequest &request, FakePhoneResponse &response,
                 const FakePhoneFault &)
{
    const std::optional<QString> local =
        confined(state, request.queryValue(QStringLiteral("path")), response);
    if (!local)
        return;
    // Without this the recursive removal below would take away the whole storage folder.
    if (state.storage.isRoot(*local)) {
        sendError(response, 400, QStringLiteral("the storage root cannot be deleted"));
        return;
    }
    const QFileInfo info(*local);
    bool removed = false;
    // Links must be tested first: isDir() follows them, so a link to a folder would otherwise
    // reach the recursive branch. A link with a missing target is removed here as well.
    if (info.isSymLink() || info.isFile())
        removed = QFile::remove(*local); // a link goes, not what it points to
    else if (info.isDir())
        removed = QDir(*local).removeRecursively();
    else {
        sendError(response, 404, QStringLiteral("not found"));
        return;
    }
    if (!removed) {
        sendError(response, 500, QStringLiteral("cannot delete"));
        return;
    }
    response.sendJson(200, {{QStringLiteral("status"), QStringLiteral("deleted")}});
}

} // namespace

// Each handler is registered behind the common gate for trusted clients only. streamBody keeps its
// default of false, so the JSON bodies arrive whole before a handler runs.
void FakePhoneRoutes::installFileRoutes(FakePhone &phone, const std::shared_ptr<State> &state)
{
    route(phone, state, "GET", QStringLiteral("/api/v2/files"), Access::trustedOnly, serveListing);
    route(phone, state, "GET", QStringLiteral("/api/v2/thumbnail"), Access::trustedOnly,
          serveThumbnail);
    route(phone, state, "GET", QStringLiteral("/api/v2/download/*"), Access::trustedOnly,
          serveDownload);
    route(phone, state, "POST", QStringLiteral("/api/v2/check-files"), Access::trustedOnly,
          serveCheckFiles);
    route(phone, state, "POST", QStringLiteral("/api/v2/mkdir"), Access::trustedOnly, serveMkdir);
    route(phone, state, "POST", QStringLiteral("/api/v2/rename"), Access::trustedOnly, serveRename);
    // Takes its path from the query although it is a POST, unlike mkdir and rename, which read a
    // JSON body.
    route(phone, state, "POST", QStringLiteral("/api/v2/delete"), Access::trustedOnly, serveDelete);
}
