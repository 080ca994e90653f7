// ZentroveConfig: per-user installer and settings window.
#include <windows.h>

#include "settings/MainWindow.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return RunMainWindow(instance, false);
}
