/*
 * Hashes PINs with libsodium's Argon2id and checks a PIN against a stored hash. The two
 * coroutines, make and matches, run hashNow and matchesNow on Qt's thread pool, because the hash
 * is slow and memory-hungry by design and would block the calling thread. Both workers go through
 * ready() first, since libsodium must be initialised before use.
 */
#include "controller/pin_hash.h"

#include <sodium.h>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace tirn::pin_hash {

namespace {

constexpr char kPrefix[] = "$argon2id$";

bool ready() {
    // Runs once, even when several pool threads arrive together; a failure is kept for the life of
    // the process.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

// The PIN's UTF-8 bytes, wiped when the hashing is done.
class PinBytes {
  public:
    explicit PinBytes(const QString& pin) : bytes_(pin.toUtf8()) {}
    ~PinBytes() { sodium_memzero(bytes_.data(), size_t(bytes_.size())); }
    PinBytes(const PinBytes&) = delete;
    PinBytes& operator=(const PinBytes&) = delete;
    const char* data() const { return bytes_.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(bytes_.size()); }

  private:
    QByteArray bytes_;
};

std::optional<QString> hashNow(const QString& pin) {
    if (!ready()) return std::nullopt;
    PinBytes bytes(pin);
    char out[crypto_pwhash_STRBYTES];
    // The text holds the salt and the cost settings too, so verifying needs nothing else, and the
    // same PIN gives a different text each time.
    if (crypto_pwhash_str(out, bytes.data(), bytes.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return QString::fromLatin1(out);
}

bool matchesNow(const QString& pin, const QString& stored) {
    if (!ready() || !isCurrentForm(stored)) return false;
    PinBytes bytes(pin);
    const QByteArray encoded = stored.toLatin1();
    return crypto_pwhash_str_verify(encoded.constData(), bytes.data(), bytes.size()) == 0;
}

}  // namespace

bool isCurrentForm(const QString& stored) {
    // Strictly less, because crypto_pwhash_STRBYTES includes the terminating zero.
    return stored.startsWith(QLatin1String(kPrefix)) &&
           stored.size() < qsizetype(crypto_pwhash_STRBYTES);
}

// The work is started into a local future first: GCC 12 destroys a
// temporary of a co_await expression twice.
QCoro::Task<std::optional<QString>> make(QString pin) {
    QFuture<std::optional<QString>> work = QtConcurrent::run(&hashNow, pin);
    std::optional<QString> hash = co_await work;
    co_return hash;
}

QCoro::Task<bool> matches(QString pin, QString stored) {
    QFuture<bool> work = QtConcurrent::run(&matchesNow, pin, stored);
    const bool match = co_await work;
    co_return match;
}

}  // namespace tirn::pin_hash
