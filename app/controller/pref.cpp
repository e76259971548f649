/*
 * Holds the preferences as JSON values in memory and mirrors them to one file. The constructor
 * fills values_ from that file, and from then on lookups are answered from memory. A change edits
 * values_ first and then calls scheduleSave, which turns the whole map into bytes on the calling
 * thread and hands them to a one-thread pool. Sealed keys pass through seal on the way out and
 * unseal on the way in. A separate routine at the end opens a lock-guarded box file and shares
 * nothing with the store.
 */
#include "controller/pref.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>

#include "platform/data_protection.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

constexpr char kFileName[] = "preferences.json";
constexpr char kSealedPrefix[] = "dp1:";
constexpr auto kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

template <size_t N>
bool listed(const std::array<const char*, N>& keys, const QString& key) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const char* k) { return key == QLatin1String(k); });
}

bool isSealed(const QString& key) {
    return listed(pref::kSealedKeys, key);
}

// Sealed values are stored as "dp1:" + Base64 of the sealed JSON text, so the
// file never holds the token or a server's credentials in the clear.
QJsonValue seal(const QJsonValue& value) {
    // QJsonDocument takes an object or an array at the top level, so a bare value such as the
    // string "abc" travels as ["abc"]; unseal takes element 0 back out.
    QByteArray plain = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    auto sealed = platform::protect_for_user(plain.toStdString());
    if (!sealed) return QJsonValue(QJsonValue::Undefined);  // never written in the clear
    return QString::fromLatin1(kSealedPrefix) +
           QString::fromLatin1(QByteArray::fromStdString(*sealed).toBase64());
}

QJsonValue unseal(const QJsonValue& stored) {
    QString text = stored.toString();
    // A non-string reads as empty text here, so it fails the prefix test just as unsealed text
    // does, and load drops the key.
    if (!text.startsWith(QLatin1String(kSealedPrefix))) return QJsonValue(QJsonValue::Undefined);
    // sizeof counts the closing NUL, so 5 - 1 = 4 characters are skipped.
    QByteArray raw = QByteArray::fromBase64(text.mid(int(sizeof kSealedPrefix) - 1).toLatin1());
    auto plain = platform::unprotect_for_user(raw.toStdString());
    if (!plain) return QJsonValue(QJsonValue::Undefined);
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*plain));
    return doc.isArray() && doc.array().size() == 1 ? doc.array().at(0)
                                                    : QJsonValue(QJsonValue::Undefined);
}

}  // namespace

PreferenceStore::PreferenceStore(const QString& folder)
    : generation_(std::make_shared<std::atomic<quint64>>(0)) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    path_ = QDir(folder).filePath(kFileName);
    writer_.setMaxThreadCount(1);
    load();
}

PreferenceStore::~PreferenceStore() {
    waitForWrites();
}

void PreferenceStore::load() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return;
    // Text that does not parse gives an empty object, so a damaged file starts the store empty and
    // readers get their fallbacks.
    QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (listed(pref::kNeverStored, it.key())) continue;
        if (!isSealed(it.key())) {
            values_.insert(it.key(), it.value());
            continue;
        }
        QJsonValue plain = unseal(it.value());
        if (plain.isUndefined())
            log::tirn(QStringLiteral("Preference %1 could not be unsealed; dropped").arg(it.key()));
        else
            values_.insert(it.key(), plain);
    }
}

QJsonValue PreferenceStore::read(const QString& key) const {
    return values_.value(key);
}
bool PreferenceStore::contains(const QString& key) const {
    return values_.contains(key);
}

void PreferenceStore::write(const QString& key, const QJsonValue& value) {
    if (listed(pref::kNeverStored, key)) return;
    values_.insert(key, value);
    scheduleSave();
}

void PreferenceStore::remove(const QString& key) {
    if (!values_.contains(key)) return;
    values_.remove(key);
    scheduleSave();
}

void PreferenceStore::erase() {
    values_ = QJsonObject();
    scheduleSave();
}

