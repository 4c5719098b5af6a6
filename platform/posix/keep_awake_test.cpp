#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

// Without a reachable system bus the request fails with a reason and holds
// nothing; withdrawing it then, or twice, is harmless.
TEST(KeepAwake, WithoutASystemBusFailsWithAReason) {
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string saved = old ? old : "";
    ASSERT_TRUE(set_env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelto-test-bus"));
    for (int i = 0; i < 2; ++i) {
        std::string error;
        EXPECT_FALSE(keep_awake_begin(error));
        EXPECT_FALSE(error.empty());
        keep_awake_end();
    }
    keep_awake_end();
    if (old) {
        set_env("DBUS_SYSTEM_BUS_ADDRESS", saved);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace zelto::platform
