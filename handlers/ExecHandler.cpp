/*
 * Runs a configured outside program that writes a picture to a temporary file, then decodes that
 * file into the thumbnail. Generate finds the program, reads the output extension and time-out
 * from the handler's INI section, and picks one of two modes. File mode hands the program the
 * local input path once per whole-second seek and then once with the fallback arguments. Key-frame
 * mode pulls key frames out of the source at percent or second positions, writes each to its own
 * file and runs the program on it. Every decoded output goes to BestPicture; a run loop stops at
 * the stop score, at the deadline or when too little time is left, and the best picture seen so
 * far becomes the result.
 */
#include "handlers/ExecHandler.h"

#include "engine/Config.h"
#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ProcessRunner.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "keyframe/KeyFrameTypes.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace zv {

namespace {

constexpr uint32_t kMinTimeoutMs = 1000;
constexpr uint32_t kMaxTimeoutMs = 120000;
constexpr uint32_t kDefaultTimeoutMs = 20000;
// With less time than this left before the deadline no run starts; the loop ends instead.
constexpr uint64_t kLeastTimeLeftMs = 500;
// Default for "mincontentscore": a picture scoring at least this ends the search early.
constexpr int32_t kDefaultMinScore = 6;
// Used when "seek" is empty; percentages in either list are skipped in file mode.
const wchar_t kFileSeekDefault[] = L"3";
const wchar_t kKeyFrameSeekDefault[] = L"12%, 30%, 50%, 70%";

std::wstring FormatUnsigned(uint32_t value)
{
    wchar_t buffer[16];
    // The count of 15 plus the explicit terminator keeps the buffer ended, since _snwprintf leaves
    // it unterminated when the text fills it; any 32-bit value needs fewer than 15 characters.
    _snwprintf(buffer, 15, L"%u", value);
    buffer[15] = L'\0';
    return buffer;
}

std::wstring FormatSigned(int32_t value)
{
    wchar_t buffer[16];
    _snwprintf(buffer, 15, L"%d", value);
    buffer[15] = L'\0';
    return buffer;
}

// Seconds for "{SEEK}": truncated toward zero, never past the 32-bit range.
int32_t WholeSeconds(double value)
{
    // The negated test also sends NaN to 0. Example: 12.9 gives 12, 3e9 gives 2147483647.
    if (!(value > 0.0)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    return static_cast<int32_t>(value);
}

// The time one run may take: the handler's time-out, cut to what is left before the deadline.
uint32_t RunTimeout(const ThumbRequest& request, uint32_t timeoutMs)
{
    // With no deadline the limit is 0xFFFFFFFF, so timeoutMs always wins. Example: timeout 20000
    // with the deadline 3000 ms away gives 3000; a passed deadline gives 0, which callers reject
    // as below kLeastTimeLeftMs.
    uint64_t left = 0xFFFFFFFFu;
    if (request.deadline != 0) {
        const uint64_t now = GetTickCount64();
        left = now >= request.deadline ? 0 : request.deadline - now;
    }
    return left < timeoutMs ? static_cast<uint32_t>(left) : timeoutMs;
}

bool DeadlinePassed(const ThumbRequest& request)
{
    return request.deadline != 0 && GetTickCount64() >= request.deadline;
}

// Runs the program once into the output file. True when it ended by itself and left bytes there;
// its exit code is only logged, since some programs write the image and still report an error.
bool RunOnce(const std::wstring& id, const std::wstring& exe, const std::wstring& args,
             uint32_t timeoutMs, const std::wstring& output)
{
    const std::wstring commandLine = L"\"" + exe + L"\" " + args;
    if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"[%s] 実行: %s", id.c_str(), commandLine.c_str());
    // Deleting first keeps bytes from an earlier run from counting as this run's output, since
    // success is judged by the file's size.
    DeleteFileW(output.c_str());
    uint32_t exitCode = 0;
    const bool finished = RunProcess(exe, commandLine, timeoutMs, exitCode);
    const uint64_t size = FileSize(output);
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"[%s] 終了: finished=%d exit=%lu out=%llu bytes", id.c_str(),
                 finished ? 1 : 0, static_cast<unsigned long>(exitCode),
                 static_cast<unsigned long long>(size));
    return finished && size != 0;
}

