// Points TMP and TEMP (what GetTempPath reads) at a folder until scope end, so a test can see
// every temporary file the engine makes and prove that none is left behind.
#pragma once

#include <string>

namespace zvtest {

class TempEnvRedirect {
public:
    explicit TempEnvRedirect(const std::wstring& folder);
    ~TempEnvRedirect();
    TempEnvRedirect(const TempEnvRedirect&) = delete;
    TempEnvRedirect& operator=(const TempEnvRedirect&) = delete;

private:
    bool hadTmp_ = false;
    bool hadTemp_ = false;
    std::wstring oldTmp_;
    std::wstring oldTemp_;
};

} // namespace zvtest
