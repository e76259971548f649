// HomeController against a scripted tunnel (stages played on a manual clock,
// so a 20 s protocol step or a 5-minute rotation is checked without waiting
// for it) and the real dev backend over HTTPS (server list, connection
// reports, the public-IP echo, the account).
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "controller/auth_controller.h"
#include "controller/home_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "dev_backend_process.h"
#include "log_capture.h"
#include "scripted_tunnel.h"
#include "service/apis.h"
#include "service/ikev2_ca_store.h"

using namespace tirn;
using namespace tirn::test;
using namespace std::chrono_literals;
using Kind = HomeController::MessageKind;

namespace {

template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
void await(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

struct Message {
    Kind kind;
    QString title;
    QString text;
};

// One application run on its own folder, signed in to a fresh account.
struct World {
    World(const QString& folder, const QString& base, bool withCa,
          std::function<void(World&)> beforeController = {})
        : store(folder), api(store, base), tunnel(clock) {
        api.setTimeout(10s);
        if (withCa) {
            store.set(pref::ikev2_ca_cert, QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n"
                                                          "-----END CERTIFICATE-----\n"));
            store.set(pref::ikev2_ca_cert_fetched_at, QDateTime::currentMSecsSinceEpoch());
            ca = std::make_unique<Ikev2CaStore>(store, base);
        }
        if (beforeController) beforeController(*this);
        const QString echo = base + QStringLiteral("ip");
        HomeController::Deps deps{api, store, tunnel};
        deps.clock = &clock;
        deps.caStore = ca.get();
        deps.publicIpLookup = [echo] { return APIs::getPublicIpAddress({echo}, 5000ms); };
        deps.pick = [this](int count) { return std::min(pickIndex, count - 1); };
        controller = std::make_unique<HomeController>(deps);
        QObject::connect(controller.get(), &HomeController::userMessage,
                         [this](Kind k, const QString& title, const QString& text) {
                             messages.append({k, title, text});
                         });
        QObject::connect(controller.get(), &HomeController::vpnStateChanged,
                         [this] { states << controller->vpnState(); });
    }
    ~World() {
        await(controller->onClose());
        controller.reset();
    }

    // Moves the manual clock in small steps and lets the event loop run, so
    // coroutines woken by one step arm their next wait before the next.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = 100ms) {
        for (auto done = 0ms; done < total; done += step) {
            clock.advance(std::min(step, total - done));
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();
        }
    }
    bool messaged(const QString& title) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const Message& m) { return m.title == title; });
    }
    QString messageText(const QString& title) const {
        for (const Message& m : messages)
            if (m.title == title) return m.text;
        return QString();
    }

    ManualClock clock;
    PreferenceStore store;
    ApiClient api;
    ScriptedTunnel tunnel;
    std::unique_ptr<Ikev2CaStore> ca;
    std::unique_ptr<HomeController> controller;
    int pickIndex = 0;
    QList<Message> messages;
    QStringList states;
};

QString address(const Server& server, ProtocolChoice choice) {
    return ProtocolResolver::configFor(server, choice).serverAddress;
}

}  // namespace

class HomeControllerTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<DevBackendProcess> backend_;
    std::unique_ptr<World> world_;
    int runs_ = 0;
    std::unique_ptr<LogCapture> capture_;  // installed after QTest's own handler
    struct Logs {
        HomeControllerTest* t;
        bool contains(const QString& text) const { return t->capture_->contains(text); }
    } logs_{this};

    HomeController& c() { return *world_->controller; }
    ScriptedTunnel& tunnel() { return world_->tunnel; }

    // A fresh folder and account; the controller started and its servers
    // loaded.
    void start(bool withCa = false, std::function<void(World&)> before = {}) {
        world_.reset();
        capture_->clear();
        const QString folder = dir_.filePath(QString("run%1").arg(++runs_));
        {
            PreferenceStore store(folder);
            ApiClient api(store, backend_->base());
            AuthController auth(api, store);
            const QString user = QString("home_%1").arg(runs_);
            ResponseModel reg = await(auth.registration("", user + "@example.net", "secret-pw-1",
                                                        std::nullopt, "U", "", std::nullopt, user));
            QVERIFY2(reg.isSuccess, qPrintable(reg.message.value_or("")));
            store.set(pref::vpn_data_consent_given, true);
            store.waitForWrites();
        }
        world_ = std::make_unique<World>(folder, backend_->base(), withCa, before);
        await(c().onInit());
        QTRY_COMPARE_WITH_TIMEOUT(c().servers().size(), 5, 10000);
    }
    Server server(qint64 id) { return *c().findServerById(id); }
    void select(qint64 id) { await(c().selectServer(server(id))); }
    // Connects to `id` with the default script and waits for "connected".
    void connectTo(qint64 id) {
        await(c().selectServer(server(id)));
        world_->advance(2s);
        QCOMPARE(c().vpnState(), QString("connected"));
    }
    QJsonArray connections() {
        PreferenceStore scratch(dir_.filePath("scratch"));
        ApiClient api(scratch, backend_->base());
        const ApiResponse r = await(api.getData("api/_test/connections"));
        return QJsonDocument::fromJson(r.body.toUtf8()).object()["data"].toArray();
    }

  private slots:
    void initTestCase() {
        capture_ = std::make_unique<LogCapture>();
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        backend_ = std::make_unique<DevBackendProcess>(dir_.filePath("backend"));
        QVERIFY(backend_->start());
        qputenv("TIRNVPN_CA_FILE", backend_->ca().toUtf8());
    }
    void cleanup() { world_.reset(); }

    // The one button, in each state it can be pressed in.
    void buttonInEachState_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<int>("pressAfterMs");
        QTest::addColumn<QStringList>("expectCalls");
        QTest::addColumn<QString>("expectState");

        QTest::newRow("disconnected: connects")
            << "disconnected" << false << 0 << QStringList{"start wireguard"} << "connected";
        QTest::newRow("connected: disconnects")
            << "connected" << false << 0 << QStringList{"stop keep=0"} << "disconnected";
        QTest::newRow("connected, kill switch on: keeps the block")
            << "connected" << true << 0 << QStringList{"stop keep=1"} << "kill_switch_active";
        QTest::newRow("connecting 3 s in: ignored")
            << "connecting" << false << 3000 << QStringList{} << "connecting";
        QTest::newRow("connecting 9 s in: cancels")
            << "connecting" << false << 9000 << QStringList{"stop keep=0"} << "disconnected";
        QTest::newRow("connecting 9 s in, kill switch on: cancel keeps the block")
            << "connecting" << true << 9000 << QStringList{"stop keep=1"} << "kill_switch_active";
        QTest::newRow("kill switch active: connects through it")
            << "kill_switch_active" << true << 0 << QStringList{"start wireguard"} << "connected";
    }
    void buttonInEachState() {
        QFETCH(QString, setup);
        QFETCH(bool, killSwitch);
        QFETCH(int, pressAfterMs);
        QFETCH(QStringList, expectCalls);
        QFETCH(QString, expectState);

        start(false, [&](World& w) {
            w.store.set(pref::kill_switch, killSwitch);
            w.store.set(pref::vpn_protocol, "wireguard");
            w.tunnel.blockingAtStart = setup == "kill_switch_active";
        });
        // Reach the state the way a user does (no location chosen: the first
        // usable server is picked).
        if (setup == "connected") {
            await(c().connectToVpn());
            world_->advance(2s);
        } else if (setup == "connecting") {
            tunnel().chooser = [](const VpnConfig&, bool) { return scripts::never(); };
            await(c().connectToVpn());
            world_->advance(std::chrono::milliseconds(pressAfterMs));
        }
        QCOMPARE(c().vpnState(), setup);

        const qsizetype before = tunnel().calls.size();
        await(c().connectToVpn());
        world_->advance(2s);
        const QStringList made = tunnel().calls.mid(before);
        QCOMPARE(made.size(), expectCalls.size());
        for (int i = 0; i < made.size(); ++i)
            QVERIFY2(made[i].startsWith(expectCalls[i]), qPrintable(made[i]));
        QCOMPARE(c().vpnState(), expectState);
        QVERIFY(!c().isDisconnecting());
        if (setup == "kill_switch_active")
            QVERIFY2(made.first().endsWith("ks=1"), qPrintable(made.first()));
        if (expectState == "connected") QCOMPARE(c().selected()->id.toInt(), 101);
    }

    // No location chosen: one usable server is picked and stored sealed; with
    // none usable, "No servers available".
    void serverPickedWhenNoneChosen() {
        start();
        world_->pickIndex = 2;
        QVERIFY(!c().hasSelectedServer());
        await(c().connectToVpn());
        QVERIFY(c().hasSelectedServer());
        // Every fixture server is usable with WireGuard or OpenVPN: index 2 is
        // the third in list order.
        QCOMPARE(c().selected()->id.toInt(), 201);
        world_->store.waitForWrites();
        QFile file(world_->store.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject raw = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(raw["selected_server"].toString().startsWith("dp1:"));
        QVERIFY(logs_.contains("connecting to random server Netherlands / nl-ams-01"));

        start(false, [](World& w) { w.tunnel.supported = {}; });
        await(c().connectToVpn());
        QVERIFY(!c().hasSelectedServer());
        QCOMPARE(world_->messageText("No servers available"),
                 QString("No servers are available right now. Please try again in a moment."));
        QVERIFY(tunnel().calls.isEmpty());
    }

    // "auto": each candidate gets 20 s in the resolver's order, the last none;
    // "denied" moves on at once; an explicit choice never falls back.
    void fallbackOrderAndStep() {
        start(true);
        tunnel().chooser = [](const VpnConfig&, bool) { return scripts::never(); };
        select(101);
        QCOMPARE(tunnel().calls,
                 QStringList{"start wireguard " + address(server(101), ProtocolChoice::wireguard) +
                             " ks=0"});
        QCOMPARE(c().currentProtocolLabel(), QString("WireGuard"));
        world_->advance(19900ms);
        QCOMPARE(tunnel().calls.size(), 1);
        world_->advance(200ms);
        QCOMPARE(tunnel().calls.size(), 2);
        QVERIFY(tunnel().calls[1].startsWith("switch openvpn"));
        QCOMPARE(c().currentProtocolLabel(), QString("OpenVPN"));
        QCOMPARE(world_->messageText("Trying another protocol"),
                 QString("Connecting with OpenVPN…"));
        world_->advance(20s);
        QCOMPARE(tunnel().calls.size(), 3);
        QVERIFY(tunnel().calls[2].startsWith("switch ikev2"));
        world_->advance(60s);
        QCOMPARE(tunnel().calls.size(), 3);  // the last candidate has no step

        // A "denied" moves on at once, without a "Connection failed".
        start(true);
        tunnel().chooser = [](const VpnConfig& cfg, bool) {
            return cfg.protocol == VpnProtocol::wireguard ? scripts::denied(2s)
                                                          : scripts::connects();
        };
        select(101);
        world_->advance(2100ms);
        QCOMPARE(tunnel().calls.size(), 2);
        QVERIFY(tunnel().calls[1].startsWith("switch openvpn"));
        QVERIFY(!world_->messaged("Connection failed"));
        world_->advance(2s);
        QCOMPARE(c().vpnState(), QString("connected"));
        world_->advance(30s);
        QCOMPARE(tunnel().calls.size(), 2);  // connected: the step was cancelled

        // An explicit choice: no step, and the failure names the protocol.
        start(true, [](World& w) { w.store.set(pref::vpn_protocol, "wireguard"); });
        tunnel().chooser = [](const VpnConfig&, bool) { return scripts::denied(2s); };
        select(101);
        world_->advance(25s);
        QCOMPARE(tunnel().calls.size(), 1);
        QCOMPARE(world_->messageText("Connection failed"),
                 QString("Could not connect with WireGuard. Try again, another location, or "
                         "another protocol."));
        QCOMPARE(c().vpnState(), QString("disconnected"));
    }

    // The connection reports reach the backend: a connect with the server and
    // the device, then a disconnect that closes that connection.
    void statisticsCalls() {
        start();
        const int before = int(connections().size());
        connectTo(201);
        QTRY_VERIFY_WITH_TIMEOUT(logs_.contains("Connect logged OK id="), 10000);
        QJsonArray list = connections();
        QVERIFY(list.size() > before);
        const QJsonObject row = list.last().toObject();
        QCOMPARE(row["server_id"].toInt(), 201);
        QCOMPARE(row["platform"].toString(), QString("windows"));
        QCOMPARE(row["country_name"].toString(), QString("Netherlands"));
        QCOMPARE(row["device_id"].toString(), AuthController::getDeviceId());
        QVERIFY(row["disconnected_at"].isNull());

        await(c().connectToVpn());  // disconnect
        QCOMPARE(c().vpnState(), QString("disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(!connections().last().toObject()["disconnected_at"].isNull(),
                                 10000);
        QVERIFY(!logs_.contains("Disconnect log failed"));
    }

    // The public IP comes from the echo once the tunnel is up, and again after
    // a switch; empty in between.
    void publicIpRefresh() {
        start();
        QTRY_COMPARE_WITH_TIMEOUT(c().publicIp(), QString("127.0.0.1"), 10000);
        connectTo(101);
        QCOMPARE(c().publicIp(), QString());  // cleared when the state changed
        world_->advance(1600ms);
        QTRY_COMPARE_WITH_TIMEOUT(c().publicIp(), QString("127.0.0.1"), 10000);
        // A second refresh started before the first answers supersedes it.
        QSignalSpy changes(&c(), &HomeController::publicIpChanged);
        await(c().refreshPublicIp(0ms));
        QVERIFY(changes.isEmpty());  // same address: no change signalled
    }

    // A location switch while connected: the screen stays "connected" the
    // whole time, isSwitchingServer is held until the new tunnel reports in,
    // and a second switch within a second is refused.
    void switchWhileConnectedHoldsConnected() {
        start();
        connectTo(101);
        world_->states.clear();
        QSignalSpy holds(&c(), &HomeController::holdChanged);
        c().saveSelectedServer(QVariantMap{{"id", 201}});
        QTRY_VERIFY(c().isSwitchingServer());
        QVERIFY(c().holdConnectedUi());
        QCOMPARE(c().stageTitle(), QString("Connected"));
        world_->advance(300ms);  // the drop: "connecting" is held back
        QCOMPARE(c().vpnState(), QString("connected"));
        QVERIFY(logs_.contains("(hold-connected) suppressing \"connecting\""));
        world_->advance(1500ms);
        QVERIFY(!c().isSwitchingServer());
        QCOMPARE(c().selected()->id.toInt(), 201);
        QVERIFY(world_->states.isEmpty());  // never left "connected"
        QVERIFY(tunnel().calls.last().startsWith("switch"));

        c().saveSelectedServer(QVariantMap{{"id", 102}});
        QTRY_VERIFY(
            tunnel().calls.last().contains(address(server(102), ProtocolChoice::wireguard)));
        const qsizetype calls = tunnel().calls.size();
        await(c().selectServer(server(201)));  // within the second
        QVERIFY(logs_.contains("Switch debounced — too fast"));
        QCOMPARE(tunnel().calls.size(), calls);
    }

    // A chain of three: each hop is reached in turn, the exit is the last, the
    // screen stays "connected"; a middle hop that never comes up ends the
    // chain on the previous one.
    void multiHopChainOfThree_data() {
        QTest::addColumn<bool>("middleFails");
        QTest::newRow("every hop reached") << false;
        QTest::newRow("middle hop fails") << true;
    }
    void multiHopChainOfThree() {
        QFETCH(bool, middleFails);
        start(false, [](World& w) {
            w.store.write("multi_hop", QStringLiteral("true"));
            w.store.set(pref::multi_hop_servers, QJsonArray{"101", 201, "x", 0, 102});
            w.store.set(pref::vpn_protocol, "wireguard");
        });
        const QString middle = address(server(201), ProtocolChoice::wireguard);
        tunnel().chooser = [middle, middleFails](const VpnConfig& cfg, bool isSwitch) {
            if (middleFails && cfg.serverAddress == middle)
                return Script{{50ms, VpnStage::connecting}};
            return isSwitch ? scripts::switches() : scripts::connects();
        };
        await(c().connectToVpn());
        QCOMPARE(c().selected()->id.toInt(), 101);
        QCOMPARE(c().multiHopChainList().size(), 3);
        world_->states.clear();
        world_->advance(10s);
        if (!middleFails) {
            QCOMPARE(tunnel().calls.size(), 3);
            QVERIFY(tunnel().calls[1].startsWith("switch wireguard " + middle));
            QVERIFY(tunnel().calls[2].startsWith("switch wireguard " +
                                                 address(server(102), ProtocolChoice::wireguard)));
            QCOMPARE(c().selected()->id.toInt(), 102);  // the exit
            QVERIFY(logs_.contains("[MultiHop] Hop 2 connected (Netherlands)"));
            QVERIFY(logs_.contains("[MultiHop] Hop 3 connected (Germany)"));
            QVERIFY(logs_.contains("Chain complete — exit via Germany"));
        } else {
            world_->advance(60s);
            QCOMPARE(tunnel().calls.size(), 2);  // hop 3 never tried
            QCOMPARE(world_->messageText("Multi-Hop"),
                     QString("Could not reach Netherlands. Staying on previous hop."));
            QVERIFY(logs_.contains("[MultiHop] Hop 2 FAILED (Netherlands)"));
        }
        QVERIFY(!c().multiHopRunning());
        QCOMPARE(c().vpnState(), QString("connected"));
        QVERIFY2(!world_->states.contains("disconnected"), qPrintable(world_->states.join(",")));
        world_->advance(4s);
        QVERIFY(!c().isSwitchingServer());
        QVERIFY(!c().holdConnectedUi());
    }

    // A chain whose hop is missing stops before any engine start.
    void multiHopMissingHop() {
        start(false, [](World& w) {
            w.store.set(pref::multi_hop, true);
            w.store.set(pref::multi_hop_servers, QJsonArray{101, 999});
        });
        await(c().connectToVpn());
        QCOMPARE(world_->messageText("Multi-Hop"),
                 QString("Hop server not found. Open Multi-Hop settings and re-select servers."));
        QVERIFY(tunnel().calls.isEmpty());
    }

    // Rotation every N minutes: the next time is published and stored, the
    // renewal is a switch to the same server, turning it off clears the time.
    void rotationEveryInterval() {
        start(false, [](World& w) {
            w.store.set(pref::rotating_vpn, true);
            w.store.set(pref::rotating_vpn_interval, 5);
        });
        connectTo(201);
        const QDateTime first = c().nextRotationTime();
        QVERIFY(first.isValid());
        QCOMPARE(c().connectedAt().secsTo(first), 300);  // set when "connected" came
        QCOMPARE(world_->store.get(pref::nextRotationTime), first.toMSecsSinceEpoch());
        const qsizetype calls = tunnel().calls.size();
        world_->advance(295s, 1000ms);
        QCOMPARE(tunnel().calls.size(), calls);
        world_->advance(10s, 500ms);
        QCOMPARE(tunnel().calls.size(), calls + 1);
        QVERIFY(tunnel().calls.last().startsWith("switch wireguard " +
                                                 address(server(201), ProtocolChoice::wireguard)));
        QVERIFY(first.secsTo(c().nextRotationTime()) >= 300);
        world_->advance(3s);
        QVERIFY(!c().rotationInProgress());
        QCOMPARE(c().vpnState(), QString("connected"));

        c().setRotatingVpn(false);
        world_->advance(6s);
        QVERIFY(!c().nextRotationTime().isValid());
        QVERIFY(!world_->store.get(pref::nextRotationTime));
    }

    // Start-up: a blocking kill switch wins over auto-connect; without
    // "save_last_server" the stored location is not restored.
    void startUp() {
        start(false, [](World& w) {
            w.tunnel.blockingAtStart = true;
            w.store.set(pref::auto_connect, true);
        });
        QCOMPARE(c().vpnState(), QString("kill_switch_active"));
        world_->advance(2s);
        QVERIFY(tunnel().calls.isEmpty());

        start(false, [](World& w) {
            w.store.set(pref::save_last_server, false);
            w.store.set(pref::selected_server, QStringLiteral("{\"id\":101,\"name\":\"x\"}"));
        });
        QVERIFY(!c().hasSelectedServer());
    }

    // A later run (a second `tirnvpn` call) finds the tunnel up and the engine
    // re-attaches, publishing "connected" from inside initialize(): that is
    // the old connection, so no new connect report, the stored start time and
    // server stay, and the disconnect closes the connection the first run
    // opened.
    void reattachKeepsConnection() {
        start();
        connectTo(201);
        QTRY_VERIFY_WITH_TIMEOUT(logs_.contains("Connect logged OK id="), 10000);
        const int opened = int(connections().size());
        const qint64 rowId = qint64(connections().last().toObject()["id"].toInteger());
        const pref::OptInt startedAt = world_->store.get(pref::vpnConnectedStartTime);
        QVERIFY(startedAt);
        QCOMPARE(world_->store.get(pref::connection_id), std::optional<qint64>(rowId));
        world_->store.waitForWrites();
        world_.reset();
        capture_->clear();

        const QString folder = dir_.filePath(QString("run%1").arg(runs_));
        world_ = std::make_unique<World>(folder, backend_->base(), false,
                                         [](World& w) { w.tunnel.connectedAtStart = true; });
        world_->clock.advance(5min);  // a fresh start time would differ
        await(c().onInit());
        QCOMPARE(c().vpnState(), QString("connected"));
        QCOMPARE(c().connectedAt().toMSecsSinceEpoch(), *startedAt);
        QCOMPARE(world_->store.get(pref::vpnConnectedStartTime), startedAt);
        QVERIFY(c().hasSelectedServer());
        QCOMPARE(c().selectedServerValue().toMap()["id"].toLongLong(), 201);
        QVERIFY(c().connectedSeconds() >= 290);  // counted from the first run's start
        world_->advance(3s);
        await(c().idle());
        QVERIFY(!logs_.contains("POST api/connection/connect"));
        QCOMPARE(int(connections().size()), opened);

        await(c().connectToVpn());  // disconnect
        QCOMPARE(c().vpnState(), QString("disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(logs_.contains("Disconnect logged"), 10000);
        QCOMPARE(int(connections().size()), opened);
        QVERIFY(!connections().last().toObject()["disconnected_at"].isNull());
        QVERIFY(!world_->store.get(pref::connection_id));
    }

    // The duration text never wraps hours.
    void durationFormat() {
        QCOMPARE(HomeController::formatDuration(3725), QString("01:02:05"));
        QCOMPARE(HomeController::formatDuration(360000), QString("100:00:00"));
    }
};

QTEST_GUILESS_MAIN(HomeControllerTest)
#include "home_controller_test.moc"
