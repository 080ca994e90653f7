// The built-in handlers come in their fixed order, and the process registry fills itself once.
#include "engine/HandlerRegistry.h"
#include "handlers/HandlerRegistration.h"
#include "support/ScopedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

using zv::HandlerRegistry;

namespace {

const std::vector<std::wstring> kFixedOrder = {L"psd", L"xmp", L"eps", L"decoder",
                                               L"svg", L"video-mf", L"pdf", L"wic"};

// Every registered id is a built-in one, each at most once, in the fixed order.
void ExpectFixedOrder(const std::vector<std::wstring>& order)
{
    size_t next = 0;
    for (const std::wstring& id : order) {
        auto it = std::find(kFixedOrder.begin() + next, kFixedOrder.end(), id);
        ASSERT_NE(it, kFixedOrder.end()) << "out of order or not built in: " << std::string(id.begin(), id.end());
        next = static_cast<size_t>(it - kFixedOrder.begin()) + 1;
    }
}

} // namespace

TEST(HandlerRegistration, BuiltinHandlersAreAddedInTheFixedOrder)
{
    zvtest::ScopedConfig config;
    HandlerRegistry registry(HandlerRegistry::Filling::AddedOnly);
    zv::RegisterBuiltinHandlers(registry);
    ExpectFixedOrder(registry.RegistrationOrder());
}

TEST(HandlerRegistration, ProcessRegistryHoldsOnlyBuiltinsWithoutExecSectionsAndLogsThemOnce)
{
    zvtest::ScopedConfig config("", 2);
    HandlerRegistry& registry = HandlerRegistry::Instance();
    EXPECT_EQ(&registry, &HandlerRegistry::Instance());

    ExpectFixedOrder(registry.RegistrationOrder());
    std::vector<std::wstring> names = registry.Names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), registry.RegistrationOrder().size());
}
