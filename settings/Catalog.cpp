/*
 * Turns the "catalog" and "extensions" sections of an IniDocument into format-list rows, writes
 * edited rows back, and lists their groups. BuildCatalog normalises every "extensions" key once
 * into a parallel vector, so FindExtensionEntry can compare by index. Catalog rows come first,
 * then extensions that no catalog row named. Each row keeps the key spelling of the line it was
 * read from. ApplyCatalogToIni uses that spelling, so it rewrites that line instead of adding
 * another.
 */
#include "settings/Catalog.h"

#include "engine/StringUtil.h"

#include <algorithm>

const wchar_t kFallbackCategory[] = L"その他（INI に直接書かれたもの）";

namespace {

const wchar_t kExtensions[] = L"extensions";

// The entry that sets an extension's state: the first active one with that normalised key,
// else the first commented-out one; -1 when there is none.
int FindExtensionEntry(const std::vector<SectionEntry>& entries,
                       const std::vector<std::wstring>& normalised, const std::wstring& ext)
{
    // Holds the first commented-out match; it is returned only if no active match turns up.
    int commented = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        // normalised is read by index, so it must have one element per entry of entries, in the
        // same order.
        if (normalised[i] != ext) continue;
        if (!entries[i].commented) return static_cast<int>(i);
        if (commented < 0) commented = static_cast<int>(i);
    }
    return commented;
}

} // namespace

std::wstring NormalizeExtensionKey(const std::wstring& key)
{
    // For example "  JPG " becomes ".jpg" and ".Png" becomes ".png"; a blank key stays empty and
    // gets no dot.
    std::wstring ext = zv::ToLower(zv::Trim(key));
    if (!ext.empty() && ext[0] != L'.') ext.insert(ext.begin(), L'.');
    return ext;
}

std::vector<CatalogItem> BuildCatalog(const IniDocument& doc)
{
    const std::vector<SectionEntry> extensions = doc.GetSectionEntries(kExtensions);
    std::vector<std::wstring> normalised;
    for (const SectionEntry& entry : extensions) normalised.push_back(NormalizeExtensionKey(entry.key));

    std::vector<CatalogItem> rows;
    std::vector<std::wstring> used;
    for (const SectionEntry& entry : doc.GetSectionEntries(L"catalog")) {
        if (entry.commented) continue;
        CatalogItem row;
        row.ext = NormalizeExtensionKey(entry.key);
        // Rejects a key that normalised to nothing or to a bare ".", since neither names an
        // extension.
        if (row.ext.size() < 2) continue;
        row.inCatalog = true;
        std::vector<std::wstring> pieces = zv::Split(entry.value, L'|', true);
        // A value with fewer than three pieces is padded with empty ones, so the reads of pieces 0
        // to 2 below stay in range.
        pieces.resize(std::max<size_t>(pieces.size(), 3));
        row.label = pieces[0].empty() ? row.ext : pieces[0];
        row.category = pieces[1].empty() ? std::wstring(kFallbackCategory) : pieces[1];
        row.defaultChain = pieces[2];
        row.chain = row.defaultChain;
        int found = FindExtensionEntry(extensions, normalised, row.ext);
        if (found >= 0) {
            const SectionEntry& line = extensions[static_cast<size_t>(found)];
            row.enabled = !line.commented;
            row.iniKey = line.key;
            std::wstring chain = zv::Trim(line.value);
            // An "extensions" line with an empty value keeps the catalog's default chain.
            if (!chain.empty()) row.chain = chain;
        }
        used.push_back(row.ext);
        rows.push_back(std::move(row));
    }

    for (size_t i = 0; i < extensions.size(); ++i) {
        const std::wstring& ext = normalised[i];
        if (ext.size() < 2 || std::find(used.begin(), used.end(), ext) != used.end()) continue;
        // FindExtensionEntry cannot return -1 here because entry i itself matches; it may pick an
        // earlier or active line rather than line i.
        const SectionEntry& line =
            extensions[static_cast<size_t>(FindExtensionEntry(extensions, normalised, ext))];
        CatalogItem row;
        row.ext = ext;
        row.label = ext;
        row.category = kFallbackCategory;
        row.chain = zv::Trim(line.value);
        row.defaultChain = row.chain;
        row.enabled = !line.commented;
        row.iniKey = line.key;
        used.push_back(ext);
        rows.push_back(std::move(row));
    }
    return rows;
}

void ApplyCatalogToIni(IniDocument& doc, const std::vector<CatalogItem>& rows)
{
    for (const CatalogItem& row : rows) {
        std::wstring chain = zv::Trim(row.chain);
        if (chain.empty()) chain = zv::Trim(row.defaultChain);
        if (chain.empty()) continue;
        // An empty iniKey means no line exists yet, so the normalised extension becomes the new
        // key.
        const std::wstring& key = row.iniKey.empty() ? row.ext : row.iniKey;
        // A disabled row with no existing line is skipped, so switching a format off never adds a
        // line for it.
        if (row.enabled || doc.FindKeyLine(kExtensions, key) >= 0)
            doc.SetValue(kExtensions, key, chain, row.enabled);
    }
}

std::vector<std::wstring> CollectCategories(const std::vector<CatalogItem>& rows)
{
    std::vector<std::wstring> categories;
    for (const CatalogItem& row : rows) {
        // A linear search keeps first-occurrence order; it is quadratic in the number of distinct
        // categories.
        if (std::find(categories.begin(), categories.end(), row.category) == categories.end())
            categories.push_back(row.category);
    }
    return categories;
}
