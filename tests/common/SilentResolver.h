#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/AddressLookup.h"
#include "net/NetErrors.h"

// A resolver for names that never answers until let go, as a name server
// that does not answer: the stand-in takes the place of the system's for as
// long as it lives, and lets every look-up go (with a failure) when it ends,
// so no look-up thread outlives the test.
class TSilentResolver {
public:
    TSilentResolver() : m_state(std::make_shared<TState>()) {
        SetResolver([state = m_state](const std::string&, int) -> TAddressList {
            std::unique_lock lock(state->Lock);
            ++state->Calls;
            state->Changed.wait(lock, [&] { return state->LetGo; });
            ++state->Returned;
            state->Changed.notify_all();
            throw THostLookupError("let go at last");
        });
    }
    ~TSilentResolver() {
        SetResolver({});
        LetGo();
    }
    TSilentResolver(const TSilentResolver&) = delete;
    TSilentResolver& operator=(const TSilentResolver&) = delete;

    void LetGo() {
        const std::lock_guard lock(m_state->Lock);
        m_state->LetGo = true;
        m_state->Changed.notify_all();
    }
    int Calls() const {
        const std::lock_guard lock(m_state->Lock);
        return m_state->Calls;
    }
    // Whether every look-up it was asked for has returned by now.
    bool AllReturned() const {
        const std::lock_guard lock(m_state->Lock);
        return m_state->Returned == m_state->Calls;
    }

private:
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        bool LetGo = false;
        int Calls = 0;
        int Returned = 0;
    };
    std::shared_ptr<TState> m_state;
};

// Answers every name with the given loopback addresses in the given order,
// as a hosts file would; the system's resolver again when it ends.
class TListResolver {
public:
    explicit TListResolver(std::vector<std::string> order) {
        SetResolver([order = std::move(order)](const std::string&, int port) {
            TAddressList list;
            for (const std::string& address : order)
                for (const TAddress& a : NumericAddresses(address, port))
                    list.push_back(a);
            return list;
        });
    }
    ~TListResolver() { SetResolver({}); }
    TListResolver(const TListResolver&) = delete;
    TListResolver& operator=(const TListResolver&) = delete;
};
