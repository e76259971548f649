// Request handlers, one group per file. Each takes the shared state and the
// call and gives the reply; routes.cpp says which path and method reach which.
#pragma once

#include "backend_state.h"
#include "call.h"
#include "reply.h"

namespace tirn::devbackend {

// account_handlers.cpp
Reply login(BackendState& s, const Call& c);
Reply registerAccount(BackendState& s, const Call& c);
Reply changePassword(BackendState& s, const Call& c);
Reply currentUser(BackendState& s, const Call& c);
Reply logout(BackendState& s, const Call& c);
Reply verifyPassword(BackendState& s, const Call& c);
Reply deleteAccount(BackendState& s, const Call& c);

// profile_handlers.cpp
Reply updateProfile(BackendState& s, const Call& c);
Reply profileImage(BackendState& s, const Call& c);

// security_handlers.cpp
Reply pinSet(BackendState& s, const Call& c);
Reply pinVerify(BackendState& s, const Call& c);
Reply pinSetDuress(BackendState& s, const Call& c);
Reply pinChange(BackendState& s, const Call& c);
Reply twoFactorSetup(BackendState& s, const Call& c);
Reply twoFactorVerify(BackendState& s, const Call& c);
Reply twoFactorToggle(BackendState& s, const Call& c);
Reply verifyRecoveryPhrase(BackendState& s, const Call& c);
Reply resetPasswordWithPhrase(BackendState& s, const Call& c);

// catalog_handlers.cpp
Reply serverList(BackendState& s, const Call& c);
Reply appSettings(BackendState& s, const Call& c);
Reply publicIp(BackendState& s, const Call& c);
Reply flagImage(BackendState& s, const Call& c);
Reply infoPage(BackendState& s, const Call& c);

// inbox_handlers.cpp
Reply notificationList(BackendState& s, const Call& c);
Reply notificationRead(BackendState& s, const Call& c);
Reply notificationsReadAll(BackendState& s, const Call& c);

// connection_handlers.cpp
Reply connectionConnect(BackendState& s, const Call& c);
Reply connectionDisconnect(BackendState& s, const Call& c);

// test_handlers.cpp (only with --test-endpoints)
Reply testReply(BackendState& s, const Call& c);
Reply testSlow(BackendState& s, const Call& c);
Reply testLastRequest(BackendState& s, const Call& c);
Reply testAddNotification(BackendState& s, const Call& c);
Reply testConnections(BackendState& s, const Call& c);
Reply testRedirect(BackendState& s, const Call& c);
Reply testCutShort(BackendState& s, const Call& c);
// Every POST to api/user/update is described here, whatever its outcome.
QByteArray describeUpload(const Call& c);

}  // namespace tirn::devbackend
