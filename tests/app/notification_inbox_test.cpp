// The notification inbox against the real dev backend (new batches, the
// history, read marks, the unread count), shown as desktop notifications
// through org.freedesktop.Notifications on a private D-Bus session bus,
// where a fake notification server takes them and clicks on them.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "controller/auth_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "dev_backend_process.h"
#include "log_capture.h"
#include "platform/posix/freedesktop_notification_sink.h"
#include "service/desktop_notifier.h"
#include "service/notification_inbox.h"
#include "service/notification_service.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

// Drives the inbox, the notifier and the service together and checks both ends: the state the
// inbox keeps, and what reached the fake server over the bus or the backend's request log.
// initTestCase starts one backend and one bus with separate server and client connections, which
// the tests share. freshAccount gives a test its own account, preferences and objects and empties
// the server's list, so counts start from two welcome messages. Clicks, polls and log lines arrive
// asynchronously, so their effects are awaited with QTRY_COMPARE.
const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";

// Runs the event loop until the coroutine ends, so D-Bus and network replies are still delivered
// while the test waits.
template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
void await(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

// A session bus of the test's own, with nothing to start on demand (so a
// missing notification server stays missing).
class PrivateBus {
  public:
    // Writes the config, starts the daemon and takes the bus address from the first line it
    // prints. False if the file cannot be opened, the daemon does not start, nothing is printed
    // within 10 seconds, or the line is blank.
    bool start(const QString& folder) {
        const QString config = folder + "/bus.conf";
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) return false;
        // (moc does not read raw strings: plain ones here.)
        const QString text =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" +
            folder +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
        f.write(text.toUtf8());
        // Closing flushes the text to disk before the daemon reads it.
        f.close();
        // --nofork keeps the daemon as this QProcess's own child, so terminate() in the destructor
        // reaches it.
        daemon_.start("dbus-daemon", {"--config-file", config, "--nofork", "--print-address"});
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000)) return false;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        return !address_.isEmpty();
    }
    ~PrivateBus() {
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    // Qt keeps connections by name: two names give two separate connections, and disconnectFromBus
    // needs the same name later.
    QDBusConnection connect(const QString& name) {
        return QDBusConnection::connectToBus(address_, name);
    }

  private:
    QProcess daemon_;
    QString address_;
};

}  // namespace

// What a notification server does, as far as the client can tell: takes
// notifications, answers their ids, and reports clicks.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    struct Shown {
        uint id;
        uint replaces;
        QString app;
        QString summary;
        QString body;
        QStringList actions;
    };
    // Calls in order of arrival. A replacement is appended as well, not written over the entry it
    // replaces, so the size counts Notify calls.
    QList<Shown> shown;

  public slots:
    QStringList GetCapabilities() { return {"actions", "body"}; }
    // Answers a replacement with the id it was given and takes a new id otherwise. A first call
    // gets 1; a second with replaces = 1 gets 1 again, and nextId_ stays at 2.
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        const uint id = replaces ? replaces : nextId_++;
        shown.append({id, replaces, app, summary, body, actions});
        return id;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

  signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

  private:
    // Starts at 1 because 0 in replaces means a new notification. It is not reset between tests,
    // so tests read ids from shown instead of assuming them.
    uint nextId_ = 1;
};

class NotificationInboxTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    test::DevBackendProcess* backend_ = nullptr;
    PrivateBus bus_;
    // QDBusConnection has no default constructor; both connections hold a placeholder until
    // initTestCase assigns the real ones.
    QDBusConnection serverBus_{QString()};
    QDBusConnection clientBus_{QString()};
    FakeNotificationServer server_;
    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<ApiClient> api_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<NotificationService> service_;
    std::unique_ptr<NotificationInbox> inbox_;
    QString username_;
    int accounts_ = 0;

    // The object is registered before the name and removed after it, so whoever finds the name on
    // the bus also finds the object behind it.
    void serve(bool on) {
        if (on) {
            QVERIFY(serverBus_.registerObject(
                kPath, &server_,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
            QVERIFY(serverBus_.registerService(kService));
        } else {
            serverBus_.unregisterService(kService);
            serverBus_.unregisterObject(kPath);
        }
    }
    // The signal leaves through the exported object and crosses the bus, so its effect on the
    // client comes later, not on return.
    void click(uint id, const QString& action = "default") {
        emit server_.ActionInvoked(id, action);
    }
    // A new account signed in, with a new inbox on a new notifier.
    void freshAccount() {
        // Users go before what they use: the inbox was given the notifier and the ApiClient, the
        // service the notifier, and the ApiClient the store.
        inbox_.reset();
        service_.reset();
        notifier_.reset();
        api_.reset();
        // A new path per account (run1, run2 and so on) keeps preferences and the sign-in of one
        // test out of the next.
        store_ =
            std::make_unique<PreferenceStore>(dir_.filePath(QString("run%1").arg(++accounts_)));
        api_ = std::make_unique<ApiClient>(*store_, backend_->base());
        username_ = QString("reader_%1").arg(accounts_);
        AuthController auth(*api_, *store_);
        QVERIFY(await(auth.registration("", "", "secret-pw-1", std::nullopt, "R", "", std::nullopt,
                                        username_))
                    .isSuccess);
        // The sink talks over the client connection, so a notification really crosses the bus
        // before it lands in server_.shown.
        notifier_ = std::make_unique<DesktopNotifier>(
            std::make_unique<FreedesktopNotificationSink>(clientBus_));
        service_ = std::make_unique<NotificationService>(*notifier_);
        inbox_ = std::make_unique<NotificationInbox>(*api_, *store_, notifier_.get());
        server_.shown.clear();
    }
    // Has the backend create a message for the current account and returns its id, or 0 if the
    // reply holds none.
    qint64 addMessage(const QString& title, const QString& body) {
        Fields fields = {{"username", username_}, {"title", title}, {"body", body}};
        ApiResponse r = await(api_->postData("api/_test/notifications", fields));
        return QJsonDocument::fromJson(r.body.toUtf8())["data"]["id"].toInteger();
    }
    // Keeps the order, so comparing two results checks the order of the messages as well as which
    // ones are there.
    static QList<qint64> ids(const QList<QJsonObject>& messages) {
        QList<qint64> out;
        for (const QJsonObject& m : messages)
            out.append(m.value("id").toInteger());
        return out;
    }
    // Requests are logged in order: once this one shows, any earlier one has.
    void syncWithTheBackendLog() {
        // Compared as a difference, since earlier syncs in the same run have logged this request
        // too.
        const int before = backend_->served("GET /api/app-settings");
        await(api_->getData("api/app-settings"));
        QTRY_COMPARE(backend_->served("GET /api/app-settings"), before + 1);
    }

  private slots:
    void initTestCase() {
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        backend_ = new test::DevBackendProcess(dir_.filePath("backend"));
        QVERIFY(backend_->start());
        // The CA path is read after the backend has started, and set before freshAccount builds
        // the first ApiClient.
        qputenv("TIRNVPN_CA_FILE", backend_->ca().toUtf8());
        QVERIFY2(bus_.start(dir_.path()), "dbus-daemon did not start");
        serverBus_ = bus_.connect("server");
        clientBus_ = bus_.connect("client");
        QVERIFY(serverBus_.isConnected() && clientBus_.isConnected());
        serve(true);
    }
    void cleanupTestCase() {
        // The inbox holds a plain pointer to the notifier, so it goes first; both are gone before
        // the backend stops.
        inbox_.reset();
        notifier_.reset();
        delete backend_;
        QDBusConnection::disconnectFromBus("server");
        QDBusConnection::disconnectFromBus("client");
    }

    void aDesktopNotificationAndItsClick() {
        freshAccount();
        QSignalSpy open(service_.get(), &NotificationService::openNotificationsRequested);
        QVERIFY(await(notifier_->init()));
        QVERIFY(await(notifier_->show("Server update", "Frankfurt is back.", 42, "42")));
        QCOMPARE(server_.shown.size(), 1);
        const FakeNotificationServer::Shown shown = server_.shown.first();
        QCOMPARE(shown.app, QString("TirnVPN"));
        QCOMPARE(shown.summary, QString("Server update"));
        QCOMPARE(shown.body, QString("Frankfurt is back."));
        QVERIFY(shown.actions.contains("default"));

        // Clicks on another application's notification, or other actions,
        // lead nowhere; a click on ours opens the notifications screen.
        click(shown.id + 100);
        click(shown.id, "dismiss");
        click(shown.id);
        // Signals from one sender arrive in order, so the two clicks to be ignored were delivered
        // before this one. The count of 2 further down would also expose a late extra.
        QTRY_COMPARE(open.count(), 1);
        QCOMPARE(open.first().first().toString(), QString("42"));

        // The same number again replaces the notification.
        QVERIFY(await(notifier_->show("Server update", "Also Paris.", 42, "42")));
        // The notifier must have kept the server's id for number 42; the fake records the id it
        // was asked to replace.
        QCOMPARE(server_.shown.last().replaces, shown.id);

        // A channel action opens the screen only when it names a message.
        service_->onActionReceivedMethod({});
        service_->onActionReceivedMethod({{"notification_id", ""}});
        service_->onActionReceivedMethod({{"notification_id", "7"}});
        QCOMPARE(open.count(), 2);
        QCOMPARE(open.last().first().toString(), QString("7"));
    }

    void withoutAServerInitFailsAndTheNextShowTriesAgain() {
        freshAccount();
        test::LogCapture logs;
        serve(false);
        // No init() call comes first: show() tries it by itself, fails while the name is absent,
        // and must stay able to try again.
        QVERIFY(!await(notifier_->show("Hello", "there", 1, "1")));
        QVERIFY(!notifier_->initialized());
        QVERIFY(logs.contains("[DesktopNotifier] init failed: "));
        serve(true);
        QVERIFY(await(notifier_->show("Hello", "there", 1, "1")));
        QVERIFY(notifier_->initialized());
        // The failed attempt left nothing behind; the one entry comes from the second show().
        QCOMPARE(server_.shown.size(), 1);
    }

    void newBatchesHistoryAndDesktopNotifications() {
        freshAccount();
        QSignalSpy open(service_.get(), &NotificationService::openNotificationsRequested);
        // A new account's two welcome messages.
        await(inbox_->fetch());
        QCOMPARE(inbox_->latest().size(), 2);
        QCOMPARE(ids(inbox_->history()), ids(inbox_->latest()));
        QCOMPARE(inbox_->unreadCount(), 2);
        QCOMPARE(server_.shown.size(), 2);
        QCOMPARE(server_.shown[0].summary, inbox_->latest()[0].value("title").toString());

        // Nothing new: the last batch stays, nothing is shown.
        await(inbox_->fetch());
        // latest() is the last batch that held something; an empty fetch does not clear it.
        QCOMPARE(inbox_->latest().size(), 2);
        QCOMPARE(server_.shown.size(), 2);

        // A new message goes to the front of the history and to the desktop,
        // where a click on it opens the screen with its id.
        const qint64 news = addMessage("Maintenance", "Tonight 02:00 UTC.");
        await(inbox_->fetch());
        // The batch holds the new message alone, while the history, the unread count and the shown
        // list each go from 2 to 3.
        QCOMPARE(ids(inbox_->latest()), QList<qint64>{news});
        QCOMPARE(inbox_->history().size(), 3);
        QCOMPARE(ids(inbox_->history()).first(), news);
        QCOMPARE(inbox_->unreadCount(), 3);
        QCOMPARE(server_.shown.size(), 3);
        QCOMPARE(server_.shown.last().body, QString("Tonight 02:00 UTC."));
        click(server_.shown.last().id);
        QTRY_COMPARE(open.count(), 1);
        QCOMPARE(open.first().first().toString(), QString::number(news));

        // A message with neither title nor body is kept but not shown.
        const qint64 blank = addMessage("", "");
        await(inbox_->fetch());
        QCOMPARE(ids(inbox_->latest()), QList<qint64>{blank});
        QCOMPARE(ids(inbox_->history()).first(), blank);
        QCOMPARE(server_.shown.size(), 3);

        // A message the history already has (from a history load) adds
        // nothing to it, and is still shown.
        const qint64 known = addMessage("Known", "Loaded before it was fetched.");
        await(inbox_->loadHistory());
        // Two welcome messages, the maintenance one, the blank one and this one make 5. Loading
        // the history does not use up the message: the fetch below still returns it as new, and
        // the shown list goes from 3 to 4.
        QCOMPARE(inbox_->history().size(), 5);
        QCOMPARE(inbox_->unreadCount(), 5);
        await(inbox_->fetch());
        QCOMPARE(ids(inbox_->latest()), QList<qint64>{known});
        QCOMPARE(inbox_->history().size(), 5);
        QCOMPARE(server_.shown.size(), 4);
    }

    void readMarks() {
        freshAccount();
        const qint64 first = addMessage("One", "1");
        addMessage("Two", "2");
        await(inbox_->loadHistory());
        QCOMPARE(inbox_->history().size(), 4);
        QCOMPARE(inbox_->unreadCount(), 4);
        // Searches the current history at each call. A missing id gives an empty object, which
        // does not count as unread, so the check below also proves the message was found.
        auto message = [&](qint64 id) {
            for (const QJsonObject& m : inbox_->history())
                if (m.value("id").toInteger() == id) return m;
            return QJsonObject();
        };
        QVERIFY(inbox_->isUnread(message(first)));

        const int marks = backend_->served(QString("POST /api/notifications/%1/read").arg(first));
        await(inbox_->markRead(first));
        QVERIFY(inbox_->readIds().contains(first));
        QVERIFY(!inbox_->isUnread(message(first)));
        QCOMPARE(inbox_->unreadCount(), 3);
        // Marked once: a second mark sends nothing.
        await(inbox_->markRead(first));
        // A wrongly repeated POST would be logged before the sync request, so after this the count
        // can be trusted to include it.
        syncWithTheBackendLog();
        QCOMPARE(backend_->served(QString("POST /api/notifications/%1/read").arg(first)),
                 marks + 1);
        QCOMPARE(inbox_->unreadCount(), 3);
        // A mark the backend refuses (not this account's message) still
        // counts here.
        await(inbox_->markRead(999999));
        QVERIFY(inbox_->readIds().contains(999999));
        // The count drops from 3 to 2 although 999999 is not in the history: a new mark lowers the
        // count itself, whatever the id.
        QCOMPARE(inbox_->unreadCount(), 2);

        await(inbox_->markAllRead());
        QCOMPARE(inbox_->unreadCount(), 0);
        for (qint64 id : ids(inbox_->history()))
            QVERIFY(inbox_->readIds().contains(id));
        // The backend has them read too.
        await(inbox_->loadHistory());
        for (const QJsonObject& m : inbox_->history())
            QCOMPARE(m.value("is_read").toBool(), true);
        QCOMPARE(inbox_->unreadCount(), 0);
    }

    // Only a boolean false makes a message unread; an absent value or the number 0 does not. The
    // last row would be unread but for the mark that unreadRule sets on id 5.
    void unreadRule_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("unread");
        QTest::newRow("is_read false") << QJsonObject{{"id", 1}, {"is_read", false}} << true;
        QTest::newRow("is_read true") << QJsonObject{{"id", 2}, {"is_read", true}} << false;
        QTest::newRow("is_read absent") << QJsonObject{{"id", 3}} << false;
        QTest::newRow("is_read not a boolean") << QJsonObject{{"id", 4}, {"is_read", 0}} << false;
        QTest::newRow("marked read in this run")
            << QJsonObject{{"id", 5}, {"is_read", false}} << false;
    }
    void unreadRule() {
        QFETCH(QJsonObject, message);
        QFETCH(bool, unread);
        PreferenceStore store(dir_.filePath("rule"));
        store.set(pref::bearer_token, "t");
        ApiClient api(store, backend_->base());
        NotificationInbox inbox(api, store, nullptr);
        // Done for each row, but it affects only the row whose id is 5. The token was set by hand,
        // so the result rests on the local mark.
        await(inbox.markRead(5));
        QCOMPARE(inbox.isUnread(message), unread);
        // The QVariantMap form of the same message must give the same answer.
        QCOMPARE(inbox.isUnread(message.toVariantMap()), unread);
    }

    // The number is the id modulo 2147483647, so 2147483648 gives 1. Without an id the time is
    // reduced the same way: 5000000000000 gives 658069784.
    void notificationNumbers_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<quint32>("number");
        // Must equal the time passed in notificationNumbers, or the row without an id fails.
        const qint64 now = 5'000'000'000'000;
        QTest::newRow("id") << QJsonObject{{"id", 12}} << quint32(12);
        QTest::newRow("id 2147483647") << QJsonObject{{"id", 2147483647LL}} << quint32(0);
        QTest::newRow("id 2147483648") << QJsonObject{{"id", 2147483648LL}} << quint32(1);
        QTest::newRow("no id: the time")
            << QJsonObject{{"title", "x"}} << quint32(now % 2147483647);
    }
    void notificationNumbers() {
        QFETCH(QJsonObject, message);
        QFETCH(quint32, number);
        QCOMPARE(NotificationInbox::notificationNumber(message, 5'000'000'000'000), number);
    }

    void fetchesOnlySignedInAndWhenAllowed() {
        freshAccount();
        // A baseline: the history load and the fetch share this endpoint, and freshAccount alone
        // does not settle how often it was asked.
        const int fetches = backend_->served("GET /api/notifications");
        store_->set(pref::notification, false);
        await(inbox_->fetch());
        QCOMPARE(inbox_->latest().size(), 0);
        await(inbox_->loadHistory());  // the history still loads
        QCOMPARE(inbox_->history().size(), 2);

        // Removed, not set to true: the poll below still fetches, so an absent preference counts
        // as allowed. The next fetch is then held back by the missing token alone.
        store_->remove("notification");
        const QString token = *store_->get(pref::bearer_token);
        store_->set(pref::bearer_token, QString());
        await(inbox_->fetch());
        syncWithTheBackendLog();
        // Only the history load reached the backend.
        QCOMPARE(backend_->served("GET /api/notifications"), fetches + 1);
        // Loading the history put two messages in it but raised no desktop notification; that
        // belongs to fetching.
        QCOMPARE(server_.shown.size(), 0);

        // Signed in again, the poll picks up by itself.
        store_->set(pref::bearer_token, token);
        // Short enough for several polls to fit into the time QTRY_COMPARE waits by default.
        inbox_->setPollInterval(200ms);
        inbox_->start();
        // The welcome messages were loaded as history but never fetched, so they still arrive as a
        // new batch.
        QTRY_COMPARE(inbox_->latest().size(), 2);
        const qint64 later = addMessage("Later", "Found by the poll.");
        QTRY_COMPARE(ids(inbox_->latest()), QList<qint64>{later});
        // Two welcome messages plus the later one. Waited for separately, as the batch can be
        // visible before its notification has crossed the bus.
        QTRY_COMPARE(server_.shown.size(), 3);
        inbox_->stop();
    }
};

// Needs no display, yet provides the application object and event loop that D-Bus, the network and
// the coroutines depend on.
QTEST_GUILESS_MAIN(NotificationInboxTest)
#include "notification_inbox_test.moc"
