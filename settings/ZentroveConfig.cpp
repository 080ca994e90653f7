// ZentroveConfig: per-user installer and settings window.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return 1; // nothing to show yet
}
