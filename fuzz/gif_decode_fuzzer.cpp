/*
 * Builds the fuzz entry point that runs decode_image on GIF input.
 */
#include "fuzz/library_decode_fuzzer.hpp"

TIDEWELL_DECODE_FUZZER(Gif)
