/*
 * Encrypts and authenticates strings for the current user with libsodium's secretbox, and opens
 * them again. Both directions take their key from user_key, which loads or creates the key file
 * and then shares the key under a mutex. A sealed value is the nonce, then the authentication tag,
 * then the ciphertext, and both functions must agree on that layout.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

namespace tirn::platform {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::string key_path() {
    if (const char* env = std::getenv("TIRNVPN_KEY_FILE"); env && *env) return env;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return {};
    return base + "/TirnVPN/data-protection.key";
}

// The search starts at 1 to skip the root slash, and the part after the last slash is the file, so
// it is not created. Results of mkdir are ignored because existing folders fail too; a folder that
// is really absent makes the later open fail.
void make_parent_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// read may return fewer bytes than asked, hence the loop. End of file before n bytes is a failure,
// so a key file that is too short is rejected.
bool read_exact(int fd, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Loads the user's key, creating it (readable by the user only) on first use.
std::optional<Key> load_or_create_key() {
    if (sodium_init() < 0) return std::nullopt;
    std::string path = key_path();
    if (path.empty()) return std::nullopt;
    Key key;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st;
        // The checks use the open descriptor, so they describe the same file the key is read from.
        // The mask covers all group and other bits: 0600 passes, 0640 leaves 040 and is refused.
        bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
                  read_exact(fd, key.data(), key.size());
        ::close(fd);
        if (ok) return key;
        return std::nullopt;  // a key others can read is not used
    }
    make_parent_folders(path);
    // O_EXCL makes this fail if the file exists after all, for example because another process has
    // just created it, so an existing key is not overwritten.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    crypto_secretbox_keygen(key.data());
    bool ok = ::write(fd, key.data(), key.size()) == ssize_t(key.size());
    // fsync stands first so that it runs even after a failed write. The key has to reach the disk
    // before use, since data sealed under a lost key cannot be opened.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) return std::nullopt;
    return key;
}

// Read once per process; the key file does not change while the app runs.
std::optional<Key> user_key() {
    static std::mutex lock;
    static std::optional<Key> cached;
    std::lock_guard guard(lock);
    // Only a loaded key is kept; after a failure the next call tries again.
    if (!cached) cached = load_or_create_key();
    return cached;
}

}  // namespace

std::optional<std::string> protect_for_user(std::string_view plain) {
    auto key = user_key();
    if (!key) return std::nullopt;
    // With a 24-byte nonce and a 16-byte tag, 5 bytes of text give 45 bytes.
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
                       '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh nonce for each call is required: reusing one under the same key would break the
    // encryption.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                          key->data());
    return sealed;
}

std::optional<std::string> unprotect_for_user(std::string_view sealed) {
    // Also keeps the unsigned subtraction below from wrapping around. Exactly nonce plus tag is
    // accepted and stands for an empty text.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    auto key = user_key();
    if (!key) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES,
                      '\0');
    // Fails when the tag does not match, as with altered data or a different key.
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
            sealed.size() - crypto_secretbox_NONCEBYTES, in, key->data()) != 0)
        return std::nullopt;
    return plain;
}

}  // namespace tirn::platform
