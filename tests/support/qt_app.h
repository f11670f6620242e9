#pragma once
// The one QApplication of a test program and waiting on its event loop.
// testApp() makes the application on first use and keeps it until the last
// test has run, so that windows of every test share it as they share it in
// the program; then it checks that no window was left over and ends the
// application (see support/app_lifetime.h). Its argv[0] is the test
// program's own name.
// GUI thread only (the test's thread).

#include <QApplication>

#include <functional>

QApplication &testApp();

// The same on Qt's offscreen platform with the screens of screensJson, the
// offscreen plugin's configuration, e.g.
//   {"screens":[{"name":"s1","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96}]}
// Whichever of the two is called first makes the application.
QApplication &testApp(const char *screensJson);

// Runs the event loop until pred holds; false once limitMs have passed
// (a bound only against a hang). napMs is slept between rounds so that
// worker threads get the CPU.
bool processEventsUntil(const std::function<bool()> &pred, int limitMs = 60000, int napMs = 2);
