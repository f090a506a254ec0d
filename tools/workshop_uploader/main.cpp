/*
 * Hands the arguments to run_uploader, whose result becomes the exit status.
 */
#include "uploader.h"

int main(int argc, char **argv) { return workshop_uploader::run_uploader(argc, argv); }