void PreferenceStore::signOut() {
    // An empty string, not a removal: get() then returns an OptText that holds "", which differs
    // from the nullopt of a token that was never stored.
    values_.insert(QLatin1String(pref::bearer_token.name), QString());
    for (const char* key : pref::kSignOutRemovals)
        values_.remove(QLatin1String(key));
    scheduleSave();
}

bool PreferenceStore::get(const pref::Key<bool>& key) const {
    QJsonValue v = read(QLatin1String(key.name));
    return v.isBool() ? v.toBool() : key.fallback;
}

qint64 PreferenceStore::get(const pref::Key<qint64>& key) const {
    QJsonValue v = read(QLatin1String(key.name));
    // The number goes through double, which is exact for whole numbers up to 2^53; a fraction is
    // cut toward zero, so 10.9 reads as 10. A value of another type gives the fallback.
    return v.isDouble() ? qint64(v.toDouble()) : key.fallback;
}

std::optional<bool> PreferenceStore::get(const pref::Key<std::optional<bool>>& key) const {
    QJsonValue v = read(QLatin1String(key.name));
    return v.isBool() ? std::optional<bool>(v.toBool()) : key.fallback;
}

pref::OptText PreferenceStore::get(const pref::Key<pref::OptText>& key) const {
    QJsonValue v = read(QLatin1String(key.name));
    return v.isString() ? pref::OptText(v.toString()) : key.fallback;
}

pref::OptInt PreferenceStore::get(const pref::Key<pref::OptInt>& key) const {
    QJsonValue v = read(QLatin1String(key.name));
    return v.isDouble() ? pref::OptInt(qint64(v.toDouble())) : key.fallback;
}

QJsonArray PreferenceStore::get(const pref::ListKey& key) const {
    return read(QLatin1String(key.name)).toArray();
}

void PreferenceStore::scheduleSave() {
    // The snapshot (with sealed values) is taken now, on the caller's
    // thread; only the file write runs in the background. A write that has
    // been overtaken by a newer one is skipped.
    QJsonObject stored;
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        QJsonValue v = isSealed(it.key()) ? seal(it.value()) : it.value();
        // A value that could not be sealed stays in values_ for this run but is left out of the
        // file.
        if (!v.isUndefined()) stored.insert(it.key(), v);
    }
    QByteArray bytes = QJsonDocument(stored).toJson(QJsonDocument::Indented);
    // Each save takes the next number. If saves 5 and 6 queue up while 4 is being written, job 5
    // sees 6 and returns; nothing is lost, since snapshot 6 was built from the whole map.
    quint64 mine = ++*generation_;
    auto latest = generation_;
    QString path = path_;
    writer_.start([bytes, mine, latest, path] {
        if (*latest != mine) return;
        // QSaveFile writes to a temporary file and renames it over the target in commit(), so a
        // failure part-way leaves the previous preferences intact.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.setPermissions(kUserOnly);
        file.write(bytes);
        if (!file.commit()) log::tirn(QStringLiteral("Preferences could not be saved"));
        QFile::setPermissions(path, kUserOnly);
    });
}

void PreferenceStore::waitForWrites() {
    writer_.waitForDone();
}

void Pref::initializeBoxStore(const QString& documentsFolder) {
    QDir dir(documentsFolder);
    dir.mkpath(".");
    const QString lock = dir.filePath("data.lock");
    auto openBox = [&] {
        // The box is held through its lock file; a lock left by a crashed
        // run makes the first open fail.
        QFile lockFile(lock);
        // NewOnly makes the open fail when the lock file exists, so the test and the creation are
        // a single step.
        if (!lockFile.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw std::runtime_error("box 'data' is locked");
        lockFile.write(QByteArray::number(QCoreApplication::applicationPid()));
        QFile box(dir.filePath("data.box"));
        if (!box.open(QIODevice::ReadWrite))
            throw std::runtime_error("box 'data' cannot be opened");
    };
    try {
        openBox();
        return;
    } catch (const std::exception&) {
        QFile::remove(lock);  // errors here are ignored
    }
    // This second try stands outside the try block, so its exception reaches the caller.
    openBox();
}

}  // namespace tirn
