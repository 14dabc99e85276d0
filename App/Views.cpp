#include "Views.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

// Defined where the views are linked into the program itself (the tests); the application finds
// it in the module instead.
extern "C" corvane::Views* corvane_views() __attribute__((weak));

namespace corvane {

namespace {

Views* loadModule()
{
    // Next to the program in the build tree; in the library folder once installed. Never looked
    // up through the loader's search path, so that no other file can stand in for it.
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral("corvane-views.so");
    QString error;
    for (const QString& path : {dir + QStringLiteral("/" CORVANE_VIEWS_RELATIVE "/") + name, dir + u'/' + name}) {
        if (!QFile::exists(path))
            continue;
        void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = QString::fromLocal8Bit(dlerror());
            break;
        }
        if (auto make = reinterpret_cast<Views* (*)()>(dlsym(module, "corvane_views")))
            return make();
        error = path + QStringLiteral(": not a Corvane views module");
        break;
    }
    if (error.isEmpty())
        error = name + QStringLiteral(" is missing from ") + dir + QStringLiteral("/" CORVANE_VIEWS_RELATIVE);
    std::fprintf(stderr, "corvane: cannot load its windows: %s. Reinstall Corvane.\n", qPrintable(error));
    std::exit(1);
}

} // namespace

Views& Views::current()
{
    static Views* const views = corvane_views ? corvane_views() : loadModule();
    return *views;
}

} // namespace corvane
