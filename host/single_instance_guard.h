// One running copy per user on Linux. The first copy listens on a local
// socket in the user's runtime folder (private to the user); a later copy
// connects, says "activate" and ends, and the first one brings its window
// forward. A socket left by a copy that crashed is taken over.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace tirn::host {

class SingleInstanceGuard : public QObject {
    Q_OBJECT
  public:
    enum class Role {
        First,      // this copy runs; later copies activate it
        Second,     // another copy runs and was asked to come forward
        Unguarded,  // neither worked (no runtime folder?): run without a guard
    };

    explicit SingleInstanceGuard(QString socketPath = defaultSocketPath(),
                                 QObject* parent = nullptr);

    Role claim();
    QString socketPath() const { return path_; }

    // "<runtime folder>/TirnVPN.instance".
    static QString defaultSocketPath();

  signals:
    // A later copy asked this one to come forward.
    void activationRequested();

  private:
    bool tellFirstCopy() const;
    void accept();

    QString path_;
    QLocalServer server_;
};

}  // namespace tirn::host
