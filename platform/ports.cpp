#include "platform/platform.h"

namespace platform {

std::atomic<PortBackend*> port_backend{nullptr};

void set_port_backend(PortBackend* backend) { port_backend = backend; }

}  // namespace platform
