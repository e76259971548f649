// Files that hold a secret the outside program must read in clear (the VPN
// password for the core): created readable by the current user and the
// system only, before any byte is written.
#pragma once

#include <QByteArray>
#include <QString>

namespace tirn {

// Replaces `path` with a new private file holding `content`. False on any
// failure (nothing of the content is then left behind).
bool writePrivateFile(const QString& path, const QByteArray& content);

}  // namespace tirn
