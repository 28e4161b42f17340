#pragma once

// Start-up of the whole program, shared by main() and the start-up test.
namespace Application {

// Runs the application's event loop with its window; returns the exit code.
int run(int argc, char **argv);

} // namespace Application
