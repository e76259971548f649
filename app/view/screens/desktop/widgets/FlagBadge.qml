// A country's flag on a rounded tile: the cached picture once it is there,
// the country's two-letter code until then, or when the picture does not
// come or does not decode (emoji flags need a font few systems have).
import QtQuick
import TirnVPN

Rectangle {
    id: root

    property string url
    property string country
    property real size: 32
    readonly property bool pictureShown: picture.shown

    width: size
    height: size
    radius: Math.round(size * 0.22)
    color: Theme.isDark ? "#2C2C2C" : "#EEF0F2"
    clip: true

    AppText {
        objectName: "flagCode"
        anchors.centerIn: parent
        visible: !picture.shown
        text: CountryFlags.isoCode(root.country).toUpperCase()
        size: Math.round(root.size * 0.34)
        textStyle: Theme.outfitBold
        color: Theme.mutedText
    }

    CachedFlagImage {
        id: picture

        objectName: "flagPicture"
        anchors.centerIn: parent
        width: Math.round(root.size * 0.78)
        height: Math.round(root.size * 0.56)
        url: root.url
        visible: root.url.length > 0
    }
}
