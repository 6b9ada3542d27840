// Placeholder while the library is being written.
#include "vantor/vantor.h"
