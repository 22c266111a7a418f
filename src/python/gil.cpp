#include "python/gil.hpp"

#include <unistd.h>

namespace nivorel::python {

void park_thread_forever() {
  // pause() returns after each signal this thread happens to receive.
  for (;;) pause();
}

}  // namespace nivorel::python
