#include "errors/run_time_error.h"

namespace varnock {

// Out of line: each failing check in the code is then one call.
void throw_error(ErrorNumber number) { throw RunTimeError{number}; }

}  // namespace varnock
