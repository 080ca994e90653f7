// Documents made from text for the INI tests, and their lines as one string to compare.
#pragma once

#include "settings/IniDocument.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace zvtest {

// The document that IniDocument::Load makes of these bytes.
inline IniDocument FromText(const std::string& bytes)
{
    TempDir dir;
    IniDocument doc;
    EXPECT_TRUE(doc.Load(dir.Write(L"Zentrove.ini", bytes)));
    return doc;
}

// Every line as it would be written, joined with "|".
inline std::wstring Joined(const IniDocument& doc)
{
    std::wstring out;
    for (const IniLine& line : doc.lines) {
        if (!out.empty()) out += L"|";
        out += line.raw;
    }
    return out;
}

} // namespace zvtest
