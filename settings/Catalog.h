// The list of formats the settings window offers: the section "catalog" proposes a label, a
// group and a default chain per extension; the section "extensions" holds what is switched on
// now and with which chain (a commented-out line is switched off). Pure data work on an
// IniDocument; nothing is shown, saved or registered here.
#pragma once

#include "settings/IniDocument.h"

#include <string>
#include <vector>

// Group of a catalog line without one and of every extension that only "extensions" names.
extern const wchar_t kFallbackCategory[];

// One row of the format list.
struct CatalogItem {
    std::wstring ext;          // trimmed, lower case, with its leading dot
    std::wstring label;
    std::wstring category;
    std::wstring chain;        // the chain the row has now
    std::wstring defaultChain; // what "catalog" proposes (the found chain for other rows)
    bool enabled = false;      // its "extensions" line exists and is active
    bool inCatalog = false;
    // The key of the "extensions" line the row was read from, as written ("JPG", ".jpg"...);
    // empty when there is none. Writing back goes to that line, not to a second one.
    std::wstring iniKey;
};

// Trimmed, lower-cased, with "." in front; an empty key stays empty.
std::wstring NormalizeExtensionKey(const std::wstring& key);

// Every active "catalog" line in file order, then every further extension of "extensions".
// An extension's state comes from its first active "extensions" line, else its first
// commented-out one, as the engine reads only active lines.
std::vector<CatalogItem> BuildCatalog(const IniDocument& doc);

// Writes every row's chain and switch state into "extensions"; a disabled row without a line
// adds nothing, and a row without any chain is not written.
void ApplyCatalogToIni(IniDocument& doc, const std::vector<CatalogItem>& rows);

// The distinct categories in the order they first occur.
std::vector<std::wstring> CollectCategories(const std::vector<CatalogItem>& rows);
