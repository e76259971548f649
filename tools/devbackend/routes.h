// Every path the backend serves, as one table (routes.cpp).
#pragma once

#include <QByteArray>
#include <QString>
#include <span>

#include "handlers.h"

namespace tirn::devbackend {

enum class Access {
    Public,    // anyone
    SignedIn,  // a valid bearer token; the handler gets its account
    TestOnly,  // anyone, but only when started with --test-endpoints
};

using Handler = Reply (*)(BackendState&, const Call&);

struct Route {
    const char* method;
    const char* path;  // segments separated by "/"; "{id}" matches any one segment
    Access access;
    Handler handler;
};

std::span<const Route> routes();

// Whether `path` fits the route's pattern; `arg` gets the "{id}" segment.
bool pathMatches(const char* pattern, const QString& path, QString* arg);

}  // namespace tirn::devbackend
