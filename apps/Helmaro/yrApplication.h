// The server program: command line, single instance, signals, then the module loop.
#pragma once

// Exit codes besides the server's own result.
#define kyrApplication_ExitOK 0
#define kyrApplication_ExitCheckerError (-1)
#define kyrApplication_ExitAlreadyRunning (-2)
#define kyrApplication_ExitBadCommandLine (-5)

#define kyrApplication_InstanceID "beab8045-b05f-4afb-9b62-0e52efd3e3b7"

int yrApplication_main(int argc, char** argv);
