/*
 * Checks how BuildCatalog turns the [catalog] and [extensions] sections of an INI document into
 * CatalogItem rows, and how ApplyCatalogToIni writes edited rows back. Each test builds a document
 * with FromText and compares the row fields. A [catalog] line supplies the label, the category and
 * the default chain. A matching [extensions] line, active or commented, supplies the chain, the
 * enabled flag and the key spelling kept in iniKey. The last test edits rows, writes them back and
 * rebuilds from the result to check the round trip.
 */
#include "settings/Catalog.h"

#include "IniTestSupport.h"

#include <gtest/gtest.h>

namespace {

using zvtest::FromText;
using zvtest::Joined;

// A std::wstring copy of kFallbackCategory, so it can go into the vector literal compared against
// CollectCategories.
const std::wstring kOther = kFallbackCategory;

TEST(Catalog, NormalizeExtensionKey)
{
    // Keys are trimmed, lowercased and given one leading dot; blank input gives an empty key, and
    // a lone dot stays a lone dot rather than becoming "..".
    EXPECT_EQ(NormalizeExtensionKey(L" JPG "), L".jpg");
    EXPECT_EQ(NormalizeExtensionKey(L".Jpg"), L".jpg");
    EXPECT_EQ(NormalizeExtensionKey(L""), L"");
    EXPECT_EQ(NormalizeExtensionKey(L" \t"), L"");
    EXPECT_EQ(NormalizeExtensionKey(L"."), L".");
    // Pins the exact fallback text, so any change to its wording fails here.
    EXPECT_EQ(kOther, L"その他（INI に直接書かれたもの）");
}

TEST(Catalog, RowsFromCatalogValues)
{
    struct Row {
        const char* line;
        const wchar_t* label;
        const wchar_t* category;
        const wchar_t* defaultChain;
    };
    // Blank fields are dropped before label, category and chain are assigned, so the later fields
    // shift left. For ".psd = Photoshop | | psd" the category becomes "psd" and the chain is
    // empty. Fields after the third are ignored, a missing label falls back to the extension, and
    // the key "PSD" is normalized to ".psd".
    const Row rows[] = {
        {".psd = Photoshop | 画像 | psd, wic", L"Photoshop", L"画像", L"psd, wic"},
        {".psd=Photoshop|画像|psd, wic| extra | more", L"Photoshop", L"画像", L"psd, wic"},
        {".psd = Photoshop", L"Photoshop", kFallbackCategory, L""},
        {".psd =", L".psd", kFallbackCategory, L""},
        {".psd = Photoshop | | psd", L"Photoshop", L"psd", L""},
        {"PSD = | 画像 | psd", L"画像", L"psd", L""},
    };
    for (const Row& row : rows) {
        // Each row is its own one-line document with no [extensions] section, so nothing enables
        // the row.
        std::vector<CatalogItem> items = BuildCatalog(FromText(std::string("[catalog]\n") + row.line));
        ASSERT_EQ(items.size(), 1u) << row.line;
        const CatalogItem& item = items[0];
        EXPECT_EQ(item.ext, L".psd") << row.line;
        EXPECT_EQ(item.label, row.label) << row.line;
        EXPECT_EQ(item.category, row.category) << row.line;
        EXPECT_EQ(item.defaultChain, row.defaultChain) << row.line;
        // Without an [extensions] line, chain copies the default chain, the row is off and iniKey
        // stays empty.
        EXPECT_EQ(item.chain, row.defaultChain) << row.line;
        EXPECT_FALSE(item.enabled) << row.line;
        EXPECT_TRUE(item.inCatalog) << row.line;
        EXPECT_EQ(item.iniKey, L"") << row.line;
    }
}

TEST(Catalog, StateComesFromExtensions)
{
    IniDocument doc = FromText(
        "[catalog]\n"
        ".jpg = JPEG | 写真 | wic\n"
        "; .gif = GIF | 写真 | wic\n"
        ".png = PNG | 写真 | wic\n"
        ".mp4 = MP4 | 動画 | decoder, video-mf\n"
        ". = nothing | x | y\n"
        ".tif = TIFF | 写真 | wic\n"
        ".mkv = MKV | 動画 | decoder\n"
        ".jpg = JPEG again | 写真 | wic\n"
        "[extensions]\n"
        " JPG = decoder, wic\n"
        ".jpg = wic\n"
        "; .png = magick\n"
        "; .mp4 = ffmpeg\n"
        ".mp4 = video-mf, ffmpeg\n"
        ".tif =\n"
        ".xyz = exec1\n"
        "; .abc = exec2\n"
        "XYZ = second\n"
        ". = dot\n"
        "; .mkv = \n");
    // Rows come in [catalog] order, followed by [extensions]-only keys. Commented catalog lines
    // and the key "." produce no row. Both ".jpg" catalog lines produce a row, and each takes the
    // state of the first matching extensions line.
    std::vector<CatalogItem> items = BuildCatalog(doc);
    struct Want {
        const wchar_t* ext;
        const wchar_t* label;
        const wchar_t* category;
        const wchar_t* chain;
        const wchar_t* defaultChain;
        bool enabled;
        bool inCatalog;
        const wchar_t* iniKey;
    };
    // Traced cases: ".tif =" is active with an empty value, so the chain falls back to "wic" and
    // the row is on. ".mkv" is commented and empty, so it is off with the default chain. ".xyz"
    // appears in no catalog line, so its label is the key, its category is the fallback, its
    // default equals its chain and "XYZ = second" is ignored.
    const Want want[] = {
        // The first matching line in file order decides, whatever its spelling.
        {L".jpg", L"JPEG", L"写真", L"decoder, wic", L"wic", true, true, L"JPG"},
        {L".png", L"PNG", L"写真", L"magick", L"wic", false, true, L".png"},
        // An active line below a commented-out one is the setting in force.
        {L".mp4", L"MP4", L"動画", L"video-mf, ffmpeg", L"decoder, video-mf", true, true, L".mp4"},
        {L".tif", L"TIFF", L"写真", L"wic", L"wic", true, true, L".tif"},
        {L".mkv", L"MKV", L"動画", L"decoder", L"decoder", false, true, L".mkv"},
        {L".jpg", L"JPEG again", L"写真", L"decoder, wic", L"wic", true, true, L"JPG"},
        {L".xyz", L".xyz", kFallbackCategory, L"exec1", L"exec1", true, false, L".xyz"},
        {L".abc", L".abc", kFallbackCategory, L"exec2", L"exec2", false, false, L".abc"},
    };
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const CatalogItem& item = items[i];
        EXPECT_EQ(item.ext, want[i].ext) << i;
        EXPECT_EQ(item.label, want[i].label) << i;
        EXPECT_EQ(item.category, want[i].category) << i;
        EXPECT_EQ(item.chain, want[i].chain) << i;
        EXPECT_EQ(item.defaultChain, want[i].defaultChain) << i;
        EXPECT_EQ(item.enabled, want[i].enabled) << i;
        EXPECT_EQ(item.inCatalog, want[i].inCatalog) << i;
        EXPECT_EQ(item.iniKey, want[i].iniKey) << i;
    }
    // Categories appear in order of first appearance, without repeats.
    EXPECT_EQ(CollectCategories(items),
              (std::vector<std::wstring>{L"写真", L"動画", kOther}));
    EXPECT_TRUE(CollectCategories({}).empty());
}

