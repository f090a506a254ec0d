// The licence-agreement question and the user's answer.
#pragma once

#include <cstdio>

namespace workshop_uploader {

// Prints the three-line question on standard output and flushes it.
void print_licence_prompt();

// -x: one character from `input`; "y" or "Y" accepts, anything else (end of input too) refuses.
bool read_answer_from_stream(FILE *input);

// Key presses from `fd` without echo (raw mode while it is a terminal) until one is y/Y (accept)
// or n/N (refuse); other keys are ignored; end of input refuses. A signal that ends the program
// meanwhile (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first puts the terminal back as it was.
bool read_answer_from_keys(int fd);

} // namespace workshop_uploader
