/*
 * Ties each HTTP method and path to its handler and to the access it needs, and compares request
 * paths with the patterns. The table just records the access level; whoever dispatches a request
 * has to enforce it before calling the handler. routes() hands out the rows and pathMatches tests
 * one pattern, so the method has to be compared separately.
 */
#include "routes.h"

#include <QStringList>

namespace tirn::devbackend {

namespace {

using enum Access;

// Paths are written without a leading slash, and the request path must come in the same form. A
// path that answers both GET and POST needs two rows. No two rows match the same method and path:
// "read-all" has three segments and "{id}/read" has four, so the order of the rows does not matter
// now. A new pattern with {id} beside a fixed name of the same length would change that.
const Route kRoutes[] = {
    // Accounts
    {"POST", "api/login", Public, login},
    {"POST", "api/user_registration", Public, registerAccount},
    {"POST", "api/user/change-password", SignedIn, changePassword},
    {"GET", "api/user", SignedIn, currentUser},
    {"POST", "api/logout", SignedIn, logout},
    {"POST", "api/user/update", SignedIn, updateProfile},
    {"POST", "api/user/verify-password", SignedIn, verifyPassword},
    {"POST", "api/user/delete-account", SignedIn, deleteAccount},
    {"GET", "storage/avatars/{id}", Public, profileImage},
    // Account security
    {"POST", "api/user/pin/set", SignedIn, pinSet},
    {"POST", "api/user/pin/verify", SignedIn, pinVerify},
    {"POST", "api/user/pin/set-duress", SignedIn, pinSetDuress},
    {"POST", "api/user/pin/change", SignedIn, pinChange},
    {"POST", "api/user/2fa/setup", SignedIn, twoFactorSetup},
    {"POST", "api/user/2fa/verify", SignedIn, twoFactorVerify},
    {"POST", "api/user/2fa/toggle", SignedIn, twoFactorToggle},
    {"POST", "api/password/verify-phrase", Public, verifyRecoveryPhrase},
    {"POST", "api/password/reset-with-phrase", Public, resetPasswordWithPhrase},
    // Servers, settings and published files (server entries carry VPN credentials)
    {"GET", "api/servers", SignedIn, serverList},
    {"GET", "api/app-settings", Public, appSettings},
    {"GET", "storage/flags/{id}", Public, flagImage},
    {"GET", "pages/{id}", Public, infoPage},
    {"GET", "ip", Public, publicIp},
    // Inbox
    {"GET", "api/notifications", SignedIn, notificationList},
    {"POST", "api/notifications/read-all", SignedIn, notificationsReadAll},
    {"POST", "api/notifications/{id}/read", SignedIn, notificationRead},
    // Connection statistics
    {"POST", "api/connection/connect", SignedIn, connectionConnect},
    {"POST", "api/connection/disconnect", SignedIn, connectionDisconnect},
    // Test-only
    {"GET", "api/_test/reply", TestOnly, testReply},
    {"POST", "api/_test/reply", TestOnly, testReply},
    {"GET", "api/_test/slow", TestOnly, testSlow},
    {"POST", "api/_test/slow", TestOnly, testSlow},
    {"GET", "api/_test/last-request", TestOnly, testLastRequest},
    {"POST", "api/_test/notifications", TestOnly, testAddNotification},
    {"GET", "api/_test/connections", TestOnly, testConnections},
    {"GET", "api/_test/redirect", TestOnly, testRedirect},
    {"POST", "api/_test/redirect", TestOnly, testRedirect},
    {"GET", "api/_test/cut", TestOnly, testCutShort},
    {"POST", "api/_test/cut", TestOnly, testCutShort},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run and nothing is copied.
std::span<const Route> routes() {
    return kRoutes;
}

// Compares segment by segment, case-sensitively. For "api/notifications/{id}/read", the path
// "api/notifications/42/read" matches and sets *arg to "42". arg must not be null.
bool pathMatches(const char* pattern, const QString& path, QString* arg) {
    const QStringList want = QString::fromLatin1(pattern).split(u'/');
    const QStringList have = path.split(u'/');
    // A trailing slash counts as one more, empty segment, so "api/user/" does not match
    // "api/user".
    if (want.size() != have.size()) return false;
    // Collected here and copied to *arg after the last segment has matched, so a failed attempt
    // leaves the caller's value alone. A match without {id} sets it to an empty string.
    QString captured;
    for (qsizetype i = 0; i < want.size(); ++i) {
        // An empty segment cannot stand for {id}: for "pages/" the second test then compares
        // "{id}" with "" and rejects the path.
        if (want[i] == u"{id}" && !have[i].isEmpty()) {
            captured = have[i];
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    *arg = captured;
    return true;
}

}  // namespace tirn::devbackend
