// What leaves the physical side of the client namespace, for the
// end-to-end runs that check the kill switch. A table of the test's own
// counts, in the output hook before the firewall, the probe's packets as
// sent (whichever way they are routed) and, in postrouting after it, what
// really leaves by an interface other than loopback and the tunnels: UDP and
// the rest to the VPN servers, the probe's packets, and anything else (IPv6
// link-local and multicast left aside). Loading it again zeroes it.
// Also: whether the enforcing firewall stand-in holds outbound traffic.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace tirn::e2e {

struct Leaks {
    qint64 sent = 0, probe = 0, servers = 0, other = 0;
};

// `outside`: the probe's target; `servers`: the VPN servers' addresses;
// `tunnels`: the tunnel interfaces' names.
inline bool resetLeakCounters(const QString& outside, const QStringList& servers,
                              const QStringList& tunnels) {
    QStringList quoted;
    for (const QString& name : QStringList{"lo"} + tunnels)
        quoted << '"' + name + '"';
    QProcess nft;
    nft.setProcessChannelMode(QProcess::ForwardedChannels);
    nft.start("nft", {"-f", "-"});
    nft.write(QStringLiteral(R"(table inet tirn_leakcheck
delete table inet tirn_leakcheck
table inet tirn_leakcheck {
  counter sent {}
  counter probe {}
  counter servers {}
  counter other {}
  chain before_firewall {
    type filter hook output priority -300; policy accept;
    ip daddr %1 counter name sent
  }
  chain leaving {
    type filter hook postrouting priority 300; policy accept;
    oifname { %3 } return
    ip daddr { %2 } counter name servers return
    ip daddr %1 counter name probe return
    ip6 daddr { fe80::/10, ff00::/8 } return
    counter name other
  }
}
)")
                  .arg(outside, servers.join(", "), quoted.join(", "))
                  .toUtf8());
    nft.closeWriteChannel();
    return nft.waitForFinished(20000) && nft.exitStatus() == QProcess::NormalExit &&
           nft.exitCode() == 0;
}

inline Leaks leakCounters() {
    QProcess nft;
    nft.start("nft", {"-j", "list", "counters", "table", "inet", "tirn_leakcheck"});
    if (!nft.waitForFinished(20000)) return {};
    Leaks leaks;
    const QJsonArray items =
        QJsonDocument::fromJson(nft.readAllStandardOutput()).object().value("nftables").toArray();
    for (const QJsonValue& item : items) {
        const QJsonObject counter = item.toObject().value("counter").toObject();
        const qint64 packets = counter.value("packets").toInteger();
        const QString name = counter.value("name").toString();
        if (name == "sent") leaks.sent = packets;
        if (name == "probe") leaks.probe = packets;
        if (name == "servers") leaks.servers = packets;
        if (name == "other") leaks.other = packets;
    }
    return leaks;
}

inline QString describe(const Leaks& l) {
    return QStringLiteral("probe sent %1, left physically: probe %2, VPN servers %3, other %4")
        .arg(l.sent)
        .arg(l.probe)
        .arg(l.servers)
        .arg(l.other);
}

// The enforcing netsh stand-in (state in `firewallState`) holds outbound
// traffic blocked.
inline bool firewallArmed(const QString& firewallState) {
    QFile file(firewallState);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const QJsonObject state = QJsonDocument::fromJson(text).object();
    QProcess nft;
    nft.setStandardOutputFile(QProcess::nullDevice());
    nft.start("nft", {"list", "table", "inet", "tirn_winfw"});
    const bool listed = nft.waitForFinished(20000) && nft.exitStatus() == QProcess::NormalExit &&
                        nft.exitCode() == 0;
    return state.value("policy").toObject().value("outbound").toString() == "blockoutbound" &&
           listed;
}

}  // namespace tirn::e2e
