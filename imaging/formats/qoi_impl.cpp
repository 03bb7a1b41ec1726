// The one translation unit that holds qoi.h's implementation.
#define QOI_IMPLEMENTATION
#include <qoi.h>
