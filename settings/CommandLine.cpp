/*
 * Parses the settings program's arguments into options and dispatches one role through
 * ProgramActions, so tests can supply their own actions. RunCommandLine checks in a fixed order:
 * help, finish-uninstall, silent install, silent uninstall, confirmed uninstall, install through
 * the window, then the plain window. RunProgram enters a COM apartment for the whole run, drops
 * the program path from the split command line, and passes the real actions.
 */
#include "settings/CommandLine.h"

#include "engine/StringUtil.h"
#include "settings/MainWindow.h"
#include "settings/MessageBoxSeam.h"

#include <objbase.h>
#include <shellapi.h>

#include <cwchar>

namespace {

// Each spelling is compared without regard to letter case.
bool IsOneOf(const std::wstring& arg, std::initializer_list<const wchar_t*> spellings)
{
    for (const wchar_t* spelling : spellings)
        if (zv::EqualsNoCase(arg, spelling)) return true;
    return false;
}

// A decimal process id; 0 for anything else.
DWORD ParseProcessId(const std::wstring& text)
{
    // More than 10 digits cannot fit in 32 bits, and 10 digits cannot overflow the 64-bit
    // accumulator; for example "4294967296" gives 0.
    if (text.empty() || text.size() > 10) return 0;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        // A sign, space or any other non-digit rejects the whole text.
        if (c < L'0' || c > L'9') return 0;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value <= 0xFFFFFFFFull ? static_cast<DWORD>(value) : 0;
}

const wchar_t kUsage[] =
    L"Zentrove " ZV_PRODUCT_VERSION L"\n\n"
    L"引数なし              設定ウィンドウを開く\n"
    L"/install [/silent]    インストール\n"
    L"/uninstall [/silent]  アンインストール\n\n"
    L"Veldspar";

const wchar_t kUninstallQuestion[] =
    L"Zentrove をアンインストールします。\n\n"
    L"エクスプローラーの登録を外し、インストール先のファイルを削除します。\n"
    L"よろしいですか？";

const wchar_t kUninstallDone[] =
    L"アンインストールしました。\n\n"
    L"サムネイル表示を元に戻すには、エクスプローラーの再起動\n"
    L"（またはサインインし直し）が必要な場合があります。";

int OpenWindow(HINSTANCE instance, const ProgramActions& actions)
{
    // The window is asked to offer installation when the extension is not registered.
    return actions.runMainWindow(instance, !actions.queryInstallState().registered);
}

} // namespace

// S_FALSE from an already-entered apartment counts as success and is balanced too; a failure such
// as a mode change is not.
ComScope::ComScope(DWORD flags) : hr_(CoInitializeEx(nullptr, flags)) {}

ComScope::~ComScope()
{
    if (SUCCEEDED(hr_)) CoUninitialize();
}

void StoreMessage(void* context, const std::wstring& message)
{
    if (context) *static_cast<std::wstring*>(context) = message;
}

CommandLineOptions ParseCommandLine(const std::vector<std::wstring>& args)
{
    CommandLineOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // Help ends the scan at once, so arguments after it are never read.
        if (IsOneOf(arg, {L"/?", L"/help", L"-h"})) {
            options.help = true;
            return options;
        }
        if (IsOneOf(arg, {L"/silent", L"-silent", L"/S"})) {
            options.silent = true;
        } else if (IsOneOf(arg, {L"/install", L"-install"})) {
            options.install = true;
        } else if (IsOneOf(arg, {L"/uninstall", L"-uninstall"})) {
            options.uninstall = true;
        } else if (IsOneOf(arg, {L"/finishuninstall"})) {
            options.finish = true;
            // The next argument is taken as the folder even if it looks like an option; i advances
            // so that argument is not parsed again.
            if (i + 1 < args.size()) options.folder = args[++i];
        } else if (IsOneOf(arg, {L"/parentpid"})) {
            // A missing or invalid id leaves parentPid at 0.
            if (i + 1 < args.size()) options.parentPid = ParseProcessId(args[++i]);
        }
    }
    return options;
}

ProgramActions DefaultProgramActions()
{
    ProgramActions actions;
    actions.queryInstallState = QueryInstallState;
    actions.install = Install;
    actions.uninstall = Uninstall;
    actions.finishUninstall = FinishUninstall;
    actions.runMainWindow = RunMainWindow;
    return actions;
}

int RunCommandLine(HINSTANCE instance, const std::vector<std::wstring>& args,
                   const ProgramActions& actions)
{
    // No arguments at all opens the window, the same as having only unknown arguments.
    if (args.empty()) return OpenWindow(instance, actions);
    const CommandLineOptions options = ParseCommandLine(args);
    if (options.help) {
        ShowMessageBox(nullptr, kUsage, MB_ICONINFORMATION);
        return 0;
    }
    // Only the latest progress message is kept, and shown nowhere.
    std::wstring lastMessage;
    if (options.finish) {
        // Finish without a folder exits with 1; finish takes priority over install and uninstall
        // given alongside it.
        if (options.folder.empty()) return 1;
        return actions.finishUninstall(options.folder, options.parentPid);
    }
    if (options.install && options.silent)
        return FAILED(actions.install(std::wstring(), StoreMessage, &lastMessage)) ? 1 : 0;
    if (options.uninstall && options.silent) {
        // Silent uninstall exits with 0 whatever the uninstall reports.
        actions.uninstall(true, StoreMessage, &lastMessage);
        return 0;
    }
    if (options.uninstall) {
        if (ShowMessageBox(nullptr, kUninstallQuestion, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return 0;
        actions.uninstall(true, StoreMessage, &lastMessage);
        ShowMessageBox(nullptr, kUninstallDone, MB_ICONINFORMATION);
        return 0;
    }
    // Without /silent, /install opens the window with the install prompt rather than installing
    // directly.
    if (options.install) return actions.runMainWindow(instance, true);
    return OpenWindow(instance, actions);
}

int RunProgram(HINSTANCE instance)
{
    // The shell link of the installer and the window's dialogs need an apartment; a failure
    // here does not stop the program.
    ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::vector<std::wstring> args;
    int count = 0;
    // On failure args stays empty and the window opens; index 0 is the program path and is
    // skipped.
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
        LocalFree(argv);
    }
    return RunCommandLine(instance, args, DefaultProgramActions());
}
