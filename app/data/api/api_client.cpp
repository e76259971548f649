/*
 * Sends requests to the backend and reduces each outcome to a status and a text. The get and post
 * coroutines hand their reply to finish(), which applies the time limit and passes status, body
 * and content type to handleResponse(); for a status other than 200 that one asks errorMessage()
 * for the wording. The token is cached in token_ and copied into mainHeaders_, so a token newly
 * written to the store reaches getData() and postData() only after updateHeader(true).
 */
#include "data/api/api_client.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <memory>

#include "utils/signal_wait.h"

#include "controller/pref.h"
#include "data/api/json_member_order.h"
#include "model/json_fields.h"
#include "utils/backend_request.h"

namespace tirn {

namespace {

constexpr char kUploadPath[] = "api/user/update";
constexpr char kNoToken[] = "Authentication required. Please login again.";

// Compact JSON text of any value, scalars included.
QString jsonText(const QJsonValue& v) {
    // QJsonDocument holds only an array or an object at the top, so the value is wrapped in a list
    // and the two brackets are cut off again: true becomes [true], and mid(1, 4) leaves true.
    QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// The text of a list element of an error reply: strings as they are, other
// values as JSON.
QString elementText(const QJsonValue& v) {
    return v.isString() ? v.toString() : jsonText(v);
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    int at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        // "charset=" is eight characters long, hence at + 8. From text/html; charset="UTF-8"; x=1
        // the cut and the split leave the quoted name, and the replace below drops the quotes.
        QByteArray charset = contentType.mid(at + 8).split(';').first().trimmed();
        charset.replace("\"", "");
        QStringDecoder decoder(charset.constData());
        // A charset Qt doesn't know gives an invalid decoder; the body is then read as UTF-8, as
        // it is with no charset at all.
        if (decoder.isValid()) return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

// The 503 is set here, not received. Timeouts, broken transfers and replies that can't be used all
// end in this same answer.
ApiResponse connectionFailed() {
    return {503, QString::fromLatin1(kConnectionFailed)};
}

}  // namespace

// Tries the texts in "data" first, then "message", then the fallback. With status "error" and data
// {"email":["taken","short"],"age":3} the result is "taken, short, 3". JSON that is not an object
// throws, which finish() turns into the connection failure.
QString errorMessage(int status, const std::optional<QJsonValue>& decoded,
                     const QByteArray& rawText) {
    const QString fallback = status == 401 ? "Validation error" : "Error occurred";
    if (!decoded) return fallback;
    if (!decoded->isObject()) throw json::FormatError("error reply is not an object");
    QJsonObject reply = decoded->toObject();
    QJsonValue message = reply.value("message");
    const QString messageOrDefault = message.isString() ? message.toString() : fallback;
    QJsonValue data = reply.value("data");
    if (reply.value("status").toString() != "error" || data.isUndefined() || data.isNull())
        return messageOrDefault;
    QStringList texts;
    if (data.isArray()) {
        for (const QJsonValue& v : data.toArray())
            texts.append(elementText(v));
    } else if (data.isObject()) {
        // The fields in the order the backend wrote them.
        Members fields = orderedMembersOf(rawText, "data").value_or(Members());
        // Lists are flattened by one level only: a list within a list goes through elementText()
        // whole and shows up as JSON text.
        for (const auto& [name, value] : fields) {
            if (value.isArray())
                for (const QJsonValue& v : value.toArray())
                    texts.append(elementText(v));
            else
                texts.append(elementText(value));
        }
    }
    // Data that is a scalar, an empty list or an empty object adds no text, so the message is used
    // after all.
    return texts.isEmpty() ? messageOrDefault : texts.join(", ");
}

ApiClient::ApiClient(PreferenceStore& store, QString baseAddress, QObject* parent)
    : QObject(parent), store_(store), base_(std::move(baseAddress)) {
    // updateHeader() without an argument builds from token_ and does not read the store, so the
    // token has to be loaded first.
    token_ = store_.get(pref::bearer_token);
    updateHeader();
}

void ApiClient::updateHeader(bool isToken) {
    if (isToken) token_ = store_.get(pref::bearer_token);
    // With no token ever stored the header still goes out, with nothing
    // after "Bearer ".
    mainHeaders_ = {{"Content-Type", "application/json"},
                    {"Accept", "application/json"},
                    {"Authorization", "Bearer " + token_.value_or(QString())}};
}

QNetworkRequest ApiClient::request(const QString& path) const {
    QNetworkRequest request = backendRequest(QUrl(base_ + path));
    // No kept-alive connections: one made before the tunnel came or went
    // leads nowhere afterwards, and a request sent on it only ends at its
    // time limit (connection reports were lost that way).
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    for (auto it = mainHeaders_.begin(); it != mainHeaders_.end(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}

// Puts the object together by hand because QJsonObject would sort the keys: the fields b = 1, a =
// "x" become {"b":1,"a":"x"}. jsonText() also quotes and escapes the keys. No fields give {}, and
// a key listed twice is written twice.
QByteArray ApiClient::encodeFields(const Fields& fields) {
    QByteArray out = "{";
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += jsonText(fields[i].first).toUtf8() + ':' + jsonText(fields[i].second).toUtf8();
    }
    return out + "}";
}

QCoro::Task<ApiResponse> ApiClient::finish(QNetworkReply* raw, bool isLogin,
                                           std::optional<std::chrono::milliseconds> limit) {
    // Ownership passes to this coroutine, so the reply is deleted on the return paths below,
    // except where the manager has already done it.
    std::unique_ptr<QNetworkReply> reply(raw);
    // The network manager deletes its replies when it goes first.
    const QPointer<QNetworkReply> alive(raw);
    // The limit can only shorten the wait: with timeout_ at 30 s, a limit of 5 s gives 5 s and one
    // of 60 s still gives 30 s.
    const std::chrono::milliseconds wait = limit ? std::min(*limit, timeout_) : timeout_;
    // Not `isFinished() || co_await ...`: GCC 12 miscompiles an await inside
    // a short-circuit expression (the resumed frame calls a null pointer).
    bool finished = reply->isFinished();
    if (!finished) {
        QCoro::Task<bool> waiting = signalWithin(reply.get(), &QNetworkReply::finished, wait);
        finished = co_await std::move(waiting);
    }
    // The reply is already deleted here, so the pointer is let go to avoid a second delete. The
    // manager is a member of this client, so this path must not touch the client's members either.
    if (!alive) {
        (void)reply.release();
        co_return connectionFailed();
    }
    if (!finished) {
        reply->abort();
        co_return connectionFailed();
    }
    // No HTTP reply at all, or one whose body was cut off: nothing to read.
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || transportFailed(*reply)) co_return connectionFailed();
    // An exception replaces the real status too: a 422 whose body is [1] makes errorMessage()
    // throw and reaches the caller as 503.
    try {
        co_return handleResponse(status.toInt(), reply->readAll(),
                                 reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                                 isLogin);
    } catch (const std::exception&) {
        co_return connectionFailed();
    }
}

QCoro::Task<ApiResponse> ApiClient::getData(QString path) {
    co_return co_await finish(network_.get(request(path)), false);
}

QCoro::Task<ApiResponse> ApiClient::getData(QString path, std::chrono::milliseconds limit) {
    co_return co_await finish(network_.get(request(path)), false, limit);
}

QCoro::Task<ApiResponse> ApiClient::postData(QString path, Fields fields, bool isLogin) {
    co_return co_await finish(network_.post(request(path), encodeFields(fields)), isLogin);
}

QCoro::Task<ApiResponse> ApiClient::postDataAs(QString token, QString path, Fields fields) {
    QNetworkRequest r = request(path);
    // Replaces the Authorization value that request() copied from mainHeaders_, so it has to come
    // after that call.
    r.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
    // The stored token is not this request's: a 401 here must leave it be
    // (as for a sign-in).
    co_return co_await finish(network_.post(r, encodeFields(fields)), /*isLogin=*/true);
}

QCoro::Task<ApiResponse> ApiClient::postMultipartData(Fields fields, QString filePath) {
    updateHeader(true);
    if (!token_ || token_->isEmpty()) token_ = store_.get(pref::bearer_token);
    // Without a token nothing is sent; the 401 is made up locally.
    if (!token_ || token_->isEmpty()) co_return ApiResponse{401, QString::fromLatin1(kNoToken)};

    auto* file = new QFile(filePath);
    // A file that can't be opened is reported as a connection failure, before any request is made.
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        co_return connectionFailed();
    }
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QString("form-data; name=\"%1\"").arg(name));
        part.setBody(elementText(value).toUtf8());
        multipart->append(part);
    }
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QString("form-data; name=\"profile_image\"; filename=\"%1\"")
                           .arg(QFileInfo(filePath).fileName()));
    filePart.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    filePart.setBodyDevice(file);
    // setBodyDevice() does not take the file over. The file belongs to the multipart and the
    // multipart, below, to the reply, so both last as long as the upload reads from them and go
    // with the reply.
    file->setParent(multipart);
    multipart->append(filePart);

    // request() is not used because it would bring its JSON content type along; the multipart post
    // needs a type with the boundary, which Qt fills in when none is set.
    QNetworkRequest upload = backendRequest(QUrl(base_ + kUploadPath));
    upload.setRawHeader("Authorization", ("Bearer " + *token_).toUtf8());
    upload.setRawHeader("Accept", "application/json");
    std::unique_ptr<QNetworkReply> reply(network_.post(upload, multipart));
    multipart->setParent(reply.get());

    // The limit covers the reply head; the body is then read in full.
    if (!reply->isFinished()) {
        bool head = co_await signalWithin(reply.get(), &QNetworkReply::metaDataChanged, timeout_);
        // Only a reply still running counts as timed out. One that ended without a head goes on to
        // finish(), which judges it.
        if (!head && !reply->isFinished()) {
            reply->abort();
            co_return connectionFailed();
        }
    }
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    // The reply is finished by now, so finish() skips its wait and only evaluates the result.
    co_return co_await finish(reply.release(), false);
}

