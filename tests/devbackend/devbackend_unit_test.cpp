// The dev backend's building blocks: one-time codes against the published
// test vectors, base32, multipart reading, secret digests, route patterns
// and the order of fields in validation replies.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "field_check.h"
#include "multipart_form.h"
#include "recovery_phrase.h"
#include "reply.h"
#include "routes.h"
#include "secret_hash.h"
#include "totp.h"

using namespace tirn::devbackend;

namespace {

const QByteArray kRfcKey("12345678901234567890");

// RFC 4226, appendix D: HOTP of counters 0 to 9, six digits.
TEST(Totp, HotpMatchesRfc4226Vectors) {
    const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                              "254676", "287922", "162583", "399871", "520489"};
    for (quint64 counter = 0; counter < 10; ++counter)
        EXPECT_EQ(hotpCode(kRfcKey, counter).toStdString(), expected[counter]) << counter;
}

// RFC 6238, appendix B, the SHA-1 rows (eight digits there; six digits are
// the last six of them, the same truncation).
TEST(Totp, TotpMatchesRfc6238Vectors) {
    const struct {
        qint64 time;
        const char* code;
    } cases[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                 {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
    for (const auto& c : cases) {
        EXPECT_EQ(totpCode(kRfcKey, c.time, 8).toStdString(), c.code) << c.time;
        EXPECT_EQ(totpCode(kRfcKey, c.time).toStdString(), std::string(c.code).substr(2)) << c.time;
    }
}

TEST(Totp, AcceptsOneStepOfDriftEitherSide) {
    const qint64 issued = 1234567890;
    const QString code = totpCode(kRfcKey, issued);
    const struct {
        qint64 checkedAt;
        bool accepted;
    } cases[] = {{issued, true},
                 {issued + 30, true},
                 {issued - 30, true},
                 {issued + 60, false},
                 {issued - 60, false}};
    for (const auto& c : cases)
        EXPECT_EQ(totpAccepts(kRfcKey, code, c.checkedAt), c.accepted) << c.checkedAt - issued;
    EXPECT_FALSE(totpAccepts(kRfcKey, code.left(5), issued));
    EXPECT_FALSE(totpAccepts(kRfcKey, code + u'0', issued));
}

TEST(Totp, OtpauthUrlNamesIssuerAccountAndParameters) {
    EXPECT_EQ(otpauthUrl("TirnVPN", "demo user", "JBSWY3DPEHPK3PXP").toStdString(),
              "otpauth://totp/TirnVPN:demo%20user?secret=JBSWY3DPEHPK3PXP&issuer=TirnVPN"
              "&algorithm=SHA1&digits=6&period=30");
}

// RFC 4648, section 10.
TEST(Base32, EncodesRfc4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "MY"},
                 {"fo", "MZXQ"},
                 {"foo", "MZXW6"},
                 {"foob", "MZXW6YQ"},
                 {"fooba", "MZXW6YTB"},
                 {"foobar", "MZXW6YTBOI"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base32Encode(c.plain).toStdString(), c.encoded);
        EXPECT_EQ(base32Decode(QString::fromLatin1(c.encoded)), QByteArray(c.plain));
    }
}

