import QtQuick
import QtTest
import TirnVPN

// The views talk to the very objects the start-up made: a singleton built
// by the engine on its own would show messages nobody sends.
TestCase {
    name: "Singletons"

    function test_viewsSeeTheStartUpsObjects() {
        verify(ThemeController === appObjects.theme);
        verify(FlagCache === appObjects.flags);
        verify(MySnakeBar === appObjects.snakeBar);
    }

    function test_aMessageSentFromCppReachesTheView() {
        appObjects.snakeBar.showInfoSnakeBar("From C++", "");
        compare(MySnakeBar.title, "From C++");
        MySnakeBar.dismiss();
    }
}
