// The browser runtime's helper process.
#include "CVApp.h"

int main(int argc, char** argv) { return runWebProcess(argc, argv); }
