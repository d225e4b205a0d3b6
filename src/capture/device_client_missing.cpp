// Stands in for the libimobiledevice client in builds made without it, so that the program
// still builds and runs everything else, and a capture explains what is missing.

#include "capture/device_client.h"

namespace talvex {

const bool DEVICE_CLIENT_BUILT_IN = false;

std::unique_ptr<DeviceClient> load_device_client() {
  throw ComponentMissing("this build of Talvex was made without libimobiledevice");
}

}  // namespace talvex