// Keeps the picture with the highest content score seen so far.
class BestPicture {
public:
    // Takes the picture over when it scores strictly higher, else deletes it; returns its score.
    double Offer(ThumbResult& picture)
    {
        const double score = ContentScore(picture);
        // Strictly higher: a tie keeps the earlier picture. score_ starts at -1, so any score
        // above it, 0 for example, takes the first picture.
        if (score > score_) {
            best_.Reset();
            best_.alpha = picture.alpha;
            best_.bitmap = picture.Detach();
            score_ = score;
        }
        // Either way the caller's picture is empty afterwards.
        picture.Reset();
        return score;
    }

    // The best picture into the result, also when it stayed below the stop score.
    HRESULT MoveTo(ThumbResult& result)
    {
        // E_FAIL when no run produced a picture that decoded.
        if (!best_.bitmap) return E_FAIL;
        result.Reset();
        result.alpha = best_.alpha;
        result.bitmap = best_.Detach();
        return S_OK;
    }

private:
    ThumbResult best_;
    double score_ = -1.0;
};

bool DecodedPicture(const std::wstring& id, HRESULT hr, const ThumbResult& picture)
{
    if (SUCCEEDED(hr) && picture.bitmap) return true;
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"[%s] 出力画像を読めません hr=0x%08lX", id.c_str(),
                 static_cast<unsigned long>(SUCCEEDED(hr) ? E_FAIL : hr));
    return false;
}

bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    // WriteFile takes a DWORD count, so larger streams are refused rather than written in part.
    if (bytes.size() > MAXDWORD) return false;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(bytes.size());
    return WriteFile(file.Get(), bytes.data(), size, &written, nullptr) && written == size;
}

} // namespace

std::vector<SeekEntry> ParseSeekList(const std::wstring& text, const std::wstring& defaultText)
{
    std::vector<SeekEntry> list;
    for (const std::wstring& piece : Split(text.empty() ? defaultText : text, L',', true)) {
        std::wstring rest = Trim(piece);
        SeekEntry entry;
        if (!rest.empty() && rest.back() == L'%') {
            entry.percent = true;
            rest.pop_back();
        }
        entry.value = _wtof(rest.c_str());
        // "1e999" and the like: nothing sensible comes from converting them to a whole number.
        if (!std::isfinite(entry.value) || entry.value < 0.0) continue;
        // A position above 95% is held at 95%.
        if (entry.percent && entry.value > 95.0) entry.value = 95.0;
        list.push_back(entry);
    }
    // Only when every piece was negative or not finite (for example "-5, 1e999") does the list
    // fall back to 3 seconds; text that does not parse reads as 0 and stays as a 0-second entry.
    if (list.empty()) list.push_back(SeekEntry{false, 3.0});
    return list;
}

// The INI section is "handler:" plus the lower-cased id, and Name() reads the same lower-cased id.
ExecHandler::ExecHandler(const std::wstring& id) : name_(ToLower(id)), section_(L"handler:" + name_) {}

bool ExecHandler::IsAvailable() { return !FindExe().empty(); }

std::wstring ExecHandler::FindExe() const
{
    // Search order: the expanded value as given, then beside the module, then its "tools" folder,
    // then the system search path.
    const std::wstring program = ExpandEnv(Config::Instance().GetString(section_, L"exe", L""));
    if (program.empty()) return std::wstring();
    if (FileExists(program)) return program;

    // A name without an extension gets ".exe" before the folder checks.
    const std::wstring file = ExtensionLower(program).empty() ? program + L".exe" : program;
    const std::wstring dir = ModuleDir();
    for (const std::wstring& candidate : {JoinPath(dir, file), JoinPath(JoinPath(dir, L"tools"), file)})
        if (FileExists(candidate)) return candidate;

    wchar_t found[1024] = {};
    const DWORD length = SearchPathW(nullptr, program.c_str(), L".exe", 1024, found, nullptr);
    // SearchPathW returns 0 on failure and the needed size when the buffer is too small, so only 1
    // to 1023 means a full path was written.
    if (length >= 1 && length <= 1023) return std::wstring(found, length);
    return std::wstring();
}

