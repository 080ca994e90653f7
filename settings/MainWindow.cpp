#include "settings/MainWindow.h"

// The window is not there yet.
int RunMainWindow(HINSTANCE, bool) { return 1; }
