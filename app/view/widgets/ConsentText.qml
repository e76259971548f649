// A paragraph of the consent dialog.
import QtQuick
import TirnVPN

AppText {
    width: parent ? parent.width : 400
    size: 14
    wrapMode: Text.Wrap
}
