/*
 * Holds the shown interval to the offered set, both when the controller's value is read and when
 * the user picks one. A pick goes to the controller at once.
 */
#include "view/pages/rotation_choice.h"

#include <algorithm>
#include <iterator>

namespace tirn {

void RotationChoice::setController(QObject* controller) {
    controller_ = controller;
    // Only the shown value is normalized: a stored 7 appears as 10 while the controller keeps 7
    // until select is called. A missing property reads as 0 and also shows 10.
    selected_ = normalized(controller_ ? controller_->property("rotationIntervalMinutes").toInt()
                                       : kDefault);
    emit selectedChanged();
}

QVariantList RotationChoice::intervals() {
    QVariantList list;
    for (int minutes : kIntervals)
        list << minutes;
    return list;
}

int RotationChoice::normalized(int minutes) {
    const bool offered =
        std::find(std::begin(kIntervals), std::end(kIntervals), minutes) != std::end(kIntervals);
    return offered ? minutes : kDefault;
}

QString RotationChoice::description(int minutes) {
    switch (minutes) {
        case 5:
            return QStringLiteral("Maximum privacy — frequent IP changes");
        case 10:
            return QStringLiteral("Balanced — recommended for most users");
        case 15:
            return QStringLiteral("Minimal interruptions — fewer reconnects");
        default:
            return {};
    }
}

void RotationChoice::select(int minutes) {
    // Only an offered value comes back unchanged; 7 comes back as 10, differs, and is ignored.
    if (normalized(minutes) != minutes) return;
    selected_ = minutes;
    if (controller_) controller_->setProperty("rotationIntervalMinutes", minutes);
    emit selectedChanged();
}

}  // namespace tirn
