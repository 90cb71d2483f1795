#include "errors/run_time_error.h"

namespace varnock {

void raise(ErrorNumber number) { throw RunTimeError{static_cast<std::int16_t>(number)}; }

}  // namespace varnock
