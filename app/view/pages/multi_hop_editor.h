// The multi-hop screen's chain: up to three server ids in hop order, kept
// in the controller's settings ("multi_hop_servers", and "multi_hop" on
// once the chain has two hops) after every change.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

namespace tirn {

class MultiHopEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The HomeController whose settings hold the chain; the chain loads
    // from it when it is set.
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QVariantList hopIds READ hopIdList NOTIFY hopsChanged)
    Q_PROPERTY(int count READ count NOTIFY hopsChanged)
    Q_PROPERTY(bool full READ full NOTIFY hopsChanged)
  public:
    static constexpr int kMaxHops = 3;

    explicit MultiHopEditor(QObject* parent = nullptr);

    QObject* controller() const { return controller_; }
    void setController(QObject* controller);
    const QList<qint64>& hops() const { return hops_; }
    QVariantList hopIdList() const;
    int count() const { return int(hops_.size()); }
    bool full() const { return hops_.size() >= kMaxHops; }

    // A server's id as the chain keeps it: its "id" as a decimal integer;
    // 0 when it is none.
    Q_INVOKABLE static qint64 serverId(const QVariant& id);
    // 1-based position of the server in the chain; 0 when not in it.
    Q_INVOKABLE int hopNumber(const QVariant& id) const;
    // Removes the server when in the chain, else appends it unless the
    // chain is full; then saves.
    Q_INVOKABLE void toggleServer(const QVariant& id);
    // Empties the chain (kept for undo()) and saves.
    Q_INVOKABLE void reset();
    // Puts the chain the last reset emptied back, in its order, and saves.
    Q_INVOKABLE void undo();

    // Stored ids as the chain reads them: integers or decimal texts, other
    // elements and ids of 0 or less dropped, order kept, at most three.
    static QList<qint64> parse(const QVariantList& stored);

  signals:
    void controllerChanged();
    void hopsChanged();

  private:
    void save();

    QPointer<QObject> controller_;
    QList<qint64> hops_;
    QList<qint64> beforeReset_;
};

}  // namespace tirn
