// A handler made from a [handler:<id>] section with "Type = exec": runs the configured command
// line on the input file (file mode) or on single key frames cut out of a video (key-frame mode),
// decodes the image the program wrote and keeps the picture with the most content.
#pragma once

#include "engine/IThumbHandler.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// One position of a seek list.
struct SeekEntry {
    bool percent = false;  // value is a percentage of the duration (0..95), else seconds (>= 0)
    double value = 0.0;
};

// Comma-separated entries, "%" marking percentages; the default text is used only for an empty
// text. Never empty: nothing usable gives 3 seconds. Non-finite and negative values are dropped.
std::vector<SeekEntry> ParseSeekList(const std::wstring& text, const std::wstring& defaultText);

class ExecHandler final : public IThumbHandler {
public:
    explicit ExecHandler(const std::wstring& id);
    ~ExecHandler() override {}

    const wchar_t* Name() const override { return name_.c_str(); }
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;

    // Full path of the configured program, or empty.
    std::wstring FindExe() const;

    // Fills {INPUT} {OUTPUT} {EXT} {SIZE} {SEEK} (and {FORMAT} when format is given) in one pass
    // from left to right, so text that a replacement brings in is never expanded again.
    static std::wstring ExpandPlaceholders(const std::wstring& argsTemplate,
                                           const ThumbRequest& request, const std::wstring& input,
                                           const std::wstring& output, int32_t seek,
                                           const wchar_t* format = nullptr);

    const std::wstring& Section() const { return section_; }

private:
    HRESULT GenerateFromFile(const ThumbRequest& request, const std::wstring& exe,
                             const std::wstring& outputExt, uint32_t timeoutMs,
                             ThumbResult& result);
    HRESULT GenerateFromKeyFrames(const ThumbRequest& request, const std::wstring& exe,
                                  const std::wstring& outputExt, uint32_t timeoutMs,
                                  ThumbResult& result);

    std::wstring name_;
    std::wstring section_;
};

} // namespace zv
