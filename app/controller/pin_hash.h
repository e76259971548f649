// The PIN hashes kept on this machine, so that the PIN lock works without
// the backend: Argon2id (libsodium's crypto_pwhash_str at its interactive
// limits) with a random salt per hash, in the encoded "$argon2id$..." form
// that carries its own salt and limits. A six-digit PIN has only a million
// values; the slow, memory-hard hash is what makes trying them all costly.
// Hashing runs on a worker thread (it takes 64 MiB and a noticeable time),
// never on the event loop.
#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tirn::pin_hash {

// Whether a stored value is a hash of the current form. Anything else
// (an unsalted digest of an earlier form, say) is never compared against.
bool isCurrentForm(const QString& stored);

// A fresh salted hash of `pin`; nullopt when it cannot be made (no memory).
QCoro::Task<std::optional<QString>> make(QString pin);

// Whether `pin` is the PIN that `stored` was made from; false for a stored
// value of another form.
QCoro::Task<bool> matches(QString pin, QString stored);

}  // namespace tirn::pin_hash
