#pragma once

#include <QString>

namespace tirn {

// The result of every REST call: 200 with the reply's JSON text, or another
// status with a message meant for the user. REST calls never raise errors.
struct ApiResponse {
    int statusCode = 0;
    QString body;
};

inline constexpr char kConnectionFailed[] = "connection_to_api_server_failed";

}  // namespace tirn
