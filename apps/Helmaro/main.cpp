// Helmaro: the media server program.
#include "yrApplication.h"

int main(int argc, char** argv) { return yrApplication_main(argc, argv); }
