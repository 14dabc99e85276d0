#pragma once

namespace corvane::platform {

// Creates the Linux desktop services and installs them for the life of the process.
void installLinuxPlatform(int argc, char** argv);

} // namespace corvane::platform
