// The built-in handlers come in their fixed order, and the process registry fills itself once.
#include "engine/HandlerRegistry.h"
#include "engine/StringUtil.h"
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
    const std::vector<std::wstring> order = registry.RegistrationOrder();
    ExpectFixedOrder(order);
    // An empty registration would pass the order check: wic is always there, and last.
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), L"wic");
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

    // Filled by the first use only: one "Handlers:" line naming every id.
    std::vector<std::string> lines;
    for (const std::string& m : config.LogMessages())
        if (m.rfind("Handlers: ", 0) == 0) lines.push_back(m);
    ASSERT_EQ(lines.size(), 1u);
    for (const std::wstring& id : names)
        EXPECT_NE(lines[0].find(zv::WideToUtf8(id)), std::string::npos) << lines[0];
}
