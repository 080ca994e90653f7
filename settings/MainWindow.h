#pragma once
#include <windows.h>

// Runs the settings window until it is closed. promptInstall asks at start whether to install.
// Returns 0, or 1 when the window class or the window cannot be created.
int RunMainWindow(HINSTANCE instance, bool promptInstall);
