// placeholder until the logger lands
#include "engine/fflog.h"
int LogLevelToAVLevel(TLogLevel level) { return (int(level) - 1) * 8; }
TLogLevel AVLevelToLogLevel(int) { return llInfo; }
TFFLogger::TFFLogger() : logLevel_(llInfo) {}
TFFLogger::~TFFLogger() = default;
void TFFLogger::InstallAVLogCallback() {}
void TFFLogger::UninstallAVLogCallback() {}
TFFLogger& FFLogger() { static TFFLogger l; return l; }
void DestroyFFLogger() {}
