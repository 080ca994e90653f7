// The "Zentrove.ini" that ships with the programs must agree with the upgrade rules and the
// format list: an upgraded file and a freshly installed one say the same.
#include "settings/Catalog.h"
#include "settings/IniDocument.h"
#include "settings/IniUpgrade.h"

#include "engine/Config.h"
#include "engine/StringUtil.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

const wchar_t kShipped[] = ZV_SHIPPED_INI;

IniDocument LoadShipped()
{
    IniDocument doc;
    EXPECT_TRUE(doc.Load(kShipped));
    return doc;
}

TEST(ShippedIni, UpgradingACopyChangesNothing)
{
    const std::string original = zvtest::ReadAllText(kShipped);
    ASSERT_FALSE(original.empty());
    for (const wchar_t* previous : {L"", L"1.2.9", L"1.3.1"}) {
        zvtest::TempDir dir;
        std::wstring copy = dir.Write(L"Zentrove.ini", original);
        EXPECT_EQ(AppendMissingSections(copy, kShipped, MergedSections), 0) << previous;
        EXPECT_EQ(UpgradeIniDefaults(copy, kShipped, previous), 0) << previous;
        EXPECT_EQ(UpdateIniComments(copy), 0) << previous;
        EXPECT_EQ(zvtest::ReadAllText(copy), original) << previous;
    }
}

TEST(ShippedIni, HoldsEverySection)
{
    IniDocument doc = LoadShipped();
    for (const wchar_t* section :
         {L"general", L"extensions", L"signatures", L"catalog", L"handler:decoder", L"handler:svg",
          L"handler:ffmpeg", L"handler:magick", L"handler:psd", L"handler:xmp", L"handler:eps",
          L"handler:pdf", L"handler:video-mf"})
        EXPECT_TRUE(doc.HasSection(section)) << section;
}

TEST(ShippedIni, EveryFormatHasALabelAndAGroup)
{
    IniDocument doc = LoadShipped();
    std::vector<CatalogItem> rows = BuildCatalog(doc);
    ASSERT_FALSE(rows.empty());
    std::set<std::wstring> seen;
    for (const CatalogItem& row : rows) {
        // A row outside the catalog means an extension line without a catalog line.
        EXPECT_TRUE(row.inCatalog)
            << row.ext << " needs a [catalog] line: " << row.ext << " = label | group | chain";
        EXPECT_NE(row.category, kFallbackCategory) << row.ext;
        EXPECT_NE(row.label, row.ext) << row.ext;
        EXPECT_FALSE(zv::Trim(row.defaultChain).empty()) << row.ext;
        EXPECT_TRUE(seen.insert(row.ext).second) << row.ext << " is offered twice";
    }
}

TEST(ShippedIni, ChainsNameOnlyKnownHandlers)
{
    IniDocument doc = LoadShipped();
    std::set<std::wstring> known = {L"psd", L"xmp", L"eps", L"decoder", L"svg", L"video-mf",
                                    L"pdf", L"wic"};
    for (const IniLine& line : doc.lines) {
        std::wstring type;
        if (line.isSection && line.section.rfind(L"handler:", 0) == 0 &&
            doc.GetValue(line.section, L"Type", type) && zv::EqualsNoCase(type, L"exec"))
            known.insert(line.section.substr(8));
    }
    for (const CatalogItem& row : BuildCatalog(doc)) {
        for (const std::wstring* chain : {&row.chain, &row.defaultChain}) {
            for (const std::wstring& id : zv::Split(*chain, L',', true))
                EXPECT_TRUE(known.count(zv::ToLower(id))) << row.ext << ": " << id;
        }
    }
}

TEST(ShippedIni, DefaultsAgreeWithTheUpgradeTables)
{
    IniDocument doc = LoadShipped();
    std::map<std::wstring, std::wstring> newChains;
    for (const ChainUpgrade& row : ChainUpgrades) newChains[row.extension] = row.newChain;
    for (const auto& [ext, chain] : newChains) {
        std::wstring value;
        ASSERT_TRUE(doc.GetValue(L"catalog", ext, value)) << ext;
        std::vector<std::wstring> pieces = zv::Split(value, L'|', true);
        ASSERT_EQ(pieces.size(), 3u) << ext;
        EXPECT_EQ(pieces[2], chain) << ext;
        ASSERT_TRUE(doc.GetValue(L"extensions", ext, value)) << ext;
        EXPECT_EQ(value, chain) << ext;
    }

    std::vector<std::wstring> categories = CollectCategories(BuildCatalog(doc));
    for (const CategoryRename& rename : CategoryRenames) {
        EXPECT_EQ(std::count(categories.begin(), categories.end(), rename.oldCategory), 0);
        EXPECT_EQ(std::count(categories.begin(), categories.end(), rename.newCategory), 1);
    }

    // Every new comment wording stands in the file, once.
    for (const CommentUpdate& row : CommentUpdates) {
        if (!row.newLine) continue;
        size_t count = 0;
        for (const IniLine& line : doc.lines) count += line.raw == row.newLine;
        EXPECT_EQ(count, 1u) << row.newLine;
    }
}

TEST(ShippedIni, WhatAnInstallSwitchesOn)
{
    IniDocument doc = LoadShipped();
    // An upgrade from before 1.3.0 takes these over, so a fresh install has them on too.
    for (const wchar_t* ext : Pre130Extensions) {
        std::wstring value;
        bool commented = true;
        ASSERT_TRUE(doc.GetValue(L"extensions", ext, value, &commented)) << ext;
        EXPECT_FALSE(commented) << ext;
        EXPECT_FALSE(value.empty()) << ext;
    }
    // Windows shows these itself: installing must not take them over; the user can tick them.
    // .ts is mostly TypeScript source on a developer's machine.
    for (const wchar_t* ext : {L".jpg", L".jpeg", L".jpe", L".jfif", L".png", L".gif", L".bmp",
                               L".dib", L".tif", L".tiff", L".ico", L".jxr", L".wdp", L".ts"}) {
        std::wstring value;
        bool commented = false;
        ASSERT_TRUE(doc.GetValue(L"extensions", ext, value, &commented)) << ext;
        EXPECT_TRUE(commented) << ext;
    }
    // The installer writes the found ffmpeg only over these two values.
    std::wstring exe;
    ASSERT_TRUE(doc.GetValue(L"handler:ffmpeg", L"Exe", exe));
    EXPECT_EQ(exe, L"ffmpeg");
    // The decoder is built in: an exec definition under its name would be dropped on upgrade.
    EXPECT_LT(doc.FindKeyLine(L"handler:decoder", L"Type"), 0);
}

// What the window shows as ticked is what the engine reads and what an install registers.
TEST(ShippedIni, EngineReadsTheSameSwitchesAndChains)
{
    zv::SetConfigPath(kShipped);
    zv::Config::Instance().Reload();
    std::vector<std::wstring> enabled;
    for (const CatalogItem& row : BuildCatalog(LoadShipped())) {
        if (!row.enabled) continue;
        enabled.push_back(row.ext);
        std::vector<std::wstring> chain;
        for (const std::wstring& id : zv::Split(row.chain, L',', true)) chain.push_back(zv::ToLower(id));
        EXPECT_EQ(zv::Config::Instance().HandlersForExtension(row.ext), chain) << row.ext;
    }
    std::vector<std::wstring> engine = zv::Config::Instance().ListExtensions();
    std::sort(enabled.begin(), enabled.end());
    std::sort(engine.begin(), engine.end());
    EXPECT_EQ(engine, enabled);
    zv::SetConfigPath(L"");
}

} // namespace
