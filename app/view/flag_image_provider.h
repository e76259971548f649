// Draws cached flag pictures for the views: "image://flags/NAME", NAME being
// the cache's file name of the address. Decodes at the size the view asks
// for, so vector flags stay sharp.
#pragma once

#include <QQuickImageProvider>

namespace tirn {

class FlagCache;

class FlagImageProvider : public QQuickImageProvider {
  public:
    static constexpr const char* kId = "flags";

    explicit FlagImageProvider(const FlagCache& cache);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  private:
    const FlagCache& cache_;
};

}  // namespace tirn
