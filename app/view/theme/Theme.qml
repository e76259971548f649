// The two looks of the application and its text styles. Everything here
// follows ThemeController.isDarkMode; views take colours and fonts only from
// here.
pragma Singleton
import QtQuick
import TirnVPN

QtObject {
    readonly property bool isDark: ThemeController.isDarkMode

    // Shared by both looks.
    readonly property color primary: "#38C6BE"
    readonly property color secondary: "#38C6BE"
    readonly property color error: "#F96848"
    // The splash screen's background.
    readonly property color splash: "#2FA8A0"

    readonly property color background: isDark ? "#121212" : "#FFFFFF"
    readonly property color surface: isDark ? "#1E1E1E" : "#FFFFFF"
    readonly property color text: isDark ? "#FFFFFF" : "#000000"
    // Secondary text and unselected icons.
    readonly property color mutedText: isDark ? "#A0A0A0" : "#6B6B6B"
    readonly property color divider: isDark ? "#2E2E2E" : "#ECECEC"
    // A light tint of the primary colour (selected rows, chips).
    readonly property color primaryTint: Qt.rgba(0.22, 0.776, 0.745, isDark ? 0.16 : 0.12)

    // Input fields.
    readonly property color inputFill: isDark ? "#2C2C2C" : "#F5F5F5"
    readonly property color inputBorder: isDark ? "#404040" : "#E0E0E0"
    readonly property int inputRadius: 8
    readonly property int inputFocusedBorderWidth: 2

    readonly property int dialogRadius: 20
    readonly property int dialogElevation: 10
    readonly property int cardRadius: 12
    readonly property int cardElevation: 2

    // The toolkit's snack bars (MySnakeBar draws its own card).
    readonly property int snackBarRadius: 16
    readonly property real snackBarBorderOpacity: isDark ? 0.45 : 0.30
    readonly property int snackBarTextSize: 14

    // The font family in its three weights, at size 16.
    readonly property font outfitRegular: MyFont.outfitRegular
    readonly property font outfitMedium: MyFont.outfitMedium
    readonly property font outfitBold: MyFont.outfitBold
}
