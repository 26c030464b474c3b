// The client program.
#include "qorclass/QLEntry.h"

int main(int argc, char* argv[]) { return qorlenMain(argc, argv); }
