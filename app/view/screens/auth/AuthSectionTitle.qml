// A form section's header, in capital letters.
import QtQuick
import TirnVPN

AppText {
    width: parent ? parent.width : 400
    topPadding: 6
    textStyle: Theme.outfitBold
    size: 13
    color: Theme.primary
    font.capitalization: Font.AllUppercase
    font.letterSpacing: 0.8
}
