// The HTTPS front: turns each request into a Call, finds its route, checks
// the bearer token where the route needs one, and writes the reply (later,
// when the reply asks for a delay).
#pragma once

#include <QAbstractHttpServer>

#include "backend_state.h"
#include "call.h"
#include "reply.h"

namespace tirn::devbackend {

class HttpsServer : public QAbstractHttpServer {
  public:
    HttpsServer(BackendState& state, bool testEndpoints, QObject* parent = nullptr);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    Reply dispatch(Call& call);

    BackendState& state_;
    bool testEndpoints_;
};

}  // namespace tirn::devbackend
