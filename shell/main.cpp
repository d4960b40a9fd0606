// Entry point of the client.
#include "Startup.h"

int main(int argc, char** argv) { return runCorvo(argc, argv); }