ApiResponse ApiClient::handleResponse(int status, const QByteArray& body,
                                      const QByteArray& contentType, bool isLogin) {
    QString text = decodeBody(body, contentType);
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    std::optional<QJsonValue> decoded;
    if (error.error == QJsonParseError::NoError) {
        decoded = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    } else {
        // Scalars are valid JSON too; QJsonDocument only takes them wrapped.
        QJsonDocument wrapped = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
        // The count matters: the body 1,2 parses as a list once wrapped but is not one value, and
        // an empty body gives an empty list. Both count as not JSON.
        if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
            decoded = wrapped.array().at(0);
    }

    // The body of a 200 is JSON text in any case: a plain OK comes out as "OK" with its quotes,
    // and an object comes out compact with sorted keys.
    if (status == 200) return {200, jsonText(decoded ? *decoded : QJsonValue(text))};

    QString message = errorMessage(status, decoded, text.toUtf8());
    // Blanks the stored token unless the reply has the "error" status, is not JSON, or isLogin is
    // set. A decoded value is an object here, since errorMessage() would have thrown otherwise.
    if (status == 401 && !isLogin && decoded &&
        decoded->toObject().value("status").toString() != "error")
        store_.write(QLatin1String(pref::bearer_token.name), QString());
    return {status, message};
}

}  // namespace tirn
