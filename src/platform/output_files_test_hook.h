// The table of files being written, as a test may watch it from a library
// preloaded into varnox on Linux (tests/create_faults.cpp): found by this
// plain name in the executable's symbol table, whatever the compiler calls
// the table itself. Nothing in the program reads it, and only a build
// with test hooks (VARNOX_TEST_HOOKS) has it.
//
// What a test may rely on: varnox_test_output_files holds the address of
// the table's first row, the main thread's (writer 0). A row begins with
// its state, an int-sized lock-free atomic, which the writer sets to
// TEST_CREATING_OUTPUT_FILE the moment it begins a create, before it looks
// whether an interrupt was taken.
#pragma once

extern "C" {
extern void* const varnox_test_output_files;
}

inline constexpr int TEST_CREATING_OUTPUT_FILE = 1;
