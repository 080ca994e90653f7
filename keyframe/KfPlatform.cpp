#include "keyframe/KfPlatform.h"

#ifdef _WIN32
// Only the one import; keeps <windows.h> out of the key-frame code.
extern "C" __declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);
#else
#include <chrono>
#endif

namespace zv::kf {

uint64_t TickMs() {
#ifdef _WIN32
    return GetTickCount64();
#else
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

} // namespace zv::kf
