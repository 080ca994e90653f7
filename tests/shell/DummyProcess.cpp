// A stand-in for Explorer and COM surrogates in the refresh tests: it only waits to be ended,
// and leaves by itself after a while so a failed test cannot leave it running for long.
#include <windows.h>

int wmain()
{
    Sleep(30000);
    return 0;
}
