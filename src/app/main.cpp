// Entry of the program. It reads no command line and no environment of its own.

#include "app/program.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runProgram(app, defaultEnvironment());
}
