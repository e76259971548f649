// Text in one of the three weights of the font family, at any size, in the
// theme's text colour unless told otherwise.
import QtQuick
import TirnVPN

Text {
    // Theme.outfitRegular, Theme.outfitMedium or Theme.outfitBold.
    property font textStyle: Theme.outfitRegular
    property int size: 16

    font.family: textStyle.family
    font.weight: textStyle.weight
    font.pixelSize: size
    color: Theme.text
}
