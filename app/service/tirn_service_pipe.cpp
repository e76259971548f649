#include "service/tirn_service_pipe.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "platform/service_pipe_exchange.h"

namespace tirn {

namespace {

constexpr std::chrono::milliseconds kWorkerMargin{2000};

// Workers of their own: a slow exchange must not starve the global pool.
QThreadPool& pipeWorkers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(8);
        return p;
    }();
    return *pool;
}

// Marks the call abandoned when the caller's frame goes.
struct AbandonOnExit {
    std::shared_ptr<platform::PipeCall> call;
    ~AbandonOnExit() { call->abandoned = true; }
};

}  // namespace

// Lives on the caller's thread; whichever comes first, the worker's result
// or the caller's limit, is the one answer.
class PipeExchangeRelay : public QObject {
    Q_OBJECT
  public:
    void finish(std::optional<QString> result) {
        if (done_) return;
        done_ = true;
        emit finished(result);
    }
  signals:
    void finished(std::optional<QString> result);

  private:
    bool done_ = false;
};

QString firstReplyLine(const std::string& raw) {
    QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    qsizetype lf = text.indexOf('\n');
    if (lf >= 0) text.truncate(lf);
    return text.trimmed();
}

QCoro::Task<std::optional<QString>> sendTirnServiceCommand(QString command,
                                                           std::chrono::milliseconds timeout) {
    // The deadline runs from now, not from when a worker gets to the job:
    // with every worker busy the job may wait in the queue.
    auto call = std::make_shared<platform::PipeCall>(platform::PipeCall::Clock::now() + timeout);
    // However this frame ends (an answer, the caller's limit, or the caller
    // dropping the task), a job that has not connected yet never will: the
    // caller may already be sending the command another way.
    AbandonOnExit abandon{call};
    // Owned by this frame, so the resumption always finds it; a worker that
    // finishes after the caller gave up finds it gone (QPointer) and stops.
    auto owner = std::make_unique<PipeExchangeRelay>();
    PipeExchangeRelay* relay = owner.get();
    QPointer<PipeExchangeRelay> target(relay);
    std::string request = command.toStdString();
    // The worker posts to the thread that asked (the relay's thread) through
    // an object that is always alive; the relay is looked up there, not here.
    QObject* home = QCoreApplication::instance();
    pipeWorkers().start([home, target, request, call] {
        std::optional<std::string> raw = platform::pipe_round_trip(request, *call);
        std::optional<QString> reply;
        if (raw) reply = firstReplyLine(*raw);
        QMetaObject::invokeMethod(
            home,
            [target, reply] {
                if (target) target->finish(reply);
            },
            Qt::QueuedConnection);
    });
    QTimer::singleShot(timeout + kWorkerMargin, relay, [relay] { relay->finish(std::nullopt); });
    std::optional<QString> result = co_await qCoro(relay, &PipeExchangeRelay::finished);
    co_return result;
}

}  // namespace tirn

#include "tirn_service_pipe.moc"