TEST(Catalog, WritingBackChangesOnlyWhatTheRowsSay)
{
    // The ".mp4" catalog value carries " ; default". After reading back, the default chain is
    // "decoder, video-mf", so that inline comment is not part of the chain.
    const std::string file =
        "[catalog]\n"
        ".jpg = JPEG | 写真 | wic\n"
        ".png = PNG | 写真 | wic\n"
        ".gif = GIF | 写真 | wic\n"
        ".heic = HEIC | 写真 |\n"
        ".mp4 = MP4 | 動画 | decoder, video-mf ; default\n"
        "[extensions]\n"
        "JPG = wic\n"
        "; .png = wic\n"
        ".mp4 = ffmpeg   ; mine\n"
        "; note\n"
        "\n"
        "[general]\n";
    IniDocument doc = FromText(file);
    std::vector<CatalogItem> rows = BuildCatalog(doc);
    ASSERT_EQ(rows.size(), 5u);

    // Unchanged rows leave every line as read.
    ApplyCatalogToIni(doc, rows);
    // Comparing joined lines shows that ApplyCatalogToIni leaves untouched rows byte-identical,
    // spacing and comments included.
    EXPECT_EQ(Joined(doc), Joined(FromText(file)));

    rows[0].enabled = false;             // JPG: the matched line is switched off, no second one
    rows[1].enabled = true;              // .png: switched on again with its chain
    rows[2].enabled = false;             // .gif: disabled without a line: nothing added
    rows[3].enabled = true;              // .heic: no chain at all: nothing written
    rows[4].chain = L"  ";               // .mp4: an empty chain falls back to the default
    // A row not read from the file, with only ext, chain and enabled set. Its chain blanks are
    // trimmed when written, and the new line goes after the last key line of [extensions], before
    // "; note".
    CatalogItem added;
    added.ext = L".webp";
    added.chain = L" decoder, wic ";
    added.enabled = true;
    rows.push_back(added);
    ApplyCatalogToIni(doc, rows);
    // "JPG" keeps its spelling when switched off. The ".mp4" line keeps its "; mine" comment with
    // one blank before ";" once its chain is replaced by the default.
    EXPECT_EQ(Joined(doc), L"[catalog]|.jpg = JPEG | 写真 | wic|.png = PNG | 写真 | wic|"
                           L".gif = GIF | 写真 | wic|.heic = HEIC | 写真 ||"
                           L".mp4 = MP4 | 動画 | decoder, video-mf ; default|"
                           L"[extensions]|; JPG = wic|.png = wic|.mp4 = decoder, video-mf ; mine|"
                           L".webp = decoder, wic|; note||[general]");

    // Read back, the file gives the same rows.
    std::vector<CatalogItem> again = BuildCatalog(doc);
    // The added ".webp" now lives only in [extensions], so it comes back as the last, non-catalog
    // row.
    ASSERT_EQ(again.size(), 6u);
    EXPECT_FALSE(again[0].enabled);
    EXPECT_TRUE(again[1].enabled);
    EXPECT_EQ(again[4].chain, L"decoder, video-mf");
    EXPECT_EQ(again[5].ext, L".webp");
    EXPECT_TRUE(again[5].enabled);
}

} // namespace
