/*
 * Brings a user's INI file up to newer defaults, with the shipped file as the reference.
 * UpgradeIniDefaults edits through IniDocument: it rewrites extension and catalog chains that
 * still equal an old default, renames catalog categories, adds catalog entries and, for versions
 * before 1.3.0, extension lines the user lacks, removes obsolete decoder keys and saves once.
 * AppendMissingSections and UpdateIniComments work on the raw text instead. The first copies whole
 * missing sections, with their comment blocks, from the shipped file to the end of the user's
 * file. The second replaces or drops comment lines that match exactly. All three return the number
 * of changes, or 0 when nothing changed or the write failed.
 */
#include "settings/IniUpgrade.h"

#include "settings/IniDocument.h"

#include "engine/StringUtil.h"

#include <cstdint>

const std::vector<std::wstring> MergedSections = {L"catalog", L"handler:magick", L"handler:decoder",
                                                  L"handler:svg"};

// Rows 15 to 18 and 19 to 22 name the four transport-stream extensions twice: two older
// defaults move to the same new one.
const ChainUpgrade ChainUpgrades[51] = {
    {L".mp4", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".m4v", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".mov", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".mkv", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".webm", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".3gp", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".avi", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".wmv", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".mpg", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".mpeg", L"video-mf, ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".flv", L"ffmpeg", L"decoder, ffmpeg"},
    {L".ogv", L"ffmpeg", L"decoder, ffmpeg"},
    {L".mxf", L"ffmpeg", L"decoder, ffmpeg"},
    {L".vob", L"ffmpeg", L"decoder, video-mf, ffmpeg"},
    {L".mts", L"ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".m2ts", L"ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".m2t", L"ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".ts", L"ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".mts", L"decoder, ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".m2ts", L"decoder, ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".m2t", L"decoder, ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".ts", L"decoder, ffmpeg, video-mf", L"decoder, video-mf, ffmpeg"},
    {L".arw", L"wic", L"decoder, wic"},
    {L".cr2", L"wic", L"decoder, wic"},
    {L".cr3", L"wic", L"decoder, wic"},
    {L".nef", L"wic", L"decoder, wic"},
    {L".nrw", L"wic", L"decoder, wic"},
    {L".orf", L"wic", L"decoder, wic"},
    {L".raf", L"wic", L"decoder, wic"},
    {L".rw2", L"wic", L"decoder, wic"},
    {L".pef", L"wic", L"decoder, wic"},
    {L".srw", L"wic", L"decoder, wic"},
    {L".dng", L"wic", L"decoder, wic"},
    {L".heic", L"wic", L"decoder, wic"},
    {L".heif", L"wic", L"decoder, wic"},
    {L".avif", L"wic", L"decoder, wic"},
    {L".webp", L"wic", L"decoder, wic"},
    {L".tga", L"magick", L"decoder, magick"},
    {L".xcf", L"magick", L"decoder, magick"},
    {L".pcx", L"magick", L"decoder, magick"},
    {L".hdr", L"magick", L"decoder, magick"},
    {L".exr", L"magick", L"decoder, magick"},
    {L".sgi", L"magick", L"decoder, magick"},
    {L".dpx", L"magick", L"decoder, magick"},
    {L".psp", L"magick", L"decoder, magick"},
    {L".pspimage", L"magick", L"decoder, magick"},
    {L".ppm", L"magick", L"decoder, magick"},
    {L".pgm", L"magick", L"decoder, magick"},
    {L".pbm", L"magick", L"decoder, magick"},
    {L".pnm", L"magick", L"decoder, magick"},
    {L".svg", L"magick", L"svg, magick"},
};

// Compared exactly with the middle piece of a three-piece catalog value.
const CategoryRename CategoryRenames[2] = {
    {L"動画（要 ffmpeg）", L"動画"},
    {L"画像（要 ImageMagick）", L"画像（編集ソフト・CG）"},
};

// Added from the shipped file only when the previous version is older than 1.3.0.
const wchar_t* const Pre130Extensions[44] = {
    L".arw", L".srf", L".sr2", L".cr2", L".cr3", L".crw", L".nef", L".nrw",
    L".orf", L".raf", L".rw2", L".rwl", L".pef", L".dng", L".srw", L".3fr",
    L".erf", L".kdc", L".dcr", L".mef", L".mos", L".mrw", L".x3f", L".iiq",
    L".heic", L".heif", L".hif", L".avif", L".webp", L".tga", L".xcf", L".psp",
    L".pspimage", L".pcx", L".hdr", L".exr", L".sgi", L".dpx", L".ppm", L".pgm",
    L".pbm", L".pnm", L".svg", L".svgz",
};

// Removed from [handler:decoder] when its Type is exec; Type itself is among them.
const wchar_t* const ObsoleteDecoderExecKeys[4] = {L"Type", L"Input", L"Args", L"OutputExt"};

// Whole lines, blanks included.
const CommentUpdate CommentUpdates[11] = {
    {L";  ストアの「Microsoft RAW 画像拡張機能」を入れると表示できるようになります。",
     L";  Zentrove だけで表示できます（RAW の中に入っている、カメラが作った JPEG を使います）。"},
    {L"; ---- 画像（Windows 標準コーデック）------------------------------------------",
     L"; ---- 画像（写真・Web）------------------------------------------------------"},
    {L";  .heic / .avif / .webp はストアの各「画像拡張機能」が入っていれば表示できます。",
     L";  HEIC・HEIF・AVIF・WebP は Zentrove だけで表示できます（Windows の画像拡張機能は要りません）。"},
    {L"; ---- 画像（ImageMagick が必要）---------------------------------------------",
     L"; ---- 画像（編集ソフト・CG）-------------------------------------------------"},
    {L";  下の [handler:magick] を使います。ImageMagick を入れていない場合は",
     L";  Zentrove だけで表示できます。ImageMagick は要りません"},
    {L";  チェックを入れても «表示されないだけ» で、害はありません。",
     L";  （magick は、ImageMagick が入っていれば decoder で表示できなかったときに使う保険です）。"},
    {L";    winget install ImageMagick.ImageMagick",
     nullptr},
    {L"; 同梱の読み取り部品 ZentroveDecoder.exe で、動画から 1 枚を作る（組み込みのハンドラ）。",
     L"; 同梱の読み取り部品 ZentroveDecoder.exe で、動画・画像から 1 枚を作る（組み込みのハンドラ）。"},
    {L";   部品は FFmpeg（LGPL 2.1）と dav1d（BSD）を組み込んだもので、通信の機能はありません。",
     L";   部品は FFmpeg（LGPL 2.1）・dav1d（BSD）・zlib を組み込んだもので、通信の機能はありません。"},
    {L";  ImageMagick 用のハンドラ。",
     L";  ImageMagick 用のハンドラ（任意）。"},
    {L";  .tga / .xcf / .svg など Windows が知らない形式を担当します。",
     L";  .tga / .xcf / .svg などは同梱の部品（decoder / svg）で表示できるので、入れなくてかまいません。"},
};

namespace {

// Appended sections always use CRLF, whatever line end the user's file has.
const wchar_t kCrLf[] = L"\r\n";

// There is no ANSI fallback as in IniDocument::Load: a file without a mark that is not valid UTF-8
// is refused. A file with a mark is accepted even when the strict check fails.
bool ReadUtf8Text(const std::wstring& path, std::wstring& text, bool& bom)
{
    std::vector<uint8_t> bytes;
    if (!ReadIniBytes(path, bytes)) return false;
    bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    size_t skip = bom ? 3 : 0;
    if (Utf8ToWideStrict(bytes.data() + skip, bytes.size() - skip, text)) return true;
    if (!bom) return false;
    text = zv::Utf8ToWide(std::string(bytes.begin() + 3, bytes.end()));
    return true;
}

bool IsBlankLine(const std::wstring& line)
{
    return zv::Trim(line).empty();
}

// Trimmed first, so an indented ";" still counts.
bool IsCommentLine(const std::wstring& line)
{
    std::wstring trimmed = zv::Trim(line);
    return !trimmed.empty() && (trimmed[0] == L';' || trimmed[0] == L'#');
}

// A header that the engine would read: neither blank nor commented out.
bool IsHeaderOf(const std::wstring& line, const std::wstring& name)
{
    return !IsBlankLine(line) && !IsCommentLine(line) && ParseHeaderName(line) == name;
}

// The shipped section's lines: the comment block directly above its header, the header, and
// everything up to the next header without the blank lines just before it. Empty when the
// shipped file lacks the section.
std::vector<std::wstring> SectionBlock(const std::vector<std::wstring>& lines,
                                       const std::wstring& name)
{
    // Example: "; a", "[x]", "k=1", "", "[y]" give header 1, start 0 and end 4, which is cut back
    // to 3, so the block is "; a", "[x]", "k=1". A blank line above the comments ends the upward
    // walk.
    size_t header = 0;
    while (header < lines.size() && !IsHeaderOf(lines[header], name)) ++header;
    if (header == lines.size()) return {};
    size_t start = header;
    while (start > 0 && IsCommentLine(lines[start - 1])) --start;
    size_t end = header + 1;
    while (end < lines.size() && ParseHeaderName(lines[end]).empty()) ++end;
    while (end > header + 1 && IsBlankLine(lines[end - 1])) --end;
    return std::vector<std::wstring>(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                     lines.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string EncodeUtf8(const std::wstring& text, bool bom)
{
    std::string bytes = bom ? std::string("\xEF\xBB\xBF") : std::string();
    bytes += zv::WideToUtf8(text);
    return bytes;
}

// Sets a key line's value in place; the line keeps its switch state and layout.
bool SetLineValue(IniLine& line, const std::wstring& value)
{
    if (line.value == value) return false;
    line.value = value;
    line.Rebuild();
    return true;
}

// label | category | chain of a catalog value, when it has exactly these three pieces.
bool SplitCatalogValue(const std::wstring& value, std::vector<std::wstring>& pieces)
{
    pieces = zv::Split(value, L'|', true);
    return pieces.size() == 3;
}

std::wstring JoinCatalogValue(const std::wstring& label, const std::wstring& category,
                              const std::wstring& chain)
{
    // Rejoined with " | ", so the original spacing around the bars is lost once a line changes.
    return label + L" | " + category + L" | " + chain;
}

// Example: "1.2" gives {1, 2, 0, 0} and "1.3.0-beta" gives {1, 3, 0, 0}. A leading non-digit stops
// the scan for good, so "v1.2" gives all zeros.
void ReadVersion(const std::wstring& text, uint32_t (&numbers)[4])
{
    size_t pos = 0;
    for (uint32_t& number : numbers) {
        number = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
            number = number * 10u + static_cast<uint32_t>(text[pos] - L'0');
            ++pos;
        }
        if (pos < text.size() && text[pos] == L'.') ++pos;
    }
}

} // namespace

// The mark flag is dropped.
bool ReadUtf8File(const std::wstring& path, std::wstring& text)
{
    bool bom = false;
    return ReadUtf8Text(path, text, bom);
}

std::wstring ParseHeaderName(const std::wstring& line)
{
    std::wstring trimmed = zv::Trim(line);
    // Unlike the header parser of IniDocument, this one trims first and needs at least three
    // characters, so "[]" gives an empty name. Empty means no header; a commented "; [x]" is none.
    if (trimmed.size() < 3 || trimmed[0] != L'[') return {};
    size_t close = trimmed.find(L']', 1);
    if (close == std::wstring::npos) return {};
    return zv::ToLower(zv::Trim(trimmed.substr(1, close - 1)));
}

std::wstring NormalizeForCompare(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        // Removes tab through CR and space everywhere, so "Video-MF,ffmpeg" equals "video-mf,
        // ffmpeg"; commas and order still count.
        if ((c >= 0x0009 && c <= 0x000D) || c == 0x0020) continue;
        out += c;
    }
    return zv::ToLower(out);
}

bool IsOlderVersion(const std::wstring& version, const std::wstring& than)
{
    uint32_t a[4];
    uint32_t b[4];
    ReadVersion(version, a);
    ReadVersion(than, b);
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

int32_t AppendMissingSections(const std::wstring& userPath, const std::wstring& shippedPath,
                              const std::vector<std::wstring>& names)
{
    std::wstring userText;
    std::wstring shippedText;
    bool bom = false;
    if (!ReadUtf8Text(userPath, userText, bom) || !ReadUtf8File(shippedPath, shippedText))
        return 0;
    std::vector<std::wstring> userLines = SplitLines(userText);
    std::vector<std::wstring> shippedLines = SplitLines(shippedText);

    std::wstring addition;
    int32_t count = 0;
    for (const std::wstring& given : names) {
        std::wstring name = zv::ToLower(given);
        bool present = false;
        // Only active headers count, so a section whose header is commented out is appended again.
        for (const std::wstring& line : userLines) present = present || IsHeaderOf(line, name);
        if (present) continue;
        std::vector<std::wstring> block = SectionBlock(shippedLines, name);
        if (block.empty()) continue;
        // Two CRLFs before each block leave two blank lines between the user's last line and the
        // block.
        addition += kCrLf;
        addition += kCrLf;
        for (const std::wstring& line : block) addition += line + kCrLf;
        ++count;
    }
    if (count == 0) return 0;

    std::wstring text = userText;
    // The last line is ended first so that the first block does not join it.
    if (!text.empty() && text.back() != L'\n') text += kCrLf;
    text += addition;
    // The appended text is plain UTF-8: a mark in the middle of a file would be read as text.
    return ReplaceFileContents(userPath, EncodeUtf8(text, false)) ? count : 0;
}

int32_t UpgradeIniDefaults(const std::wstring& userPath, const std::wstring& shippedPath,
                           const std::wstring& previousVersion)
{
    IniDocument user;
    // The shipped file is optional: without it, lookups in the empty shipped document fail and
    // nothing is added from it.
    if (!user.Load(userPath)) return 0;
    IniDocument shipped;
    bool haveShipped = shipped.Load(shippedPath);
    int32_t count = 0;

    for (const ChainUpgrade& row : ChainUpgrades) {
        const std::wstring oldChain = NormalizeForCompare(row.oldChain);
        std::wstring value;
        bool commented = false;
        // The comparison ignores spacing and case. SetValue keeps the line's switch state.
        if (user.GetValue(L"extensions", row.extension, value, &commented) &&
            NormalizeForCompare(value) == oldChain) {
            user.SetValue(L"extensions", row.extension, row.newChain, !commented);
            // With duplicate rows at most one applies: after ".mts" moves from "ffmpeg, video-mf"
            // to the new chain, the later row's old chain no longer matches.
            ++count;
        }
        // Only the chain, the third piece, is compared and replaced; label and category stay.
        int32_t index = user.FindKeyLine(L"catalog", row.extension);
        std::vector<std::wstring> pieces;
        if (index >= 0 && SplitCatalogValue(user.lines[static_cast<size_t>(index)].value, pieces) &&
            NormalizeForCompare(pieces[2]) == oldChain) {
            SetLineValue(user.lines[static_cast<size_t>(index)],
                         JoinCatalogValue(pieces[0], pieces[1], row.newChain));
            ++count;
        }
    }

    // Every catalog line, switched off or not, is renamed on its own line.
    for (IniLine& line : user.lines) {
        std::vector<std::wstring> pieces;
        if (!line.isKey || line.section != L"catalog" || !SplitCatalogValue(line.value, pieces))
            continue;
        for (const CategoryRename& rename : CategoryRenames) {
            if (pieces[1] != rename.oldCategory) continue;
            // pieces[1] is updated, so a later rename row compares against the new name.
            pieces[1] = rename.newCategory;
            SetLineValue(line, JoinCatalogValue(pieces[0], pieces[1], pieces[2]));
            ++count;
        }
    }

    if (haveShipped) {
        for (const SectionEntry& entry : shipped.GetSectionEntries(L"catalog")) {
            std::wstring value;
            // Only active shipped entries are added, and only when the user has no line for that
            // key at all, so a catalog entry the user switched off is not switched back on.
            if (entry.commented || user.GetValue(L"catalog", entry.key, value)) continue;
            user.SetValue(L"catalog", entry.key, entry.value, true);
            ++count;
        }
    }

    if (IsOlderVersion(previousVersion, L"1.3.0")) {
        for (const wchar_t* extension : Pre130Extensions) {
            std::wstring value;
            bool commented = true;
            // An extension the user has in any form, even commented out, is left alone. The
            // shipped value is copied only when it is active there.
            if (user.GetValue(L"extensions", extension, value)) continue;
            if (!shipped.GetValue(L"extensions", extension, value, &commented) || commented)
                continue;
            user.SetValue(L"extensions", extension, value, true);
            ++count;
        }
    }

    std::wstring type;
    // Type is compared trimmed and without case. The removal counts as one change, however many
    // lines go.
    if (user.GetValue(L"handler:decoder", L"Type", type) &&
        zv::EqualsNoCase(zv::Trim(type), L"exec")) {
        for (const wchar_t* key : ObsoleteDecoderExecKeys) user.RemoveKey(L"handler:decoder", key);
        ++count;
    }

    // A failed save reports 0, as if nothing had changed.
    if (count == 0 || !user.Save(user.path)) return 0;
    return count;
}

int32_t UpdateIniComments(const std::wstring& path)
{
    std::wstring text;
    bool bom = false;
    if (!ReadUtf8Text(path, text, bom)) return 0;
    // One CRLF anywhere makes every output line end in CRLF.
    const std::wstring eol = text.find(L"\r\n") != std::wstring::npos ? L"\r\n" : L"\n";

    std::wstring output;
    int32_t count = 0;
    for (const std::wstring& line : SplitLines(text)) {
        const CommentUpdate* match = nullptr;
        for (const CommentUpdate& row : CommentUpdates) {
            // The whole line must match exactly, so a line with other spacing or a trailing blank
            // is not touched.
            if (line == row.oldLine) {
                match = &row;
                break;
            }
        }
        if (!match) {
            output += line + eol;
            continue;
        }
        ++count;
        // A row without a new line drops the old one. Every line written gets eol, and the mark is
        // kept as read.
        if (match->newLine) output += std::wstring(match->newLine) + eol;
    }
    if (count == 0) return 0;
    return ReplaceFileContents(path, EncodeUtf8(output, bom)) ? count : 0;
}
