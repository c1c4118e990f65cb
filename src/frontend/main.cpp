// kelo86: runs ZZT (or the -e programs) in the emulated PC.
#include "frontend/startup.h"

int main(int argc, char** argv) { return kelo_main(argc, argv); }
