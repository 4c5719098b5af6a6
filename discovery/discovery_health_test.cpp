/*
 * Checks the ranking and the quiet boundary of decide_discovery_state, and that report() moves
 * since_unix_ms only on a change of state.
 */
#include "discovery/discovery_health.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto {
namespace {

TEST(DiscoveryHealth, StateFromFacts) {
    constexpr int64_t kQuiet = 30000;
    constexpr int64_t kNow = 1000000;
    struct Case {
        const char* what;
        DiscoveryFacts facts;
        const char* state;
    };
    // The facts are given in field order: network_on, port_busy, have_adapters, first_beacon_ms,
    // last_heard_ms. In the boundary pairs, exactly kQuiet since the last sign reads quiet, and
    // one millisecond less reads ok.
    const Case cases[] = {
        {"network off wins over everything", {false, true, false, 1, 0}, "off"},
        {"port busy wins over no adapters", {true, true, false, 1, 0}, "portBusy"},
        {"no adapters", {true, false, false, 1, 0}, "noNetwork"},
        {"no beacon yet", {true, false, true, 0, 0}, "ok"},
        {"beacons for less than the quiet time", {true, false, true, kNow - kQuiet + 1, 0}, "ok"},
        {"beacons for the quiet time, nothing heard", {true, false, true, kNow - kQuiet, 0}, "quiet"},
        {"heard recently", {true, false, true, kNow - 5 * kQuiet, kNow - kQuiet + 1}, "ok"},
        {"heard long ago", {true, false, true, kNow - 5 * kQuiet, kNow - kQuiet}, "quiet"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(discovery_state_word(decide_discovery_state(c.facts, kNow, kQuiet))), c.state)
            << c.what;
    }
}

TEST(DiscoveryHealth, SinceMarksWhenTheStateChanged) {
    DiscoveryHealth health;
    // The first report fixes since at 5000. Because no beacon has gone out, turning the network on
    // gives ok with a fresh since of 7000.
    EXPECT_EQ(health.report(false, 10, 5000).since_unix_ms, 5000);
    EXPECT_EQ(health.report(false, 20, 6000).since_unix_ms, 5000);  // still off
    DiscoveryHealth::Report on = health.report(true, 30, 7000);
    EXPECT_EQ(on.state, DiscoveryState::Ok);
    EXPECT_EQ(on.since_unix_ms, 7000);
    health.set_port_busy(true);
    EXPECT_EQ(health.report(true, 40, 8000).state, DiscoveryState::PortBusy);
}

}  // namespace
}  // namespace zelto