TEST(Base32, DecodesLenientlyButRefusesForeignCharacters) {
    const struct {
        const char* text;
        std::optional<QByteArray> bytes;
    } cases[] = {{"mzxw6ytboi", QByteArray("foobar")},
                 {"MZXW 6YTB OI", QByteArray("foobar")},
                 {"MZXW6YQ=", QByteArray("foob")},
                 {"MZ1W", std::nullopt},
                 {"MY=A", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(base32Decode(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

TEST(MultipartForm, ReadsTextAndFileParts) {
    const QByteArray body =
        "preamble\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"display_name\"\r\n\r\n"
        "Ann\r\n--XyZ\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Disposition: form-data; name=\"profile_image\"; filename=\"me; 1.png\"\r\n\r\n"
        "\x89PNG\r\n--not-the-boundary\r\n--XyZ--\r\n";
    const MultipartForm form = parseMultipartForm("multipart/form-data; boundary=\"XyZ\"", body);
    ASSERT_TRUE(form.ok()) << form.error.toStdString();
    ASSERT_EQ(form.parts.size(), 2);
    EXPECT_EQ(form.parts[0].name, "display_name");
    EXPECT_FALSE(form.parts[0].isFile);
    EXPECT_EQ(form.parts[0].body, "Ann");
    EXPECT_EQ(form.parts[1].name, "profile_image");
    EXPECT_TRUE(form.parts[1].isFile);
    EXPECT_EQ(form.parts[1].fileName, "me; 1.png");
    EXPECT_EQ(form.parts[1].contentType, "application/octet-stream");
    EXPECT_EQ(form.parts[1].body, "\x89PNG\r\n--not-the-boundary");
}

TEST(MultipartForm, RefusesBrokenBodies) {
    const QByteArray part = "Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n";
    const struct {
        const char* label;
        QByteArray contentType;
        QByteArray body;
    } cases[] = {
        {"not multipart", "application/json", "--b\r\n" + part + "--b--"},
        {"no boundary parameter", "multipart/form-data", "--b\r\n" + part + "--b--"},
        {"boundary never occurs", "multipart/form-data; boundary=b", "hello"},
        {"no closing delimiter", "multipart/form-data; boundary=b", "--b\r\n" + part},
        {"part without a name", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--"},
        {"part without a blank line", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n--b--"},
    };
    for (const auto& c : cases) {
        const MultipartForm form = parseMultipartForm(c.contentType, c.body);
        EXPECT_FALSE(form.ok()) << c.label;
    }
}

TEST(SecretHash, SaltedDigestsVerifyOnlyTheirSecret) {
    const QString stored = hashSecret("123456");
    EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$"));
    EXPECT_FALSE(stored.contains("123456"));
    EXPECT_NE(stored, hashSecret("123456"));  // fresh salt each time
    EXPECT_TRUE(secretMatches("123456", stored));
    for (const char* wrong : {"123457", "", "1234567"})
        EXPECT_FALSE(secretMatches(wrong, stored));
    for (const char* malformed : {"", "123456", "pbkdf2-sha256$x$AAAA$AAAA", "md5$1$AA$AA"})
        EXPECT_FALSE(secretMatches("123456", malformed)) << malformed;
}

TEST(SecretHash, TokensAreRandomAndLookedUpByDigest) {
    const QString a = newToken();
    EXPECT_EQ(a.size(), 43);  // 32 bytes, base64url without padding
    EXPECT_NE(a, newToken());
    EXPECT_EQ(tokenDigest(a), tokenDigest(a));
    EXPECT_EQ(tokenDigest("abc").toStdString(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RecoveryPhrase, TwelveUnambiguousCharactersComparedLoosely) {
    const QString phrase = newRecoveryPhrase();
    EXPECT_EQ(phrase.size(), kRecoveryPhraseLength);
    for (const QChar c : phrase)
        EXPECT_FALSE(QStringLiteral("ilo01").contains(c)) << phrase.toStdString();
    EXPECT_EQ(normalizedRecoveryPhrase("  " + phrase.toUpper() + "\n"), phrase);
}

TEST(Routes, PatternsMatchWholeSegments) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
        const char* arg;
    } cases[] = {
        {"api/user", "api/user", true, ""},
        {"api/user", "api/user/", false, ""},
        {"api/user", "api/users", false, ""},
        {"api/notifications/{id}/read", "api/notifications/17/read", true, "17"},
        {"api/notifications/{id}/read", "api/notifications//read", false, ""},
        {"api/notifications/{id}/read", "api/notifications/17", false, ""},
    };
    for (const auto& c : cases) {
        QString arg;
        EXPECT_EQ(pathMatches(c.pattern, QString::fromLatin1(c.path), &arg), c.matches) << c.path;
        if (c.matches) {
            EXPECT_EQ(arg, c.arg);
        }
    }
}

TEST(FieldCheck, CollectsMessagesPerFieldInOrder) {
    FieldCheck f(QJsonObject{{"pin", "12a456"}, {"enabled", "yes"}, {"name", 5}});
    f.required("username");
    f.digits("pin", 6);
    f.boolean("enabled");
    f.optional("name");
    f.fail("username", "Second text.");
    EXPECT_FALSE(f.ok());
    const Reply reply = f.reply();
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body.toStdString(),
              R"({"status":"error","message":"The username field is required.","data":{)"
              R"("username":["The username field is required.","Second text."],)"
              R"("pin":["The pin must be 6 digits."],)"
              R"("enabled":["The enabled field must be true or false."],)"
              R"("name":["The name must be a string."]}})");
}

TEST(FieldCheck, NewPasswordNeedsLengthAndConfirmation) {
    const struct {
        QJsonObject body;
        bool ok;
    } cases[] = {
        {{{"password", "secret1"}, {"password_confirmation", "secret1"}}, true},
        {{{"password", "short"}, {"password_confirmation", "short"}}, false},
        {{{"password", "secret1"}, {"password_confirmation", "secret2"}}, false},
        {{{"password", "secret1"}}, false},
    };
    for (const auto& c : cases) {
        FieldCheck f(c.body);
        f.newPassword(true);
        EXPECT_EQ(f.ok(), c.ok) << c.body["password"].toString().toStdString();
    }
}

}  // namespace
