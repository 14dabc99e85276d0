#include "Views.h"

#include "Module.h"

// Defined where the views are linked into the program itself (the tests); the application finds
// it in its module instead.
extern "C" corvane::Views* corvane_views() __attribute__((weak));

namespace corvane {

Views& Views::current()
{
    static Views* const views = corvane_views
        ? corvane_views()
        : reinterpret_cast<Views* (*)()>(moduleEntry("corvane-views.so", "corvane_views"))();
    return *views;
}

} // namespace corvane
