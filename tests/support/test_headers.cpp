// The source of the programs that make the test programs' precompiled
// headers (tests/CMakeLists.txt): the headers come in through the
// precompiled header itself; GoogleTest's main, without a test, is the
// program.
