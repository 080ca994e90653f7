// Kestrum: runs one thumbnail request through the engine from a console.
#include <windows.h>
#include <cstdio>

int wmain(int, wchar_t**)
{
    std::fputs("Kestrum - Zentrove thumbnail test tool (not built yet)\n", stdout);
    return 3;
}
