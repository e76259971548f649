/*
 * Registers the bundled font files with Qt and builds fonts from the family names Qt reports for
 * them. load fills loadedFamilies, which shares its indexes with kWeights, and fontOf reads both:
 * 0 is regular, 1 medium, 2 bold, so the order of the table must not change alone. An accessor
 * called before load still returns a font, built from the expected family name.
 */
#include "utils/my_font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>
#include <array>

#include "utils/app_log.h"

namespace tirn {

namespace {

struct Weight {
    const char* file;
    QFont::Weight weight;
    // The family a weight's file declares: the medium file calls itself
    // "Outfit Medium"; the others are "Outfit".
    const char* expectedFamily;
};

constexpr std::array<Weight, 3> kWeights = {{
    {"outfit-latin-400-normal.woff", QFont::Normal, "Outfit"},
    {"outfit-latin-500-normal.woff", QFont::Medium, "Outfit Medium"},
    {"outfit-latin-700-normal.woff", QFont::Bold, "Outfit"},
}};

constexpr int kBaseSize = 16;

std::array<QString, 3>& loadedFamilies() {
    static std::array<QString, 3> families;
    return families;
}

QFont fontOf(std::size_t index) {
    const QString& loaded = loadedFamilies()[index];
    QFont font(loaded.isEmpty() ? QString::fromLatin1(kWeights[index].expectedFamily) : loaded);
    font.setWeight(kWeights[index].weight);
    font.setPixelSize(kBaseSize);
    return font;
}

}  // namespace

bool MyFont::load() {
    // The lambda runs on the first call only. Later calls return the same result without adding
    // the files again, but still set the application font.
    static const bool loaded = [] {
        bool all = true;
        for (std::size_t i = 0; i < kWeights.size(); ++i) {
            const QString path =
                QStringLiteral(":/qt/qml/TirnVPN/fonts/") + QLatin1String(kWeights[i].file);
            const int id = QFontDatabase::addApplicationFont(path);
            // A failed addApplicationFont gives the id -1, for which the family list is empty, so
            // the one test below covers both cases.
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (families.isEmpty()) {
                log::tirn(QStringLiteral("Font %1 did not load").arg(path));
                all = false;
                continue;
            }
            loadedFamilies()[i] = families.first();
        }
        return all;
    }();
    QGuiApplication::setFont(outfitRegular());
    return loaded;
}

QFont MyFont::outfitRegular() {
    return fontOf(0);
}
QFont MyFont::outfitMedium() {
    return fontOf(1);
}
QFont MyFont::outfitBold() {
    return fontOf(2);
}

}  // namespace tirn
