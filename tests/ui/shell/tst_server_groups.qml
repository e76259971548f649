import QtQuick
import QtTest
import TirnVPN

// The server list's grouping and search, on the model the views bind to:
// one table row per rule, each giving the servers, the selected one and
// the search, and the rows the views would draw.
TestCase {
    name: "ServerGroups"

    Component {
        id: modelComponent

        ServerListModel {}
    }

    function server(id, country, name) {
        const s = {id: id};
        if (country !== undefined)
            s.vpn_country = country;
        if (name !== undefined)
            s.name = name;
        return s;
    }

    // Each row: "kind title [subtitle]" (kinds: G header, S single, N nested).
    function describe(model) {
        const out = [];
        for (let i = 0; i < model.rowCount(); ++i) {
            const r = model.rowAt(i);
            const kind = ["G", "S", "N"][r.kind];
            out.push(kind + " " + r.title + (r.subtitle ? " | " + r.subtitle : ""));
        }
        return out;
    }

    function test_grouping_data() {
        return [
            {
                tag: "letter case makes one group, named after the first",
                servers: [server(1, "Germany", "de-1"), server(2, "GERMANY", "de-2"),
                          server(3, "germany", "de-3")],
                selected: null, query: "",
                rows: ["G Germany | 3 servers"], matched: 3
            },
            {
                tag: "no country lands in Unknown",
                servers: [server(1, undefined, "lost-1"), server(2, "Japan", "jp-1")],
                selected: null, query: "",
                rows: ["S Japan | jp-1", "S Unknown | lost-1"], matched: 2
            },
            {
                tag: "selected country first and open, the rest in code-unit order",
                servers: [server(1, "austria", "at-1"), server(2, "Brazil", "br-1"),
                          server(3, "France", "fr-1"), server(4, "France", "fr-2"),
                          server(5, "Canada", "ca-1"), server(6, "Canada", "ca-2")],
                selected: server(4, "France", "fr-2"), query: "",
                rows: ["G France | 2 servers", "N fr-1", "N fr-2", "S Brazil | br-1",
                       "G Canada | 2 servers", "S austria | at-1"],
                matched: 6
            },
            {
                tag: "a name match keeps a server whatever its country",
                servers: [server(1, "Germany", "Fast-Berlin"), server(2, "Japan", "tokyo"),
                          server(3, "Fastland", "x-1")],
                selected: null, query: "fAsT",
                rows: ["S Fastland | x-1", "S Germany | Fast-Berlin"], matched: 2
            },
            {
                tag: "a missing name searches as empty text",
                servers: [server(1, "Japan"), server(2, "Norway", "oslo")],
                selected: null, query: "japan",
                rows: ["S Japan"], matched: 1
            },
            {
                tag: "an absent country does not match unknown",
                servers: [server(1, undefined, "a"), server(2, "Unknown Land", "b")],
                selected: null, query: "unknown",
                rows: ["S Unknown Land | b"], matched: 1
            },
            {
                tag: "nothing matches",
                servers: [server(1, "Germany", "de-1")],
                selected: null, query: "zz",
                rows: [], matched: 0
            },
            {
                tag: "a one-server group is one row: country, then the server",
                servers: [server(1, "Sweden", "se-sto-01")],
                selected: null, query: "",
                rows: ["S Sweden | se-sto-01"], matched: 1
            }
        ];
    }

    function test_grouping(data) {
        const model = createTemporaryObject(modelComponent, this);
        if (data.selected)
            model.selectedServer = data.selected;
        model.searchQuery = data.query;
        model.servers = data.servers;
        compare(describe(model), data.rows);
        compare(model.matchCount, data.matched);
    }

    function test_groupsOpenAndClose() {
        const model = createTemporaryObject(modelComponent, this);
        model.servers = [server(1, "France", "fr-1"), server(2, "France", "fr-2"),
                         server(3, "Italy", "it-1"), server(4, "Italy", "it-2")];
        // Nothing selected: both groups start closed.
        compare(describe(model), ["G France | 2 servers", "G Italy | 2 servers"]);
        model.toggleGroup("italy");
        compare(describe(model), ["G France | 2 servers", "G Italy | 2 servers", "N it-1", "N it-2"]);
        verify(model.rowAt(3).lastInGroup);
        verify(!model.rowAt(2).lastInGroup);
        // A search that leaves one server of a group shows it as one row.
        model.searchQuery = "it-2";
        compare(describe(model), ["S Italy | it-2"]);
        compare(model.matchCount, 1);
        model.searchQuery = "";
        model.toggleGroup("italy");
        compare(describe(model), ["G France | 2 servers", "G Italy | 2 servers"]);
    }

    function test_selectionMarksRows() {
        const model = createTemporaryObject(modelComponent, this);
        model.selectedServer = server(2, "France", "fr-2");
        model.servers = [server(1, "France", "fr-1"), server(2, "France", "fr-2"),
                         server(3, "Italy", "it-1")];
        verify(model.rowAt(0).groupSelected);
        verify(!model.rowAt(1).selected);
        verify(model.rowAt(2).selected);
        verify(!model.rowAt(3).selected);
        compare(model.serverAt(2).name, "fr-2");
        compare(Object.keys(model.serverAt(0)).length, 0);
    }

    function test_flagCodes_data() {
        return [
            {tag: "table name", country: "Germany", code: "DE"},
            {tag: "alias", country: "UK", code: "GB"},
            {tag: "two words", country: "south korea", code: "KR"},
            {tag: "not in the table", country: "Atlantis", code: ""},
            {tag: "empty", country: "", code: ""}
        ];
    }

    function test_flagCodes(data) {
        compare(CountryFlags.isoCode(data.country).toUpperCase(), data.code);
    }
}
