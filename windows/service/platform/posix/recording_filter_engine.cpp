/*
 * Keeps filter engine state in a FilterStore instead of a real engine. Each session journals its
 * calls, checks them against the store and remembers the keys and ids it added, so that its
 * destructor can take them out again. Objects have to be added in the order provider, sub-layer,
 * filter and deleted in the reverse order, or the calls return an error code. Sessions from
 * open_filter_engine share one store for the whole process, while open_recording_engine takes the
 * store from its caller.
 */
#include "platform/posix/recording_filter_engine.h"

#include <sys/stat.h>

#include <cstdio>

namespace tirn::platform {

std::string to_string(const Guid& g) {
    // The braced text is 38 characters long, so 40 bytes hold it with its terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

uint64_t recorded_luid(uint64_t interface_index) {
    // Index 5 gives 0x0006000005000000. Only the low 24 bits of the index are kept, so they cannot
    // spill into the type.
    return (uint64_t{6} << 48) | ((interface_index & 0xFFFFFF) << 24);
}

namespace {

class RecordingFilterEngine final : public FilterEngine {
  public:
    explicit RecordingFilterEngine(FilterStore& store) : store_(store) {
        ++store_.open_sessions;
        store_.journal.push_back("open dynamic session");
    }

    // A dynamic session takes everything it added with it.
    ~RecordingFilterEngine() override {
        // Erases straight from the store, without the in-use checks of the delete methods; an id
        // that is already gone is simply passed over.
        for (uint64_t id : filters_)
            store_.filters.erase(id);
        for (const std::string& key : sublayers_)
            store_.sublayers.erase(key);
        for (const std::string& key : providers_)
            store_.providers.erase(key);
        --store_.open_sessions;
        store_.journal.push_back("close session");
    }

    unsigned long add_provider(const ProviderSpec& wanted) override {
        std::string key = to_string(wanted.key);
        // Journalled before the checks, so refused calls show up as well.
        store_.journal.push_back("add provider " + key + " \"" + wanted.name + "\"");
        // A refused duplicate does not enter providers_, so closing this session leaves the
        // provider that was already there.
        if (store_.providers.count(key)) return fwp_error::kAlreadyExists;
        store_.providers.emplace(key, wanted);
        providers_.insert(key);
        return 0;
    }

    unsigned long add_sublayer(const SubLayerSpec& wanted) override {
        std::string key = to_string(wanted.key);
        store_.journal.push_back("add sublayer " + key + " \"" + wanted.name + "\"");
        if (store_.sublayers.count(key)) return fwp_error::kAlreadyExists;
        // Checked after the duplicate test: a known key reports kAlreadyExists even if its
        // provider is missing.
        if (!store_.providers.count(to_string(wanted.provider_key)))
            return fwp_error::kProviderNotFound;
        store_.sublayers.emplace(key, wanted);
        sublayers_.insert(key);
        return 0;
    }

    FilterAdd add_app_permit(const AppPermitSpec& wanted) override {
        store_.journal.push_back("add permit \"" + wanted.program_path + "\"");
        // The platform derives the id from the file; a missing file has none.
        struct stat st {};
        // A directory is refused like a missing file, and the step in the result tells the caller
        // that the id lookup failed, not the add itself.
        if (::stat(wanted.program_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return {0, FilterStep::app_id, fwp_error::kFileNotFound};
        // The program path serves as the description too, and interface_luid stays 0 because a
        // permit is tied to a program.
        RecordedFilter filter{RecordedFilter::Action::permit,
                              wanted.name,
                              wanted.program_path,
                              wanted.sublayer_key,
                              wanted.weight,
                              "app:" + wanted.program_path,
                              0};
        return add(filter);
    }

    FilterAdd add_interface_block(const InterfaceBlockSpec& wanted) override {
        store_.journal.push_back("add block on interface " +
                                 std::to_string(wanted.interface_index));
        // Index 0 never names an interface; the set lets a test make other indexes fail the same
        // way.
        if (wanted.interface_index == 0 || store_.unknown_interfaces.count(wanted.interface_index))
            return {0, FilterStep::interface_luid, fwp_error::kFileNotFound};
        RecordedFilter filter{RecordedFilter::Action::block,
                              wanted.name,
                              wanted.description,
                              wanted.sublayer_key,
                              wanted.weight,
                              {},
                              recorded_luid(wanted.interface_index)};
        return add(filter);
    }

    unsigned long delete_filter(uint64_t id) override {
        store_.journal.push_back("delete filter " + std::to_string(id));
        // Looks in the store, not in filters_, so a filter added by another session can be deleted
        // here too.
        if (!store_.filters.erase(id)) return fwp_error::kFilterNotFound;
        filters_.erase(id);
        return 0;
    }

    unsigned long delete_sublayer(const Guid& key) override {
        std::string text = to_string(key);
        store_.journal.push_back("delete sublayer " + text);
        if (!store_.sublayers.count(text)) return fwp_error::kSubLayerNotFound;
        // One filter that still refers to the sub-layer, from whichever session, is enough to
        // refuse.
        for (const auto& [id, filter] : store_.filters)
            if (filter.sublayer_key == key) return fwp_error::kInUse;
        store_.sublayers.erase(text);
        sublayers_.erase(text);
        return 0;
    }

    unsigned long delete_provider(const Guid& key) override {
        std::string text = to_string(key);
        store_.journal.push_back("delete provider " + text);
        if (!store_.providers.count(text)) return fwp_error::kProviderNotFound;
        for (const auto& [k, sublayer] : store_.sublayers)
            if (sublayer.provider_key == key) return fwp_error::kInUse;
        store_.providers.erase(text);
        providers_.erase(text);
        return 0;
    }

  private:
    FilterAdd add(const RecordedFilter& filter) {
        if (!store_.sublayers.count(to_string(filter.sublayer_key)))
            return {0, FilterStep::add, fwp_error::kSubLayerNotFound};
        // Taken only after the sub-layer check, so a refused filter uses up no id, and ids are not
        // reused after a delete.
        uint64_t id = store_.next_filter_id++;
        store_.filters.emplace(id, filter);
        filters_.insert(id);
        // Completes the entry the calling method has just pushed, for example "add block on
        // interface 7 -> id 1000". Nothing else may be journalled between that push and this line.
        store_.journal.back() += " -> id " + std::to_string(id);
        return {id, FilterStep::none, 0};
    }

    // Held by reference and used in the destructor, so the store has to outlive the session.
    FilterStore& store_;
    std::set<uint64_t> filters_;
    std::set<std::string> sublayers_;
    std::set<std::string> providers_;
};

}  // namespace

EngineOpen open_recording_engine(FilterStore& store) {
    // The error stays set until someone clears it, and a failed open does not count in
    // open_sessions.
    if (store.open_error != 0) {
        store.journal.push_back("open failed");
        return {nullptr, store.open_error};
    }
    return {std::make_unique<RecordingFilterEngine>(store), 0};
}

FilterStore& process_filter_store() {
    // Built on first use and kept until the process ends, so the journal and ids carry over from
    // one session to the next.
    static FilterStore store;
    return store;
}

EngineOpen open_filter_engine() {
    return open_recording_engine(process_filter_store());
}

}  // namespace tirn::platform
