// The program's whole run: start-up in its fixed order, the message loop, and shut-down. Answers the
// exit code.
#pragma once

int runCorvo(int argc, char** argv);
