#pragma once

namespace corvane::platform {

// Begins the slow parts of the set-up on threads of their own. First thing in main, before the
// application object: they run while Qt sets itself up.
void startLinuxPlatform();

// Creates the Linux desktop services and installs them for the life of the process.
void installLinuxPlatform(int argc, char** argv);

} // namespace corvane::platform
