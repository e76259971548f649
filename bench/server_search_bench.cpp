// Searching the server list the views bind to (ServerListModel) while the
// user types: 10,000 servers in 80 countries, one query per keystroke of a
// few typed words (each keystroke refilters, regroups, sorts and resets the
// rows). The target: under 4 ms per keystroke; the program exits 1 above it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstdio>

#include "view/servers/server_list_model.h"

namespace {

// Everything derives from the index, so each run searches the same list. Index 241, for example,
// gives id 242, country "GERMANY" and name "ger-node-00241".
QList<tirn::Server> makeServers(int count) {
    static const char* kCountries[] = {
        "United States", "Germany",    "Netherlands", "Japan",        "France",
        "Canada",        "Australia",  "Singapore",   "India",        "Brazil",
        "South Korea",   "Italy",      "Spain",       "Switzerland",  "Sweden",
        "Norway",        "Denmark",    "Finland",     "Ireland",      "Austria",
        "Belgium",       "Turkey",     "Mexico",      "Poland",       "Portugal",
        "Czechia",       "Romania",    "Hungary",     "Thailand",     "Vietnam",
        "Indonesia",     "Malaysia",   "Philippines", "South Africa", "Argentina",
        "Chile",         "Colombia",   "Egypt",       "Israel",       "United Arab Emirates",
        "Hong Kong",     "Taiwan",     "New Zealand", "Ukraine",      "Greece",
        "Croatia",       "Bulgaria",   "Serbia",      "Luxembourg",   "Iceland",
        "Pakistan",      "Bangladesh", "Sri Lanka",   "Nepal",        "Costa Rica",
        "Panama",        "Peru",       "Nigeria",     "Kenya",        "Morocco",
        "Algeria",       "Tunisia",    "Latvia",      "Lithuania",    "Estonia",
        "Slovakia",      "Slovenia",   "Moldova",     "Georgia",      "Cyprus",
        "Malta",         "Cambodia",   "Myanmar",     "Laos",         "United Kingdom",
        "China",         "Venezuela",  "Qatar",       "Kazakhstan",   "Uruguay"};
    // Taken from the array, so the country cycle below follows when a name is added or removed.
    constexpr int kCountryCount = int(std::size(kCountries));
    QList<tirn::Server> servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        tirn::Server s;
        s.id = i + 1;
        const QString country = QString::fromLatin1(kCountries[i % kCountryCount]);
        // One block of 80 servers in seven is spelled in capitals: indexes 240 to 319 are block 3,
        // then block 10, and so on. The list thus holds the same country in two spellings.
        s.vpn_country = (i / kCountryCount) % 7 == 3 ? country.toUpper() : country;
        s.name = QStringLiteral("%1-node-%2")
                     .arg(country.left(3).toLower())
                     .arg(i, 5, 10, QLatin1Char('0'));
        // The index is split into two address bytes: 300 becomes 10.1.44.1. Addresses stay
        // distinct up to 65,536 servers.
        s.udp_configuration =
            QStringLiteral("client\nremote 10.%1.%2.1 1194\n").arg(i / 256 % 256).arg(i % 256);
        servers.append(s);
    }
    return servers;
}

// What a user types, one keystroke at a time (then deletes, then types again).
QStringList keystrokes() {
    // Four words give 44 queries: 14 each for "germany" and "node-01", 12 for "united" and 4 for
    // "zz".
    QStringList keys;
    for (const QString& word : {QStringLiteral("germany"), QStringLiteral("node-01"),
                                QStringLiteral("united"), QStringLiteral("zz")}) {
        for (int n = 1; n <= word.size(); ++n)
            keys << word.left(n);
        // Starts one short of the full word, which was just typed, and ends at the empty query, so
        // the unfiltered list is measured as well.
        for (int n = word.size() - 1; n >= 0; --n)
            keys << word.left(n);
    }
    return keys;
}

// Milliseconds per keystroke, written by Reporter and read by main() once the benchmarks have run.
double g_worstMeanMs = 0;

// The list and the queries are built before the loop, so the timed part is the query change and
// the row count alone.
void BM_SearchKeystroke(benchmark::State& state) {
    tirn::ServerListModel model;
    model.setServers(makeServers(int(state.range(0))));
    model.toggleGroup(QStringLiteral("germany"));
    const QStringList keys = keystrokes();
    qsizetype k = 0;
    for (auto _ : state) {
        model.setSearchQuery(keys[k]);
        benchmark::DoNotOptimize(model.rowCount());
        // Wraps from the last query to the first, so the mean mixes broad and narrow searches, and
        // the step back from "" to "g" is an ordinary keystroke.
        k = (k + 1) % keys.size();
    }
    // Depends on the query at which the iteration count happened to stop, so it may differ between
    // runs.
    state.counters["rows_at_end"] = model.rowCount();
}
// The unit matters beyond display: Reporter takes the time in this unit and main() compares it
// with a limit in milliseconds.
BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The whole list handed over anew (a refresh): not per keystroke, shown for
// comparison.
void BM_ReplaceList(benchmark::State& state) {
    tirn::ServerListModel model;
    // Built once outside the loop, so making the servers is not timed.
    const QList<tirn::Server> servers = makeServers(int(state.range(0)));
    for (auto _ : state) {
        model.setServers(servers);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ReplaceList)->Arg(10000)->Unit(benchmark::kMillisecond);

// Prints as the console reporter does and picks out the keystroke time on the way, since the
// library hands results only to reporters.
class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // rfind at position 0 is a starts-with test, needed because the full name carries suffixes
        // such as "/10000". The run type leaves out the aggregate rows that repetitions add, such
        // as the standard deviation.
        for (const Run& run : runs)
            if (run.benchmark_name().rfind("BM_SearchKeystroke", 0) == 0 &&
                run.run_type == Run::RT_Iteration)
                g_worstMeanMs = std::max(g_worstMeanMs, run.GetAdjustedRealTime());
        // Without this call nothing would be printed for the runs.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    constexpr double kLimitMs = 4.0;
    std::printf("search per keystroke over 10000 servers: %.3f ms (limit %.1f ms): %s\n",
                g_worstMeanMs, kLimitMs, g_worstMeanMs < kLimitMs ? "PASS" : "FAIL");
    // The same strict comparison as in the printed verdict: a mean of exactly 4.0 ms fails.
    return g_worstMeanMs < kLimitMs ? 0 : 1;
}
