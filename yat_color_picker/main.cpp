/*
 * Hands the whole run to picker_main and returns its result as the exit code.
 */
#include "yat_color_picker/app.h"

int main() { return yat::picker::picker_main(); }
