// Timed rotation: while connected with "rotating_vpn" on, the connection is
// renewed on the selected server every interval. The next time is stored
// ("nextRotationTime"), so a rotation that fell due while the application
// was in the background happens as soon as it comes back.
#include "controller/home_controller_impl.h"
#include "controller/pref.h"

namespace tirn {

using namespace std::chrono_literals;

std::chrono::seconds HomeController::Impl::rotationInterval() const {
    const qint64 minutes = store.get(pref::rotating_vpn_interval);
    // A stored zero or negative interval would put the next rotation at or before now and make
    // every check find it due, so ten minutes are used instead, the same as the key's fallback.
    if (minutes <= 0) return 600s;
    return std::chrono::minutes(minutes);
}

void HomeController::Impl::setNextRotation(QDateTime at) {
    // The store is updated before the equality test below. The time in memory can still be invalid
    // while an earlier run's time is stored, and clearing must remove that one too.
    if (at.isValid())
        store.set(pref::nextRotationTime, at.toMSecsSinceEpoch());
    else
        store.remove(QLatin1String(pref::nextRotationTime.name));
    if (q.nextRotationAt_ == at) return;
    q.nextRotationAt_ = at;
    emit q.nextRotationTimeChanged();
}

void HomeController::Impl::startRotatingVpnTimer() {
    rotationTimer.reset();
    const std::chrono::seconds interval = rotationInterval();
    setNextRotation(clock.now().addSecs(interval.count()));
    log::rotating(QStringLiteral("Next rotation at %1 (every %2 s)")
                      .arg(q.nextRotationAt_.toLocalTime().toString(Qt::ISODate))
                      .arg(interval.count()));
    armRotationCheck();
}

void HomeController::Impl::armRotationCheck() {
    rotationTimer = clock.after(t.rotationCheck, &q, [this] {
        // The next check is armed before this one runs, because checkRotationDue may stop the
        // timer. In the other order, arming would undo that stop and the checks would go on.
        armRotationCheck();
        checkRotationDue();
    });
}

void HomeController::Impl::stopRotatingVpnTimer() {
    rotationTimer.reset();
    setNextRotation(QDateTime());
}

void HomeController::Impl::checkRotationDue() {
    if (!store.get(pref::rotating_vpn)) {
        stopRotatingVpnTimer();
        return;
    }
    // When the connection is down or a rotation is running, this check leaves the due time as it
    // is, so a later check can still act on it.
    if (q.vpnState_ == VpnStage::connected && !q.rotationInProgress_ &&
        q.nextRotationAt_.isValid() && clock.now() >= q.nextRotationAt_) {
        log::rotating(QStringLiteral("Rotation time reached — reconnecting..."));
        reconnectSameServer();
    }
}

void HomeController::Impl::reconnectSameServer() {
    if (!q.selectedServer_) return;
    setRotationInProgress(true);
    // The due time moves on before the switch is started, so the following checks do not start a
    // second one. It counts from now, not from the missed time: a rotation due at 12:00 but
    // noticed at 12:07 with a 10-minute interval is next due at 12:17.
    setNextRotation(clock.now().addSecs(rotationInterval().count()));
    log::rotating(QStringLiteral("Switching — next rotation at %1")
                      .arg(q.nextRotationAt_.toLocalTime().toString(Qt::ISODate)));
    background.spawn([this](CancelToken c) { return switchServer(false, c); });
}

void HomeController::Impl::checkPendingRotation() {
    if (!store.get(pref::rotating_vpn) || q.vpnState_ != VpnStage::connected) return;
    if (!q.nextRotationAt_.isValid()) {
        if (const pref::OptInt stored = store.get(pref::nextRotationTime)) {
            // Set directly, since the value has just come from the store and needs no saving.
            q.nextRotationAt_ = QDateTime::fromMSecsSinceEpoch(*stored, Qt::UTC);
            emit q.nextRotationTimeChanged();
        }
    }
    if (q.nextRotationAt_.isValid() && clock.now() >= q.nextRotationAt_) {
        log::rotating(QStringLiteral("App resumed — rotation was overdue, triggering now"));
        reconnectSameServer();
    } else if (!rotationTimer) {
        startRotatingVpnTimer();
    }
}

void HomeController::checkPendingRotation() {
    d_->checkPendingRotation();
}

}  // namespace tirn
