// The grouped server list both server views show: rows from a
// ServerListModel bound to the controller's servers and selected server.
// A header opens or closes its group; a server row reports the choice.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

ListView {
    id: root

    // The rows (the view's own model: its search and open groups).
    property ServerListModel rows: null
    property string connectedLabel: "Connected"
    property real flagSize: 32
    property real nestedFlagSize: 26
    readonly property bool connected: HomeController ? HomeController.vpnState === "connected"
                                                     : false

    // A server row the user chose.
    signal chosen(int row)

    model: rows
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    delegate: ServerRow {
        // Mark the row's own properties required instead of redeclaring
        // them: a redeclared property shadows the row's, and the row's
        // compiled bindings would keep reading the unset originals.
        required property int index
        required kind
        required title
        required subtitle
        required flagUrl
        required country
        required property string groupKey
        required expanded
        required selected
        required groupSelected
        required lastInGroup

        width: ListView.view.width
        connected: root.connected
        connectedLabel: root.connectedLabel
        flagSize: root.flagSize
        nestedFlagSize: root.nestedFlagSize
        onTapped: {
            if (kind === ServerListModel.Group)
                root.rows.toggleGroup(groupKey);
            else
                root.chosen(index);
        }
    }
}
