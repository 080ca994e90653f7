// A stand-in for Explorer and COM surrogates in the refresh tests: it only waits to be ended,
// and leaves by itself after a while so a failed test cannot leave it running for long.
// A window program, so that starting it opens no console: under Wine the console host (and the
// desktop process it brings up) would inherit the test's output pipe and keep ctest waiting.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    Sleep(30000);
    return 0;
}
