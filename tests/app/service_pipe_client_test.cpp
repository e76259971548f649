// The application's pipe client against the real service (console mode) and
// against a scripted server on the same kind of socket for the cases the
// real service cannot be made to show (late or missing replies).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "service/service_command_link.h"
#include "service/tirn_service_pipe.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

// One scripted answer per connection, in order: what to reply (nullopt:
// hang up without a reply) and how long to wait first.
struct Answer {
    std::optional<std::string> reply;
    std::chrono::milliseconds delay{0};
};

class ScriptedServer {
  public:
    ScriptedServer(const QString& path, std::deque<Answer> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path);
        ::unlink(addr.sun_path);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8))
            qFatal("scripted server cannot listen");
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::vector<std::string> requests() {
        std::lock_guard g(lock_);
        return requests_;
    }

  private:
    void serve() {
        for (;;) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buf[8192];
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            Answer answer;
            {
                std::lock_guard g(lock_);
                if (n > 0) requests_.emplace_back(buf, size_t(n));
                if (!answers_.empty()) {
                    answer = answers_.front();
                    answers_.pop_front();
                }
            }
            std::this_thread::sleep_for(answer.delay);
            if (answer.reply)
                ::send(client, answer.reply->data(), answer.reply->size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    int fd_;
    std::thread thread_;
    std::mutex lock_;
    std::deque<Answer> answers_;
    std::vector<std::string> requests_;
};

// Answers every request at once with "OK", except requests beginning
// "HOLD", which wait until the test releases them (one per release): a way
// to keep the client's workers busy for exactly as long as a test needs.
class HoldingServer {
  public:
    explicit HoldingServer(const QString& path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path);
        ::unlink(addr.sun_path);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64))
            qFatal("holding server cannot listen");
        acceptor_ = std::thread([this] {
            for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                std::lock_guard g(lock_);
                clients_.emplace_back([this, client] { serve(client); });
            }
        });
    }
    ~HoldingServer() {
        release(1 << 20);
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& t : clients_)
            t.join();
        ::close(fd_);
    }
    void release(int count = 1) {
        std::lock_guard g(lock_);
        released_ += count;
        wake_.notify_all();
    }
    // Requests in the order they arrived, without their line ends.
    std::vector<std::string> requests() {
        std::lock_guard g(lock_);
        return requests_;
    }
    int count(const std::string& request) {
        auto all = requests();
        return int(std::count(all.begin(), all.end(), request));
    }

  private:
    void serve(int client) {
        char buf[8192];
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        std::string request = n > 0 ? std::string(buf, size_t(n)) : std::string();
        while (!request.empty() && (request.back() == '\n' || request.back() == '\r'))
            request.pop_back();
        {
            std::unique_lock g(lock_);
            requests_.push_back(request);
            if (request.rfind("HOLD", 0) == 0) {
                wake_.wait(g, [this] { return released_ > 0; });
                --released_;
            }
        }
        ::send(client, "OK", 2, MSG_NOSIGNAL);
        ::close(client);
    }
    int fd_;
    std::thread acceptor_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::thread> clients_;
    std::vector<std::string> requests_;
    int released_ = 0;
};

// The client's eight workers, all waiting on held requests.
std::vector<QCoro::Task<std::optional<QString>>> occupyAllWorkers() {
    std::vector<QCoro::Task<std::optional<QString>>> busy;
    for (int i = 0; i < 8; ++i)
        busy.push_back(sendTirnServiceCommand(QStringLiteral("HOLD"), 60s));
    return busy;
}

std::optional<QString> send(const QString& command, std::chrono::milliseconds timeout) {
    return QCoro::waitFor(sendTirnServiceCommand(command, timeout));
}

}  // namespace

class ServicePipeClientTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString socket_;
    QString shimLog_;

    QByteArray shimLog() {
        QFile f(shimLog_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

  private slots:
    void initTestCase() {
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::ExeOther);
        socket_ = dir_.filePath("svc.sock");
        shimLog_ = dir_.filePath("shims.jsonl");
        qputenv("TIRNVPN_PIPE", socket_.toUtf8());
        qputenv("WINSHIM_LOG", shimLog_.toUtf8());
    }

    void init() { QFile::remove(shimLog_); }

    void againstTheRealService() {
        QProcess service;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TIRNVPN_DATA_DIR", dir_.path());
        service.setProcessEnvironment(env);
        service.start(TIRN_SERVICE_EXE, {"--console"});
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket_), 5000);
        // The service's start-up clean-up ran its tools before the socket
        // appeared; only the tools run from here on count.
        QFile::remove(shimLog_);

        // "PONG" comes without a line feed; the disconnect ends the read.
        QCOMPARE(send("PING", 4s), QString("PONG"));
        // A multi-line reply is cut to its first line.
        QCOMPARE(send("BAD\nSECOND LINE", 4s), QString("ERROR|Unknown command: BAD"));
        QCOMPARE(QCoro::waitFor(WireguardServiceLink::sendServiceCommand("PING")), QString("PONG"));
        QCOMPARE(QCoro::waitFor(OpenVpnServiceLink::sendServiceCommand("ping")),
                 QString("ERROR|Unknown command: ping"));
        QVERIFY(shimLog().isEmpty());  // no fallback was needed

        service.kill();
        service.waitForFinished();
        QFile::remove(socket_);
    }

    void serviceAbsentGivesNoneAtOnce() {
        QFile::remove(socket_);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(send("PING", 20s), std::nullopt);
        QVERIFY(clock.elapsed() < 5000);  // far from the 20 s deadline
    }

    void busyServiceIsWaitedForWithinTheDeadline() {
        ScriptedServer server(socket_, {{"FIRST", 400ms}, {"SECOND", 0ms}});
        auto first = sendTirnServiceCommand("A", 4s);
        auto second = sendTirnServiceCommand("B", 4s);
        // Whichever connected second waited for the first to be served.
        QStringList replies = {QCoro::waitFor(first).value_or("none"),
                               QCoro::waitFor(second).value_or("none")};
        replies.sort();
        QCOMPARE(replies, (QStringList{"FIRST", "SECOND"}));
        auto requests = server.requests();
        std::sort(requests.begin(), requests.end());
        QCOMPARE(requests, (std::vector<std::string>{"A\r\n", "B\r\n"}));
    }

    void serviceSlowerThanTheDeadlineGivesNone() {
        ScriptedServer server(socket_, {{"LATE", 1500ms}});
        QCOMPARE(send("PING", 300ms), std::nullopt);
    }

    // Eight workers busy and a ninth call queued behind them: its deadline
    // runs from the call, and once that has passed, or the caller has given
    // up, the queued job ends without ever connecting. Otherwise the command
    // lands late, after the caller's fallback had already sent it again.
    void queuedCallsNeverArriveLate() {
        {
            // The deadline passes while the job waits for a worker; the
            // caller is still waiting when a worker comes free.
            HoldingServer server(socket_);
            auto busy = occupyAllWorkers();
            QTRY_COMPARE_WITH_TIMEOUT(server.count("HOLD"), 8, 10000);
            auto late = sendTirnServiceCommand(QStringLiteral("STOP"), 1s);
            QElapsedTimer queued;  // started after the call, so after its deadline was set
            queued.start();
            auto marker = sendTirnServiceCommand(QStringLiteral("MARK"), 60s);
            // Waiting out the deadline in the queue is the case under test.
            QTRY_VERIFY_WITH_TIMEOUT(queued.hasExpired(1100), 5000);
            server.release();  // one worker comes free: the queue runs in order on it
            QCOMPARE(QCoro::waitFor(late), std::nullopt);
            QCOMPARE(QCoro::waitFor(marker), QString("OK"));
            QCOMPARE(server.count("STOP"), 0);
            server.release(7);
            for (auto& task : busy)
                QCOMPARE(QCoro::waitFor(task), QString("OK"));
        }
        {
            // The caller gives up at its limit and the wrapper sends the
            // command through PowerShell; the queued job must not repeat it.
            HoldingServer server(socket_);
            auto busy = occupyAllWorkers();
            QTRY_COMPARE_WITH_TIMEOUT(server.count("HOLD"), 8, 10000);
            QElapsedTimer clock;
            clock.start();
            auto stop = WireguardServiceLink::sendServiceCommand(QStringLiteral("STOP"), 3s);
            auto marker = sendTirnServiceCommand(QStringLiteral("MARK"), 60s);
            QCOMPARE(QCoro::waitFor(stop), QString("OK"));
            QVERIFY(clock.elapsed() >= 3000);  // the direct attempt waited its limit out
            QCOMPARE(shimLog().count("\"tool\": \"powershell\""), 1);
            QCOMPARE(server.count("STOP"), 1);
            server.release();
            QCOMPARE(QCoro::waitFor(marker), QString("OK"));
            QCOMPARE(server.count("STOP"), 1);
            server.release(7);
            for (auto& task : busy)
                QCOMPARE(QCoro::waitFor(task), QString("OK"));
        }
    }

    void invalidIpListGivesNoneWithoutFallback() {
        ScriptedServer server(socket_, {{"ERROR: invalid ip list", 0ms}});
        auto reply =
            QCoro::waitFor(WireguardServiceLink::sendServiceCommand("KILL_SWITCH_SERVER|x;y"));
        QCOMPARE(reply, std::nullopt);
        QVERIFY(shimLog().isEmpty());
    }

    void errorBarRepliesPassUnchanged() {
        ScriptedServer server(
            socket_, {{"ERROR|Failed to start, err=5", 0ms}, {"ERROR|Access denied", 0ms}});
        QCOMPARE(QCoro::waitFor(OpenVpnServiceLink::sendServiceCommand("START|a|b|c")),
                 QString("ERROR|Failed to start, err=5"));
        QCOMPARE(QCoro::waitFor(WireguardServiceLink::sendServiceCommand("SET_DNS|a|b")),
                 QString("ERROR|Access denied"));
    }

    void powershellFallbackWhenTheDirectAttemptGetsNothing() {
        // Direct attempt: hung up without a reply. Fallback: answered.
        ScriptedServer server(
            socket_, {{std::nullopt, 0ms}, {"OK", 0ms}, {std::nullopt, 0ms}, {"OK|4242", 0ms}});
        QCOMPARE(QCoro::waitFor(WireguardServiceLink::sendServiceCommand("KILL_SWITCH_OFF", 4s)),
                 QString("OK"));
        QCOMPARE(QCoro::waitFor(OpenVpnServiceLink::sendServiceCommand("START|a|b|c")),
                 QString("OK|4242"));
        QByteArray log = shimLog();
        QCOMPARE(log.count("\"tool\": \"powershell\""), 2);
        QVERIFY(log.contains("\"-NonInteractive\""));  // the WireGuard script's options
        QVERIFY(log.contains("$p.Connect(3000)"));
        QVERIFY(log.contains("$pipe.Connect(5000)"));
        QCOMPARE(server.requests(),
                 (std::vector<std::string>{"KILL_SWITCH_OFF\r\n", "KILL_SWITCH_OFF\r\n",
                                           "START|a|b|c\r\n", "START|a|b|c\r\n"}));
    }

    void fallbackErrorsGiveNone() {
        QFile::remove(socket_);  // nobody listening: both paths fail
        QCOMPARE(QCoro::waitFor(WireguardServiceLink::sendServiceCommand("PING", 2s)),
                 std::nullopt);
        QCOMPARE(QCoro::waitFor(OpenVpnServiceLink::sendServiceCommand("PING")), std::nullopt);
    }

    void fallbackConnectLimits_data() {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("limit");
        QTest::newRow("2000") << 2000 << 1500;
        QTest::newRow("2499") << 2499 << 1500;
        QTest::newRow("2500") << 2500 << 1500;
        QTest::newRow("4000") << 4000 << 3000;
        QTest::newRow("25000") << 25000 << 24000;
        QTest::newRow("61000") << 61000 << 60000;
        QTest::newRow("90000") << 90000 << 60000;
    }
    void fallbackConnectLimits() {
        QFETCH(int, timeout);
        QFETCH(int, limit);
        QCOMPARE(WireguardServiceLink::fallbackConnectLimitMs(std::chrono::milliseconds(timeout)),
                 limit);
    }

    void openVpnFallbackScriptLayout() {
        QStringList lines = OpenVpnServiceLink::fallbackScript("PING").split('\n');
        QCOMPARE(lines.size(), 14);
        QCOMPARE(lines.first(), QString("        try {"));
        QCOMPARE(lines[1], QString("          $cmd = [System.Text.Encoding]::UTF8.GetString("
                                   "[System.Convert]::FromBase64String('UElORw=='))"));
        QCOMPARE(lines[12], QString("          Write-Output \"PIPE_ERROR: $_\""));
        QCOMPARE(lines.last(), QString("        }"));
    }
};

QTEST_GUILESS_MAIN(ServicePipeClientTest)
#include "service_pipe_client_test.moc"
