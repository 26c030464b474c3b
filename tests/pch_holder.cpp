// Compiles the precompiled header the test programs share (tests/CMakeLists.txt);
// the program runs no test.
