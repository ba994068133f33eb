#include "App/NativeShell/NativeShellEntry.h"

int main() { return murmurquill::runNativeShellEntry(murmurquill::defaultNativeShellEntryServices()); }
