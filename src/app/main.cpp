/*
 * Hands the arguments to Application::run and returns its exit code.
 */
#include "app/application.h"

int main(int argc, char **argv)
{
    return Application::run(argc, argv);
}
