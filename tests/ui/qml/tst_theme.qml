import QtQuick
import QtTest
import TirnVPN

// The two looks follow the controller at once, with the colours and font
// weights of the design.
TestCase {
    name: "Theme"

    function cleanup() {
        ThemeController.setDarkMode(false);
    }

    function test_palettes_data() {
        return [
            {tag: "light", dark: false, background: "#ffffff", surface: "#ffffff",
             text: "#000000", inputFill: "#f5f5f5", inputBorder: "#e0e0e0"},
            {tag: "dark", dark: true, background: "#121212", surface: "#1e1e1e",
             text: "#ffffff", inputFill: "#2c2c2c", inputBorder: "#404040"}
        ];
    }

    function test_palettes(data) {
        ThemeController.setDarkMode(data.dark);
        compare(Theme.isDark, data.dark);
        compare(String(Theme.background), data.background);
        compare(String(Theme.surface), data.surface);
        compare(String(Theme.text), data.text);
        compare(String(Theme.inputFill), data.inputFill);
        compare(String(Theme.inputBorder), data.inputBorder);
        compare(String(Theme.primary), "#38c6be");
        compare(String(Theme.secondary), "#38c6be");
        compare(String(Theme.error), "#f96848");
    }

    function test_fontWeights_data() {
        return [
            {tag: "regular", font: Theme.outfitRegular, family: "Outfit", weight: Font.Normal},
            {tag: "medium", font: Theme.outfitMedium, family: "Outfit Medium", weight: Font.Medium},
            {tag: "bold", font: Theme.outfitBold, family: "Outfit", weight: Font.Bold}
        ];
    }

    function test_fontWeights(data) {
        compare(data.font.family, data.family);
        compare(data.font.weight, data.weight);
        compare(data.font.pixelSize, 16);
    }

    // The vendored family is what the text is drawn with, not a fallback.
    function test_textUsesTheVendoredFamily() {
        const text = createTemporaryQmlObject(
            "import TirnVPN; AppText { text: 'Connected'; textStyle: Theme.outfitBold }", this);
        compare(text.fontInfo.family, "Outfit");
        compare(text.fontInfo.bold, true);
    }
}