std::wstring ExecHandler::ExpandPlaceholders(const std::wstring& argsTemplate,
                                             const ThumbRequest& request,
                                             const std::wstring& input,
                                             const std::wstring& output, int32_t seek,
                                             const wchar_t* format)
{
    const std::pair<const wchar_t*, std::wstring> placeholders[] = {
        {L"{INPUT}", input},
        {L"{OUTPUT}", output},
        {L"{EXT}", request.ext},
        {L"{SIZE}", FormatUnsigned(request.cx)},
        {L"{SEEK}", FormatSigned(seek)},
        {L"{FORMAT}", format ? std::wstring(format) : std::wstring()},
    };
    // Without a format only the first five entries are matched, so "{FORMAT}" then stays in the
    // text as written.
    const size_t count = format ? 6 : 5;

    std::wstring out;
    out.reserve(argsTemplate.size() + input.size() + output.size());
    size_t pos = 0;
    while (pos < argsTemplate.size()) {
        bool replaced = false;
        // Placeholders are tried only at a '{', in table order; inserted values are not scanned
        // again, so a path that itself contains "{OUTPUT}" stays literal. Example: "-s {SIZE}
        // {INPUT}" with cx 256 becomes "-s 256 " followed by the input path.
        if (argsTemplate[pos] == L'{') {
            for (size_t i = 0; i < count; ++i) {
                const size_t length = wcslen(placeholders[i].first);
                if (argsTemplate.compare(pos, length, placeholders[i].first) == 0) {
                    out += placeholders[i].second;
                    pos += length;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += argsTemplate[pos++];
    }
    return out;
}

HRESULT ExecHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    const std::wstring exe = FindExe();
    if (exe.empty()) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"[%s] 実行ファイルが見つかりません（INI の Exe を確認）", name_.c_str());
        return E_FAIL;
    }

    Config& config = Config::Instance();
    // "jpg" becomes ".jpg"; an empty value becomes ".png".
    std::wstring outputExt = ToLower(config.GetString(section_, L"outputext", L"png"));
    if (outputExt.empty())
        outputExt = L".png";
    else if (outputExt[0] != L'.')
        outputExt.insert(outputExt.begin(), L'.');

    uint32_t timeoutMs = 0;
    const int32_t configured = config.GetInt(section_, L"timeoutms", static_cast<int32_t>(kDefaultTimeoutMs));
    // When the limit cannot be met the request ends with the time-out code before any program
    // runs.
    if (!LimitHandlerTimeout(static_cast<uint32_t>(configured), kMinTimeoutMs, kMaxTimeoutMs,
                             request.deadline, GetTickCount64(), timeoutMs))
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);

    // "keyframe" in any letter case selects key-frame mode; every other value, or none, selects
    // file mode.
    if (EqualsNoCase(config.GetString(section_, L"input", L"file"), L"keyframe"))
        return GenerateFromKeyFrames(request, exe, outputExt, timeoutMs, result);
    return GenerateFromFile(request, exe, outputExt, timeoutMs, result);
}

HRESULT ExecHandler::GenerateFromFile(const ThumbRequest& request, const std::wstring& exe,
                                      const std::wstring& outputExt, uint32_t timeoutMs,
                                      ThumbResult& result)
{
    std::wstring input;
    // A success with an empty path still fails, as E_FAIL.
    HRESULT hr = request.GetLocalPath(input);
    if (FAILED(hr) || input.empty()) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"[%s] 入力ファイルを用意できません hr=0x%08lX", name_.c_str(),
                     static_cast<unsigned long>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    TempFile output(MakeTempPath(L"zentrove", outputExt));
    if (output.Path().empty()) return E_FAIL;

    Config& config = Config::Instance();
    const std::vector<SeekEntry> seeks =
        ParseSeekList(config.GetString(section_, L"seek", L""), kFileSeekDefault);
    const int32_t stopScore = config.GetInt(section_, L"mincontentscore", kDefaultMinScore);

    // Percentages need a duration, which file mode does not know: only seconds become runs.
    std::vector<std::pair<const wchar_t*, int32_t>> candidates;
    for (const SeekEntry& seek : seeks)
        if (!seek.percent) candidates.emplace_back(L"args", WholeSeconds(seek.value));
    // The fallback run comes last with seek 0; empty templates are skipped, so a section with only
    // "argsfallback" runs once.
    candidates.emplace_back(L"argsfallback", 0);

    BestPicture best;
    for (const auto& candidate : candidates) {
        const std::wstring argsTemplate = config.GetString(section_, candidate.first, L"");
        if (argsTemplate.empty()) continue;
        // The deadline is checked before expanding and again through the run time-out, so no run
        // starts after it passes.
        if (DeadlinePassed(request)) break;
        const std::wstring args =
            ExpandPlaceholders(argsTemplate, request, input, output.Path(), candidate.second);
        const uint32_t runTimeout = RunTimeout(request, timeoutMs);
        if (runTimeout < kLeastTimeLeftMs) break;
        if (!RunOnce(name_, exe, args, runTimeout, output.Path())) continue;

        ThumbResult picture;
        hr = WicDecodeFile(output.Path().c_str(), request.cx, picture, false);
        if (!DecodedPicture(name_, hr, picture)) continue;
        const double score = best.Offer(picture);
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"[%s] seek=%d -> score=%.1f", name_.c_str(), candidate.second, score);
        // Reaching the stop score ends the loop; otherwise every candidate runs and the highest
        // score is kept.
        if (score >= stopScore) break;
    }
    return best.MoveTo(result);
}

