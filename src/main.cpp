/*
 * Wraps argc and argv in a CommandLine and returns the program's exit code.
 */
#include "lib/app.hpp"

int main(int argc, char** argv) { return tellora::app_main(quillmark::shell::CommandLine(argc, argv)); }
