/*
 * Hands control to Application::main() and returns its result as the process's exit code.
 */
#include "application.h"

int main(int argc, char *argv[])
{
    return Application::main(argc, argv);
}
