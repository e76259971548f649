/*
 * Accepts an installer only when Windows trusts its signature and the signing certificate carries
 * exactly the expected publisher's name. The trust verdict comes first, so a name is compared only
 * for a file that has passed it. Both steps work on the same file while the caller's handle stays
 * open, and the first failure comes back as a reason for the user or the log.
 */
#include "platform/installer_signature.h"

#include <windows.h>

#include <wincrypt.h>
#include <wintrust.h>

#include <softpub.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// Refuse MD2 and MD4 hashes in the chain; MinGW's headers lack the flag.
#ifndef WTD_DISABLE_MD2_MD4
#define WTD_DISABLE_MD2_MD4 0x00002000
#endif

namespace tirn::platform {

namespace {

// These closers serve unique_ptr, which skips them for null only. INVALID_HANDLE_VALUE is not
// null, so a file handle must be tested before it is wrapped.
struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
struct StoreCloser {
    void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
struct MessageCloser {
    void operator()(HCRYPTMSG m) const { CryptMsgClose(m); }
};
struct CertificateFreer {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};

// Invalid UTF-8 gives an empty string rather than replacement characters, and the caller refuses
// an empty publisher.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(),
                        n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string status_text(unsigned long status) {
    // The text takes 11 characters with its NUL: "0x", eight digits and the end.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", status);
    return text;
}

// The trust provider's verdict on the open file: 0 when the signature is
// valid, chains to a trusted root and no certificate of the chain is revoked.
LONG verify_trust(const std::wstring& path, HANDLE file) {
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    // The provider reads through the handle that is already open instead of opening the path
    // itself.
    info.hFile = file;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_DISABLE_MD2_MD4;
    // This value in place of a window tells WinVerifyTrust that no user is there to be asked.
    const HWND no_ui = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = WinVerifyTrust(no_ui, &action, &data);
    // The first call leaves provider state behind in the structure, so the same structure goes
    // back to free it, whatever the verdict was. The result of this second call must not replace
    // the first.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(no_ui, &action, &data);
    return status;
}

// The simple display name of the certificate that signed the file's
// embedded signature (its first signer, the one the trust provider checks).
SignatureCheck signer_matches(const std::wstring& path, const std::wstring& expected) {
    DWORD encoding = 0;
    DWORD content = 0;
    DWORD format = 0;
    HCERTSTORE raw_store = nullptr;
    HCRYPTMSG raw_message = nullptr;
    // This opens the file again by its path. The caller's handle allows that, as it shares
    // reading, while it keeps the file from being rewritten or replaced.
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &content, &format, &raw_store, &raw_message, nullptr))
        return {false, "no embedded signature could be read (" + status_text(GetLastError()) + ")"};
    std::unique_ptr<void, StoreCloser> store(raw_store);
    std::unique_ptr<void, MessageCloser> message(raw_message);

    DWORD size = 0;
    if (!CryptMsgGetParam(raw_message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0)
        return {false, "the signature names no signer"};
    // Rounded up to whole 8-byte units, so that the structure is aligned: a size of 100 gives 13
    // units, 104 bytes. The signer's issuer and serial number point into this buffer, so it must
    // outlive the certificate search.
    std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    if (!CryptMsgGetParam(raw_message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size))
        return {false, "the signature names no signer"};
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());

    // The search for a subject certificate compares just the issuer and the serial number, so the
    // other fields can stay zero.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(
        CertFindCertificateInStore(raw_store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
    if (!certificate) return {false, "the signer's certificate is not in the signature"};

    const DWORD length = CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                                            nullptr, nullptr, 0);
    std::wstring name(length, L'\0');
    CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(),
                       length);
    // The length counts the NUL: a name of 4 characters gives 5. Left in, it would make every
    // comparison with the expected name fail.
    if (!name.empty()) name.resize(name.size() - 1);  // the terminating NUL
    if (name != expected)
        return {false, "signed by \"" + narrow(name) + "\", not the expected publisher"};
    return {true, {}};
}

}  // namespace

SignatureCheck verify_installer_signature(const std::filesystem::path& file,
                                          std::string_view expected_subject) {
    const std::wstring expected = widen(expected_subject);
    // Stops here so that an empty expectation can never equal a certificate name that came back
    // empty.
    if (expected.empty()) return {false, "no expected publisher is set"};
    const std::wstring path = file.wstring();

    // Held open without write or delete sharing, so the file checked is the
    // file whose signer is read.
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        return {false, "the file cannot be opened (" + status_text(GetLastError()) + ")"};
    std::unique_ptr<void, HandleCloser> held(raw);

    const LONG status = verify_trust(path, raw);
    // Zero is the only status that passes. The cast keeps the bits of the negative code, so it
    // prints as the usual eight hex digits.
    if (status != ERROR_SUCCESS)
        return {false, "the signature is not trusted (" + status_text(unsigned(status)) + ")"};
    return signer_matches(path, expected);
}

}  // namespace tirn::platform