HRESULT ExecHandler::GenerateFromKeyFrames(const ThumbRequest& request, const std::wstring& exe,
                                           const std::wstring& outputExt, uint32_t timeoutMs,
                                           ThumbResult& result)
{
    InputSource* source = request.source;
    if (!source) return E_UNEXPECTED;
    Config& config = Config::Instance();
    const std::wstring argsTemplate = config.GetString(section_, L"args", L"");
    if (argsTemplate.empty()) return E_FAIL;

    const std::vector<SeekEntry> seeks =
        ParseSeekList(config.GetString(section_, L"seek", L""), kKeyFrameSeekDefault);
    const int32_t stopScore = config.GetInt(section_, L"mincontentscore", kDefaultMinScore);
    TempFile output(MakeTempPath(L"zentrove", outputExt));
    if (output.Path().empty()) return E_FAIL;

    BestPicture best;
    bool probed = false;
    double duration = 0.0;
    std::vector<uint64_t> usedOffsets;
    for (const SeekEntry& seek : seeks) {
        if (DeadlinePassed(request)) break;

        // A percent entry becomes a fraction: 30% gives 0.3.
        double position = seek.value / 100.0;
        if (!seek.percent) {
            // The duration is probed once, and only when a seconds entry comes up. Example: 30 s
            // in a 120 s video gives 0.25; an unknown duration gives 0.0.
            if (!probed) {
                VideoInfo info;
                if (SUCCEEDED(source->ProbeVideo(info))) duration = info.durationSec;
                probed = true;
            }
            position = duration > 0.0 ? seek.value / duration : 0.0;
        }

        KeyFrameInfo frame;
        const HRESULT extracted = source->ExtractKeyFrame(position, frame);
        // This code returns at once so the request passes to the next handler; other failures only
        // skip this position.
        if (extracted == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) {
            if (LogEnabled(kLogDebug))
                LogWrite(kLogDebug, L"[%s] この動画の形式からはキーフレームを取り出せません。次のハンドラへ回します。",
                         name_.c_str());
            return extracted;
        }
        if (FAILED(extracted) || frame.stream.empty()) continue;

        // Positions that land on the same key frame would only give the same picture again.
        bool used = false;
        for (uint64_t offset : usedOffsets) used = used || offset == frame.fileOffset;
        if (used) continue;
        usedOffsets.push_back(frame.fileOffset);

        // The key-frame file takes the frame's own extension, and a new one is made for each
        // position.
        TempFile keyFrame(MakeTempPath(L"zentrove_key", frame.extension));
        if (keyFrame.Path().empty()) return E_FAIL;
        if (!WriteWholeFile(keyFrame.Path(), frame.stream)) continue;

        // Seek is 0 here because the position already chose the frame; the frame's format fills
        // "{FORMAT}".
        const std::wstring args = ExpandPlaceholders(argsTemplate, request, keyFrame.Path(),
                                                     output.Path(), 0, frame.format);
        const uint32_t runTimeout = RunTimeout(request, timeoutMs);
        if (runTimeout < kLeastTimeLeftMs) break;
        if (!RunOnce(name_, exe, args, runTimeout, output.Path())) continue;

        ThumbResult picture;
        // The frame's rotation is applied while decoding the program's output.
        const HRESULT hr = WicDecodeFileRotated(output.Path().c_str(), request.cx, frame.rotation, picture);
        if (!DecodedPicture(name_, hr, picture)) continue;
        const double score = best.Offer(picture);
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"[%s] %.0f%% -> score=%.1f", name_.c_str(), position * 100.0, score);
        if (score >= stopScore) break;
    }
    return best.MoveTo(result);
}

} // namespace zv
