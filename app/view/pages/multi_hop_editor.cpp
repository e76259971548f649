/*
 * Keeps the chain in memory and writes it to the controller's properties after each edit. Loading
 * goes through parse; toggleServer, reset and undo change the list and end in save. Ids arrive as
 * variants and pass through serverId first, so lookups and edits compare plain integers.
 */
#include "view/pages/multi_hop_editor.h"

namespace tirn {

MultiHopEditor::MultiHopEditor(QObject* parent) : QObject(parent) {}

void MultiHopEditor::setController(QObject* controller) {
    if (controller_ == controller) return;
    controller_ = controller;
    hops_ =
        controller_ ? parse(controller_->property("multiHopServerIds").toList()) : QList<qint64>{};
    emit controllerChanged();
    emit hopsChanged();
}

QVariantList MultiHopEditor::hopIdList() const {
    QVariantList list;
    for (qint64 id : hops_)
        list << id;
    return list;
}

qint64 MultiHopEditor::serverId(const QVariant& id) {
    bool ok = false;
    // A double converts to a whole number, so 2.5 no longer equals its converted value and the
    // check below turns it into 0.
    const qint64 value =
        id.typeId() == QMetaType::QString ? id.toString().toLongLong(&ok, 10) : id.toLongLong(&ok);
    if (!ok) return 0;
    // A number with a fraction is not an id.
    if (id.typeId() == QMetaType::Double && id.toDouble() != double(value)) return 0;
    return value;
}

QList<qint64> MultiHopEditor::parse(const QVariantList& stored) {
    QList<qint64> ids;
    for (const QVariant& element : stored) {
        const qint64 id = serverId(element);
        // With [4, "7", 0, "x", 9, 12] the result is 4, 7, 9: 0 and "x" both read as 0, and 12
        // finds three ids already taken.
        if (id > 0 && ids.size() < kMaxHops) ids << id;
    }
    return ids;
}

int MultiHopEditor::hopNumber(const QVariant& id) const {
    // indexOf gives -1 for an absent server, which the added 1 turns into 0.
    return int(hops_.indexOf(serverId(id))) + 1;
}

void MultiHopEditor::toggleServer(const QVariant& id) {
    const qint64 value = serverId(id);
    if (value <= 0) return;
    // Membership is tested before fullness, so a server can still be taken out of a full chain.
    if (hops_.contains(value))
        hops_.removeAll(value);
    else if (!full())
        hops_ << value;
    else
        return;
    save();
}

void MultiHopEditor::reset() {
    if (hops_.isEmpty()) return;
    // An empty chain has returned above, so a second reset cannot overwrite the copy undo needs.
    beforeReset_ = hops_;
    hops_.clear();
    save();
}

void MultiHopEditor::undo() {
    if (beforeReset_.isEmpty()) return;
    hops_ = beforeReset_;
    beforeReset_.clear();
    save();
}

void MultiHopEditor::save() {
    // Comes before the controller check, so views follow the chain even when there is nowhere to
    // store it.
    emit hopsChanged();
    if (!controller_) return;
    controller_->setProperty("multiHopServerIds", hopIdList());
    // A chain of two or more switches multi-hop on; nothing here switches it off.
    if (hops_.size() > 1) controller_->setProperty("multiHop", true);
}

}  // namespace tirn
