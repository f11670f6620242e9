#pragma once
// The program's start after QApplication exists: one copy per login, the
// style, the main window and the event loop. main() and the test host share it.

#include "settings/environment.h"

class QApplication;

int runProgram(QApplication &app, const AppEnvironment &env);
