// The built-in handlers come in their fixed order, and the process registry fills itself once.
#include "engine/HandlerRegistry.h"
#include "engine/StringUtil.h"
#include "handlers/HandlerRegistration.h"
#include "support/ScopedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

using zv::HandlerRegistry;

namespace {

// The built-in handlers that are part of the library, in the order the registry must see them:
// a handler is part of it exactly when its header is.
std::vector<std::wstring> ExpectedBuiltins()
{
    // Optional handlers are expected only when their headers are part of the build; decoder, svg
    // and wic are always there, and wic always comes last.
    std::vector<std::wstring> ids;
#if __has_include("handlers/PsdHandler.h")
    ids.push_back(L"psd");
#endif
#if __has_include("handlers/XmpHandler.h")
    ids.push_back(L"xmp");
#endif
#if __has_include("handlers/EpsHandler.h")
    ids.push_back(L"eps");
#endif
    ids.push_back(L"decoder");
    ids.push_back(L"svg");
#if __has_include("handlers/VideoMfHandler.h")
    ids.push_back(L"video-mf");
#endif
#if __has_include("handlers/PdfHandler.h")
    ids.push_back(L"pdf");
#endif
    ids.push_back(L"wic");
    return ids;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> ids)
{
    // Names() is compared against this sorted copy, so it is expected to return the ids in sorted
    // order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST(HandlerRegistration, BuiltinHandlersAreAddedInTheFixedOrder)
{
    zvtest::ScopedConfig config;
    HandlerRegistry registry(HandlerRegistry::Filling::AddedOnly);
    zv::RegisterBuiltinHandlers(registry);
    EXPECT_EQ(registry.RegistrationOrder(), ExpectedBuiltins());
}

TEST(HandlerRegistration, ExecSectionsAddHandlersButNeverReplaceBuiltins)
{
    // wic is a built-in, so its exec section is skipped with a log line. Type is matched without
    // regard to case (EXEC, Exec) and so is the key (Type), and the id is lowercased (Tool becomes
    // tool). exec2, a section without a type, and an empty id add nothing.
    zvtest::ScopedConfig config("[handler:wic]\r\ntype = exec\r\nexe = wic.exe\r\n"
                                "[handler:Tool]\r\ntype = EXEC\r\n"
                                "[handler:other]\r\ntype = exec2\r\n"
                                "[handler:plain]\r\nexe = x.exe\r\n"
                                "[handler:]\r\ntype = exec\r\n"
                                "[handler:second]\r\nType = Exec\r\n",
                                2);
    HandlerRegistry registry(HandlerRegistry::Filling::AddedOnly);
    zv::RegisterBuiltinHandlers(registry);
    zv::RegisterExecHandlers(registry);

    std::vector<std::wstring> expected = ExpectedBuiltins();
    // Exec handlers follow the built-ins, in the order of their sections.
    expected.push_back(L"tool");
    expected.push_back(L"second");
    EXPECT_EQ(registry.RegistrationOrder(), expected);
    EXPECT_TRUE(config.LogHas("[handler:wic] は組み込みのハンドラなので、Type = exec の定義は使いません"));
    EXPECT_TRUE(config.LogHas("exec ハンドラを登録: tool"));
    EXPECT_TRUE(config.LogHas("exec ハンドラを登録: second"));
    // Neither the other types nor the empty id leave a line.
    EXPECT_FALSE(config.LogHas("other"));
    EXPECT_FALSE(config.LogHas("[handler:]"));
    // No registration line is written for the empty id.
    EXPECT_FALSE(config.LogHas("exec ハンドラを登録: \r"));
}

TEST(HandlerRegistration, WithoutExecSectionsOnlyTheBuiltinsAreThere)
{
    zvtest::ScopedConfig config;
    HandlerRegistry registry(HandlerRegistry::Filling::AddedOnly);
    zv::RegisterBuiltinHandlers(registry);
    zv::RegisterExecHandlers(registry);
    EXPECT_EQ(registry.RegistrationOrder(), ExpectedBuiltins());
    EXPECT_EQ(registry.Names(), Sorted(ExpectedBuiltins()));
}

TEST(HandlerRegistration, ProcessRegistryHoldsOnlyBuiltinsWithoutExecSectionsAndLogsThemOnce)
{
    zvtest::ScopedConfig config("", 2);
    HandlerRegistry& registry = HandlerRegistry::Instance();
    // Instance returns the same object on every call.
    EXPECT_EQ(&registry, &HandlerRegistry::Instance());

    EXPECT_EQ(registry.RegistrationOrder(), ExpectedBuiltins());
    std::vector<std::wstring> names = registry.Names();
    EXPECT_EQ(names, Sorted(ExpectedBuiltins()));

    // Filled by the first use only: one "Handlers:" line naming every id.
    std::vector<std::string> lines;
    // Counts the lines that begin with "Handlers: "; exactly one is expected, and every id,
    // converted to UTF-8, must appear in it.
    for (const std::string& m : config.LogMessages())
        if (m.rfind("Handlers: ", 0) == 0) lines.push_back(m);
    ASSERT_EQ(lines.size(), 1u);
    for (const std::wstring& id : names)
        EXPECT_NE(lines[0].find(zv::WideToUtf8(id)), std::string::npos) << lines[0];
}
