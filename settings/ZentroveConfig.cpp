// ZentroveConfig: per-user installer and settings window.
#include <windows.h>

#include "settings/CommandLine.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return RunProgram(instance);
}
