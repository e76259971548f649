import QtQuick
import QtTest

// Every view and widget of the module loads and builds without an error, in
// both themes (a missing QML module or a bad binding only shows up here).
Item {
    id: root

    width: 1000
    height: 720

    TestCase {
        name: "ViewsLoad"

        function test_everyViewLoads_data() {
            return moduleViews.map(url => ({tag: url.replace(/.*TirnVPN\//, ""), url: url}));
        }

        function test_everyViewLoads(data) {
            verify(moduleViews.length >= 10, "the module's views were found");
            const component = Qt.createComponent(data.url);
            compare(component.status, Component.Ready, component.errorString());
            const view = createTemporaryObject(component, root, {width: 1000, height: 720});
            verify(view !== null, data.url);
        }
    }
}
